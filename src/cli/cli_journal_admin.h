// tvn2520ver-cli journal-admin init|upgrade: the one step that makes or changes
// the journal server's tables, run once by whoever owns the database. Benches
// never run it; they only add and read records (journal/journal_server.h).
#pragma once

#include "cli/cli_options.h"
#include "cli/cli_run.h"

namespace tvn::cli {

// 0 when the tables are this program's version, 1 when the server cannot be
// asked or would not take the step, 2 when no server is named.
int RunJournalAdminInit(const NoArgs& a, const Invocation& inv);
int RunJournalAdminUpgrade(const NoArgs& a, const Invocation& inv);

}  // namespace tvn::cli
