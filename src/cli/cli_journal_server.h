// tvn2520ver-cli and the journal server: journal --server (the summary of every
// bench from the server), journal --unsent (what the spool still holds), and the
// sender each chip command runs beside its work.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "journal/journal.h"
#include "journal/journal_server.h"

namespace tvn {

// The server's summary per day, bench, chip model and operation, and its
// failures with their first error line. 0, 2 for a bad date, 1 when the server
// cannot be asked.
int RunServerJournalCommand(const std::string& url, const std::string& since, std::FILE* out, std::FILE* err);

// The records of the journal at path the server does not have yet. 0, or 1 when
// the journal cannot be read.
int RunUnsentJournalCommand(const std::string& path, const std::string& url, std::FILE* out, std::FILE* err);

// Why a server URL given on the command line is refused (empty: it is fine): a
// password there would stand in the process list.
std::string JournalUrlProblem(const std::string& url, bool fromCommandLine);

// The sender of a command's journal, its lines on out; null without a URL.
// requireTls: [Journal] RequireTls=1.
std::unique_ptr<JournalSender> StartCliJournalSender(Journal& journal, const std::string& url, bool requireTls,
                                                     std::FILE* out);
// Lets the sender finish what it has before the tool exits, a few seconds at most:
// what is left stays in the spool for the next run.
void FinishCliJournalSender(JournalSender* sender);

}  // namespace tvn
