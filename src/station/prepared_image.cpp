/*
 * Turns an image into a PreparedImage in one of two ways. A built-in image is run through a
 * throwaway session that has no port, USB device or clock. An engineer's file is read as Intel
 * HEX, decrypting it first when it is not, and must pass a strict reader and a program-data check.
 * Its chip model comes from configuration bits or else the file name, and its configuration is
 * masked for that model. ApplyPreparedImage later copies the result into a live session, but only
 * when the image's model matches the detected chip.
 */
#include "station/prepared_image.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/files.h"
#include "icsp/session.h"
#include "image/builtin_images.h"
#include "image/hex_reader.h"
#include "image/strict_hex_reader.h"
#include "image/image_key.h"
#include "image/rc6w8r8b10.h"
#include "device/port_io.h"

namespace tvn {

namespace {

// An image file is a few hundred kilobytes at most; refuse to read a disk image
// by mistake.
constexpr std::size_t kMaxImageFileBytes = 4u << 20;

const char* ModelName(bool prog4520) { return prog4520 ? "PIC18F2520" : "PIC18F252"; }

// The first byte that is not whitespace must be ':'; an empty or all-whitespace buffer counts as
// not hex.
bool LooksLikeHex(const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) {
    if (b == ' ' || b == '\t' || b == '\r' || b == '\n') continue;
    return b == ':';
  }
  return false;
}

// The buffer is filled with FFh before reading, so any other byte is data the file wrote; a file
// writing only FFh counts as empty.
bool HasProgramData(const ImageBytes& buffEt) {
  for (uint8_t b : buffEt)
    if (b != 0xFF) return true;
  return false;
}

// A tick source that never moves: a session that only loads an image needs no clock.
class StillTicks : public TickSource {
 public:
  uint32_t GetTickCount() override { return 0; }
};

}  // namespace

std::string BuiltinImageTitle(bool prog4520) { return prog4520 ? "Tvn_2520_V23" : "Tvn_252_V22"; }

// On a failed load, *out is left untouched.
bool PrepareBuiltinImage(bool prog4520, Host& host, PreparedImage* out) {
  NoPort noPort;
  NoD2xx noUsb;
  StillTicks ticks;
  Session s(host, Hardware{noPort, noUsb, ticks});
  s.sel.prog4520 = prog4520;
  s.image.ResetProgramMemory();
  if (ExecuteResurse(s) != 0) return false;
  out->name = BuiltinImageTitle(prog4520);
  out->prog4520 = prog4520;
  out->buffEt = s.image.buffEt;
  out->configWrite = s.image.configWrite;
  out->external = false;
  return true;
}

// A raw bit allowed by one model's mask but not the other's points to that model. If both models
// get such a bit, or neither does, the bits do not tell and nullopt is returned.
std::optional<bool> ConfigModelIs2520(const ConfigBytes& raw) {
  const ConfigBytes& m2520 = ConfigMask(true);
  const ConfigBytes& m252 = ConfigMask(false);
  bool only2520 = false, only252 = false;
  for (int i = 0; i < kConfigBytes; ++i) {
    if (raw[i] & m2520[i] & ~m252[i]) only2520 = true;
    if (raw[i] & m252[i] & ~m2520[i]) only252 = true;
  }
  if (only2520 == only252) return std::nullopt;
  return only2520;
}

bool LoadExternalImage(const std::string& path, PreparedImage* out, std::string* error) {
  const std::string fileName = std::filesystem::path(path).filename().string();
  std::string raw, why;
  switch (ReadRegularFile(path, kMaxImageFileBytes, &raw, &why)) {
    case FileRead::Ok: break;
    case FileRead::Refused:
      *error = "Файл образа " + path + " не принят: " + why;
      return false;
    case FileRead::Missing:
    case FileRead::Failed:
      *error = "Не удалось открыть файл образа " + path + ": " + why;
      return false;
  }
  // An empty file is refused here, before it reaches the hex test, where it would fall into the
  // decrypt path.
  if (raw.empty()) {
    *error = "Файл образа " + path + " пуст";
    return false;
  }
  const std::vector<uint8_t> bytes(raw.begin(), raw.end());

  std::string text;
  if (LooksLikeHex(bytes)) {
    text = std::move(raw);
  } else {
    // Anything not already hex is taken as the encrypted container and must decrypt to hex text.
    std::vector<uint8_t> plain = DecryptBytes(Rc6SetKey(kImageKey), bytes);
    if (!LooksLikeHex(plain)) {
      *error = "Файл " + path + " не является ни файлом Intel HEX, ни зашифрованным образом программы";
      return false;
    }
    text.assign(plain.begin(), plain.end());
  }

  // An engineer's file is read strictly: a cut-off, edited or foreign file is
  // refused here, before any chip is erased.
  ReferenceImage image;
  // FFh program memory lets HasProgramData tell written bytes apart. 00h configuration leaves only
  // the file's own bits for the model test.
  image.buffEt.fill(0xFF);
  image.configWrite.fill(0x00);
  if (!ReadHexTextStrict(text, image, &why)) {
    *error = "Файл образа " + path + " не принят: " + why;
    return false;
  }
  if (!HasProgramData(image.buffEt)) {
    *error = "В файле образа " + path + " нет данных программы";
    return false;
  }

  std::optional<bool> model = ConfigModelIs2520(image.configWrite);
  if (!model) {
    // "2520" is tested first because every name containing it also contains "252".
    if (fileName.find("2520") != std::string::npos)
      model = true;
    else if (fileName.find("252") != std::string::npos)
      model = false;
  }
  if (!model) {
    *error = "По файлу образа " + path +
             " нельзя определить микросхему (PIC18F2520 или PIC18F252): в нём нет отличающих битов "
             "конфигурации, а в имени файла нет 2520 или 252";
    return false;
  }

  out->name = fileName;
  out->prog4520 = *model;
  out->buffEt = image.buffEt;
  out->configWrite = image.configWrite;
  // Masking comes after the model is decided, since the mask for one model could clear the bits
  // that told the models apart.
  MaskConfigWrite(out->configWrite, *model);
  out->external = true;
  return true;
}

bool ApplyPreparedImage(Session& s, const PreparedImage& image) {
  // A mismatch returns before any copy, so the session's reference image stays as it was.
  if (image.prog4520 != s.sel.prog4520) {
    s.host.SetLabel3(kLoadFailed);
    s.host.Okno("Образ " + image.name + " предназначен для " + ModelName(image.prog4520) +
                ", а подключена " + ModelName(s.sel.prog4520) + ": модуль не программируется.");
    return false;
  }
  s.image.buffEt = image.buffEt;
  s.image.configWrite = image.configWrite;
  s.host.SetLabel3("Загружен Файл " + image.name);
  return true;
}

}  // namespace tvn
