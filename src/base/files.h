// Reading the files an operator names (an image, the settings, the journal)
// without surprises: a FIFO, a device or a directory is refused at once instead
// of waiting for a writer or reading without end, and nothing grows past a
// bound. System error texts in the operator's language.
#pragma once

#include <cstddef>
#include <string>

namespace tvn {

// The system's error text for errno value err, in Russian.
std::string SystemErrorText(int err);

enum class FileRead {
  Ok,
  Missing,  // no such file (ENOENT): for many callers an empty file
  Refused,  // not a regular file, or larger than allowed: *error says which
  Failed,   // could not be opened or read: *error holds the system's text
};

// Opens path for reading without blocking on a FIFO and without following a
// link when noFollow is set; refuses anything but a regular file. The
// descriptor (close-on-exec, blocking again) is in *fd on Ok.
FileRead OpenRegularFile(const std::string& path, bool noFollow, int* fd, std::string* error);

// Reads a whole regular file of at most maxBytes into *out.
FileRead ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* out,
                         std::string* error);

}  // namespace tvn
