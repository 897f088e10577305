// The settings file on close of the main window, and the configuration bytes as
// the configuration window shows them. Reading the file is the bench
// configuration's (settings/bench_config.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/host.h"
#include "base/reference_image.h"
#include "settings/bench_config.h"

namespace tvn {

// What closing the main window does with the settings: in the update layout
// (obnovl set) nothing at all, in the full layout WriteBenchSettings. The
// window closes either way; false when a key could not be stored.
bool SaveSettingsOnClose(const BenchConfig& c, bool obnovl, Host& host);

// A byte as eight characters "0"/"1", bit 7 first.
std::string ByteStrToBin(uint8_t value);

// The configuration window's fields Edit1 .. Edit14 as the settings fill them.
std::array<std::string, kConfigBytes> ConfigFieldTexts(const ConfigBytes& config);

}  // namespace tvn
