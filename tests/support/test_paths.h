// Where the tests find the command-line tool, the build's tools and the
// checkout. They are looked up when a test runs (ctest names them in the
// environment; a test program started by hand finds them beside itself), not
// compiled in, so the compiled tests do not depend on where the checkout lies
// and the compiler cache serves every clone. Included into every test source
// by the build.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tvn::test {

// The build directory: the test programs live in its tests/ folder.
inline std::string BuildDirOfThisProgram() {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  std::string path(exe, static_cast<size_t>(n));
  for (int up = 0; up < 2; ++up) {
    const size_t slash = path.find_last_of('/');
    path.erase(slash == std::string::npos ? 0 : slash);
  }
  return path.empty() ? "/" : path;
}

// The checkout the build was configured from, as CMake's cache names it.
inline std::string SourceDirOfTheBuild(const std::string& build) {
  std::ifstream cache(build + "/CMakeCache.txt");
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);)
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return ".";
}

enum class TestPath { Cli, ToolsDir, SourceDir };

// The strings live as long as the test program.
inline const char* PathOf(TestPath which) {
  static const std::array<std::string, 3> paths = [] {
    const char* cli = std::getenv("TVN_CLI_PATH");
    const char* tools = std::getenv("TVN_TOOLS_DIR");
    const char* source = std::getenv("TVN_SOURCE_DIR");
    const std::string build = (cli && tools && source) ? std::string() : BuildDirOfThisProgram();
    return std::array<std::string, 3>{cli ? cli : build + "/tvn2520ver-cli", tools ? tools : build + "/tools",
                                      source ? source : SourceDirOfTheBuild(build)};
  }();
  return paths[static_cast<size_t>(which)].c_str();
}

}  // namespace tvn::test

#define TVN_CLI_PATH ::tvn::test::PathOf(::tvn::test::TestPath::Cli)
#define TVN_TOOLS_DIR_PATH ::tvn::test::PathOf(::tvn::test::TestPath::ToolsDir)
#define TVN_SOURCE_DIR ::tvn::test::PathOf(::tvn::test::TestPath::SourceDir)
