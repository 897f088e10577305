// The figures of one expensive simulated run (a whole update's landmarks, say)
// that a table of tests all start from. ctest runs every test in a process of
// its own, so a static cache would make the run once per test; this one keeps
// the figures in the ctest run's shared directory (TVN_SHARED_RUNS, set for
// every test by tests/CMakeLists.txt), made once per build of the test program
// and read by the other processes. The run is deterministic on the virtual
// clock, so whichever process makes it first stores what any other would.
// Without the directory (the program run by hand) the run is made in-process,
// once.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace tvn::test {

namespace shared_run_detail {

// Stored figures belong to the build of the program that made them: a rebuilt
// simulator may reach its landmarks elsewhere.
inline std::string BuildIdentity() {
  struct stat st {};
  if (::stat("/proc/self/exe", &st) != 0) return "unknown";
  return std::to_string(st.st_size) + "-" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

inline bool Load(const std::filesystem::path& path, size_t count, std::vector<uint64_t>* out) {
  std::ifstream in(path);
  std::vector<uint64_t> v;
  uint64_t x = 0;
  while (in >> x) v.push_back(x);
  if (!in.eof() || v.size() != count + 1 || v.back() != count) return false;  // the count closes a whole file
  v.pop_back();
  *out = std::move(v);
  return true;
}

// Written under a name of this process's own and renamed into place, so a
// reader never sees half a file and two makers never mix theirs.
inline void Store(const std::filesystem::path& path, const std::vector<uint64_t>& v) {
  const std::filesystem::path tmp = path.string() + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (uint64_t x : v) out << x << '\n';
    out << v.size() << '\n';
    if (!out.flush()) return;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) std::filesystem::remove(tmp, ec);
}

}  // namespace shared_run_detail

// The figures stored under `name`, made with `make` (which must return
// `count` of them) where this build has not stored them yet.
inline std::vector<uint64_t> SharedFigures(const std::string& name, size_t count,
                                           const std::function<std::vector<uint64_t>()>& make) {
  static std::map<std::string, std::vector<uint64_t>> here;
  auto known = here.find(name);
  if (known != here.end()) return known->second;
  std::vector<uint64_t> v;
  const char* dir = std::getenv("TVN_SHARED_RUNS");
  std::filesystem::path path;
  if (dir && *dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    path = std::filesystem::path(dir) / (name + "." + shared_run_detail::BuildIdentity());
    if (shared_run_detail::Load(path, count, &v)) return here[name] = v;
  }
  v = make();
  if (v.size() == count && !path.empty()) shared_run_detail::Store(path, v);
  return here[name] = v;
}

}  // namespace tvn::test
