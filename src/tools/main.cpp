// kvmail: decode, encode and send Internet mail from the shell with the mail components.
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/exitcodes.h"
#include "tools/options.h"

std::vector<KvCommand>& CommandTable() {
  static std::vector<KvCommand> table;
  return table;
}

bool RegisterCommand(const KvCommand& command) {
  CommandTable().push_back(command);
  return true;
}

const std::vector<KvCommand>& Commands() {
  return CommandTable();
}

namespace {

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: kvmail COMMAND [OPTIONS]\n\ncommands:\n");
  for (const KvCommand& command : Commands())
    std::fprintf(out, "  %-8s %s\n", command.Name, command.Summary);
  std::fprintf(out,
               "\n  -h, --help     show this text\n  -V, --version  show the version of kvmail\n"
               "\n'kvmail COMMAND --help' describes the options and exit statuses of a "
               "command;\nman kvmail tells more.\n");
}

}  // namespace

int main(int argc, char** argv) {
  // A decoded text body is one string a line, hundreds of thousands of them; with glibc's fast
  // bins every growth of the heap first sweeps all the small blocks freed meanwhile, which took
  // 40 % of decoding a 20 MiB quoted-printable text. Without them a freed block is merged at
  // once (measured: 0.30 s to 0.17 s for that message, the same for small ones).
  mallopt(M_MXFAST, 0);
  if (argc < 2) {
    PrintUsage(stderr);
    return EX_USAGE;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return 0;
  }
  if (name == "--version" || name == "-V") {
    std::printf("%s\n", VersionText().c_str());
    return 0;
  }
  for (const KvCommand& command : Commands()) {
    if (name == command.Name) return command.Run(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "kvmail: unknown command %s\n", Shown(name).c_str());
  PrintUsage(stderr);
  return EX_USAGE;
}
