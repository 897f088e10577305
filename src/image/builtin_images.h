// The two built-in firmware images, one per chip model, and their load.
#pragma once

#include <cstdint>
#include <span>

#include "base/host.h"
#include "base/reference_image.h"

namespace tvn {
struct Session;
}  // namespace tvn

namespace tvn {

// Label3 after a load.
inline constexpr char kLoaded252[] = "Загружен Файл Tvn_252_V22";
inline constexpr char kLoaded2520[] = "Загружен Файл Tvn_2520_V23";
inline constexpr char kLoadFailed[] = "Ошибка загрузки";

// The encrypted image linked into the program for a chip model: "DATAARRAY1"
// for the PIC18F2520 (prog4520 set), "DATAARRAY" for the PIC18F252.
std::span<const uint8_t> BuiltinImage(bool prog4520);
const char* BuiltinImageName(bool prog4520);

// Decrypt the encrypted image of a chip model in memory, read it as Intel HEX
// into BuffEt and ConfigWrite of image and mask the configuration bytes. No
// file is created or read. 0 after a good load, -1 otherwise: a format error
// is logged, an empty image goes to an error box.
int ExecuteResurse(bool prog4520, std::span<const uint8_t> encrypted, ReferenceImage& image, Host& host);
// Reset BuffEt, load, and report the outcome in Label3. Returns the load's
// result (0 or -1) so the update can refuse to program a failed image.
int SpeedButton7Click(bool prog4520, std::span<const uint8_t> encrypted, ReferenceImage& image, Host& host);

// The same for a session: the chip it selected, its image source (the built-in
// image unless the simulated bench hands over another), its BuffEt and log.
int ExecuteResurse(Session& s);
int SpeedButton7Click(Session& s);
int ExecuteResurse(Session& s, std::span<const uint8_t> encrypted);
int SpeedButton7Click(Session& s, std::span<const uint8_t> encrypted);

}  // namespace tvn
