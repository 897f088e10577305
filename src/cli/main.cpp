// tvn2520ver-cli: the update and the single chip operations without a window,
// printing the same log lines as the window's log.
#include <cstdio>

#include "cli/cli_command_tree.h"
#include "cli/cli_commands.h"
#include "cli/cli_json.h"

namespace {

// Turns the parser's verdict into an exit status. Run returns whatever the command body returns.
// Help prints its text and returns 0. Overview prints its text too, but returns the usage status.
// Refuse leaves the switch and prints its text on standard error.
int Act(const tvn::cli::Parsed& parsed) {
  switch (parsed.action) {
    case tvn::cli::Parsed::Action::Run:
      return parsed.run();
    case tvn::cli::Parsed::Action::Help:
      std::fputs(parsed.text.c_str(), stdout);
      return 0;
    case tvn::cli::Parsed::Action::Overview:
      std::fputs(parsed.text.c_str(), stdout);
      return tvn::cli::kExitUsage;
    case tvn::cli::Parsed::Action::Refuse:
      break;
  }
  // Reached for Refuse and for any action value the switch does not list.
  std::fprintf(stderr, "%s\n", parsed.text.c_str());
  return tvn::cli::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  tvn::cli::CommandTree tree;
  const tvn::cli::Parsed parsed = tree.Parse(argc, argv);
  const tvn::cli::Invocation& inv = tree.Inv();
  // Without --json the status comes straight from Act, and no schema or result event is written.
  if (!inv.json) return Act(parsed);

  tvn::cli::JsonEvents& events = tvn::cli::StartJson();
  tvn::cli::CommandOutcome& outcome = tvn::cli::Outcome();
  outcome.command = inv.command;
  events.Schema(outcome.command);
  outcome.exitCode = Act(parsed);
  // Both streams are flushed so that everything the command printed is out before the closing
  // result event.
  std::fflush(stdout);
  std::fflush(stderr);
  // Commands that wrote their own result event are left alone. Otherwise one is written here, so
  // every JSON run ends with a result. Equality with kExitUsage is tested first. After that the
  // status is read as bit flags: the journal bit alone gives journal-failed, and the journal bit
  // together with the failed bit gives operation-failed.
  if (!events.ResultWritten()) {
    if (outcome.failure.empty() && outcome.exitCode != 0)
      outcome.failure = outcome.exitCode == tvn::cli::kExitUsage ? "bad-command"
                        : (outcome.exitCode & tvn::cli::kExitJournal) && !(outcome.exitCode & tvn::cli::kExitFailed)
                            ? "journal-failed"
                            : "operation-failed";
    events.Result(outcome);
  }
  return outcome.exitCode;
}
