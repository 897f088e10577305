/*
 * Writes the host's output to the two streams given at construction, flushing after each line so
 * log, message and status lines appear in the order they were produced.
 */
#include "cli/console_host.h"

namespace tvn {

void ConsoleHost::Okno(const std::string& line) {
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

void ConsoleHost::MessageBox(const std::string& text, BoxKind kind) {
  // Every box is counted here, error or not, in the public boxes field.
  ++boxes;
  std::fprintf(err_, "%s %s\n", kind == BoxKind::Error ? "[ошибка]" : "[сообщение]", text.c_str());
  std::fflush(err_);
}

void ConsoleHost::SetLabel3(const std::string& text) {
  std::fprintf(err_, "[образ] %s\n", text.c_str());
  std::fflush(err_);
}

}  // namespace tvn
