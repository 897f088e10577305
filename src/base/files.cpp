/*
 * Turns errno values into Russian operator texts and opens or reads only regular files.
 * OpenRegularFile opens without blocking so a FIFO cannot stall the open, checks the opened
 * descriptor with fstat and then makes it blocking again. ReadRegularFile builds on it, reading 64
 * KiB chunks up to a byte bound. Each outcome is a FileRead value, and every outcome but Ok puts
 * the reason in *error.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace tvn {

std::string SystemErrorText(int err) {
  switch (err) {
    case ENOENT: return "нет такого файла или каталога";
    case EACCES: return "отказано в доступе";
    case EPERM: return "операция не позволена";
    case EISDIR: return "это каталог";
    case ENOTDIR: return "часть пути не является каталогом";
    case EEXIST: return "файл уже существует";
    case ENOSPC: return "на устройстве не осталось свободного места";
    case EDQUOT: return "превышена дисковая квота";
    case EROFS: return "файловая система доступна только для чтения";
    case EIO: return "ошибка ввода-вывода";
    case ELOOP: return "слишком много уровней символьных ссылок (или это ссылка)";
    case ENAMETOOLONG: return "слишком длинное имя файла";
    case EMFILE:
    case ENFILE: return "слишком много открытых файлов";
    case EBUSY: return "устройство или ресурс занято";
    case ENXIO: return "нет такого устройства или адреса";
    case ENODEV: return "нет такого устройства";
    case EFBIG: return "файл слишком велик";
    case ETXTBSY: return "текстовый файл занят";
    case EINVAL: return "недопустимый аргумент";
    case EAGAIN: return "ресурс временно недоступен";
    case EINTR: return "прерванный системный вызов";
    case ENOMEM: return "не хватает памяти";
    case EBADF: return "неверный дескриптор файла";
    case ENOTEMPTY: return "каталог не пуст";
    case EXDEV: return "ссылка на другое устройство";
    // An unlisted code shows its number beside the C library's own text for it.
    default: return Format("системная ошибка %d (%s)", err, std::strerror(err));
  }
}

namespace {

// Only reached for a mode that failed S_ISREG; any kind not tested here gets the generic text.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "это каталог, а не файл";
  if (S_ISFIFO(mode)) return "это канал (FIFO), а не файл";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "это устройство, а не файл";
  if (S_ISSOCK(mode)) return "это сокет, а не файл";
  return "это не обычный файл";
}

}  // namespace

FileRead OpenRegularFile(const std::string& path, bool noFollow, int* fd, std::string* error) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int f = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
  if (f < 0) {
    // errno is saved before SystemErrorText runs; only ENOENT maps to Missing, so a caller can
    // treat an absent file as empty.
    const int err = errno;
    *error = SystemErrorText(err);
    return err == ENOENT ? FileRead::Missing : FileRead::Failed;
  }
  struct stat st {};
  if (::fstat(f, &st) != 0) {
    *error = SystemErrorText(errno);
    ::close(f);
    return FileRead::Failed;
  }
  // The test is on the opened descriptor, not the path, so the file judged is the one that will be
  // read.
  if (!S_ISREG(st.st_mode)) {
    *error = KindOf(st.st_mode);
    ::close(f);
    return FileRead::Refused;
  }
  const int flags = ::fcntl(f, F_GETFL);
  // If F_GETFL fails, the flags are left as they are and the open still succeeds.
  if (flags >= 0) ::fcntl(f, F_SETFL, flags & ~O_NONBLOCK);
  *fd = f;
  return FileRead::Ok;
}

FileRead ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* out,
                         std::string* error) {
  out->clear();
  int fd = -1;
  const FileRead opened = OpenRegularFile(path, false, &fd, error);
  if (opened != FileRead::Ok) return opened;
  FileRead result = FileRead::Ok;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = SystemErrorText(errno);
      result = FileRead::Failed;
      break;
    }
    if (n == 0) break;
    // The bound is checked before appending, so a file of exactly maxBytes passes; with maxBytes
    // 100, chunks of 64 then 40 bytes give 104 > 100 and Refused.
    if (out->size() + static_cast<std::size_t>(n) > maxBytes) {
      *error = Format("файл больше %zu байт", maxBytes);
      result = FileRead::Refused;
      break;
    }
    out->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // After Refused or Failed, *out never holds a partial text.
  if (result != FileRead::Ok) out->clear();
  return result;
}

}  // namespace tvn
