// Moving the configuration bytes between the program and the chip.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "icsp/session.h"

namespace tvn {

constexpr uint8_t kConfigWriteKind = 1;   // every protection bit off
constexpr uint8_t kProtectWriteKind = 2;  // program memory and boot block protected

// The result lines of the two writes.
inline constexpr char kConfigWriteOk[] = "Конфигурация OK";
inline constexpr char kConfigWriteFailed[] = "Ошибка записи конфигурации";
inline constexpr char kProtectWriteOk[] = "Защита OK";
inline constexpr char kProtectWriteFailed[] = "Ошибка записи битов защиты";

// What the configuration write puts into Config5L..Config7H (300008h..30000Dh)
// whatever ConfigWrite holds: every code-, write- and table-read-protection bit
// off. Code protection is set only by the protection write.
constexpr int kFirstProtectionByte = 8;
constexpr std::array<uint8_t, 6> kConfigWriteProtectionBytes = {0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};

// Reads Config1L..Config7H into configRead and the device ID into devid1/devid2.
// False when the USB programmer is lost: they then keep what they held.
bool ReadConfigClick(Session& s);
// Writes ConfigWrite in the given kind and verifies it; the result line
// ("Конфигурация OK", "Ошибка записи битов защиты", ...) goes to *resultLine.
// configRead takes the read-back unless the programmer was lost.
bool WriteWordConfig(Session& s, uint8_t kind, std::string* resultLine);

}  // namespace tvn
