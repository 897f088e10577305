// tvn2520ver-cli --json against the simulated bench: every line of every
// command's output, failures included, validated against the schema in docs/
// by a JSON Schema validator, and the result object saying what happened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_json.h"
#include "support/journal_records.h"
#include "support/run_command.h"

namespace tvn::test {
namespace {

using nlohmann::json;

// The schema path is built from TVN_SOURCE_DIR, so it does not depend on the directory the test
// runs in.
const std::string kSchema = std::string(TVN_SOURCE_DIR) + "/docs/tvn2520ver-cli-events.schema.json";
// The checker takes the schema path and then the events file, and it exits with a nonzero status
// when any line fails the schema.
const std::string kChecker = std::string(TVN_SOURCE_DIR) + "/tests/support/check_json_events.py";

// Holds one --json run of the tool: its exit status, its stdout and stderr, each stdout line
// parsed in order, and the validator's verdict.
struct JsonRun {
  int status = -1;
  std::string out, err;
  std::vector<json> objects;
  std::string schemaProblems;  // what the validator said; empty when all is valid
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every run uses the relative names err.txt and events.jsonl, so they land in the working
// directory and each run overwrites the previous one's files.
JsonRun RunJson(const std::string& args) {
  JsonRun r;
  // Standard error goes to a file rather than being dropped, so the test can assert that --json
  // writes nothing there.
  const CommandResult c = RunCommand(std::string(TVN_CLI_PATH) + " " + args + " --json 2>err.txt");
  r.status = c.status;
  r.out = c.out;
  r.err = ReadFile("err.txt");
  {
    std::ofstream f("events.jsonl", std::ios::binary);
    f << r.out;
  }
  const CommandResult check = RunCommand("python3 " + kChecker + " " + kSchema + " events.jsonl");
  // The verdict is empty only on status 0; otherwise it carries the validator's own output and
  // status, so a failing EXPECT_EQ against "" prints why.
  r.schemaProblems = check.status == 0 ? "" : check.out + "(status " + std::to_string(check.status) + ")";
  std::istringstream lines(r.out);
  // Parsing with exceptions off turns a malformed line into a discarded value instead of throwing,
  // so the run still finishes and the schema check reports the bad line.
  for (std::string line; std::getline(lines, line);) r.objects.push_back(json::parse(line, nullptr, false));
  return r;
}

// When nothing was printed this returns a shared null value, so callers can test is_object() and
// index it without touching an empty vector.
const json& Last(const JsonRun& r) {
  static const json none;
  return r.objects.empty() ? none : r.objects.back();
}

// An empty failure means the result's failure field must be null, while an empty failedStep means
// failed_step is not checked at all.
struct Case {
  const char* name;
  const char* args;
  int status;
  const char* failure;  // "" for none
  const char* failedStep;
};

// gtest prints only the case's name when a parameterised test fails.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CliJson : public ::testing::TestWithParam<Case> {};

TEST_P(CliJson, EveryLineValidAndTheResultSaysWhatHappened) {
  const Case& c = GetParam();
  const JsonRun r = RunJson(c.args);
  EXPECT_EQ(r.schemaProblems, "") << r.out;
  EXPECT_EQ(r.err, "") << "with --json nothing goes to standard error";
  EXPECT_EQ(r.status, c.status);
  const json& last = Last(r);
  ASSERT_TRUE(last.is_object()) << r.out;
  EXPECT_EQ(last["type"], "result");
  EXPECT_EQ(last["exit_code"], c.status);
  EXPECT_EQ(last["result"], c.status == 0 ? "ok" : "failed");
  // *c.failure is false only for the empty string, which selects the null check.
  if (*c.failure)
    EXPECT_EQ(last["failure"], c.failure);
  else
    EXPECT_TRUE(last["failure"].is_null());
  if (*c.failedStep) {
    EXPECT_EQ(last["failed_step"], c.failedStep);
  }
  // The first object of every run must carry version 1, before any log, progress or result object.
  EXPECT_EQ(r.objects.front()["version"], 1);
}

// Test names come from Case::name, so each must be unique and a valid identifier; exit code 4
// marks a journal failure apart from the 1 of a failed update and the 2 of a bad command.
INSTANTIATE_TEST_SUITE_P(
    Commands, CliJson,
    ::testing::Values(
        Case{"UpdateOk", "update --simulate", 0, "", ""},
        Case{"UpdateStuckBit", "update --simulate=usb,2520,stuck-bit=3:0", 1, "verify-failed", "чтение и сравнение"},
        Case{"UpdateNoProgrammer", "update --simulate=none", 1, "no-programmer", "определение микросхемы"},
        Case{"UpdateNoAccess", "update --simulate=none,usb-denied", 1, "no-access", "определение микросхемы"},
        Case{"UpdateNoChip", "update --simulate=no-chip", 1, "no-chip", "определение микросхемы"},
        Case{"UpdateWrongChip", "update --simulate=devid=20:11", 1, "wrong-chip", "определение микросхемы"},
        Case{"UpdateBadImage", "update --simulate=corrupt-image", 1, "bad-image", "загрузка образа"},
        Case{"UpdateConfigByte", "update --simulate=config-byte=5", 1, "config-failed", "конфигурация"},
        Case{"UpdateBadWordFoundByCompare", "update --simulate=usb,bad-word=0x1234", 1, "verify-failed",
             "чтение и сравнение"},
        Case{"UpdateUnplugged", "update --simulate=usb,unplug=300000", 1, "programmer-lost", ""},
        Case{"UpdateUnwritableJournal", "update --simulate --journal /nonexistent-dir/j.csv", 4, "journal-failed", ""},
        Case{"Detect", "detect --simulate", 0, "", ""},
        Case{"DetectNone", "detect --simulate=none", 1, "no-programmer", ""},
        Case{"Erase", "erase --simulate", 0, "", ""},
        Case{"Read", "read chip.hex --simulate=usb", 0, "", ""},
        Case{"ReadUnwritableFile", "read /nonexistent-dir/chip.hex --simulate", 2, "file-failed", ""},
        Case{"PagesImage", "pages 1 2520", 0, "", ""},
        Case{"PagesChip", "pages 2 --chip --simulate=usb", 0, "", ""},
        Case{"IdRead", "id read --simulate", 0, "", ""},
        Case{"IdWrite", "id write 1234 A55A 0F0F --simulate", 0, "", ""},
        Case{"ConfigRead", "config read --simulate", 0, "", ""},
        Case{"FactoryWord", "factory-word K --simulate", 0, "", ""},
        Case{"Checksum", "checksum 252", 0, "", ""},
        Case{"Image", "image 2520", 0, "", ""},
        Case{"Journal", "journal", 0, "", ""},
        Case{"Help", "--help", 0, "", ""},
        Case{"UnknownCommand", "bogus", 2, "bad-command", ""},
        Case{"BadModule", "update --simulate --module 'M,1'", 2, "bad-command", ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(CliJsonUpdate, LogLinesAndProgressAreEventsInOrder) {
  const JsonRun r = RunJson("update --simulate=usb");
  ASSERT_EQ(r.schemaProblems, "");
  std::vector<std::string> log;
  int progress = 0;
  int lastPercent = -1;
  std::string lastStep;
  for (const json& o : r.objects) {
    if (o["type"] == "log") log.push_back(o["text"]);
    if (o["type"] != "progress") continue;
    ++progress;
    // A new step, or a new pass of the bar within one (the read before the compare).
    if (o["step"] != lastStep || o["done"] == 0) lastPercent = -1;
    lastStep = o["step"];
    // Within one pass of one step the percentage never goes down.
    EXPECT_GE(o["percent"].get<int>(), lastPercent) << o.dump();
    lastPercent = o["percent"];
  }
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Программатор Nimbrella успешно открыт!");
  EXPECT_EQ(log.back(), "Программирование - OK. Можно подключать следующий модуль.");
  // Programming and the read-back each go from 0 to 100 %.
  EXPECT_GT(progress, 100);
  const json& last = Last(r);
  EXPECT_EQ(last["chip_model"], "PIC18F2520");
  EXPECT_EQ(last["programmer_kind"], "USB");
  EXPECT_EQ(last["programmer_id"], "TVNSIM01");
  EXPECT_EQ(last["image"], "Tvn_2520_V23");
  EXPECT_TRUE(last["modelled_s"].is_number());
  EXPECT_TRUE(last["wall_s"].is_number());
}

TEST(CliJsonUpdate, EveryProgrammerOfUpdateAllHasItsResultThenTheSummary) {
  // Four simulated USB programmers run, and the fault is given to the second, as the expected
  // failed serial TVNSIM02 shows.
  const JsonRun r = RunJson("update --all --simulate='usb*4,2/unplug=300000'");
  ASSERT_EQ(r.schemaProblems, "") << r.out;
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> okSerials, failedSerials;
  for (const json& o : r.objects) {
    if (o["type"] != "result") continue;
    (o["result"] == "ok" ? okSerials : failedSerials).push_back(o["programmer"]);
    if (o["result"] != "ok") {
      EXPECT_EQ(o["failure"], "programmer-lost");
    }
  }
  EXPECT_EQ(okSerials.size(), 3u);
  EXPECT_EQ(failedSerials, std::vector<std::string>{"TVNSIM02"});
  const json& last = Last(r);
  // The summary comes after every per-programmer result, as the last object.
  EXPECT_EQ(last["type"], "summary");
  EXPECT_EQ(last["total"], 4);
  EXPECT_EQ(last["ok"], 3);
  EXPECT_EQ(last["failed_programmers"], json::array({"TVNSIM02"}));
}

TEST(CliJsonUpdate, ModuleSerialInTheResult) {
  const JsonRun r = RunJson("update --simulate --module M-0001");
  ASSERT_EQ(r.schemaProblems, "");
  EXPECT_EQ(Last(r)["module"], "M-0001");
}

// The result object the events write for an outcome, after the schema object;
// *problems gets what the validator said of the two lines.
json ResultOf(const std::optional<JournalRecord>& record, std::string* problems) {
  // The events are written straight through cli::JsonEvents, without running the tool; if the file
  // cannot be opened, a null json is returned.
  std::FILE* f = std::fopen("events.jsonl", "w");
  if (!f) return json();
  cli::JsonEvents events(f);
  // The schema object goes first so that the checker sees a complete stream and not a lone result
  // line.
  events.Schema("update");
  cli::CommandOutcome o;
  o.command = "update";
  // The exit code and failure are fixed, so only the record's fields differ between the two calls.
  o.exitCode = 1;
  o.failure = "verify-failed";
  o.record = record;
  events.Result(o);
  // The file is closed before the checker and ReadFile read it, so every written byte is on disk.
  std::fclose(f);
  const CommandResult check = RunCommand("python3 " + kChecker + " " + kSchema + " events.jsonl");
  *problems = check.status == 0 ? "" : check.out;
  const std::string text = ReadFile("events.jsonl");
  // Starting the search at size()-2 skips the final newline and finds the one ending the line
  // before: for "A\nB\n" the search from index 2 finds index 1, and the substring from 2 is "B\n",
  // which is the result line.
  const std::size_t last = text.rfind('\n', text.size() - 2);
  return json::parse(text.substr(last == std::string::npos ? 0 : last + 1), nullptr, false);
}

// Each field of a record whose fields all differ stands under its own key, and
// nothing of the record stands anywhere else (its time, bench, result and id
// are the journal's, not the result's); without a record every key is null.
TEST(CliJsonResult, EveryRecordFieldUnderItsOwnKey) {
  const JournalRecord r = DistinctRecord();
  std::string problems;
  const json j = ResultOf(r, &problems);
  EXPECT_EQ(problems, "");
  const json expected = {
      {"type", "result"}, {"command", "update"}, {"result", "failed"}, {"exit_code", 1},
      {"failure", "verify-failed"}, {"operation", r.operation}, {"failed_step", r.failedStep},
      {"error", r.error}, {"chip_model", "PIC18F252"}, {"chip_revision", "4"}, {"programmer_kind", "LPT"},
      {"programmer_id", "0x278"}, {"image", "Tvn_252_V22"}, {"checksum", "d0=4D d1=BF"}, {"module", "ТВН-00417"},
      {"wall_s", 12.125}, {"modelled_s", 18.375},
      {"programming",
       {{"mode", "default"}, {"byte_clock_hz", 614401}, {"port_access_ns", 1302}, {"zad_cycle_ns", 2503},
        {"line_rise_ns", 1204}, {"p9_ns", 1030275}, {"p10_ns", 104006}, {"bulk_erase_ns", 51500007},
        {"row_erase_ns", 1200008}, {"vpp_clock_ns", 1031909}}}};
  // dump(1) prints the whole object, indented, when it differs.
  EXPECT_EQ(j, expected) << j.dump(1);

  const json none = ResultOf(std::nullopt, &problems);
  EXPECT_EQ(problems, "");
  ASSERT_TRUE(none.is_object());
  // These keys are filled from the outcome, not from the record, so they stay set when there is no
  // record.
  const std::set<std::string> command = {"type", "command", "result", "exit_code", "failure"};
  for (const auto& [key, value] : expected.items()) {
    if (key == "programming") {
      // Even without a record, the programming object is present with each timing key null, not
      // left out.
      for (const auto& [timeKey, timeValue] : value.items()) EXPECT_TRUE(none[key][timeKey].is_null()) << timeKey;
    } else if (!command.count(key)) {
      EXPECT_TRUE(none[key].is_null()) << key;
    }
  }
  // With every key checked above, an equal size means the record-less result has no key beyond
  // those of the full one.
  EXPECT_EQ(none.size(), expected.size()) << none.dump(1);
}

}  // namespace
}  // namespace tvn::test
