#include "cli/cli_journal_verify.h"

#include <vector>

#include "journal/journal.h"
#include "journal/journal_chain.h"

namespace tvn {

namespace {

// The CSV's chains: their problems, what was walked, the lines past the chain.
struct CsvWalk {
  std::vector<ChainProblem> problems;
  std::vector<ChainLink> links;
  std::size_t chains = 0;
  std::size_t unchained = 0;
  std::size_t damaged = 0;
};

bool WalkCsv(const std::string& path, CsvWalk* w, std::string* error) {
  ChainWalker walker;
  const bool ok = ForEachJournalLine(
      path,
      [&](JournalRecord&& r, const std::string& line) {
        if (r.chain.empty()) {
          ++w->unchained;
          return;
        }
        if (!r.chainSeq) {
          w->problems.push_back({r.chain, 0, ChainName(r.chain, r.host) + ": запись без номера в цепочке (" +
                                                 r.time + ")"});
          return;
        }
        ChainLink link{r.chain, *r.chainSeq, r.chainPrev, line, r.host, r.recordId};
        walker.Add(link);
        w->links.push_back(std::move(link));
      },
      &w->damaged, error);
  w->chains = walker.Chains();
  std::vector<ChainProblem> found = walker.Finish();
  w->problems.insert(w->problems.end(), found.begin(), found.end());
  return ok;
}

}  // namespace

int RunJournalVerifyCommand(const std::string& path, const std::string& url, bool server, std::FILE* out,
                            std::FILE* err) {
  (void)url;
  (void)server;
  CsvWalk csv;
  std::string error;
  if (!WalkCsv(path, &csv, &error)) {
    std::fprintf(err, "Не удалось прочитать журнал %s\n", error.c_str());
    return 1;
  }
  std::fprintf(out, "Журнал: %s\n", path.c_str());
  for (const ChainProblem& p : csv.problems) std::fprintf(out, "%s\n", p.text.c_str());
  if (csv.damaged) std::fprintf(out, "Повреждённых строк: %zu\n", csv.damaged);
  if (csv.unchained) std::fprintf(out, "Записей до цепочки (не проверяются): %zu\n", csv.unchained);
  const std::size_t found = csv.problems.size() + (csv.damaged ? 1 : 0);
  if (found) {
    std::fprintf(out, "Журнал нарушен: найдено нарушений: %zu.\n", found);
    return 1;
  }
  std::fprintf(out, "Цепочки целы: цепочек %zu, записей %zu.\n", csv.chains, csv.links.size());
  return 0;
}

}  // namespace tvn
