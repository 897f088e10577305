/*
 * Builds the bash completion script and the manual page's command section from the declared CLI11
 * tree. Walk lists the tool and all its commands in preorder. BashCompletion turns each of them
 * into a case branch naming its subcommands, options, valued options, file options and argument
 * choices; the shell function reads these branches as it follows the words typed. ManCommands
 * gives each command that runs its help text, escaped by Roff, as a roff subsection. EqualsOf
 * sorts the flags that take a value after "=", using the fault flags and the option help table.
 */
#include "cli/cli_docs.h"

#include <CLI/CLI.hpp>

#include <vector>

#include "cli/cli_command_tree.h"
#include "sim/station_factory.h"

namespace tvn::cli {

namespace {

std::vector<const CLI::App*> CommandsOf(const CLI::App& app) {
  // Unlike the no-argument form, which gives only the subcommands parsed, the filtered form with
  // an always-true predicate gives every declared subcommand.
  return app.get_subcommands([](const CLI::App*) { return true; });
}

// The tool and every command under it, parents before their subcommands.
void Walk(const CLI::App& app, std::vector<const CLI::App*>* out) {
  out->push_back(&app);
  for (const CLI::App* cmd : CommandsOf(app)) Walk(*cmd, out);
}

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  // Words are joined by single spaces with none in front; an empty list gives "".
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// How an option flag takes a value after "=" only: never, always, or at will.
enum class Equals { No, Always, Optional };

Equals EqualsOf(const std::string& name) {
  const std::string fault = opt::kFaultPrefix;
  // Fault flags are matched by prefix first, and the matching FaultFlag's takesValue decides
  // between Always and No.
  if (name.rfind(fault, 0) == 0) {
    for (const sim::FaultFlag& f : sim::FaultFlags())
      if (fault + f.name == name) return f.takesValue ? Equals::Always : Equals::No;
  }
  for (const OptionHelp& o : Options())
    if (o.name == name && o.value.rfind("[=", 0) == 0) return Equals::Optional;
  return Equals::No;
}

// What completion knows of one command.
struct Completion {
  std::vector<std::string> commands, options, valued, files, choices;
  bool fileArg = false;
};

Completion CompletionOf(const CommandTree& tree, const CLI::App& app) {
  Completion c;
  for (const CLI::App* cmd : CommandsOf(app)) c.commands.push_back(cmd->get_name());
  for (const CLI::Option* o : app.get_options()) {
    // Positional arguments offer their declared choices, and when any of them takes a file, bare
    // words also complete as file names.
    if (o->get_positional()) {
      if (const ArgDecl* arg = tree.ArgOf(*o)) c.choices.insert(c.choices.end(), arg->choices.begin(), arg->choices.end());
      c.fileArg = c.fileArg || tree.TakesFile(*o);
      continue;
    }
    for (const std::string& s : o->get_snames()) c.options.push_back("-" + s);
    for (const std::string& l : o->get_lnames()) {
      const std::string name = "--" + l;
      // An option that expects a value is offered bare and marked valued, so the script treats the
      // next word as its value rather than as a command.
      if (o->get_items_expected_max() > 0) {
        c.options.push_back(name);
        c.valued.push_back(name);
        if (tree.TakesFile(*o)) c.files.push_back(name);
        continue;
      }
      // A flag that needs "=" is offered only as "--name="; one with an optional value both as
      // "--name" and "--name="; a plain flag only bare.
      const Equals equals = EqualsOf(name);
      if (equals != Equals::Always) c.options.push_back(name);
      if (equals != Equals::No) c.options.push_back(name + "=");
    }
  }
  return c;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Text as roff shows it verbatim in a no-fill block.
std::string Roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    // A line starting with '.' or '\'' would be a roff request, and one starting with '[' would
    // open a new section in a help2man include file, so each gets the zero-width \& in front.
    if (lineStart && (c == '.' || c == '\'' || c == '[')) out += "\\&";
    lineStart = c == '\n';
    // A backslash becomes \e so that roff prints it, and '-' becomes \- so that it prints as a
    // minus sign rather than a hyphen.
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string BashCompletion(const CommandTree& tree) {
  std::vector<const CLI::App*> apps;
  Walk(tree.Root(), &apps);
  std::string data;
  for (const CLI::App* app : apps) {
    const Completion c = CompletionOf(tree, *app);
    // The tool's own path is empty, so its branch is the pattern "" and applies before any command
    // word.
    data += "        " + Quoted(CommandTree::PathOf(*app)) + ")\n";
    data += "            commands=" + Quoted(Join(c.commands)) + "\n";
    data += "            options=" + Quoted(Join(c.options)) + "\n";
    data += "            valued=" + Quoted(Join(c.valued)) + "\n";
    data += "            files=" + Quoted(Join(c.files)) + "\n";
    data += "            choices=" + Quoted(Join(c.choices)) + "\n";
    // file_arg is either "1" or empty, because the script tests it with -n.
    data += std::string("            file_arg=") + (c.fileArg ? "1" : "") + "\n";
    data += "            ;;\n";
  }
  // The script's loop rebuilds the command path from the typed words, skipping the word after a
  // valued option and the value after a lone "=". It then completes an option's value as a file
  // name or not at all, an option name from options, or otherwise commands, choices and files.
  return "# bash completion of tvn2520ver-cli: its commands, their options and\n"
         "# arguments. Made at build time from the tool's own command tree.\n"
         "\n"
         "# What the command given so far takes.\n"
         "__tvn2520ver_cli_takes()\n"
         "{\n"
         "    commands= options= valued= files= choices= file_arg=\n"
         "    case $1 in\n" +
         data +
         "    esac\n"
         "}\n"
         "\n"
         "__tvn2520ver_cli_has()\n"
         "{\n"
         "    [[ \" $1 \" == *\" $2 \"* ]]\n"
         "}\n"
         "\n"
         "_tvn2520ver_cli()\n"
         "{\n"
         "    local cur=${COMP_WORDS[COMP_CWORD]} path= skip= i w option=\n"
         "    local commands options valued files choices file_arg\n"
         "    # The command so far; the value of an option is no command. bash\n"
         "    # splits NAME=VALUE into three words.\n"
         "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "        w=${COMP_WORDS[i]}\n"
         "        if [[ -n $skip ]]; then skip=; continue; fi\n"
         "        if [[ $w == = ]]; then skip=1; continue; fi\n"
         "        __tvn2520ver_cli_takes \"$path\"\n"
         "        if __tvn2520ver_cli_has \"$commands\" \"$w\"; then\n"
         "            path=${path:+$path }$w\n"
         "        elif __tvn2520ver_cli_has \"$valued\" \"$w\"; then\n"
         "            skip=1\n"
         "        fi\n"
         "    done\n"
         "    __tvn2520ver_cli_takes \"$path\"\n"
         "    if [[ $cur == = ]]; then\n"
         "        cur= option=${COMP_WORDS[COMP_CWORD-1]}\n"
         "    elif [[ ${COMP_WORDS[COMP_CWORD-1]} == = ]]; then\n"
         "        option=${COMP_WORDS[COMP_CWORD-2]}\n"
         "    elif (( COMP_CWORD > 1 )) && __tvn2520ver_cli_has \"$valued\" \"${COMP_WORDS[COMP_CWORD-1]}\"; then\n"
         "        option=${COMP_WORDS[COMP_CWORD-1]}\n"
         "    fi\n"
         "    if [[ -n $option ]]; then\n"
         "        COMPREPLY=()\n"
         "        if __tvn2520ver_cli_has \"$files\" \"$option\"; then\n"
         "            compopt -o filenames 2>/dev/null\n"
         "            COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "        fi\n"
         "        return 0\n"
         "    fi\n"
         "    if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         "        [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null\n"
         "        return 0\n"
         "    fi\n"
         "    COMPREPLY=($(compgen -W \"$commands $choices\" -- \"$cur\"))\n"
         "    if [[ -n $file_arg ]]; then\n"
         "        compopt -o filenames 2>/dev/null\n"
         "        COMPREPLY+=($(compgen -f -- \"$cur\"))\n"
         "    fi\n"
         "    return 0\n"
         "}\n"
         "complete -F _tvn2520ver_cli tvn2520ver-cli\n";
}

std::string ManCommands(const CommandTree& tree) {
  std::vector<const CLI::App*> apps;
  Walk(tree.Root(), &apps);
  std::string out = "[ПОДРОБНО О КОМАНДАХ]\n";
  for (const CLI::App* app : apps) {
    // The root and every command holding subcommands are skipped, so each subsection describes a
    // command that runs.
    if (!app->get_parent() || !CommandsOf(*app).empty()) continue;
    out += ".SS \"" + Roff(CommandTree::PathOf(*app)) + "\"\n.nf\n" + Roff(tree.Help(*app)) + ".fi\n";
  }
  return out;
}

}  // namespace tvn::cli
