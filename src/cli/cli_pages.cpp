#include "cli/cli_pages.h"

#include <cstdio>
#include <cctype>
#include <cstdlib>

#include "cli/console_host.h"
#include "station/id_words.h"
#include "station/pages.h"
#include "station/prepared_image.h"
#include "icsp/detect.h"
#include "icsp/memory_ops.h"
#include "image/builtin_images.h"
#include "image/image_checksum.h"

namespace tvn::cli {

namespace {

bool IsModel(const std::string& a) { return a == "2520" || a == "252"; }

// "1" .. "4" into 0 .. 3; -1 otherwise.
int PageIndex(const std::string& a) {
  if (a.size() != 1 || a[0] < '1' || a[0] > '0' + kPageCount) return -1;
  return a[0] - '1';
}

// One to four hex digits, with or without "0x": an ID word.
bool ParseIdWord(const std::string& text, uint32_t* out) {
  std::string digits = text;
  if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) digits = digits.substr(2);
  if (digits.empty() || digits.size() > 4) return false;
  for (char c : digits)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  *out = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
  return true;
}

// Boot block size in words of each chip, as detection sets it.
uint16_t BootWordsOf(bool prog4520) { return prog4520 ? 1024 : 384; }

void PrintLabel2(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// The engineer's image file when one is given, else the built-in image of the
// selected chip, into BuffEt; false after a failed load.
bool LoadImage(Session& s, const PreparedImage* external) {
  return external ? ApplyPreparedImage(s, *external) : SpeedButton7Click(s) == 0;
}

int Pages(Session& s, int page, bool fromChip, const PreparedImage* external) {
  if (fromChip) {
    if (!ReadMemory(s)) return 1;
    Okno_1_2_Str(s, PageSource::Chip, page);
    return 0;
  }
  if (!LoadImage(s, external)) return 1;
  Okno_1_2_Str(s, PageSource::Reference, page);
  return 0;
}

int Checksum(Session& s, const PreparedImage* external) {
  if (!LoadImage(s, external)) return 1;
  PrintLabel2(CalCrcText(CalCrc(s.image)));
  return 0;
}

int IdWrite(Session& s, const std::vector<std::string>& rest) {
  IdWords wanted;
  for (size_t i = 1; i <= 3; ++i) ParseIdWord(rest[i + 1], &wanted.d[i]);
  IdWords read;
  const Session::ChipStep detect = [&s] { return DetectChip(s); };
  bool detected = false;
  bool ok = s.RecordChipChange(Session::ChipChange::IdWrite, &detect, [&] {
    detected = true;
    return WriteAndCheckIdWords(s, wanted, read);
  });
  // Nothing to show from a chip that was never found or a read-back that never came.
  if (!detected || s.ProgrammerLost()) return 1;
  PrintLabel2(IdWordsText(read));
  if (!ok)
    std::fprintf(stderr,
                 "ID записаны с ошибкой: прочитано %s. Записью биты можно только сбросить в 0; "
                 "чтобы вернуть 1, нужна полная очистка микросхемы.\n",
                 IdWordsText(read).c_str());
  return ok ? 0 : 1;
}

}  // namespace

std::string PageProblem(const std::string& page) {
  if (PageIndex(page) >= 0) return {};
  return "Нет страницы " + page + ": страницы памяти - 1, 2, 3 и 4";
}

std::string ModelProblem(const std::string& model) {
  if (IsModel(model)) return {};
  return "Неизвестная микросхема " + model + ": нужно 2520 или 252";
}

std::string IdWordProblem(const std::string& word) {
  uint32_t v = 0;
  if (ParseIdWord(word, &v)) return {};
  return "Слово ID " + word + " не подходит: нужно шестнадцатеричное число от 0 до FFFF";
}

bool RunsWithoutProgrammer(const std::vector<std::string>& rest, bool fromChip) {
  if (fromChip) return false;
  return (rest[0] == "pages" && rest.size() == 3) || (rest[0] == "checksum" && rest.size() == 2);
}

int RunWithoutProgrammer(const std::vector<std::string>& rest, const PreparedImage* external) {
  // Image texts on standard output, load failures on standard error; no hardware.
  ConsoleHost host(stdout, stderr);
  NoPort noPort;
  NoD2xx noUsb;
  SystemTickSource ticks;
  Session s(host, Hardware{noPort, noUsb, ticks});
  // A model named on the command line must match the file's; without one the
  // file's own model counts.
  s.sel.prog4520 = IsModel(rest.back()) ? rest.back() == "2520" : external && external->prog4520;
  s.image.bootWords = BootWordsOf(s.sel.prog4520);
  if (rest[0] == "pages") return Pages(s, PageIndex(rest[1]), false, external);
  return Checksum(s, external);
}

int RunWithProgrammer(Session& s, const std::vector<std::string>& rest, bool fromChip) {
  const std::string& c = rest[0];
  // The ID write detects within its journal record: a module never identified is recorded too.
  if (c == "id" && rest[1] == "write") return IdWrite(s, rest);
  if (!DetectChip(s)) return 1;
  if (c == "pages") return Pages(s, PageIndex(rest[1]), fromChip, nullptr);
  if (c == "checksum") return Checksum(s, nullptr);
  IdWords id;
  if (!ReadIdWords(s, id)) return 1;
  PrintLabel2(IdWordsText(id));
  return 0;
}

}  // namespace tvn::cli
