#include "cli/cli_journal_verify.h"

#include <optional>
#include <set>
#include <vector>

#include "base/format.h"
#include "cli/cli_options.h"

#include "journal/journal.h"
#include "journal/journal_chain.h"
#include "journal/journal_server.h"

namespace tvn {

namespace {

// The CSV's chains: their problems, what was walked (kept only to hold against
// the server: a journal of years is walked in the memory of one record), the
// lines past the chain.
struct CsvWalk {
  std::vector<ChainProblem> problems;
  std::vector<ChainLink> links;
  std::size_t linkCount = 0;
  std::size_t chains = 0;
  std::size_t unchained = 0;
  std::size_t damaged = 0;
};

bool WalkCsv(const std::string& path, bool keepLinks, CsvWalk* w, std::string* error) {
  ChainWalker walker;
  std::set<std::string> seen;
  std::optional<ChainLink> last;  // the last chained record, without its line
  const bool ok = ForEachJournalLine(
      path,
      [&](JournalRecord&& r, const std::string& line) {
        if (r.chain.empty()) {
          ++w->unchained;
          return;
        }
        // One file, one chain: each append links to the file's last chained
        // record, so a second chain means the lines before it were cut or
        // the file was put together.
        if (seen.insert(r.chain).second && last)
          w->problems.push_back({r.chain, 0,
                                 ChainName(r.chain, r.host) +
                                     Format(": цепочка начата заново после записи № %llu (%s)",
                                            static_cast<unsigned long long>(last->seq),
                                            ChainName(last->chain, last->host).c_str())});
        if (!r.chainSeq) {
          w->problems.push_back({r.chain, 0, ChainName(r.chain, r.host) + ": запись без номера в цепочке (" +
                                                 r.time + ")"});
          return;
        }
        ChainLink link{r.chain, *r.chainSeq, r.chainPrev, line, r.host, r.recordId};
        walker.Add(link);
        ++w->linkCount;
        if (keepLinks) w->links.push_back(std::move(link));
        last = ChainLink{r.chain, *r.chainSeq, {}, {}, r.host, {}};
      },
      &w->damaged, error);
  w->chains = walker.Chains();
  std::vector<ChainProblem> found = walker.Finish();
  w->problems.insert(w->problems.end(), found.begin(), found.end());
  return ok;
}

// The server's chains walked as the CSV's are, each row's columns against
// the line the bench wrote, and this bench's CSV against them. 1 with *problems
// filled, or -1 when the server could not be asked (said on err).
int WalkServer(const std::string& url, const CsvWalk& csv, const std::set<std::string>& unsent,
               std::vector<ChainProblem>* problems, std::size_t* chains, std::size_t* links, std::FILE* err) {
  std::set<std::string> ours;  // this bench's chains: only their rows are kept
  for (const ChainLink& l : csv.links) ours.insert(l.chain);
  ChainWalker walker;
  std::vector<ChainLink> there;
  auto each = [&](const JournalRecord& r, const std::string& line) {
    ChainLink link{r.chain, r.chainSeq.value_or(0), r.chainPrev, line, r.host, r.recordId};
    // The columns are what queries read; the line is what the chain covers.
    const auto written = ParseJournalLine(line);
    if (!written || !(*written == r))
      problems->push_back({r.chain, link.seq,
                           ChainName(r.chain, r.host) +
                               Format(": запись № %llu на сервере: поля не совпадают со строкой стенда",
                                      static_cast<unsigned long long>(link.seq))});
    walker.Add(link);
    if (ours.count(r.chain)) there.push_back(std::move(link));
  };
  std::string why;
  auto server = JournalServer::Connect(url, &why);
  bool older = false;
  if (!server || !server->ForEachChainRow(each, &older, &why)) {
    std::fprintf(err, "Сервер журнала %s недоступен: %s\n", RedactJournalUrl(url).c_str(), why.c_str());
    return -1;
  }
  if (older) {
    std::fprintf(err, "Журнал на сервере %s ещё без цепочек записей: обновите его командой journal-admin upgrade\n",
                 RedactJournalUrl(url).c_str());
    return -1;
  }
  *chains = walker.Chains();
  *links = walker.Links();
  for (const std::vector<ChainProblem>& found : {walker.Finish(), CompareChains(csv.links, there, unsent)})
    problems->insert(problems->end(), found.begin(), found.end());
  return problems->empty() ? 0 : 1;
}

}  // namespace

int RunJournalVerifyCommand(const std::string& path, const std::string& url, bool server, std::FILE* out,
                            std::FILE* err) {
  if (server && url.empty()) {
    std::fprintf(err, "Сервер журнала не задан: [Journal] Url= в файле настроек или %s\n", cli::opt::kJournalUrl);
    return 2;
  }
  CsvWalk csv;
  std::string error;
  std::vector<SpoolEntry> unsentEntries;
  if (!WalkCsv(path, server, &csv, &error) || (server && !ReadUnsent(path, &unsentEntries, &error))) {
    std::fprintf(err, "Не удалось прочитать журнал %s\n", error.c_str());
    return 1;
  }
  std::fprintf(out, "Журнал: %s\n", path.c_str());
  for (const ChainProblem& p : csv.problems) std::fprintf(out, "%s\n", p.text.c_str());
  if (csv.damaged) std::fprintf(out, "Повреждённых строк: %zu\n", csv.damaged);
  if (csv.unchained) std::fprintf(out, "Записей до цепочки (не проверяются): %zu\n", csv.unchained);
  std::size_t found = csv.problems.size() + (csv.damaged ? 1 : 0);
  if (server) {
    std::set<std::string> unsent;
    for (const SpoolEntry& e : unsentEntries) unsent.insert(e.id);
    std::vector<ChainProblem> problems;
    std::size_t chains = 0, links = 0;
    std::fprintf(out, "Журнал на сервере: %s\n", RedactJournalUrl(url).c_str());
    if (WalkServer(url, csv, unsent, &problems, &chains, &links, err) < 0) return 1;
    for (const ChainProblem& p : problems) std::fprintf(out, "%s\n", p.text.c_str());
    if (!unsent.empty()) std::fprintf(out, "Ещё не отправлено на сервер записей: %zu\n", unsent.size());
    found += problems.size();
    if (!found) std::fprintf(out, "На сервере цепочки целы: цепочек %zu, записей %zu.\n", chains, links);
  }
  if (found) {
    std::fprintf(out, "Журнал нарушен: найдено нарушений: %zu.\n", found);
    return 1;
  }
  std::fprintf(out, "Цепочки целы: цепочек %zu, записей %zu.\n", csv.chains, csv.linkCount);
  return 0;
}

}  // namespace tvn
