// The option parser of kvmail over getopt_long, and the help text made from the same table.
#include "tools/options.h"

#include <getopt.h>

#include <set>
#include <utility>

#include "classlib/sysutils.h"
#include "tools/exitcodes.h"

using namespace kvcl;

const std::string& NonEmpty(const std::string& Value, const char* Name, const char* What) {
  if (Value.empty()) throw UsageError("option --" + std::string(Name) + " needs " + What);
  return Value;
}

std::string VersionText() {
  return "kvmail " KVMAIL_VERSION;  // the project's version, given by the build
}

std::string Printable(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (unsigned char byte : Text) {
    if (byte < 0x20 || byte == 0x7F || byte == '\\') {
      out += "\\x";
      AppendHexByte(out, byte);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

std::string Shown(std::string_view Text) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of + here.
  std::string shown = "'";
  shown.append(Text).append("'");
  return shown;
}

namespace {

// Every command's table ends with these.
const CommandOption kCommonOptions[] = {
    {kOptionHelp, "help", 'h', nullptr, "show this text"},
    {kOptionVersion, "version", 'V', nullptr, "show the version of kvmail"},
};

// getopt_long reports a long option by its index in the table through this offset, so that
// it cannot be mistaken for a short option's character.
constexpr int kLongOptionBase = 0x1000;

}  // namespace

OptionParser::OptionParser(std::string Command, std::vector<CommandOption> Options)
    : command_(std::move(Command)), options_(std::move(Options)) {
  for (const CommandOption& common : kCommonOptions) options_.push_back(common);
}

// What getopt_long found wrong ('?' or ':' for a missing value) in the argument Offending;
// getopt_long leaves the option's value or short character in optopt.
EToolError OptionParser::BadOption(int Found, const char* Offending) const {
  const std::string hint = " (see kvmail " + command_ + " --help)";
  if (optopt >= kLongOptionBase) {
    const std::string name = options_[static_cast<size_t>(optopt - kLongOptionBase)].Name;
    if (Found == ':') return UsageError("option --" + name + " needs a value");
    return UsageError("option --" + name + " takes no value");
  }
  if (optopt != 0) {
    const std::string name{'-', static_cast<char>(optopt)};
    if (Found == ':') return UsageError("option " + name + " needs a value");
    return UsageError("unknown option " + Shown(name) + hint);
  }
  std::string word = Offending;
  return UsageError("unknown option " + Shown(word.substr(0, word.find('='))) + hint);
}

CommandLine OptionParser::Parse(
    const std::vector<std::string>& Args,
    const std::function<void(int Id, const std::string& Value)>& Handle) const {
  std::string short_options = ":";  // ':' first: a missing value is told apart from an unknown
  std::vector<option> long_options;
  for (size_t i = 0; i < options_.size(); ++i) {
    const CommandOption& entry = options_[i];
    const int has_arg = entry.Value != nullptr ? required_argument : no_argument;
    long_options.push_back({entry.Name, has_arg, nullptr, kLongOptionBase + static_cast<int>(i)});
    if (entry.Short != 0) {
      short_options += entry.Short;
      if (entry.Value != nullptr) short_options += ':';
    }
  }
  long_options.push_back({nullptr, 0, nullptr, 0});

  std::string program = "kvmail " + command_;
  std::vector<std::string> words = Args;
  std::vector<char*> argv{program.data()};
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  CommandLine line;
  std::set<int> seen;
  opterr = 0;
  optind = 0;  // 0 makes glibc's getopt start afresh
  const int argc = static_cast<int>(argv.size()) - 1;
  for (;;) {
    int index = -1;
    int got = getopt_long(argc, argv.data(), short_options.c_str(), long_options.data(), &index);
    if (got == -1) break;
    if (got == '?' || got == ':') throw BadOption(got, argv[optind - 1]);
    const CommandOption* entry = nullptr;
    if (got >= kLongOptionBase) {
      entry = &options_[static_cast<size_t>(got - kLongOptionBase)];
    } else {
      for (const CommandOption& option : options_)
        if (option.Short == got) entry = &option;
    }
    if (entry == nullptr) throw BadOption('?', argv[optind - 1]);
    if (!entry->Repeatable && !seen.insert(entry->Id).second)
      throw UsageError("option --" + std::string(entry->Name) + " is given twice");
    if (entry->Id == kOptionHelp) {
      line.HelpAsked = true;
    } else if (entry->Id == kOptionVersion) {
      line.VersionAsked = true;
    } else {
      Handle(entry->Id, entry->Value != nullptr ? std::string(optarg) : std::string());
    }
  }
  for (int i = optind; i < argc; ++i) line.Operands.emplace_back(argv[static_cast<size_t>(i)]);
  return line;
}

std::string OptionParser::Help() const {
  std::string help = "Options:\n";
  for (const CommandOption& entry : options_) {
    std::string left = "  ";
    left += entry.Short != 0 ? std::string{'-', entry.Short, ',', ' '} : std::string("    ");
    left += "--";
    left += entry.Name;
    if (entry.Value != nullptr) {
      left += ' ';
      left += entry.Value;
    }
    constexpr size_t kHelpColumn = 30;
    if (left.size() + 2 > kHelpColumn) {
      help += left + '\n';
      left.clear();
    }
    left.resize(kHelpColumn, ' ');
    help += left;
    for (const char* c = entry.Help; *c != '\0'; ++c) {
      help += *c;
      if (*c == '\n') help += std::string(kHelpColumn, ' ');
    }
    help += '\n';
  }
  return help;
}
