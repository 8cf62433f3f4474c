// kvmail encode: builds a mail message from options and writes it, as the MIME encoder writes
// it for sending, to standard output.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "classlib/streams.h"
#include "mail/model/kvmsg.h"
#include "tools/commands.h"
#include "tools/compose.h"

namespace {

const char kUsage[] =
    "usage: kvmail encode --from ADDR [OPTIONS]\n"
    "\n"
    "Builds a mail message and writes its Internet message text (CR LF lines) to standard\n"
    "output. Lines are written as they are: a line \".\" is doubled only when the message is\n"
    "sent over SMTP.\n"
    "\n";

int Fail(const std::string& Text, int Status) {
  std::fprintf(stderr, "kvmail encode: %s\n", Text.c_str());
  return Status;
}

int RunEncode(const std::vector<std::string>& Args) {
  ComposeOptions options;
  try {
    for (size_t i = 0; i < Args.size(); ++i) {
      if (Args[i] == "--help" || Args[i] == "-h") {
        std::printf("%s%s  --help                 show this text\n", kUsage, kComposeOptionsHelp);
        return 0;
      }
      if (TakeComposeOption(Args, i, options)) continue;
      if (Args[i].starts_with("-") && Args[i] != "-")
        return Fail("unknown option " + Shown(Args[i]) + " (see kvmail encode --help)", 2);
      return Fail("unexpected argument " + Shown(Args[i]) + " (see kvmail encode --help)", 2);
    }
    CheckComposeOptions(options);
  } catch (const EComposeError& error) {
    return Fail(error.Message, 2);
  }

  try {
    // The whole message is built, its files read, before the first byte goes out, so that an
    // error leaves standard output empty.
    TkvMessage message(nullptr);
    BuildMessage(options, message);
    THandleStream out(STDOUT_FILENO);
    message.SaveToStream(out);
    out.Flush();
  } catch (const std::exception& error) {
    return Fail(error.what(), 1);
  }
  return 0;
}

}  // namespace

KV_COMMAND(encode, "encode", "write a mail message built from options to standard output",
           RunEncode);
