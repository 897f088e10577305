/*
 * Decides whether closing the main window writes the bench settings, and renders configuration
 * bytes as "0"/"1" strings for the configuration window's fields.
 */
#include "station/settings.h"

namespace tvn {

bool SaveSettingsOnClose(const BenchConfig& c, bool obnovl, Host& host) {
  if (obnovl) return true;
  return WriteBenchSettings(c, host);
}

std::string ByteStrToBin(uint8_t value) {
  // Position 0 holds bit 7, so the value 0x05 gives "00000101".
  std::string bits(8, '0');
  for (int i = 0; i < 8; ++i)
    if (value & (0x80 >> i)) bits[static_cast<std::size_t>(i)] = '1';
  return bits;
}

std::array<std::string, kConfigBytes> ConfigFieldTexts(const ConfigBytes& config) {
  std::array<std::string, kConfigBytes> out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = ByteStrToBin(config[i]);
  return out;
}

}  // namespace tvn
