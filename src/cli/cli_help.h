// The help of tvn2520ver-cli in Russian, made from the command tree: the
// tool's overview (its commands and options, the simulation and fault flags)
// and each command's usage, arguments and options.
#pragma once

#include <functional>
#include <string>

#include <CLI/FormatterFwd.hpp>

namespace tvn::cli {

class CommandTree;

class RussianFormatter : public CLI::FormatterBase {
 public:
  explicit RussianFormatter(const CommandTree& tree) : tree_(tree) {}
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;

 private:
  std::string Overview() const;
  std::string CommandHelp(const CLI::App& cmd) const;
  const CommandTree& tree_;
};

// A help entry: "  head" with its text from column 18, or two spaces after a
// longer head, or on the lines below one that would run too long.
void HelpEntry(std::string& out, const std::string& head, const std::string& text);

}  // namespace tvn::cli
