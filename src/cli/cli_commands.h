// Command bodies of tvn2520ver-cli that drive a chip, each in a file of its own.
#pragma once

#include <map>
#include <string>

namespace tvn {
struct BenchConfig;
}  // namespace tvn

namespace tvn::cli {

// Exit codes: 0 done; 1 an operation failed; 2 a bad command line or input file;
// 4 added when the journal could not be written (5: both).
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitJournal = 4;

// update, update --all, update --image and erase on the bench opened from
// bench; imagePath: an engineer's image file instead of the built-in ones.
struct ChipCommand {
  enum class Kind { Update, Erase };
  Kind kind = Kind::Update;
  bool all = false;       // update --all
  std::string imagePath;  // update --image
};

// The refusal of a trace file that cannot be made, before the programmer is opened.
std::string TraceRefusedLine(const std::string& path, const std::string& why);

int RunChipCommand(const ChipCommand& c, const BenchConfig& bench);


}  // namespace tvn::cli
