/*
 * Gives the printer-port programmer access on Linux to the three registers at a base address,
 * either through port instructions after ioperm or through the ppdev ioctls on a /dev/parportN
 * device. Every system call goes through PortSys, with SystemPortSys as the real one, so the same
 * logic also runs against other implementations and other proc and sys roots. A base is first
 * checked by IsPrinterPortBase; only then does Acquire try ioperm and, if that fails, ppdev,
 * leaving notes for the operator that TakeNotes hands over once. Release undoes whichever mode was
 * taken, and SetBase and the destructor both run it.
 */
#include "device/linux_port_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define TVN_HAVE_PORT_INSTRUCTIONS 1
#endif

#include "base/files.h"
#include "base/format.h"

namespace tvn {

namespace {

class SystemPortSys : public PortSys {
 public:
  // Where port instructions do not exist, the call fails with ENOSYS, so the caller falls back to
  // ppdev.
  int Ioperm(unsigned long from, unsigned long num, int on, int* err) override {
#ifdef TVN_HAVE_PORT_INSTRUCTIONS
    if (ioperm(from, num, on) == 0) return 0;
    *err = errno;
    return -1;
#else
    (void)from, (void)num, (void)on;
    *err = ENOSYS;
    return -1;
#endif
  }
  uint8_t Inb(uint16_t port) override {
#ifdef TVN_HAVE_PORT_INSTRUCTIONS
    return inb(port);
#else
    (void)port;
    // Without port instructions a read returns all bits high.
    return 0xFF;
#endif
  }
  void Outb(uint16_t port, uint8_t value) override {
#ifdef TVN_HAVE_PORT_INSTRUCTIONS
    outb(value, port);
#else
    (void)port, (void)value;
#endif
  }
  int Open(const std::string& path, int* err) override {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // errno is saved right away, before any later call can overwrite it; err is untouched on
    // success.
    if (fd < 0) *err = errno;
    return fd;
  }
  int Ioctl(int fd, unsigned long request, void* arg, int* err) override {
    int r = ::ioctl(fd, request, arg);
    if (r < 0) *err = errno;
    return r;
  }
  void Close(int fd) override { ::close(fd); }
  std::vector<std::string> ListDir(const std::string& dir) override {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    // A directory that cannot be opened gives an empty list, which callers treat as no ports or no
    // devices.
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    return names;
  }
  bool ReadSmallFile(const std::string& path, std::string* text) override {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[4096];  // a PCI resource table is under 1 KiB
    // At most 4096 bytes are read and anything beyond that is dropped; a single fread suffices for
    // small sysfs and proc files.
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    text->assign(buf, n);
    return true;
  }
};

// Appended to roots.proc, so under the usual root this is /proc/sys/dev/parport.
constexpr const char* kParportProc = "/sys/dev/parport";  // under the proc root
constexpr const char* kPciDevices = "/bus/pci/devices";    // under the sys root
constexpr uint16_t kUsualBases[] = {0x378, 0x278, 0x3BC};
constexpr unsigned long kPciClassParallel = 0x0701;  // communication, parallel port
// A resource line counts only when this bit is set in its flags, so memory ranges of the same card
// never match.
constexpr unsigned long long kIoResourceIo = 0x100;  // IORESOURCE_IO in the flags column

// The reasons the operator reads, in the words of the desk rather than errno.
std::string ErrnoText(int err) {
  switch (err) {
    case EPERM:
    case EACCES:
      return "нет прав доступа";
    case ENOENT:
      return "нет такого устройства";
    case ENODEV:
    case ENXIO:
      return "устройство не отвечает";
    case EBUSY:
      return "порт занят другой программой";
    default:
      // Any other errno falls back to the system's own text.
      return SystemErrorText(err);
  }
}

std::string IopermReason(int err) {
  if (err == EPERM || err == EACCES)
    return "нет прав на прямой доступ к портам (нужен root или CAP_SYS_RAWIO)";
  if (err == ENOSYS) return "прямой доступ к портам на этой платформе невозможен";
  return "прямой доступ к портам: " + ErrnoText(err);
}

// "parport0" -> true; "default" and anything else -> false.
bool IsParportName(const std::string& name) {
  // The name must be longer than seven characters, so "parport" alone is rejected, and only digits
  // may follow it.
  if (name.size() <= 7 || name.compare(0, 7, "parport") != 0) return false;
  for (size_t i = 7; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// base-addr holds the base and the ECP base in decimal; the first is ours.
bool ParseBaseAddr(const std::string& text, unsigned long* base) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // Leading blanks are skipped; the first number ends at the first non-digit, so the ECP base
  // after it is ignored. For example, "888\t1912" gives 888, which is 378h.
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  unsigned long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<unsigned long>(text[i] - '0');
    // Values over FFFFFFh are rejected while parsing, so a long digit run cannot overflow.
    if (v > 0xFFFFFF) return false;
  }
  *base = v;
  return true;
}

// "0x070100" -> 70100h. Surrounding blanks allowed; false for anything else.
bool ParseHexField(const std::string& text, std::size_t* pos, unsigned long long* value) {
  std::size_t i = *pos;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i + 2 > text.size() || text[i] != '0' || (text[i + 1] != 'x' && text[i + 1] != 'X')) return false;
  i += 2;
  unsigned long long v = 0;
  std::size_t digits = 0;
  for (; i < text.size(); ++i, ++digits) {
    char c = text[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) break;
    // More than 16 hex digits would overflow 64 bits, so the field is rejected.
    if (digits >= 16) return false;
    v = v << 4 | static_cast<unsigned long long>(d);
  }
  if (digits == 0) return false;
  *value = v;
  *pos = i;
  return true;
}

// Whether [first, last] lies inside one I/O range of the resource table: lines
// of "start end flags", unused ranges all zero.
bool InsideIoRange(const std::string& table, unsigned long first, unsigned long last) {
  std::size_t pos = 0;
  while (pos < table.size()) {
    std::size_t nl = table.find('\n', pos);
    std::string line = table.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? table.size() : nl + 1;
    std::size_t i = 0;
    unsigned long long start = 0, end = 0, flags = 0;
    // Lines that do not hold three hex fields are skipped rather than ending the search.
    if (!ParseHexField(line, &i, &start) || !ParseHexField(line, &i, &end) || !ParseHexField(line, &i, &flags))
      continue;
    // Unused all-zero ranges and inverted ranges are skipped. For example, base 378h passes only
    // if a range with the I/O flag covers 378h through 37Ah.
    if (!(flags & kIoResourceIo) || end < start || end == 0) continue;
    if (first >= start && last <= end) return true;
  }
  return false;
}

}  // namespace

// The sources are tried from cheapest to costliest, and the first match wins: the three usual
// bases, then the kernel's parport listing, then PCI cards of the parallel-port class.
bool IsPrinterPortBase(uint16_t base, PortSys& sys, const PortRoots& roots) {
  for (uint16_t usual : kUsualBases)
    if (base == usual) return true;

  const std::string proc = roots.proc + kParportProc;
  for (const std::string& name : sys.ListDir(proc)) {
    if (!IsParportName(name)) continue;
    std::string text;
    unsigned long listed = 0;
    if (sys.ReadSmallFile(proc + "/" + name + "/base-addr", &text) && ParseBaseAddr(text, &listed) &&
        listed == base)
      return true;
  }

  // A PCI or PCIe printer-port card: its I/O range, even with the kernel's
  // driver unloaded. All three registers must lie inside it.
  const std::string pci = roots.sys + kPciDevices;
  for (const std::string& dev : sys.ListDir(pci)) {
    std::string text;
    std::size_t i = 0;
    unsigned long long cls = 0;
    // The class file holds a value such as 0x070100; shifting by 8 drops the programming interface
    // and leaves 0701h, the parallel-port class.
    if (!sys.ReadSmallFile(pci + "/" + dev + "/class", &text) || !ParseHexField(text, &i, &cls) ||
        (cls >> 8) != kPciClassParallel)
      continue;
    // base + 2 is the control register, so data, status and control must all lie inside the card's
    // range.
    if (sys.ReadSmallFile(pci + "/" + dev + "/resource", &text) && InsideIoRange(text, base, base + 2ul))
      return true;
  }
  return false;
}

PortSys& RealPortSys() {
  static SystemPortSys sys;
  return sys;
}

LinuxPortIo::LinuxPortIo(uint16_t base, PortSys& sys, PortRoots roots)
    : sys_(sys), roots_(std::move(roots)), base_(base) {
  // Access is taken at once, so a new object is already in Ioperm, Ppdev or None mode, with notes
  // explaining a None.
  Acquire();
}

LinuxPortIo::~LinuxPortIo() { Release(); }

uint8_t LinuxPortIo::PortIn(uint16_t port) {
  // A port outside the claimed registers reads as all bits high and is never touched.
  if (!Covered(port)) return 0xFF;
  if (mode_ == Mode::Ioperm) return sys_.Inb(port);
  unsigned char value = 0xFF;
  unsigned long request;
  // Each register offset maps to its ppdev ioctl; any other offset is read as the control
  // register.
  switch (port - base_) {
    case 0: request = PPRDATA; break;
    case 1: request = PPRSTATUS; break;
    default: request = PPRCONTROL; break;
  }
  int err = 0;
  // A failed ioctl reads as all bits high, the same as an unclaimed port.
  if (sys_.Ioctl(fd_, request, &value, &err) < 0) return 0xFF;
  return value;
}

void LinuxPortIo::PortOut(uint16_t port, uint8_t value) {
  if (!Covered(port)) return;
  if (mode_ == Mode::Ioperm) {
    sys_.Outb(port, value);
    return;
  }
  unsigned char v = value;
  int err = 0;
  // ioctl errors are not reported, so a failed write is silent.
  switch (port - base_) {
    case 0: sys_.Ioctl(fd_, PPWDATA, &v, &err); break;
    case 2: sys_.Ioctl(fd_, PPWCONTROL, &v, &err); break;
    default: break;  // the status register cannot be written
  }
}

void LinuxPortIo::SetBase(uint16_t base) {
  // Setting the same base again keeps the current claim instead of dropping it and taking it
  // again.
  if (base == base_) return;
  Release();
  base_ = base;
  Acquire();
}

std::vector<std::string> LinuxPortIo::TakeNotes() {
  std::vector<std::string> out;
  // Swapping hands over the notes and leaves the list empty, so each note is reported only once.
  out.swap(notes_);
  return out;
}

std::string LinuxPortIo::Describe() const {
  switch (mode_) {
    // Bases appear in hex followed by h, matching the operator notes.
    case Mode::Ioperm: return Format("LPT %Xh (ioperm)", base_);
    case Mode::Ppdev: return Format("LPT %Xh (%s)", base_, device_.c_str());
    case Mode::None: break;
  }
  return Format("LPT %Xh (нет доступа)", base_);
}

void LinuxPortIo::Acquire() {
  notes_.clear();
  // A base that fails the check gets neither ioperm nor a ppdev claim.
  if (!IsPrinterPortBase(base_, sys_, roots_)) {
    // Not even ioperm is asked for: nothing at this address is ever touched.
    mode_ = Mode::None;
    notes_.push_back(Format("Адрес порта принтера %Xh отклонён: это не адрес параллельного порта "
                            "(допустимы 378h, 278h, 3BCh и порты, известные системе). "
                            "Программатор на порту принтера работать не будет.",
                            base_));
    return;
  }
  // Both reasons are kept so that, when both methods fail, the note gives each of them.
  std::string whyNoIoperm, whyNoPpdev;
  // ioperm is tried first; ppdev is only a fallback when direct port access is refused.
  if (TryIoperm(&whyNoIoperm)) {
    mode_ = Mode::Ioperm;
    return;
  }
  if (TryPpdev(&whyNoPpdev)) {
    mode_ = Mode::Ppdev;
    return;
  }
  mode_ = Mode::None;
  notes_.push_back(Format("Порт принтера %Xh недоступен: %s; %s. Программатор на порту принтера работать не будет.",
                          base_, whyNoIoperm.c_str(), whyNoPpdev.c_str()));
}

void LinuxPortIo::Release() {
  int err = 0;
  if (mode_ == Mode::Ioperm) {
    // ioperm with on set to 0 gives back access to the same three ports that TryIoperm asked for.
    sys_.Ioperm(base_, 3, 0, &err);
  } else if (mode_ == Mode::Ppdev) {
    // The ppdev claim is released before the descriptor is closed.
    sys_.Ioctl(fd_, PPRELEASE, nullptr, &err);
    sys_.Close(fd_);
    fd_ = -1;
    device_.clear();
  }
  // Mode is reset in every case, so a second Release, such as the destructor's after a failed
  // SetBase, does nothing.
  mode_ = Mode::None;
}

bool LinuxPortIo::TryIoperm(std::string* reason) {
  int err = 0;
  // One call asks for access to the three consecutive ports from base_: data, status and control.
  if (sys_.Ioperm(base_, 3, 1, &err) == 0) return true;
  *reason = IopermReason(err);
  return false;
}

bool LinuxPortIo::TryPpdev(std::string* reason) {
  const std::string proc = roots_.proc + kParportProc;
  bool anyPort = false;
  std::string lastFailure;
  for (const std::string& name : sys_.ListDir(proc)) {
    if (!IsParportName(name)) continue;
    anyPort = true;
    std::string text;
    unsigned long base = 0;
    // Only the parport whose listed base equals base_ is opened; the other ports are skipped.
    if (!sys_.ReadSmallFile(proc + "/" + name + "/base-addr", &text) || !ParseBaseAddr(text, &base) ||
        base != base_)
      continue;
    std::string dev = "/dev/" + name;
    int err = 0;
    int fd = sys_.Open(dev, &err);
    if (fd < 0) {
      // EACCES also gets a hint about the lp group; the loop goes on, because another parport
      // might list the same base.
      lastFailure = dev + ": " + ErrnoText(err) + (err == EACCES ? " (нужна группа lp)" : "");
      continue;
    }
    if (sys_.Ioctl(fd, PPCLAIM, nullptr, &err) < 0) {
      lastFailure = dev + ": " + ErrnoText(err);
      // The descriptor is closed when the claim fails, so no open fd is left behind on the failure
      // path.
      sys_.Close(fd);
      continue;
    }
    // On success the descriptor stays open and claimed until Release.
    fd_ = fd;
    device_ = dev;
    return true;
  }
  // The most specific reason wins: the last open or claim failure, then the case where ports exist
  // but none has this base, then the case where there are no ports at all.
  if (!lastFailure.empty())
    *reason = lastFailure;
  else if (anyPort)
    *reason = Format("параллельного порта с адресом %Xh в системе нет", base_);
  else
    *reason = "параллельных портов в системе нет (модули parport_pc и ppdev не загружены?)";
  return false;
}

}  // namespace tvn
