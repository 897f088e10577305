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

// The session of an image shown without a programmer: image texts on standard
// output, load failures on standard error; no hardware.
template <class Show>
int WithoutProgrammer(std::optional<bool> prog4520, const PreparedImage* external, Show show) {
  ConsoleHost host(stdout, stderr);
  NoPort noPort;
  NoD2xx noUsb;
  SystemTickSource ticks;
  Session s(host, Hardware{noPort, noUsb, ticks});
  // A model named on the command line must match the file's; without one the
  // file's own model counts.
  s.sel.prog4520 = prog4520.value_or(external && external->prog4520);
  s.image.bootWords = BootWordsOf(s.sel.prog4520);
  return show(s);
}

}  // namespace

int IdWrite(Session& s, const std::array<uint16_t, 3>& words) {
  IdWords wanted;
  for (size_t i = 1; i <= 3; ++i) wanted.d[i] = words[i - 1];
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

std::string PageOf(const std::string& word, int* page) {
  if (word.size() != 1 || word[0] < '1' || word[0] > '0' + kPageCount)
    return "Нет страницы " + word + ": страницы памяти - 1, 2, 3 и 4";
  *page = word[0] - '1';
  return {};
}

std::string ModelOf(const std::string& word, bool* prog4520) {
  if (word != "2520" && word != "252") return "Неизвестная микросхема " + word + ": нужно 2520 или 252";
  *prog4520 = word == "2520";
  return {};
}

std::string IdWordOf(const std::string& word, uint16_t* value) {
  uint32_t v = 0;
  if (!ParseIdWord(word, &v))
    return "Слово ID " + word + " не подходит: нужно шестнадцатеричное число от 0 до FFFF";
  *value = static_cast<uint16_t>(v);
  return {};
}

int ImagePage(int page, std::optional<bool> prog4520, const PreparedImage* external) {
  return WithoutProgrammer(prog4520, external, [&](Session& s) { return Pages(s, page, false, external); });
}

int ImageChecksum(std::optional<bool> prog4520, const PreparedImage* external) {
  return WithoutProgrammer(prog4520, external, [&](Session& s) { return Checksum(s, external); });
}

int PageOnProgrammer(Session& s, int page, bool fromChip) {
  if (!DetectChip(s)) return 1;
  return Pages(s, page, fromChip, nullptr);
}

int ChecksumOnProgrammer(Session& s) {
  if (!DetectChip(s)) return 1;
  return Checksum(s, nullptr);
}

int IdRead(Session& s) {
  if (!DetectChip(s)) return 1;
  IdWords id;
  if (!ReadIdWords(s, id)) return 1;
  PrintLabel2(IdWordsText(id));
  return 0;
}

}  // namespace tvn::cli
