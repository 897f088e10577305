#include "image/builtin_images.h"

#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "image/hex_reader.h"
#include "icsp/session.h"
#include "image/rc6w8r8b10.h"

namespace tvn {

// The encrypted images, generated from firmware/*.hex by the image tool at build
// time.
namespace builtin {
extern const uint8_t kDataArray[];
extern const std::size_t kDataArraySize;
extern const uint8_t kDataArray1[];
extern const std::size_t kDataArray1Size;
}  // namespace builtin

std::span<const uint8_t> BuiltinImage(bool prog4520) {
  return prog4520 ? std::span<const uint8_t>(builtin::kDataArray1, builtin::kDataArray1Size)
                  : std::span<const uint8_t>(builtin::kDataArray, builtin::kDataArraySize);
}

const char* BuiltinImageName(bool prog4520) { return prog4520 ? "DATAARRAY1" : "DATAARRAY"; }

int ExecuteResurse(bool prog4520, std::span<const uint8_t> encrypted, ReferenceImage& image, Host& host) {
  // The round keys are rebuilt at every load, so nothing of an earlier load
  // carries over.
  const RoundKeys keys = Rc6SetKey(kImageKey);
  if (encrypted.empty()) {
    host.MessageBox(std::string("Встроенный образ ") + BuiltinImageName(prog4520) + " отсутствует или пуст",
                    BoxKind::Error);
    return -1;
  }

  // The plaintext is the firmware itself: it stays in this process's memory
  // and never reaches a file, so parallel loads cannot meet and a killed load
  // leaves nothing to read.
  std::vector<uint8_t> plain = DecryptBytes(keys, encrypted);
  const int r = ReadHexText(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()), image, host);
  if (!plain.empty()) ::explicit_bzero(plain.data(), plain.size());
  if (r == 0) MaskConfigWrite(image.configWrite, prog4520);
  return r;
}

int SpeedButton7Click(bool prog4520, std::span<const uint8_t> encrypted, ReferenceImage& image, Host& host) {
  image.ResetProgramMemory();
  const int r = ExecuteResurse(prog4520, encrypted, image, host);
  if (r == -1)
    host.SetLabel3(kLoadFailed);
  else
    host.SetLabel3(prog4520 ? kLoaded2520 : kLoaded252);
  return r;
}

namespace {
std::span<const uint8_t> SelectedImage(const Session& s) {
  return s.imageSource ? s.imageSource(s.sel.prog4520) : BuiltinImage(s.sel.prog4520);
}
}  // namespace

int ExecuteResurse(Session& s) { return ExecuteResurse(s, SelectedImage(s)); }
int ExecuteResurse(Session& s, std::span<const uint8_t> encrypted) {
  return ExecuteResurse(s.sel.prog4520, encrypted, s.image, s.host);
}
int SpeedButton7Click(Session& s) { return SpeedButton7Click(s, SelectedImage(s)); }
int SpeedButton7Click(Session& s, std::span<const uint8_t> encrypted) {
  return SpeedButton7Click(s.sel.prog4520, encrypted, s.image, s.host);
}

}  // namespace tvn
