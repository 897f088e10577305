#include "image/builtin_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/hex_reader.h"
#include "image/rc6w8r8b10.h"

namespace tvn {

// The encrypted images, generated from firmware/*.hex by the image tool at build
// time.
namespace builtin {
extern const uint8_t kDataArray[];
extern const std::size_t kDataArraySize;
extern const uint8_t kDataArray1[];
extern const std::size_t kDataArray1Size;
}  // namespace builtin

namespace {

void LoadError(Session& s, const std::string& text) { s.host.MessageBox(text, BoxKind::Error); }

std::string FileError(const char* what, const std::string& why) {
  return std::string(what) + " " + kTempImageFile + ": " + why;
}

// The temporary file of one load. The program may run as root in a directory
// others can write to: the name is created new, never through a link and never
// into a file that was already there, readable by the owner only, and read back
// and removed through what was created.
class TempImageFile {
 public:
  ~TempImageFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Create(std::string* why) {
    fd_ = ::open(kTempImageFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) return true;
    const int err = errno;
    if (err == EEXIST)
      *why = "файл или ссылка с таким именем уже есть (оставлены как есть; удалите их и повторите загрузку)";
    else
      *why = std::strerror(err);
    return false;
  }

  bool Write(const std::vector<uint8_t>& bytes, std::string* why) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *why = std::strerror(n < 0 ? errno : ENOSPC);
        return false;
      }
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool ReadBack(std::string* text, std::string* why) {
    if (::lseek(fd_, 0, SEEK_SET) != 0) {
      *why = std::strerror(errno);
      return false;
    }
    char buf[65536];
    while (true) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *why = std::strerror(errno);
        return false;
      }
      if (n == 0) return true;
      text->append(buf, static_cast<std::size_t>(n));
    }
  }

  // Removes the name only while it still is the file created here.
  bool Remove(std::string* why) {
    struct stat mine {}, named {};
    if (::fstat(fd_, &mine) != 0 || ::lstat(kTempImageFile, &named) != 0) {
      *why = std::strerror(errno);
      return false;
    }
    if (mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) {
      *why = "файл подменён во время загрузки; чужой файл оставлен как есть";
      return false;
    }
    if (::unlink(kTempImageFile) != 0) {
      *why = std::strerror(errno);
      return false;
    }
    return true;
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::span<const uint8_t> BuiltinImage(bool prog4520) {
  return prog4520 ? std::span<const uint8_t>(builtin::kDataArray1, builtin::kDataArray1Size)
                  : std::span<const uint8_t>(builtin::kDataArray, builtin::kDataArraySize);
}

const char* BuiltinImageName(bool prog4520) { return prog4520 ? "DATAARRAY1" : "DATAARRAY"; }

namespace {
std::span<const uint8_t> SelectedImage(const Session& s) {
  return s.imageSource ? s.imageSource(s.sel.prog4520) : BuiltinImage(s.sel.prog4520);
}
}  // namespace

int ExecuteResurse(Session& s) { return ExecuteResurse(s, SelectedImage(s)); }

int ExecuteResurse(Session& s, std::span<const uint8_t> encrypted) {
  // The round keys are rebuilt at every load, so nothing of an earlier load
  // carries over.
  const RoundKeys keys = Rc6SetKey(kImageKey);
  if (encrypted.empty()) {
    LoadError(s, std::string("Встроенный образ ") + BuiltinImageName(s.sel.prog4520) +
                     " отсутствует или пуст");
    return -1;
  }

  std::string why;
  TempImageFile tmp;
  if (!tmp.Create(&why)) {
    LoadError(s, FileError("Не удалось создать файл", why));
    return -1;
  }
  int r = -1;
  std::string text;
  if (!tmp.Write(DecryptBytes(keys, encrypted), &why))
    LoadError(s, FileError("Не удалось записать файл", why));
  else if (!tmp.ReadBack(&text, &why))
    LoadError(s, FileError("Не удалось прочитать файл", why));
  else
    r = ReadHexText(text, s.image, s.host);

  if (!tmp.Remove(&why)) {
    LoadError(s, FileError("Не удалось удалить файл", why));
    r = -1;
  }
  if (r == 0) MaskConfigWrite(s.image.configWrite, s.sel.prog4520);
  return r;
}

int SpeedButton7Click(Session& s) { return SpeedButton7Click(s, SelectedImage(s)); }

int SpeedButton7Click(Session& s, std::span<const uint8_t> encrypted) {
  s.image.ResetProgramMemory();
  const int r = ExecuteResurse(s, encrypted);
  if (r == -1)
    s.host.SetLabel3(kLoadFailed);
  else
    s.host.SetLabel3(s.sel.prog4520 ? kLoaded2520 : kLoaded252);
  return r;
}

}  // namespace tvn
