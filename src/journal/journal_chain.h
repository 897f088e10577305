// The bench's chain: every record a journal appends carries the SHA-256 of the
// record before it and its own number, so a line edited, removed or slipped in
// afterwards shows, in the CSV beside the bench as on the journal server.
//
// A chain is one journal's: its id is made with its first record, and every
// append (under the journal's lock, whatever process makes it) links the new
// record to the last record of the file. Records of journals written before
// the chain carry none and are not checked; the chain starts at the first new
// record. The hash is over the line as written, without its line end, so the
// server checks the same text the CSV holds (its column `line`).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "journal/journal.h"

namespace tvn {

// Lower-case hex of the SHA-256 of text.
std::string Sha256Hex(const std::string& text);

// Sets r's chain fields to follow the record of `last` (a line as written);
// a new chain when there is none or it carries no chain.
void LinkJournalRecord(const std::optional<std::string>& last, JournalRecord* r);

// One record as the check sees it: from a CSV line or a server row.
struct ChainLink {
  std::string chain;
  uint64_t seq = 0;
  std::string prev;
  std::string line;      // as written, the hash's text
  std::string host;
  std::string recordId;
};

// A problem found, in Russian, with the chain and number it concerns.
struct ChainProblem {
  std::string chain;
  uint64_t seq = 0;
  std::string text;
};

// Walks chains in order (each chain's links as written, or by number): every
// number missing, every record whose successor's hash does not match, every
// number twice.
class ChainWalker {
 public:
  void Add(const ChainLink& link);
  // The problems found; the walker is done.
  std::vector<ChainProblem> Finish();
  // Chains seen and their records.
  std::size_t Chains() const { return chains_.size(); }
  std::size_t Links() const { return links_; }

 private:
  struct State {
    std::string host;
    uint64_t last = 0;
    std::string lastLine;
  };
  std::map<std::string, State> chains_;
  std::vector<ChainProblem> problems_;
  std::size_t links_ = 0;
};

// This bench's CSV against the server, chain by chain for the chains the CSV
// holds: every record the server lacks (unless it still waits in the spool,
// its id in unsent), every record the server has that the CSV does not, and
// every record whose line differs. Chains only the server has are other
// benches'.
std::vector<ChainProblem> CompareChains(const std::vector<ChainLink>& csv, const std::vector<ChainLink>& server,
                                        const std::set<std::string>& unsent);

// How a chain is named to people: its bench and the start of its id.
std::string ChainName(const std::string& chain, const std::string& host);

// The missing numbers from..to as said: "№ 5" or "№ 5-9".
std::string SeqRange(uint64_t from, uint64_t to);

}  // namespace tvn
