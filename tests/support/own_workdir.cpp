// Every test process works in a scratch directory of its own, made when the
// process starts and removed when it ends: the tests run in parallel, and the
// program writes into its current directory (the image load's temporary file,
// the settings file).
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

class OwnWorkDir {
 public:
  OwnWorkDir() {
    char tmpl[] = "/tmp/tvn-test-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    dir_ = tmpl;
    if (::chdir(dir_.c_str()) != 0) dir_.clear();
  }
  ~OwnWorkDir() {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::current_path("/", ec);
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
};

const OwnWorkDir kOwnWorkDir;

}  // namespace
