// Reads a line trace (VCD) back: its lines and changes, and the ICSP traffic on
// them. A PIC18 frame is a 4-bit command and a 16-bit payload, least significant
// bit first, each bit latched by the chip on a falling PGC edge; in a table read
// the payload's second byte is the chip's, on PGD as read back. Frames count
// from the rise of the programming voltage. Waits are measured on the trace's
// own time stamps; one with a STALL inside is longer on the lines than the trace
// can show, and is kept apart.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tvn::test {

struct VcdTrace {
  std::vector<std::string> names;
  struct Change {
    uint64_t ns;
    int line;
    bool level;
  };
  std::vector<Change> changes;
  uint64_t endNs = 0;  // the last time stamp: the file's end
  int Line(const std::string& name) const {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<int>(i);
    return -1;
  }
  // Where a line is high: [from, to) spans in time order.
  std::vector<std::pair<uint64_t, uint64_t>> HighSpans(const std::string& name) const {
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    const int l = Line(name);
    bool high = false;
    uint64_t from = 0;
    for (const Change& c : changes) {
      if (c.line != l || c.level == high) continue;
      high = c.level;
      if (high) from = c.ns; else spans.emplace_back(from, c.ns);
    }
    if (high) spans.emplace_back(from, UINT64_MAX);
    return spans;
  }
  // Changes of a line after its first value.
  uint64_t Edges(const std::string& name) const {
    const int l = Line(name);
    int last = -1;
    uint64_t n = 0;
    for (const Change& c : changes) {
      if (c.line != l) continue;
      if (last >= 0 && last != c.level) ++n;
      last = c.level;
    }
    return n;
  }
};

// Whether a line with these high spans is high anywhere in [from, to).
inline bool HighWithin(const std::vector<std::pair<uint64_t, uint64_t>>& spans, uint64_t from, uint64_t to) {
  auto it = std::lower_bound(spans.begin(), spans.end(), from,
                             [](const auto& span, uint64_t t) { return span.second <= t; });
  return it != spans.end() && it->first < to;
}

// False with *why on anything this writer would never write.
inline bool ReadVcd(const std::string& path, VcdTrace* out, std::string* why) {
  std::ifstream in(path);
  if (!in) {
    *why = "cannot open " + path;
    return false;
  }
  std::map<std::string, int> ids;
  std::string line;
  bool body = false;
  uint64_t now = 0;
  bool timeSeen = false;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (!body) {
      std::istringstream w(line);
      std::string kw;
      w >> kw;
      if (kw == "$var") {
        std::string type, width, id, name;
        w >> type >> width >> id >> name;
        if (type != "wire" || width != "1") {
          *why = "unexpected $var: " + line;
          return false;
        }
        ids[id] = static_cast<int>(out->names.size());
        out->names.push_back(name);
      } else if (kw == "$enddefinitions") {
        body = true;
      }
      continue;
    }
    if (line[0] == '#') {
      const uint64_t t = std::stoull(line.substr(1));
      if (timeSeen && t <= now) {
        *why = "time does not advance at " + line;
        return false;
      }
      now = t;
      out->endNs = t;
      timeSeen = true;
      continue;
    }
    if ((line[0] != '0' && line[0] != '1') || !ids.count(line.substr(1))) {
      *why = "unexpected line: " + line;
      return false;
    }
    out->changes.push_back({now, ids[line.substr(1)], line[0] == '1'});
  }
  return true;
}

struct IcspFrame {
  uint8_t command = 0;
  uint16_t payload = 0;  // as latched; a table read's high byte is the chip's
  uint64_t fourthHighNs = 0;
  bool fourthStalled = false;
};

struct DecodedIcsp {
  std::vector<IcspFrame> frames;
  std::map<uint32_t, uint8_t> programBytes;  // program memory as written by table writes
  std::map<uint32_t, uint8_t> programReads;  // program memory as the chip shifted it out
  // The shortest P9 (the NOP's fourth clock high after a start of programming)
  // and P10 (clock low after it), among the waits with no stall inside, and how
  // many waits had one.
  std::optional<uint64_t> shortestP9Ns, shortestP10Ns;
  uint64_t stalledP9 = 0, stalledP10 = 0;
  uint64_t p9Waits = 0;
  // The same over every wait, stalled or not: never longer than on the lines.
  std::optional<uint64_t> shortestP9AnyNs, shortestP10AnyNs;
};

inline DecodedIcsp DecodeIcsp(const VcdTrace& t) {
  DecodedIcsp d;
  const int pgc = t.Line("PGC"), pgdOut = t.Line("PGD_out"), pgdIn = t.Line("PGD_in");
  const int vpp = t.Line("VPP_MCLR") >= 0 ? t.Line("VPP_MCLR") : t.Line("VPP_stage2");
  // While STALL is high the holds had time the trace does not show.
  const auto stalls = t.HighSpans("STALL");
  auto stalledIn = [&](uint64_t from, uint64_t to) { return HighWithin(stalls, from, to); };
  std::vector<int> level(t.names.size(), 0);
  bool inProgram = false;
  int bits = 0;
  uint32_t frame = 0;  // command in bits 0-3, payload in 4-19, PGD_in for 12-19 in frameIn
  uint32_t frameIn = 0;
  uint64_t riseNs = 0;
  bool armed = false;          // the last frame started programming
  std::optional<uint64_t> p10From;
  uint8_t w = 0, eecon1 = 0;
  uint32_t tblptr = 0;
  auto writeSfr = [&](uint8_t f, uint8_t v) {
    if (f == 0xF6) tblptr = (tblptr & 0x3FFF00) | v;
    if (f == 0xF7) tblptr = (tblptr & 0x3F00FF) | (uint32_t{v} << 8);
    if (f == 0xF8) tblptr = (tblptr & 0x00FFFF) | (static_cast<uint32_t>(v & 0x3F) << 16);
    if (f == 0xA6) eecon1 = v;
  };
  auto readSfr = [&](uint8_t f) -> uint8_t {
    if (f == 0xF6) return static_cast<uint8_t>(tblptr);
    if (f == 0xF7) return static_cast<uint8_t>(tblptr >> 8);
    if (f == 0xF8) return static_cast<uint8_t>(tblptr >> 16);
    if (f == 0xA6) return eecon1;
    return 0;
  };
  auto frameDone = [&](IcspFrame f) {
    const uint16_t p = f.payload;
    if (f.command == 0x0) {
      const uint8_t reg = static_cast<uint8_t>(p);
      const bool access = (p & 0x0100) == 0;
      if ((p & 0xFF00) == 0x0E00) w = reg;
      else if ((p & 0xFE00) == 0x6E00 && access) writeSfr(reg, w);
      else if ((p & 0xE000) == 0x8000 && access) {
        const uint8_t m = static_cast<uint8_t>(1u << ((p >> 9) & 7));
        writeSfr(reg, (p & 0x1000) == 0 ? (readSfr(reg) | m) : (readSfr(reg) & ~m));
      } else if ((p & 0xFC00) == 0x2800 && access) {
        const uint8_t v = static_cast<uint8_t>(readSfr(reg) + 1);
        if (p & 0x0200) writeSfr(reg, v); else w = v;
      }
    } else if (f.command >= 0x08 && f.command <= 0x0B) {
      if (f.command == 0x0B) tblptr = (tblptr + 1) & 0x3FFFFF;
      if ((eecon1 & 0xC0) == 0x80 && tblptr < 0x8000) d.programReads[tblptr] = static_cast<uint8_t>(p >> 8);
      if (f.command == 0x09) tblptr = (tblptr + 1) & 0x3FFFFF;
      if (f.command == 0x0A) tblptr = (tblptr - 1) & 0x3FFFFF;
    } else if (f.command >= 0x0C) {
      if ((eecon1 & 0xC0) == 0x80 && tblptr < 0x8000) {
        d.programBytes[tblptr & ~1u] = static_cast<uint8_t>(p);
        d.programBytes[tblptr | 1u] = static_cast<uint8_t>(p >> 8);
      }
      if (f.command == 0x0D) tblptr = (tblptr + 2) & 0x3FFFFF;
    }
    d.frames.push_back(f);
  };
  // P10 ends at the next rising clock or when the voltage drops.
  auto endP10 = [&](uint64_t now) {
    if (!p10From) return;
    const uint64_t ns = now - *p10From;
    d.shortestP10AnyNs = std::min(d.shortestP10AnyNs.value_or(UINT64_MAX), ns);
    if (stalledIn(*p10From, now))
      ++d.stalledP10;
    else
      d.shortestP10Ns = std::min(d.shortestP10Ns.value_or(UINT64_MAX), ns);
    p10From.reset();
  };
  IcspFrame cur;
  size_t i = 0;
  while (i < t.changes.size()) {
    const uint64_t now = t.changes[i].ns;
    const std::vector<int> before = level;
    for (; i < t.changes.size() && t.changes[i].ns == now; ++i) level[t.changes[i].line] = t.changes[i].level;
    if (vpp >= 0 && level[vpp] != before[vpp]) {
      if (!level[vpp]) endP10(now);
      inProgram = level[vpp];
      bits = 0;
      frame = frameIn = 0;
      armed = false;
    }
    if (!inProgram || level[pgc] == before[pgc]) continue;
    if (level[pgc]) {
      riseNs = now;
      endP10(now);
      continue;
    }
    // Falling edge: the chip latches what the programmer held before it. In a
    // read the host samples PGD after this edge, before it moves a line
    // again, while the chip holds the bit: the read-back as it stands when
    // PGC or PGD_out next changes.
    if (before[pgdOut]) frame |= 1u << bits;
    int sampled = level[pgdIn];
    for (size_t k = i; k < t.changes.size() && t.changes[k].line != pgc && t.changes[k].line != pgdOut; ++k)
      if (t.changes[k].line == pgdIn) sampled = t.changes[k].level;
    if (sampled) frameIn |= 1u << bits;
    ++bits;
    if (bits == 4) {
      cur = IcspFrame{};
      cur.command = static_cast<uint8_t>(frame & 0xF);
      cur.fourthHighNs = now - riseNs;
      cur.fourthStalled = stalledIn(riseNs, now);
      if (armed && cur.command == 0) {
        ++d.p9Waits;
        d.shortestP9AnyNs = std::min(d.shortestP9AnyNs.value_or(UINT64_MAX), cur.fourthHighNs);
        if (cur.fourthStalled) ++d.stalledP9;
        else d.shortestP9Ns = std::min(d.shortestP9Ns.value_or(UINT64_MAX), cur.fourthHighNs);
        p10From = now;
      }
      armed = false;
    }
    if (bits == 20) {
      uint16_t p = static_cast<uint16_t>(frame >> 4);
      if (cur.command >= 0x08 && cur.command <= 0x0B)
        p = static_cast<uint16_t>((p & 0x00FF) | (((frameIn >> 12) & 0xFF) << 8));
      cur.payload = p;
      armed = cur.command == 0x0F;
      frameDone(cur);
      bits = 0;
      frame = frameIn = 0;
    }
  }
  return d;
}

}  // namespace tvn::test
