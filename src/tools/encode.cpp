// kvmail encode: builds a mail message from options and writes it, as the MIME encoder writes
// it for sending, to standard output or a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "classlib/streams.h"
#include "mail/model/kvmsg.h"
#include "mime/encoder.h"
#include "tools/commands.h"
#include "tools/compose.h"
#include "tools/exitcodes.h"
#include "tools/options.h"

namespace {

const char kUsage[] =
    "usage: kvmail encode --from ADDR [OPTIONS]\n"
    "\n"
    "Builds a mail message and writes its Internet message text (CR LF lines) to standard\n"
    "output. Lines are written as they are: a line \".\" is doubled only when the message is\n"
    "sent over SMTP.\n"
    "\n";

enum EncodeOptionId : int { kOutput = 1 };

OptionParser EncodeParser() {
  std::vector<CommandOption> options = ComposeOptionTable();
  options.push_back(
      {kOutput, "output", 'o', "FILE", "write the message to FILE instead of standard output"});
  return OptionParser("encode", options);
}

int Fail(const std::string& Text, int Status) {
  std::fprintf(stderr, "kvmail encode: %s\n", Printable(Text).c_str());
  return Status;
}

// Standard output, or the file of --output created (or emptied) for writing.
int OpenOutput(const std::string& FileName) {
  if (FileName.empty()) return STDOUT_FILENO;
  int handle = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (handle < 0)
    throw EToolError(EX_CANTCREAT,
                     "cannot create " + Shown(FileName) + ": " + std::strerror(errno));
  return handle;
}

// True when what is written to the output (standard output, or the file named) can be taken
// back: a regular file is cut back to where the message began, and the null device keeps
// nothing. Only then are attachment files mapped, since a mapped file that shrinks is found out
// as it is encoded; a pipe or a terminal keeps what it was given, so it gets them read in full.
bool OutputCanBeTakenBack(const std::string& FileName) {
  struct stat output;
  const bool known = FileName.empty() ? ::fstat(STDOUT_FILENO, &output) == 0
                                      : ::stat(FileName.c_str(), &output) == 0;
  // A file that is not there yet is created as a regular one.
  if (!known) return !FileName.empty();
  if (S_ISREG(output.st_mode)) return true;
  struct stat null_device;
  return S_ISCHR(output.st_mode) && ::stat("/dev/null", &null_device) == 0 &&
         output.st_rdev == null_device.st_rdev;
}

// Where the message begins in the output open as Handle when it is a regular file: its end when
// it is open for appending, else its position; -1 for any other output.
off_t MessageStart(int Handle) {
  struct stat output;
  if (::fstat(Handle, &output) != 0 || !S_ISREG(output.st_mode)) return -1;
  return (::fcntl(Handle, F_GETFL) & O_APPEND) != 0 ? output.st_size : ::lseek(Handle, 0, SEEK_CUR);
}

// Writes the message that BuildMessage made; a failed write is an I/O error naming where the
// output went. An attachment file that changed while it was encoded is an input error, and what
// was written of the message is taken back.
void WriteMessage(TkvMessage& Message, const std::string& FileName) {
  int handle = OpenOutput(FileName);
  const std::string where = FileName.empty() ? "standard output" : Shown(FileName);
  const off_t start = MessageStart(handle);
  try {
    THandleStream out(handle);
    // BuildMessage has refused a UTF-8 message whose body is not UTF-8, so the encoder need not
    // read the body a second time to repair it.
    TkvMessageEncoder encoder(&Message, TkvCustomEncoder::BodyText::kCheckedUtf8);
    encoder.Stream = &out;
    encoder.Encode();
    out.Flush();
  } catch (const EReadError& error) {
    const bool taken_back = start < 0 || ::ftruncate(handle, start) == 0;
    const int cut_error = errno;
    if (handle != STDOUT_FILENO) ::close(handle);
    if (!taken_back)
      throw EToolError(
          EX_IOERR, error.Message + "; cannot cut " + where + " back: " + std::strerror(cut_error));
    throw EToolError(EX_NOINPUT, error.Message);
  } catch (const EStreamError& error) {
    if (handle != STDOUT_FILENO) ::close(handle);
    throw EToolError(EX_IOERR, "cannot write " + where + ": " + error.Message);
  } catch (...) {
    if (handle != STDOUT_FILENO) ::close(handle);
    throw;
  }
  if (handle != STDOUT_FILENO && ::close(handle) != 0)
    throw EToolError(EX_IOERR, "cannot write " + where + ": " + std::strerror(errno));
}

int RunEncode(const std::vector<std::string>& Args) {
  const OptionParser parser = EncodeParser();
  ComposeOptions options;
  std::string output;
  try {
    CommandLine line = parser.Parse(Args, [&](int Id, const std::string& Value) {
      if (Id == kOutput)
        output = Value;
      else
        ApplyComposeOption(Id, Value, options);
    });
    if (line.HelpAsked) {
      std::printf("%s%s\n%s", kUsage, parser.Help().c_str(), ExitStatusHelp("encode").c_str());
      return 0;
    }
    if (line.VersionAsked) {
      std::printf("%s\n", VersionText().c_str());
      return 0;
    }
    if (!line.Operands.empty())
      throw UsageError("unexpected argument " + Shown(line.Operands[0]) +
                       " (see kvmail encode --help)");
    CheckComposeOptions(options);

    // The whole message is built, its files read (or mapped, where the output can be taken
    // back), before the first byte goes out, so that an error leaves the output empty.
    TkvMessage message(nullptr);
    BuildMessage(options, message,
                 OutputCanBeTakenBack(output) ? FileLoad::kMayMap : FileLoad::kRead);
    WriteMessage(message, output);
  } catch (const EToolError& error) {
    return Fail(error.Message, error.Status);
  } catch (const std::exception& error) {
    // The model's own checks (a content type that needs an attachment) are about the input.
    return Fail(error.what(), EX_DATAERR);
  }
  return 0;
}

}  // namespace

KV_COMMAND(encode, "encode", "write a mail message built from options to standard output",
           RunEncode);
