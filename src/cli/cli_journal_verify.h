// tvn2520ver-cli journal --verify [--server]: walks each bench's chain in the
// CSV (or on the journal server, against this bench's CSV) and says every
// record missing, changed or there twice.
#pragma once

#include <cstdio>
#include <string>

namespace tvn {

// 0 when every chain holds, 1 when anything was found or the journal (or the
// server) cannot be read, 2 when no server is configured for --server.
int RunJournalVerifyCommand(const std::string& path, const std::string& url, bool server, std::FILE* out,
                            std::FILE* err);

}  // namespace tvn
