// The bodies of the commands of tvn2520ver-cli, each run by the callback of
// the command parsed with the arguments the parser converted for it: a page
// number, a chip model, ID words, configuration bytes are values here, never
// words to read again. Each returns the exit status.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/reference_image.h"
#include "cli/cli_options.h"
#include "settings/bench_config.h"

namespace tvn::cli {

// detect, probe, erase, id read, config read: nothing of their own.
struct NoArgs {};

// update [--all] [--image FILE]
struct UpdateArgs {
  bool all = false;
  std::string imagePath;  // an engineer's image file instead of the built-in ones
};

// image 2520|252 [FILE.hex]
struct ImageArgs {
  bool prog4520 = true;
  std::string file;  // empty: the image on standard output
};

// read FILE.hex
struct ReadArgs {
  std::string file;
};

// pages N [2520|252] [--chip] [--image FILE]
struct PagesArgs {
  int page = 0;                  // 0..3: pages 1..4
  std::optional<bool> prog4520;  // the chip model named, if one was
  bool fromChip = false;
  std::string imagePath;
};

// checksum [2520|252] [--image FILE]
struct ChecksumArgs {
  std::optional<bool> prog4520;
  std::string imagePath;
};

// id write D1 D2 D3
struct IdWriteArgs {
  std::array<uint16_t, 3> words{};  // d[1]..d[3]
};

// config write B0 ... B13
struct ConfigWriteArgs {
  ConfigBytes bytes{};
};

// factory-word [K|N]
struct FactoryWordArgs {
  bool k = false;  // N without a letter
};

// journal [--since] [--server] [--unsent] [--margin-below]; --module is the
// shared option's serial number.
struct JournalArgs {
  std::string since;
  bool server = false;
  bool unsent = false;
  bool verify = false;  // walk the chains
  std::optional<double> marginBelow;  // percent over a chip minimum
};

// The bench: the window's settings file, read once and said of before the
// command acts, with the command line's word over it.
BenchConfig ReadBench(const Invocation& inv);

// No hardware.
int RunImage(const ImageArgs& a, const Invocation& inv);
int RunJournal(const JournalArgs& a, const Invocation& inv);
// Each with its journal record.
int RunUpdate(const UpdateArgs& a, const Invocation& inv);
int RunErase(const NoArgs& a, const Invocation& inv);
// On one programmer, opened from the bench; pages and checksum of an image
// need none.
int RunDetect(const NoArgs& a, const Invocation& inv);
int RunProbe(const NoArgs& a, const Invocation& inv);
int RunRead(const ReadArgs& a, const Invocation& inv);
int RunPages(const PagesArgs& a, const Invocation& inv);
int RunChecksum(const ChecksumArgs& a, const Invocation& inv);
int RunIdRead(const NoArgs& a, const Invocation& inv);
int RunIdWrite(const IdWriteArgs& a, const Invocation& inv);
int RunConfigRead(const NoArgs& a, const Invocation& inv);
int RunConfigWrite(const ConfigWriteArgs& a, const Invocation& inv);
int RunFactoryWord(const FactoryWordArgs& a, const Invocation& inv);

}  // namespace tvn::cli
