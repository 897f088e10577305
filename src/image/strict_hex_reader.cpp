/*
 * Parses Intel HEX text record by record into a ReferenceImage, refusing the whole file at the
 * first fault. RecordBytes turns the digits after each colon into bytes; ReadHexTextStrict checks
 * the length and checksum, then dispatches on the record type, tracking the extended base address
 * across records and placing data in program memory or the configuration bytes. Errors name the
 * line through AtLine.
 */
#include "image/strict_hex_reader.h"

#include <cstdint>
#include <vector>

#include "base/format.h"
#include "image/hex_reader.h"

namespace tvn {

namespace {

// Eight ID bytes; data here is accepted and dropped.
constexpr uint32_t kIdFirst = 0x200000, kIdEnd = 0x200008;
constexpr uint32_t kConfigFirst = 0x300000, kConfigEnd = kConfigFirst + kConfigBytes;

enum Type : uint8_t { kData = 0x00, kEnd = 0x01, kSegment = 0x02, kStartSegment = 0x03,
                      kLinear = 0x04, kStartLinear = 0x05 };

std::string AtLine(std::size_t n, const std::string& what) { return Format("строка %zu: ", n) + what; }

// The bytes of one record line after its start code; false when they are not
// pairs of hex digits.
bool RecordBytes(std::string_view digits, std::vector<uint8_t>* out) {
  if (digits.size() % 2 != 0) return false;
  out->clear();
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    // Lowercase digits are mapped to uppercase before HexDigit.
    auto up = [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; };
    const int hi = HexDigit(up(digits[i])), lo = HexDigit(up(digits[i + 1]));
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

}  // namespace

bool ReadHexTextStrict(std::string_view text, ReferenceImage& image, std::string* error) {
  const uint32_t progBytes = 2 * kProgWords;
  uint32_t base = 0;  // from the last 02h or 04h record
  bool ended = false;
  std::size_t lineNo = 0;
  std::vector<uint8_t> rec;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    // Lines may end in CR LF, and blank lines are skipped, even after the end record.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (ended) {
      *error = AtLine(lineNo, "после записи конца файла есть ещё строки");
      return false;
    }
    if (line[0] != ':') {
      *error = AtLine(lineNo, "запись не начинается с \":\"");
      return false;
    }
    if (!RecordBytes(line.substr(1), &rec)) {
      *error = AtLine(lineNo, "запись не из пар шестнадцатеричных цифр");
      return false;
    }
    // The byte count, two offset bytes, the type and the checksum make five bytes besides the
    // data, so a count of 16 needs 21 bytes.
    if (rec.size() < 5 || rec[0] != rec.size() - 5) {
      *error = AtLine(lineNo, "длина записи не совпадает с её счётчиком байтов");
      return false;
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < rec.size(); ++i) sum += rec[i];
    // The checksum makes all record bytes sum to 0 mod 256. A sum of 1F0h needs 10h, and a sum of
    // 200h needs 0, which the outer % 256 gives instead of 100h.
    const unsigned expected = (256 - sum % 256) % 256;
    if (rec.back() != expected) {
      *error = AtLine(lineNo, Format("контрольная сумма %Xh, а должна быть %Xh", rec.back(), expected));
      return false;
    }
    const std::size_t count = rec[0];
    const uint16_t offset = static_cast<uint16_t>(rec[1] << 8 | rec[2]);
    const uint8_t* data = rec.data() + 4;
    switch (rec[3]) {
      case kData:
        for (std::size_t i = 0; i < count; ++i) {
          // The offset wraps at 16 bits inside its segment: offset FFFFh plus 1 gives base + 0,
          // not base + 10000h.
          const uint32_t a = base + static_cast<uint16_t>(offset + i);
          if (a < progBytes)
            image.buffEt[a] = data[i];
          else if (a >= kConfigFirst && a < kConfigEnd)
            image.configWrite[a - kConfigFirst] = data[i];
          else if (!(a >= kIdFirst && a < kIdEnd)) {
            *error = AtLine(lineNo, Format("данные по адресу %Xh вне памяти программ (0–%Xh), ID-слов "
                                           "(200000h–200007h) и конфигурации (300000h–30000Dh)",
                                           a, progBytes - 1));
            return false;
          }
        }
        break;
      case kEnd:
        if (count != 0) {
          *error = AtLine(lineNo, "запись конца файла с данными");
          return false;
        }
        ended = true;
        break;
      case kSegment:
      case kLinear:
        if (count != 2) {
          *error = AtLine(lineNo, "запись адреса не из двух байтов");
          return false;
        }
        // 02h shifts its value left by 4 and 04h by 16, so 04h with 0030h sets base 300000h, the
        // configuration area.
        base = static_cast<uint32_t>(data[0] << 8 | data[1]) << (rec[3] == kLinear ? 16 : 4);
        break;
      case kStartSegment:
      case kStartLinear:
        if (count != 4) {
          *error = AtLine(lineNo, "запись начального адреса не из четырёх байтов");
          return false;
        }
        break;  // where a processor would start: nothing for the chip
      default:
        *error = AtLine(lineNo, Format("неизвестный тип записи %Xh", rec[3]));
        return false;
    }
  }
  // Without the end record the text is taken as cut off, even when every record was valid.
  if (!ended) {
    *error = "нет записи конца файла (:00000001FF): файл, видимо, обрезан";
    return false;
  }
  return true;
}

}  // namespace tvn
