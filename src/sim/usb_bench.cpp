#include "sim/usb_bench.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "sim/station_factory.h"

namespace tvn::sim {

namespace {

constexpr int kMaxProgrammers = 16;

bool ParseIndex(const std::string& text, int max, int* out) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  int v = std::atoi(text.c_str());
  if (v < 1 || v > max) return false;
  *out = v;
  return true;
}

std::string SerialOf(int k) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "TVNSIM%02d", k);
  return buf;
}

}  // namespace

std::string UsbBenchHelp() {
  return
      "  Несколько USB-программаторов (для update --all):\n"
      "      usb*N                      N программаторов Nimbrella (1..16), у каждого своя микросхема,\n"
      "                                 серийные номера TVNSIM01..TVNSIMnn\n"
      "      K/ИМЯ[=ЗНАЧЕНИЕ]           неисправность только у программатора K, например\n"
      "                                 --simulate=usb*4,2/stuck-bit=3:0,4/unplug=300000\n";
}

bool IsUsbBench(const std::string& value) {
  std::stringstream in(value);
  std::string token;
  while (std::getline(in, token, ','))
    if (token.rfind("usb*", 0) == 0) return true;
  return false;
}

std::vector<UsbProgrammerStation> MakeSimUsbBench(const std::string& value, std::string* error) {
  int count = 0;
  std::string common;
  std::vector<std::pair<int, std::string>> own;
  std::stringstream in(value);
  std::string token;
  while (std::getline(in, token, ',')) {
    if (token.empty()) continue;
    if (token.rfind("usb*", 0) == 0) {
      if (!ParseIndex(token.substr(4), kMaxProgrammers, &count)) {
        *error = "Неверное число программаторов в --simulate: " + token + " (от 1 до 16)";
        return {};
      }
      continue;
    }
    auto slash = token.find('/');
    std::string name = token.substr(slash == std::string::npos ? 0 : slash + 1);
    name = name.substr(0, name.find('='));
    if (name == "lpt" || name == "usb" || name == "both" || name == "none" || name == "serial") {
      *error = "В --simulate с usb*N подключены только USB-программаторы: " + token;
      return {};
    }
    // These act on the whole process (its working directory, the image load
    // before the programmers start), not on one programmer.
    if (name == "unwritable-dir" || name == "corrupt-image") {
      *error = "Неисправность " + name + " не задаётся вместе с usb*N";
      return {};
    }
    if (slash == std::string::npos) {
      common += "," + token;
      continue;
    }
    int k = 0;
    if (!ParseIndex(token.substr(0, slash), kMaxProgrammers, &k)) {
      *error = "Неверный номер программатора в --simulate: " + token;
      return {};
    }
    own.emplace_back(k, token.substr(slash + 1));
  }
  if (count == 0) {
    *error = "В --simulate не задано число программаторов (usb*N)";
    return {};
  }
  for (const auto& [k, t] : own) {
    if (k > count) {
      *error = "Программатора " + std::to_string(k) + " нет: подключено " + std::to_string(count);
      return {};
    }
  }
  std::vector<UsbProgrammerStation> bench;
  for (int k = 1; k <= count; ++k) {
    std::string v = "usb,serial=" + SerialOf(k) + common;
    for (const auto& [j, t] : own)
      if (j == k) v += "," + t;
    std::unique_ptr<Station> st = MakeSimStation(v, error);
    if (!st) return {};
    bench.push_back({SerialOf(k), std::move(st)});
  }
  return bench;
}

}  // namespace tvn::sim
