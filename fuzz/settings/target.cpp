// The settings file: read any text, write one key, read it back. Checked beyond
// the sanitizers: the key reads back as written, no other key changes, and
// writing the same value again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/ini_file.h"

namespace {

struct Key {
  const char* section;
  const char* key;
};

const Key kKeys[] = {
    {"Form_Param", "AdrLpt"}, {"Form_Param", "Edit2"}, {"Form_Param", "Edit5"},
    {"FormConfig", "ConfigWrite[0]"}, {"FormConfig", "ConfigWrite[13]"}, {"form_param", "EDIT2"},
    {"Other", "x"},
};
constexpr std::size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// What a written value reads back as: line breaks dropped, blanks around it
// ignored.
std::string Expected(const std::string& value) {
  std::string v;
  for (char c : value)
    if (c != '\r' && c != '\n') v += c;
  std::size_t b = 0, e = v.size();
  while (b < e && (v[b] == ' ' || v[b] == '\t')) ++b;
  while (e > b && (v[e - 1] == ' ' || v[e - 1] == '\t')) --e;
  return v.substr(b, e - b);
}

}  // namespace

// Input: one byte choosing the key, one giving the value's length, the value,
// then the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Key& k = kKeys[data[0] % kKeyCount];
  const std::size_t valueLen = std::min<std::size_t>(data[1], size - 2);
  const std::string value(reinterpret_cast<const char*>(data + 2), valueLen);
  const std::string text(reinterpret_cast<const char*>(data + 2 + valueLen), size - 2 - valueLen);

  tvn::IniFile ini = tvn::IniFile::FromText(text);
  std::optional<std::string> before[kKeyCount];
  for (std::size_t i = 0; i < kKeyCount; ++i) before[i] = ini.Find(kKeys[i].section, kKeys[i].key);

  ini.WriteString(k.section, k.key, value);
  const auto got = ini.Find(k.section, k.key);
  Check(got.has_value() && *got == Expected(value), "written key does not read back");
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    const bool same = tvn::IniFile::FromText("[" + std::string(k.section) + "]\n" + k.key + "=\n")
                          .Find(kKeys[i].section, kKeys[i].key)
                          .has_value();
    if (same) continue;  // the written key itself, in any spelling
    Check(ini.Find(kKeys[i].section, kKeys[i].key) == before[i], "another key changed");
  }

  // Read back from the written text, as the next start does.
  tvn::IniFile again = tvn::IniFile::FromText(ini.Text());
  Check(again.Find(k.section, k.key) == got, "written text reads back differently");
  const std::string written = ini.Text();
  again.WriteString(k.section, k.key, value);
  Check(again.Text() == written, "writing the same value again changed the file");
  return 0;
}
