// The command-line parser every kvmail command uses: a table of options gives both the parser
// (getopt_long, so "--name=value", "--name value", short forms, bundled flags and "--" work as
// everywhere else) and the option list of --help. --help and --version come with every table.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/exitcodes.h"

struct CommandOption {
  int Id;                   // what the handler is told; a command's own numbering
  const char* Name;         // the long name without "--"
  char Short;               // the short form, 0 for none
  const char* Value;        // the value's placeholder ("FILE"), nullptr for a flag
  const char* Help;         // what it does; '\n' starts a continuation line
  bool Repeatable = false;  // given twice, a non-repeatable option is a usage error
};

// Ids of the options every command has.
enum : int { kOptionHelp = -1, kOptionVersion = -2 };

struct CommandLine {
  bool HelpAsked = false;
  bool VersionAsked = false;
  std::vector<std::string> Operands;  // the arguments that are not options, in order
};

class OptionParser {
 public:
  // Command: "encode", "decode" or "send", for messages.
  OptionParser(std::string Command, std::vector<CommandOption> Options);

  // Reads Args (the arguments after the command name), calling Handle with the id and the
  // value ("" for a flag) of each option in order. A bad command line raises EToolError with
  // EX_USAGE; so may Handle.
  CommandLine Parse(const std::vector<std::string>& Args,
                    const std::function<void(int Id, const std::string& Value)>& Handle) const;

  // The "Options:" lines of --help, one entry per option in table order.
  std::string Help() const;

 private:
  EToolError BadOption(int Found, const char* Offending) const;

  std::string command_;
  std::vector<CommandOption> options_;
};

// Value, or a usage error "option --Name needs What" when it is empty ("--body=").
const std::string& NonEmpty(const std::string& Value, const char* Name, const char* What);

// "kvmail 1.0"
std::string VersionText();

// Escapes Text for a terminal line: control characters and backslashes are shown as \xNN,
// so nothing a server or a message says can move the cursor, ring the bell or start an
// escape sequence. Every text from outside goes through this before it is printed.
std::string Printable(std::string_view Text);

// Text in single quotes, for naming a value in an error (printed through Printable).
std::string Shown(std::string_view Text);
