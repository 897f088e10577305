// Finding the programmer and identifying the chip behind it.
#pragma once

#include <string>

#include "icsp/session.h"

namespace tvn {

// True when a PIC18F2520 or a PIC18F252 was identified. Sets the indicator boxes,
// ProgWords and BootWords, and reports failures itself.
bool DetectChip(Session& s);

// Finds the programmer as detection does, without touching the chip: the
// parallel port by the Zad echo first, then the USB programmer. *usbFound says
// which; false when neither answers.
bool FindProgrammer(Session& s, bool* usbFound);

// Sizes the waits after a released line on the programmer found (usb: the USB
// programmer): the longer of the settings' tau and what the programmer's sense
// input measured of PGD (the USB programmer measured it when it opened; the
// printer port measures it here, no programming voltage). Returns the log
// line that says both.
std::string SizeLineRise(Session& s, bool usb);

// What the printer port's fast mode is on this measured pace, as the log says
// it: taken, with its phase, or why the default mode stays.
std::string FastLptLine(const LptLines& lpt, const LptPace& pace);

// True when the chip behind the programmer answers with the device ID of the
// model detection selected: one quiet read, nothing shown or kept. A header
// with no chip reads FFh or 00h throughout, which a read-back of data written
// as all ones or all zeros would take for a match.
bool ChipAnswers(Session& s);

}  // namespace tvn
