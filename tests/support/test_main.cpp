// The entry of every test program: each test process works in a fresh directory
// of its own, so tests that run side by side (ctest -j) never share a file in the
// current directory, such as the image load's temporary file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

class OwnWorkingDirectory : public ::testing::Environment {
 public:
  void SetUp() override {
    namespace fs = std::filesystem;
    home_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "tvn-test-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    dir_ = buf.data();
    fs::current_path(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::current_path(home_, ec);
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path home_;
  std::filesystem::path dir_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new OwnWorkingDirectory);
  return RUN_ALL_TESTS();
}
