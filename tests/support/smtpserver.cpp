// The real SMTP server the tests send to.
#include "support/smtpserver.h"

#include <filesystem>

namespace kvtest {

SmtpTestServer::SmtpTestServer(const std::vector<std::string>& options, const std::string& script)
    : process_(Args(options, script)) {
  std::string line = process_.ReadLine(20000);
  if (line.rfind("PORT ", 0) == 0) address_ = "127.0.0.1:" + line.substr(5);
}

std::vector<std::string> SmtpTestServer::Args(const std::vector<std::string>& options,
                                              const std::string& script) const {
  std::vector<std::string> args{PythonPath(), DataPath(script), dir_.Path()};
  args.insert(args.end(), options.begin(), options.end());
  return args;
}

int SmtpTestServer::Received() const {
  int count = 0;
  // A message leaves both a .json and a .eml, so only one kind is counted.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
    if (entry.path().extension() == ".json") ++count;
  return count;
}

}  // namespace kvtest
