/*
 * Builds and checks the hash chain that links a bench's journal records. LinkJournalRecord fills a
 * new record's chain id, number and previous-line hash from the last line already written.
 * ChainWalker replays links chain by chain, keeping each chain's last accepted number and line so
 * every new link is checked against its predecessor. CompareChains matches the bench's CSV links
 * against the server's by chain and number. All findings are Russian texts that start with
 * ChainName.
 */
#include "journal/journal_chain.h"

#include <openssl/evp.h>

#include <algorithm>
#include <tuple>

#include "base/format.h"
#include "journal/journal_fields.h"

namespace tvn {

std::string Sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A failed digest returns empty text.
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  std::string hex;
  // Each digest byte becomes two lower-case hex digits, so SHA-256's 32 bytes give the 64
  // characters that ChainHashSound accepts.
  for (unsigned int i = 0; i < len; ++i) hex += Format("%02x", digest[i]);
  return hex;
}

void LinkJournalRecord(const std::optional<std::string>& last, JournalRecord* r) {
  std::optional<JournalRecord> before;
  if (last) before = ParseJournalLine(*last);
  // The chain continues only when the last line parses and carries both an id and a number. For
  // example, last number 7 gives this record 8, with prev being the hash of that exact line text.
  if (before && !before->chain.empty() && before->chainSeq) {
    r->chain = before->chain;
    r->chainSeq = *before->chainSeq + 1;
    r->chainPrev = Sha256Hex(*last);
    return;
  }
  // A line from before the chain, a damaged line or no line starts a fresh chain: number 1 with an
  // empty prev, which is what Add demands of record 1.
  r->chain = NewJournalRecordId();
  r->chainSeq = 1;
  r->chainPrev.clear();
}

std::string ChainName(const std::string& chain, const std::string& host) {
  // Only the first 8 characters of the id are shown, and "-" stands for an empty host.
  return "стенд " + (host.empty() ? std::string("-") : host) + ", цепочка " + chain.substr(0, 8);
}

// For example, (5, 5) gives "№ 5" and (5, 9) gives "№ 5-9".
std::string SeqRange(uint64_t from, uint64_t to) {
  return from == to ? Format("№ %llu", static_cast<unsigned long long>(from))
                    : Format("№ %llu-%llu", static_cast<unsigned long long>(from), static_cast<unsigned long long>(to));
}

void ChainWalker::Add(const ChainLink& link) {
  ++links_;
  // A new chain's state starts at last 0, so its first expected number is 1. Its host comes from
  // the first link seen and is never updated.
  auto [it, fresh] = chains_.try_emplace(link.chain);
  State& s = it->second;
  if (fresh) s.host = link.host;
  auto problem = [&](uint64_t seq, const std::string& text) {
    problems_.push_back({link.chain, seq, ChainName(link.chain, s.host) + ": " + text});
  };
  const auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  // The repeat is reported under its own number, and lastLine keeps the earlier record's text.
  if (link.seq <= s.last) {
    problem(link.seq, Format("запись № %llu встречается ещё раз (после № %llu)", n(link.seq), n(s.last)));
    return;  // the chain goes on from the record before it
  }
  // For example, last 4 and link 8 report "нет записи № 5-7" at number 5. The hash is not checked
  // across a gap because the predecessor is absent.
  if (link.seq > s.last + 1) {
    problem(s.last + 1, "нет записи " + SeqRange(s.last + 1, link.seq - 1));
  } else if (link.seq == 1 ? !link.prev.empty() : link.prev != Sha256Hex(s.lastLine)) {
    // The hash names the record before: that is the one changed (or the link's
    // own hash field was).
    if (link.seq == 1)
      problem(1, "у записи № 1 есть хеш предыдущей записи: начало цепочки подменено");
    else
      problem(s.last, Format("запись № %llu изменена: её хеш не совпадает с записанным в № %llu", n(s.last),
                             n(link.seq)));
  }
  // A link after a gap or with a bad hash is still accepted as the new predecessor, so one fault
  // is reported once rather than at every later record.
  s.last = link.seq;
  s.lastLine = link.line;
}

std::vector<ChainProblem> ChainWalker::Finish() { return std::move(problems_); }

std::vector<ChainProblem> CompareChains(const std::vector<ChainLink>& csv, const std::vector<ChainLink>& server,
                                        const std::set<std::string>& unsent) {
  using Key = std::pair<std::string, uint64_t>;
  // Each key (chain, number) holds every link with it, since a chain may repeat a number. The
  // pointers point into csv and server.
  std::map<Key, std::vector<const ChainLink*>> here, there;
  std::map<std::string, std::string> hosts;  // the chains of this bench
  for (const ChainLink& l : csv) {
    here[{l.chain, l.seq}].push_back(&l);
    // emplace keeps the first host seen for a chain.
    hosts.emplace(l.chain, l.host);
  }
  // Server rows are kept only for chains this CSV holds.
  for (const ChainLink& l : server)
    if (hosts.count(l.chain)) there[{l.chain, l.seq}].push_back(&l);
  std::vector<ChainProblem> problems;
  auto say = [&](const Key& k, const std::string& what) {
    problems.push_back({k.first, k.second,
                        ChainName(k.first, hosts[k.first]) + ": " +
                            Format("запись № %llu ", static_cast<unsigned long long>(k.second)) + what});
  };
  for (const auto& [key, links] : here) {
    const auto it = there.find(key);
    if (it == there.end()) {
      bool waiting = true;
      // A record the server lacks is excused only when every CSV link under that key is still
      // unsent.
      for (const ChainLink* l : links) waiting = waiting && unsent.count(l->recordId);
      if (!waiting) say(key, "есть в журнале стенда, но нет на сервере");
      continue;
    }
    for (const ChainLink* l : links) {
      bool same = false;
      // A CSV link matches when any server link under the key has the identical line. Each
      // unmatched CSV link reports separately.
      for (const ChainLink* s : it->second) same = same || s->line == l->line;
      if (!same) say(key, "на сервере отличается от журнала стенда");
    }
  }
  for (const auto& [key, links] : there)
    if (!here.count(key)) say(key, "есть на сервере, но нет в журнале стенда");
  // Orders by chain, then number. Problems with the same key keep no set order.
  std::sort(problems.begin(), problems.end(), [](const ChainProblem& a, const ChainProblem& b) {
    return std::tie(a.chain, a.seq) < std::tie(b.chain, b.seq);
  });
  return problems;
}

}  // namespace tvn
