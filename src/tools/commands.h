// The commands of kvmail: each command file registers one with KV_COMMAND.
#pragma once

#include <string>
#include <vector>

struct KvCommand {
  const char* Name;
  const char* Summary;
  int (*Run)(const std::vector<std::string>& args);  // args after the command name
};

// Registers a command; used through KV_COMMAND at namespace scope of its file.
bool RegisterCommand(const KvCommand& command);
const std::vector<KvCommand>& Commands();

#define KV_COMMAND(id, name, summary, run) \
  static const bool kv_command_##id = RegisterCommand(KvCommand{name, summary, run})
