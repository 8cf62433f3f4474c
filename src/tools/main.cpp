// kvmail: decode, encode and send Internet mail from the shell with the mail components.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/commands.h"

std::vector<KvCommand>& CommandTable() {
  static std::vector<KvCommand> table;
  return table;
}

bool RegisterCommand(const KvCommand& command) {
  CommandTable().push_back(command);
  return true;
}

const std::vector<KvCommand>& Commands() { return CommandTable(); }

namespace {

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: kvmail COMMAND [OPTIONS]\n\ncommands:\n");
  for (const KvCommand& command : Commands())
    std::fprintf(out, "  %-8s %s\n", command.Name, command.Summary);
  std::fprintf(out, "\n'kvmail COMMAND --help' describes the options of a command.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return 0;
  }
  for (const KvCommand& command : Commands()) {
    if (name == command.Name) return command.Run(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "kvmail: unknown command '%s'\n", name.c_str());
  PrintUsage(stderr);
  return 2;
}
