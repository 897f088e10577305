// The settings file: the configuration bytes, the printer port's base address
// and the two image paths of the parameters window. Read once at start-up;
// written on close only in the full layout, and then only the paths and the port.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "icsp/session.h"

namespace tvn {

// The executable's name with ".ini" for its extension, in the current working
// directory (not beside the executable). argv0 may be null or empty: the running
// executable is used then.
std::string SettingsPath(const char* argv0);

// ConfigWrite, Edit2, Edit5, AdrLpt, Fast and LineRise from the file; a
// missing file, key or a value that is no integer (no time for LineRise) gives
// the defaults. Reports nothing. After it, the
// caller moves the port access to s.lpt.adrLpt when that changed.
void ReadSettings(Session& s, const std::string& path);

// [Tarrowgate] LineRise= and [Nimbrella] LineRise= (microseconds) from the
// file; a missing key or a value that is no time gives the default (1.2 us).
LineRiseSettings ReadLineRise(const std::string& path);

// The window program's name: the command-line tool reads the window's settings
// file, SettingsPath(kWindowSettingsName).
inline constexpr char kWindowSettingsName[] = "tvn2520ver";
// AdrLpt alone, as ReadSettings takes it from the settings file of that
// program, except that a value past 16 bits gives 0 (no port) rather than its
// low bits.
uint16_t SettingsAdrLpt(const char* argv0);

// What the command-line tool says about the settings file before it acts, one
// line each: a file that was not read (a FIFO, a device, a directory, too
// large, unreadable), a byte-order mark at its start (read past), an AdrLpt
// that is no port address (its low 16 bits would be taken). Empty when all is
// well or there is no file.
std::vector<std::string> SettingsFileNotes(const std::string& path);

// Edit2, Edit5 and AdrLpt (unsigned decimal) into the file, each at once. A key
// that cannot be stored shows "Unable to write to <path>" and the remaining keys
// are not written; returns false then.
bool WriteSettings(Session& s, const std::string& path);

// What closing the main window does with the settings: in the update layout
// nothing at all, in the full layout WriteSettings. The window closes either way.
bool SaveSettingsOnClose(Session& s, const std::string& path);

// A byte as eight characters "0"/"1", bit 7 first.
std::string ByteStrToBin(uint8_t value);

// The configuration window's fields Edit1 .. Edit14 as the settings fill them.
std::array<std::string, kConfigBytes> ConfigFieldTexts(const ConfigBytes& config);

}  // namespace tvn
