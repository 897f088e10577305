/*
 * Builds the simulated several-programmer USB bench from a --simulate value. SimUsbSource::Make
 * parses the value into sixteen fixed slots, each with a serial number, the MakeSimStation value
 * for that programmer and a shared attached flag. List and Open see only slots whose flag is set,
 * and Plug and Pull change that flag under the mutex. Open hands the slot's current flag to the
 * station's unplug callback, so a fired unplug fault drops the programmer from List.
 * MakeSimUsbBench makes a source and opens every listed programmer at once.
 */
#include "sim/usb_bench.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "sim/station_factory.h"

namespace tvn::sim {

namespace {

constexpr int kMaxProgrammers = 16;

// Accepts one to three decimal digits whose value lies in 1..max: "05" gives 5, while "", "0",
// "+3" and "17" (max 16) are refused. On refusal *out is left untouched. The size limit also keeps
// atoi well inside int range.
bool ParseIndex(const std::string& text, int max, int* out) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  int v = std::atoi(text.c_str());
  if (v < 1 || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

std::string UsbBenchHelp() {
  return
      "  Несколько USB-программаторов (для update --all и окна станции):\n"
      "      usb*N                      N программаторов Nimbrella (1..16), у каждого своя микросхема,\n"
      "                                 серийные номера TVNSIM01..TVNSIMnn\n"
      "      K/ИМЯ[=ЗНАЧЕНИЕ]           неисправность только у программатора K, например\n"
      "                                 --simulate=usb*4,2/stuck-bit=3:0,4/unplug=300000\n";
}

// An entry counts wherever it stands in the list: "lpt,usb*2" is a bench, "xusb*2" is not.
bool IsUsbBench(const std::string& value) {
  std::stringstream in(value);
  std::string token;
  while (std::getline(in, token, ','))
    if (token.rfind("usb*", 0) == 0) return true;
  return false;
}

std::unique_ptr<SimUsbSource> SimUsbSource::Make(const std::string& value, std::string* error) {
  auto source = std::unique_ptr<SimUsbSource>(new SimUsbSource);
  source->slots_.resize(kMaxProgrammers);
  // All sixteen slots get their serials up front, so Plug can later attach a programmer beyond N.
  // For example, slot index 0 is TVNSIM01.
  for (int k = 1; k <= kMaxProgrammers; ++k) source->slots_[k - 1].serial = SerialOf(k);
  if (!IsUsbBench(value)) {
    // One station's value: its USB programmer alone, the printer port left out.
    const bool libftdi = value.find("usb-libftdi") != std::string::npos;
    // A usb-libftdi value is kept as is, and any other gets ",usb" appended, so "lpt,2520" becomes
    // "lpt,2520,usb".
    const std::string usbOnly = libftdi ? value : value + ",usb";
    // The probe is built from the value as given: it rejects a bad value and tells whether the
    // station has a USB programmer. An empty serial leaves every slot unattached, so List reports
    // nothing.
    std::unique_ptr<Station> probe = MakeSimStation(value, error);
    if (!probe) return nullptr;
    const std::string serial = probe->UsbSerial();
    if (!serial.empty()) {
      // Slot 0 takes the probe's own serial instead of TVNSIM01, so Find matches what the opened
      // station reports.
      source->slots_[0] = {serial, usbOnly, std::make_shared<std::atomic<bool>>(true)};
    }
    return source;
  }

  int count = 0;
  std::vector<std::pair<int, std::string>> own;
  std::stringstream in(value);
  std::string token;
  while (std::getline(in, token, ',')) {
    if (token.empty()) continue;
    if (token.rfind("usb*", 0) == 0) {
      // A repeated usb*N entry overwrites count, so the last one wins.
      if (!ParseIndex(token.substr(4), kMaxProgrammers, &count)) {
        *error = "Неверное число программаторов в --simulate: " + token + " (от 1 до 16)";
        return nullptr;
      }
      continue;
    }
    auto slash = token.find('/');
    // For "2/stuck-bit=3:0", name becomes "stuck-bit". Per-programmer entries are checked too, so
    // "2/lpt" is refused below.
    std::string name = token.substr(slash == std::string::npos ? 0 : slash + 1);
    name = name.substr(0, name.find('='));
    if (name == "lpt" || name == "usb" || name == "both" || name == "none" || name == "serial") {
      *error = "В --simulate с usb*N подключены только USB-программаторы: " + token;
      return nullptr;
    }
    // These act on the whole process (its working directory, the image load
    // before the programmers start), not on one programmer.
    if (name == "unwritable-dir" || name == "corrupt-image") {
      *error = "Неисправность " + name + " не задаётся вместе с usb*N";
      return nullptr;
    }
    if (slash == std::string::npos) {
      // Each entry keeps its leading comma, so common_ can be appended directly after
      // "usb,serial=...".
      source->common_ += "," + token;
      continue;
    }
    int k = 0;
    if (!ParseIndex(token.substr(0, slash), kMaxProgrammers, &k)) {
      *error = "Неверный номер программатора в --simulate: " + token;
      return nullptr;
    }
    own.emplace_back(k, token.substr(slash + 1));
  }
  if (count == 0) {
    *error = "В --simulate не задано число программаторов (usb*N)";
    return nullptr;
  }
  // This check waits until all entries are read because usb*N may come after the K/ entries:
  // "2/unplug,usb*1" is refused here.
  for (const auto& [k, t] : own) {
    if (k > count) {
      *error = "Программатора " + std::to_string(k) + " нет: подключено " + std::to_string(count);
      return nullptr;
    }
  }
  // Values are built for all sixteen slots. Slots beyond count get only the common entries,
  // because own entries for them were refused above, and Plug reuses that value.
  for (int k = 1; k <= kMaxProgrammers; ++k) {
    Slot& slot = source->slots_[k - 1];
    slot.value = "usb,serial=" + slot.serial + source->common_;
    for (const auto& [j, t] : own)
      if (j == k) slot.value += "," + t;
    // Every value is checked now, so a bad entry is refused before any window.
    if (k <= count) {
      // The station made here only validates the value and is discarded at once; *error carries
      // MakeSimStation's message.
      if (!MakeSimStation(slot.value, error)) return nullptr;
      slot.attached = std::make_shared<std::atomic<bool>>(true);
    }
  }
  return source;
}

bool SimUsbSource::List(std::vector<std::string>* serials, std::vector<std::string>* problems) {
  (void)problems;
  serials->clear();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Slot& slot : slots_)
    if (slot.attached && *slot.attached) serials->push_back(slot.serial);
  return true;
}

// Callers hold mutex_; the search is linear over the sixteen slots.
SimUsbSource::Slot* SimUsbSource::Find(const std::string& serial) {
  for (Slot& slot : slots_)
    if (slot.serial == serial) return &slot;
  return nullptr;
}

std::unique_ptr<Station> SimUsbSource::Open(const std::string& serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot* slot = Find(serial);
  if (!slot || !slot->attached || !*slot->attached) return nullptr;
  std::string error;
  // The flag of this plugging in: one plugged in again later has its own.
  std::shared_ptr<std::atomic<bool>> attached = slot->attached;
  // The error text is dropped, so a failure shows only as null. The lambda owns a copy of the
  // flag, which stays alive after a later Plug replaces the slot's flag.
  return MakeSimStation(slot->value, &error, [attached] { *attached = false; });
}

void SimUsbSource::Plug(int k) {
  if (k < 1 || k > kMaxProgrammers) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& slot = slots_[k - 1];
  // A slot that never had a value (every slot but the first after a single-station Make) gets
  // "usb,serial=TVNSIMkk" plus the common entries. Any other slot keeps its own faults.
  if (slot.value.empty()) slot.value = "usb,serial=" + slot.serial + common_;
  // Each plug-in gets a fresh flag, so an earlier station's unplug callback, which holds the old
  // flag, cannot pull this one out.
  slot.attached = std::make_shared<std::atomic<bool>>(true);
}

void SimUsbSource::Pull(int k) {
  if (k < 1 || k > kMaxProgrammers) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the current flag is cleared, so List drops the programmer. A slot that was never plugged
  // in has no flag and is left alone.
  if (slots_[k - 1].attached) *slots_[k - 1].attached = false;
}

std::string SimUsbSource::SerialOf(int k) {
  char buf[32];
  // SerialOf(4) gives "TVNSIM04" and SerialOf(16) gives "TVNSIM16".
  std::snprintf(buf, sizeof buf, "TVNSIM%02d", k);
  return buf;
}

std::vector<UsbProgrammerStation> MakeSimUsbBench(const std::string& value, std::string* error) {
  // Unlike SimUsbSource::Make, this refuses a single-station value.
  if (!IsUsbBench(value)) {
    *error = "В --simulate не задано число программаторов (usb*N)";
    return {};
  }
  std::unique_ptr<SimUsbSource> source = SimUsbSource::Make(value, error);
  if (!source) return {};
  std::vector<std::string> serials, problems;
  source->List(&serials, &problems);
  std::vector<UsbProgrammerStation> bench;
  for (const std::string& serial : serials) bench.push_back({serial, source->Open(serial)});
  return bench;
}

}  // namespace tvn::sim
