// What the journal knows of one module, by its own serial number (the scanned
// label in the record's last field): how many updates it had, the last one's
// date, result and image, and its records. Read from this bench's CSV journal
// or from the journal server, where every bench's records meet.
#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "journal/journal.h"

namespace tvn {

// A module's records beyond this many are counted but not kept (the newest are).
inline constexpr std::size_t kModuleHistoryKept = 200;

struct ModuleHistory {
  std::string module;
  int records = 0;    // every record of the module, whatever the operation
  int updates = 0;    // of them updates
  int updatesOk = 0;  // of them ended "OK"
  // The last update, when there was one (time, result, image, error).
  bool hasLastUpdate = false;
  JournalRecord lastUpdate;
  // The newest kModuleHistoryKept records, oldest first.
  std::deque<JournalRecord> kept;

  // Adds one record of the module, in the journal's order.
  void Add(const JournalRecord& r);
};

// The module's history from the CSV journal at path (a missing journal has
// none). False with *error when the journal cannot be read.
bool ReadModuleHistory(const std::string& journalPath, const std::string& module, ModuleHistory* out,
                       std::string* error);

// The same from the journal server at url: every bench's records of the module.
// False with *why (the password taken out) when the server cannot be asked.
bool ServerModuleHistory(const std::string& url, const std::string& module, ModuleHistory* out, std::string* why);

// One line for a row of the station window: "Обновлений: 3 (OK: 2); последнее
// 2026-12-12 10:00: OK, Tvn_2520_V23", or that the journal has none.
std::string ModuleHistoryBrief(const ModuleHistory& h);

// The history as the command-line tool prints it: a heading with the counts and
// the last update, then one line per record, oldest first. source names where it
// came from ("журнал PATH", "сервер журнала URL").
std::vector<std::string> FormatModuleHistory(const ModuleHistory& h, const std::string& source);

// tvn2520ver-cli journal --module SERIAL: the history from the CSV journal at
// path. 0; 2 for a serial no record can carry; 1 when the journal cannot be read.
int PrintModuleHistory(const std::string& module, const std::string& journalPath, std::FILE* out, std::FILE* err);
// journal --module SERIAL --server: the same from the server at url (empty: none
// configured, 2). 1 when the server cannot be asked.
int PrintServerModuleHistory(const std::string& module, const std::string& url, std::FILE* out, std::FILE* err);

}  // namespace tvn
