/*
 * Builds a simulated station from the comma-separated --simulate list. Each token is parsed into a
 * SimPlan, and a SimStation then wires one virtual clock and one simulated chip to the programmer
 * models that plan asks for. The host gets the printer-port model together with either the
 * D2XX-style USB model or a libftdi layer over a simulated FT232R, whose calls are costed on the
 * same clock. Parsing stops at the first bad token with a message in error, and one combination
 * the station cannot model is refused before anything is built. Attach later installs the
 * no-programmer diagnosis and the image and directory faults into a session.
 */
#include "sim/station_factory.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "image/builtin_images.h"
#include "sim/ftdi/ft232r_clock.h"
#include "sim/ftdi/host_call_cost.h"
#include "sim/ftdi/sim_ft232r.h"
#include "sim/ftdi/sim_ftdi.h"
#include "sim/lpt/sim_kernel_ports.h"
#include "sim/chip/sim_pic18.h"
#include "sim/lpt/sim_tarrowgate.h"
#include "sim/virtual_clock.h"
#include "device/d2xx_libftdi.h"
#include "transport/programmer_diagnosis.h"

namespace tvn::sim {

namespace {

// Everything a --simulate list can set. The defaults give one printer-port programmer, no USB, a
// PIC18F2520 and no fault. Tokens are applied in order, so a later token overwrites an earlier one
// on the same field.
struct SimPlan {
  bool lpt = true;
  bool usb = false;
  bool libftdi = false;  // the USB programmer through the libftdi back-end and a simulated FT232R
  ChipModel model = ChipModel::Pic18F2520;
  SimPic18::Faults faults;
  bool corruptImage = false;
  bool unwritableDir = false;
  // These stay empty unless their token appears, and empty means the fault is not set on any
  // model.
  std::optional<uint64_t> unplugAfter;
  std::optional<std::pair<int, uint32_t>> shortWrites;
  std::optional<std::pair<uint64_t, uint64_t>> lostEchoes;
  std::string serial = "TVNSIM01";  // the USB programmer's serial number
  uint32_t ftClock = 1;   // the FTDI chip's pins change at this multiple of its rate setting
  uint32_t ftClockHigh = 0;  // a clone's multiple from rate setting 9600 up (0: ftClock there too)
  double ftJitter = 0;    // share of bytes the FTDI chip holds up to 1 ms longer
  // The printer port's access time and the Zad circuit's echo delay.
  uint64_t portAccessNs = SimTarrowgate::kPortAccessNs;
  uint64_t zadEchoNs = SimTarrowgate::kEchoDelayNs;
  // The released lines' time constants (PGD on either programmer, the printer
  // port's Strobe that makes PGC) and where the printer-port programmer's clock
  // driver switches on the rising Strobe, in tau.
  uint64_t pgdTauNs = SimTarrowgate::kLineTauNs;
  uint64_t pgcTauNs = SimTarrowgate::kLineTauNs;
  double clockDriverTau = SimTarrowgate::kClockDriverTau;
  uint64_t systemCallNs = 0;  // the port through ppdev
  // What the no-programmer diagnosis finds on the bus and in the kernel.
  std::optional<FtdiUsb::Access> usbRefused;  // the USB programmer is there but cannot be opened
  bool foreignFtdi = false;                   // an FTDI device that is no programmer
  // Keyed parport0, parport1 and so on, in the order the parport tokens come.
  std::map<std::string, SimKernelPorts::Port> parports;
  bool portInstructions = false;              // ioperm granted, as for root
};

// A system call into the kernel's parallel-port device, as a desktop PC takes it.
constexpr uint64_t kPpdevCallNs = 1500;
// Upper limit for pgd-tau, pgc-tau and line-rise.
constexpr uint64_t kMaxTauNs = 10'000;

// Base 0 lets strtoull read decimal, 0x-prefixed hex or leading-zero octal: "0x1234" gives 4660
// and "010" gives 8. Empty text, trailing characters or a range error fail, and out is left
// untouched then.
bool ParseNumber(const std::string& text, uint64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno || *end) return false;
  *out = v;
  return true;
}

// A time with its unit, as on a data sheet: "200ns", "1.25us", "3мкс", "1ms".
bool ParseDuration(const std::string& text, uint64_t* ns) {
  // Suffixes are tried in this order, and the first one that ends the text decides; the number
  // before it must then parse whole. "1.25us" matches us, and 1.25 × 1e3 + 0.5 truncates to 1250
  // ns.
  static const std::pair<const char*, double> kUnits[] = {
      {"ns", 1}, {"нс", 1}, {"us", 1e3}, {"µs", 1e3}, {"мкс", 1e3}, {"ms", 1e6}, {"мс", 1e6}};
  for (const auto& [unit, scale] : kUnits) {
    const std::string u = unit;
    // A text that is only the unit, or shorter, is skipped before substr.
    if (text.size() <= u.size() || text.compare(text.size() - u.size(), u.size(), u) != 0) continue;
    const std::string number = text.substr(0, text.size() - u.size());
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(number.c_str(), &end);
    // A negative or NaN value, or more than 1e12 ns, fails.
    if (errno || *end || !(v >= 0) || v * scale > 1e12) return false;
    *ns = static_cast<uint64_t>(v * scale + 0.5);
    return true;
  }
  return false;
}

// A byte in hexadecimal, as the chip's registers are written: "1F", "0x1f".
bool ParseHexByte(std::string text, uint64_t* out) {
  // The 0x prefix is stripped only when something follows it. One or two hex digits must remain,
  // so "0x" alone and "123" fail, and "1F" gives 31.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  if (text.empty() || text.size() > 2) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  *out = std::strtoull(text.c_str(), nullptr, 16);
  return true;
}

// "a:b" into two numbers, each read by parse.
bool ParsePair(const std::string& text, uint64_t* a, uint64_t* b,
               bool (*parse)(std::string, uint64_t*) = nullptr) {
  // Only the first colon splits the text: in "1:2:3" the right half "2:3" fails to parse. Without
  // a parse function, both halves go through ParseNumber.
  auto colon = text.find(':');
  if (colon == std::string::npos) return false;
  if (parse) return parse(text.substr(0, colon), a) && parse(text.substr(colon + 1), b);
  return ParseNumber(text.substr(0, colon), a) && ParseNumber(text.substr(colon + 1), b);
}

// Splits the token at its first '=': the name is before it, and the value is after it or empty.
// Names that take no value accept and ignore any value given. On failure, error names the token
// and false is returned, while plan keeps whatever earlier tokens set.
bool ParseToken(const std::string& token, SimPlan* plan, std::string* error) {
  auto eq = token.find('=');
  std::string name = token.substr(0, eq);
  std::string value = eq == std::string::npos ? "" : token.substr(eq + 1);
  uint64_t a = 0, b = 0;
  auto bad = [&] {
    *error = "Неверное значение в --simulate: " + token;
    return false;
  };
  // The four mode names set both flags and turn libftdi off, so "usb-libftdi,usb" ends on the
  // D2XX-style model.
  if (name == "lpt" || name == "usb" || name == "both" || name == "none") {
    plan->lpt = name == "lpt" || name == "both";
    plan->usb = name == "usb" || name == "both";
    plan->libftdi = false;
  } else if (name == "usb-libftdi") {
    // The printer-port model is then set absent by the station, not left out.
    plan->lpt = false;
    plan->usb = true;
    plan->libftdi = true;
  } else if (name == "2520") {
    plan->model = ChipModel::Pic18F2520;
  } else if (name == "252") {
    plan->model = ChipModel::Pic18F252;
  } else if (name == "no-chip") {
    plan->faults.noChip = true;
  } else if (name == "devid") {
    // Both ID bytes are read in hex: "20:11" sets devid1 to 0x20 and devid2 to 0x11.
    if (!ParsePair(value, &a, &b, ParseHexByte)) return bad();
    plan->faults.devid1 = static_cast<uint8_t>(a);
    plan->faults.devid2 = static_cast<uint8_t>(b);
  } else if (name == "devid-reads") {
    if (!ParseNumber(value, &a)) return bad();
    plan->faults.devidOverrideReads = static_cast<uint32_t>(a);
  } else if (name == "stuck-bit") {
    // B picks a bit from 0 to 7 and V a level of 0 or 1; "3:0" holds bit 3 at 0.
    if (!ParsePair(value, &a, &b) || a > 7 || b > 1) return bad();
    plan->faults.stuckBit = static_cast<int>(a);
    plan->faults.stuckLevel = b == 1;
  } else if (name == "bad-word" || name == "bad-word-once") {
    // The word index must be below 0x4000; the token name chooses whether the word fails always or
    // once.
    if (!ParseNumber(value, &a) || a >= 0x4000) return bad();
    plan->faults.badWord = static_cast<uint32_t>(a);
    plan->faults.badWordMode =
        name == "bad-word" ? SimPic18::BadWordMode::Always : SimPic18::BadWordMode::Once;
  } else if (name == "config-byte") {
    if (!ParseNumber(value, &a) || a > 13) return bad();
    plan->faults.configNoWrite = static_cast<int>(a);
  } else if (name == "flaky") {
    char* end = nullptr;
    // The probability must parse whole and lie in 0..1; strtod also takes forms such as 1e-3.
    double p = std::strtod(value.c_str(), &end);
    if (value.empty() || *end || p < 0 || p > 1) return bad();
    plan->faults.flakyReadProbability = p;
  } else if (name == "corrupt-image") {
    plan->corruptImage = true;
  } else if (name == "unwritable-dir") {
    plan->unwritableDir = true;
  } else if (name == "unplug") {
    if (!ParseNumber(value, &a)) return bad();
    plan->unplugAfter = a;
  } else if (name == "short-writes") {
    // Up to a million short transfers, each capped at no more than 65535 bytes.
    if (!ParsePair(value, &a, &b) || a > 1000000 || b > 65535) return bad();
    plan->shortWrites = std::make_pair(static_cast<int>(a), static_cast<uint32_t>(b));
  } else if (name == "lost-echoes") {
    if (!ParsePair(value, &a, &b)) return bad();
    plan->lostEchoes = std::make_pair(a, b);
  } else if (name == "ft-clock") {
    // Only multiples that FtByteClock::KnownMultiple accepts are taken.
    if (!ParseNumber(value, &a) || !FtByteClock::KnownMultiple(a)) return bad();
    plan->ftClock = static_cast<uint32_t>(a);
  } else if (name == "ft-clock-high") {
    if (!ParseNumber(value, &a) || !FtByteClock::KnownMultiple(a)) return bad();
    plan->ftClockHigh = static_cast<uint32_t>(a);
  } else if (name == "ft-jitter") {
    char* end = nullptr;
    double p = std::strtod(value.c_str(), &end);
    if (value.empty() || *end || p < 0 || p > 1) return bad();
    plan->ftJitter = p;
  } else if (name == "port-access") {
    // An access costs the host some time on every port: none at all is no port.
    if (!ParseDuration(value, &a) || a == 0 || a > 1'000'000) return bad();
    plan->portAccessNs = a;
  } else if (name == "zad-echo") {
    if (!ParseDuration(value, &a) || a > 1'000'000) return bad();
    plan->zadEchoNs = a;
  } else if (name == "pgd-tau" || name == "pgc-tau" || name == "line-rise") {
    // Up to 10 us: a filter capacitor on a line.
    if (!ParseDuration(value, &a) || a > kMaxTauNs) return bad();
    // pgd-tau sets only PGD, pgc-tau sets only the Strobe, and line-rise sets both, because each
    // assignment is skipped only for the other name.
    if (name != "pgc-tau") plan->pgdTauNs = a;
    if (name != "pgd-tau") plan->pgcTauNs = a;
  } else if (name == "clock-driver") {
    char* end = nullptr;
    const double k = std::strtod(value.c_str(), &end);
    // The threshold is limited to 0.15 to 1.2 tau, and the negated test also refuses NaN.
    if (value.empty() || *end || !(k >= 0.15 && k <= 1.2)) return bad();
    plan->clockDriverTau = k;
  } else if (name == "ppdev") {
    // A bare ppdev takes the desktop call time of 1500 ns; ppdev=T takes T, up to 1 ms.
    if (value.empty()) {
      a = kPpdevCallNs;
    } else if (!ParseDuration(value, &a) || a > 1'000'000) {
      return bad();
    }
    plan->systemCallNs = a;
  } else if (name == "usb-denied" || name == "usb-driver-busy" || name == "usb-held") {
    // The three names choose why the programmer cannot be opened; the same field holds only the
    // last one given.
    plan->usbRefused = name == "usb-denied"        ? FtdiUsb::Access::Denied
                       : name == "usb-driver-busy" ? FtdiUsb::Access::DriverBusy
                                                   : FtdiUsb::Access::Held;
  } else if (name == "ftdi-other") {
    plan->foreignFtdi = true;
  } else if (name == "parport") {
    // parport=BASE[:denied], BASE in hex: the kernel lists a printer port there.
    const bool denied = value.size() > 7 && value.compare(value.size() - 7, 7, ":denied") == 0;
    const std::string hex = denied ? value.substr(0, value.size() - 7) : value;
    char* end = nullptr;
    const unsigned long base = std::strtoul(hex.c_str(), &end, 16);
    if (hex.empty() || *end || base == 0 || base > 0xFFFF) return bad();
    plan->parports["parport" + std::to_string(plan->parports.size())] = {base, denied ? EACCES : 0};
  } else if (name == "root") {
    plan->portInstructions = true;
  } else if (name == "serial") {
    // A serial number of 1 to 63 characters.
    if (value.empty() || value.size() > 63) return bad();
    plan->serial = value;
  } else {
    *error = "Неизвестный параметр --simulate: " + token + " (см. --help)";
    return false;
  }
  return true;
}

// Owns every simulated part and wires them to one VirtualClock. Members are built in declaration
// order, and lpt_, ftdi_, ft232r_, libftdi_, libftdiCosted_ and ticks_ take references to clock_,
// chip_, ft232r_ and libftdi_, which are declared before them. That order must be kept.
class SimStation : public Station {
 public:
  SimStation(const SimPlan& plan, const std::function<void()>& usbUnplugged)
      : plan_(plan),
        chip_(plan.model),
        lpt_(clock_, &chip_),
        ftdi_(clock_, &chip_),
        ft232r_(clock_, &chip_),
        libftdi_(ft232r_),
        libftdiCosted_(libftdi_, clock_),
        ticks_(clock_) {
    chip_.SetFaults(plan.faults);
    // A plan without lpt unplugs the printer-port model instead of leaving it out, so the host
    // still gets a port, one that reads idle.
    lpt_.SetPresent(plan.lpt);
    ftdi_.SetByteClockMultiple(plan.ftClock);
    ft232r_.SetByteClockMultiple(plan.ftClock);
    ftdi_.SetHighRateMultiple(plan.ftClockHigh);
    ft232r_.SetHighRateMultiple(plan.ftClockHigh);
    ftdi_.SetJitter(plan.ftJitter);
    ft232r_.SetJitter(plan.ftJitter);
    lpt_.SetTiming(plan.portAccessNs, plan.zadEchoNs);
    lpt_.SetPgdTau(plan.pgdTauNs);
    lpt_.SetStrobeTau(plan.pgcTauNs);
    // The PGC fall delay is the driver threshold times the Strobe tau, recomputed here: the
    // defaults give 1.2 × 500 ns = 600 ns.
    lpt_.SetClockDriver(plan.clockDriverTau);
    // Both USB models get the PGD tau; no PGC tau is set on them.
    ftdi_.SetPgdTau(plan.pgdTauNs);
    ft232r_.SetPgdTau(plan.pgdTauNs);
    lpt_.SetSystemCall(plan.systemCallNs);
    // An empty callback is not registered.
    if (usbUnplugged) {
      ftdi_.OnUnplug(usbUnplugged);
      ft232r_.OnUnplug(usbUnplugged);
    }
    kernelPorts_.ports = plan.parports;
    kernelPorts_.iopermErr = plan.portInstructions ? 0 : EPERM;
    // The FT232R model is also the bus the no-programmer diagnosis looks at.
    std::vector<std::string> onBus;
    // The FT232R's device list is what the diagnosis sees. The programmer appears on it when used
    // through libftdi or when present but refused, and a foreign FTDI device is added under its
    // own name.
    if ((plan.usb && plan.libftdi) || plan.usbRefused) onBus.push_back(kUsbProgrammerName);
    if (plan.foreignFtdi) onBus.push_back("FT232R USB UART");
    ft232r_.SetDevices(onBus);
    // Denied access is modelled as missing rights on the device; the other two refusals are
    // modelled as a failed claim.
    if (plan.usbRefused == FtdiUsb::Access::Denied)
      ft232r_.DenyAccess(true);
    else if (plan.usbRefused)
      ft232r_.RefuseClaim(*plan.usbRefused);
    // With libftdi, the D2XX-style model is absent, and the unplug and lost-echo faults go to the
    // FT232R. Returning here skips the D2XX-style setup below.
    if (plan.libftdi) {
      ftdi_.SetAbsent();
      if (plan.unplugAfter) ft232r_.UnplugAfter(*plan.unplugAfter);
      if (plan.lostEchoes) ft232r_.LoseEchoes(plan.lostEchoes->first, plan.lostEchoes->second);
      return;
    }
    // The D2XX-style model lists the programmer only when USB is asked for and not refused.
    // Otherwise it is absent, yet its unplug, short-write and lost-echo faults are still set.
    if (plan.usb && !plan.usbRefused) {
      ftdi_.SetDevices({"Nimbrella"});
      ftdi_.SetSerials({plan.serial});
    } else
      ftdi_.SetAbsent();
    if (plan.unplugAfter) ftdi_.UnplugAfter(*plan.unplugAfter);
    if (plan.shortWrites) ftdi_.ShortWrites(plan.shortWrites->first, plan.shortWrites->second);
    if (plan.lostEchoes) ftdi_.LoseEchoes(plan.lostEchoes->first, plan.lostEchoes->second);
  }

  ~SimStation() override {
    // savedDir_ is set only when MakeDirectoryUnwritable got as far as changing directory;
    // otherwise nothing is restored.
    if (!savedDir_.empty()) {
      if (::chdir(savedDir_.c_str()) != 0) {
        // Nothing sensible to do at exit; the process keeps its directory.
      }
    }
  }

  Hardware GetHardware() override {
    // The printer-port model is always handed over; the USB side is either the costed libftdi
    // layer or the D2XX-style model.
    if (plan_.libftdi) return Hardware{lpt_, libftdiCosted_, ticks_};
    return Hardware{lpt_, ftdi_, ticks_};
  }

  std::string Describe() const override {
    std::string text = "симуляция: ";
    text += plan_.lpt ? (plan_.usb ? "Tarrowgate и Nimbrella" : "Tarrowgate") : (plan_.usb ? "Nimbrella" : "без программатора");
    if (plan_.libftdi) text += " (libftdi, FT232R)";
    text += plan_.model == ChipModel::Pic18F2520 ? ", PIC18F2520" : ", PIC18F252";
    return text;
  }

  std::vector<std::string> TakeStartupNotes() override {
    std::vector<std::string> notes;
    // Swapping leaves notes_ empty, so a second call returns nothing.
    notes.swap(notes_);
    return notes;
  }

  void Attach(Session& s) override {
    // The diagnosis reads the FT232R's bus, the port address the session holds when it runs, and
    // the simulated kernel ports. The callback captures this and s by reference, so both must
    // outlive it.
    s.explainNoProgrammer = [this, &s] { return DiagnoseNoProgrammer(ft232r_, s.lpt.adrLpt, kernelPorts_, {}); };
    if (plan_.corruptImage) {
      // One flipped byte in the middle of the ciphertext: the decrypted text
      // then fails its record checksum.
      for (bool prog4520 : {false, true}) {
        // Both built-in images are copied and damaged, one for each value of prog4520. damaged_
        // keeps the copies alive for the spans the image source returns.
        std::span<const uint8_t> good = BuiltinImage(prog4520);
        std::vector<uint8_t>& bad = damaged_[prog4520 ? 1 : 0];
        bad.assign(good.begin(), good.end());
        // Flips bits in the byte one third of the way in, e.g. byte 300 of 900; an empty image is
        // left as it is.
        if (!bad.empty()) bad[bad.size() / 3] ^= 0x5A;
      }
      s.imageSource = [this](bool prog4520) {
        const std::vector<uint8_t>& v = damaged_[prog4520 ? 1 : 0];
        return std::span<const uint8_t>(v.data(), v.size());
      };
    }
    if (plan_.unwritableDir) MakeDirectoryUnwritable();
  }

  void SetPortBase(uint16_t base) override { lpt_.SetBase(base); }
  std::string UsbSerial() override { return plan_.usb ? plan_.serial : std::string(); }
  std::optional<uint64_t> ModelledNs() const override { return clock_.NowNs(); }

  VirtualClock& Clock() { return clock_; }

 private:
  // A current directory that no longer exists: nothing can be created in it,
  // not even by root.
  void MakeDirectoryUnwritable() {
    // A getcwd, mkdtemp or chdir failure returns with the directory unchanged and savedDir_ empty.
    char buf[4096];
    if (!::getcwd(buf, sizeof buf)) return;
    std::string dir = std::filesystem::temp_directory_path() / "tvn2520ver-gone-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so the template is copied into a writable
    // buffer with a terminating NUL.
    std::vector<char> tmpl(dir.begin(), dir.end());
    tmpl.push_back('\0');
    if (!::mkdtemp(tmpl.data())) return;
    if (::chdir(tmpl.data()) != 0) return;
    // The old directory is saved only after chdir into the new one has succeeded. Removing that
    // directory then leaves the process in a directory that no longer exists.
    savedDir_ = buf;
    ::rmdir(tmpl.data());
  }

  SimPlan plan_;
  VirtualClock clock_;
  SimPic18 chip_;
  SimTarrowgate lpt_;
  SimFtdi ftdi_;
  SimFt232r ft232r_;
  LibFtdiD2xx libftdi_;
  HostCallCost libftdiCosted_;
  VirtualTickSource ticks_;
  SimKernelPorts kernelPorts_;
  // Damaged image copies: index 0 is for prog4520 false and index 1 for true.
  std::vector<uint8_t> damaged_[2];
  std::vector<std::string> notes_;
  std::string savedDir_;
};

}  // namespace

// Lists the tokens ParseToken accepts, with their defaults and examples.
std::string SimulateHelp() {
  return
      "Симуляция (программа работает с моделью программатора и микросхемы, без оборудования):\n"
      "  --simulate[=СПИСОК]   СПИСОК через запятую:\n"
      "      lpt | usb | both | none   какие программаторы подключены (по умолчанию lpt)\n"
      "      usb-libftdi                USB-программатор через libftdi и модель FT232R\n"
      "      2520 | 252                 микросхема (по умолчанию 2520)\n"
      "  Оборудование (в СПИСКЕ):\n"
      "      ft-clock=M                 байты на выводах FTDI идут с частотой M x скорость: 1, 2, 4, 16 или 64\n"
      "                                 (по умолчанию 1; например ft-clock=16)\n"
      "      ft-clock-high=M            ...а от скорости 9600 и выше - M x скорость, как у клона FTDI\n"
      "                                 (например ft-clock=1,ft-clock-high=16)\n"
      "      ft-jitter=P                доля байтов, которые FTDI держит до 1 мс дольше (например 0.001)\n"
      "      port-access=T              время обращения к порту принтера (по умолчанию 833ns; 200ns..3us)\n"
      "      zad-echo=T                 задержка эха схемы Zad (по умолчанию 1.25us; 0.5us..5us)\n"
      "      pgd-tau=T                  постоянная времени отпущенной линии PGD, оба программатора\n"
      "                                 (подтягивающий резистор x ёмкость кабеля; по умолчанию 500ns; 0.1us..3us)\n"
      "      pgc-tau=T                  то же для линии Strobe порта принтера, из которой программатор делает PGC\n"
      "                                 (по умолчанию 500ns; 0.1us..3us; у USB-программатора PGC не отпускается)\n"
      "      line-rise=T                pgd-tau и pgc-tau сразу\n"
      "      clock-driver=K             формирователь PGC порта принтера переключается на K x tau нарастания Strobe\n"
      "                                 (0.15 транзистор .. 1.2 КМОП-триггер Шмитта; по умолчанию 1.2)\n"
      "      ppdev[=T]                  порт через /dev/parport: системный вызов на каждое обращение (1.5us)\n"
      "  Неисправности (--fault-ИМЯ[=ЗНАЧЕНИЕ] в tvn2520ver-cli, или ИМЯ[=ЗНАЧЕНИЕ] в СПИСКЕ):\n"
      "      no-chip                    микросхема не подключена\n"
      "      devid=D1:D2                микросхема отвечает этим кодом ID, байты в hex (например 20:11)\n"
      "      devid-reads=N              ...только первые N чтений (например 3)\n"
      "      stuck-bit=B:V              бит B каждого байта памяти залип в V, 0 или 1 (например 3:0)\n"
      "      bad-word=N | bad-word-once=N   слово N не программируется, всегда | один раз (например 0x1234)\n"
      "      config-byte=I              байт конфигурации I (0..13) не записывается (например 5)\n"
      "      flaky=P                    сбои чтения с вероятностью P на байт (например 0.001)\n"
      "      corrupt-image              повреждённый встроенный образ\n"
      "      unwritable-dir             текущий каталог недоступен для записи\n"
      "      unplug=N                   USB-программатор отключается после N байт (например 300000)\n"
      "      short-writes=N:MAX         N передач USB записывают не больше MAX байт (например 3:100)\n"
      "      lost-echoes=FIRST:COUNT    ответы USB с FIRST по FIRST+COUNT-1 теряются (например 1000:50)\n"
      "      usb-denied                 USB-программатор есть, но прав на него нет\n"
      "      usb-driver-busy            USB-программатор занят драйвером ядра\n"
      "      usb-held                   USB-программатор открыт другой программой\n"
      "      ftdi-other                 на USB есть FTDI-устройство, не программатор\n"
      "      parport=АДРЕС[:denied]     порт принтера в системе, адрес в hex; :denied - без прав (например 278)\n"
      "      root                       прямой доступ к портам разрешён\n";
}

const std::vector<FaultFlag>& FaultFlags() {
  // Built once. The flag is true exactly for the names whose ParseToken branch reads a value.
  static const std::vector<FaultFlag> kFaults = {
      {"no-chip", false},       {"devid", true},           {"devid-reads", true},     {"stuck-bit", true},
      {"bad-word", true},       {"bad-word-once", true},   {"config-byte", true},     {"flaky", true},
      {"corrupt-image", false}, {"unwritable-dir", false}, {"unplug", true},          {"short-writes", true},
      {"lost-echoes", true},    {"usb-denied", false},     {"usb-driver-busy", false}, {"usb-held", false},
      {"ftdi-other", false},    {"parport", true},         {"root", false},
  };
  return kFaults;
}

std::unique_ptr<Station> MakeSimStation(const std::string& value, std::string* error) {
  // The same as the three-argument form, with no unplug callback.
  return MakeSimStation(value, error, nullptr);
}

std::unique_ptr<Station> MakeSimStation(const std::string& value, std::string* error,
                                        std::function<void()> usbUnplugged) {
  SimPlan plan;
  std::stringstream in(value);
  std::string token;
  // The whole list is parsed before anything is built, so an error leaves no station. Empty
  // tokens, as in "lpt,,252" or after a trailing comma, are skipped, and an empty list gives the
  // default plan.
  while (std::getline(in, token, ',')) {
    if (token.empty()) continue;
    if (!ParseToken(token, &plan, error)) return nullptr;
  }
  // The libftdi branch of the station never hands short-writes to the FT232R, so the combination
  // is refused here.
  if (plan.libftdi && plan.shortWrites) {
    *error = "Неисправность short-writes не моделируется для usb-libftdi";
    return nullptr;
  }
  return std::make_unique<SimStation>(plan, usbUnplugged);
}

}  // namespace tvn::sim
