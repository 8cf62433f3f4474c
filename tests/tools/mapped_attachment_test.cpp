// `kvmail encode` and `kvmail send` with an attachment file of 1 MiB or more, which they map
// (encode only when its output can be taken back): the message carries the file's bytes (Python's
// email package reads them), and a file truncated while it is mapped ends the command with an
// error, no output and nothing sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/smtpserver.h"
#include "support/testsupport.h"
#include "tools/encode_testing.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

std::string Attachment() {
  std::string bytes(2 * kMiB + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 13 + i / 4096) & 0xFF);
  return bytes;
}

std::vector<std::string> EncodeArgs(const std::vector<std::string>& Options) {
  std::vector<std::string> argv = {
      kvtest::BinPath("kvmail"), "encode", "-f",  "ann@example.com", "--to",
      "bob@example.org",         "-s",     "file"};
  argv.insert(argv.end(), Options.begin(), Options.end());
  return argv;
}

// The hexadecimal of the payload of each attachment of the message, as Python's email package
// decodes it, one line each: "NAME HEX".
std::string AttachmentsAsPythonReadsThem(const std::string& Message) {
  const kvtest::ProcessResult read = kvtest::RunPython(
      "import sys, email, email.policy\n"
      "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)\n"
      "for part in m.walk():\n"
      "    if part.get_filename():\n"
      "        print(part.get_filename(), part.get_payload(decode=True).hex())\n",
      {}, Message);
  EXPECT_EQ(read.ExitCode, 0) << read.Stderr;
  return read.Stdout;
}

}  // namespace

// Written to a file the attachment is mapped, to a pipe it is read: the messages are alike, and
// both carry the file's bytes.
TEST(EncodeMappedAttachment, FileAndPipeOutputCarryTheFileBytes) {
  kvtest::TempDir dir;
  const std::string bytes = Attachment();
  kvtest::WriteFile(dir.File("big.bin"), bytes);
  const std::string expected = "big.bin " + encodetest::Hex(bytes) + "\n";

  const kvtest::ProcessResult to_file =
      kvtest::RunProcess(EncodeArgs({"-a", dir.File("big.bin"), "-o", dir.File("out.eml")}));
  ASSERT_EQ(to_file.ExitCode, 0) << to_file.Stderr;
  const std::string written = kvtest::ReadFile(dir.File("out.eml"));
  EXPECT_TRUE(AttachmentsAsPythonReadsThem(written) == expected);

  const kvtest::ProcessResult to_pipe = kvtest::RunProcess(EncodeArgs({"-a", dir.File("big.bin")}));
  ASSERT_EQ(to_pipe.ExitCode, 0) << to_pipe.Stderr;
  EXPECT_TRUE(AttachmentsAsPythonReadsThem(to_pipe.Stdout) == expected);
  EXPECT_EQ(written.size(), to_pipe.Stdout.size());
}

namespace {

// Argv (kvmail and its options) with big.bin and then a named pipe as attachments, run by Run:
// kvmail has taken big.bin in (mapped or read) by the time it opens the pipe, and waits there.
// The test then cuts big.bin to 100 bytes and ends the pipe's data.
kvtest::ProcessResult RunWhileTheFileIsCut(
    const kvtest::TempDir& Dir, std::vector<std::string> Argv,
    const std::function<kvtest::ProcessResult(const std::vector<std::string>&)>& Run =
        [](const std::vector<std::string>& Argv) { return kvtest::RunProcess(Argv); }) {
  const std::string fifo = Dir.File("late.txt");
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  Argv.insert(Argv.end(), {"-a", Dir.File("big.bin"), "-a", fifo});
  kvtest::ProcessResult result;
  std::thread encode([&] { result = Run(Argv); });
  // Opening for writing waits for kvmail to open the pipe for reading.
  const int pipe_end = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(pipe_end, 0) << std::strerror(errno);
  EXPECT_EQ(::truncate(Dir.File("big.bin").c_str(), 100), 0);
  EXPECT_EQ(::write(pipe_end, "late\n", 5), 5);
  ::close(pipe_end);
  encode.join();
  return result;
}

}  // namespace

TEST(EncodeMappedAttachment, FileCutWhileMappedIsAnInputErrorAndLeavesTheOutputEmpty) {
  kvtest::TempDir dir;
  kvtest::WriteFile(dir.File("big.bin"), Attachment());
  const kvtest::ProcessResult result =
      RunWhileTheFileIsCut(dir, EncodeArgs({"-o", dir.File("out.eml")}));
  EXPECT_EQ(result.ExitCode, 66);
  EXPECT_EQ(result.Stderr, "kvmail encode: Cannot read file \"" + dir.File("big.bin") +
                               "\". It changed while it was read\n");
  struct stat output;
  ASSERT_EQ(::stat(dir.File("out.eml").c_str(), &output), 0);
  EXPECT_EQ(output.st_size, 0);
}

// Standard output appended to a file: what was there before stays, the message is taken back.
TEST(EncodeMappedAttachment, FileCutWhileMappedTakesBackOnlyTheMessageFromAnAppendedFile) {
  kvtest::TempDir dir;
  kvtest::WriteFile(dir.File("big.bin"), Attachment());
  kvtest::WriteFile(dir.File("mbox"), "earlier message\n");
  const std::string mbox = dir.File("mbox");
  const kvtest::ProcessResult result =
      RunWhileTheFileIsCut(dir, EncodeArgs({}), [&mbox](const std::vector<std::string>& Argv) {
        std::string command;
        for (const std::string& arg : Argv) command += "'" + arg + "' ";
        return kvtest::RunProcess({"/bin/sh", "-c", command + ">> '" + mbox + "'"});
      });
  EXPECT_EQ(result.ExitCode, 66) << result.Stderr;
  EXPECT_EQ(kvtest::ReadFile(dir.File("mbox")), "earlier message\n");
}

// A pipe cannot take back what it was given, so the file was read in full before the first byte
// went out: the cut comes too late to change the message.
TEST(EncodeMappedAttachment, ToAPipeTheFileIsReadBeforeItIsCut) {
  kvtest::TempDir dir;
  const std::string bytes = Attachment();
  kvtest::WriteFile(dir.File("big.bin"), bytes);
  const kvtest::ProcessResult result = RunWhileTheFileIsCut(dir, EncodeArgs({}));
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  EXPECT_TRUE(AttachmentsAsPythonReadsThem(result.Stdout) ==
              "big.bin " + encodetest::Hex(bytes) + "\nlate.txt " +
                  encodetest::Hex(kvtest::Canonical("late\n")) + "\n");
}

// The message is written in full before the envelope goes out: a file cut meanwhile ends the
// send with nothing sent.
TEST(SendMappedAttachment, FileCutWhileMappedSendsNothing) {
  kvtest::SmtpTestServer server;
  ASSERT_FALSE(server.Address().empty());
  kvtest::TempDir dir;
  kvtest::WriteFile(dir.File("big.bin"), Attachment());
  const kvtest::ProcessResult result = RunWhileTheFileIsCut(
      dir, {kvtest::BinPath("kvmail"), "send", "--quiet", "--server", server.Address(), "-f",
            "ann@example.com", "--to", "bob@example.org", "-s", "file"});
  EXPECT_EQ(result.ExitCode, 66);  // the input failed, as for a file that cannot be read
  EXPECT_EQ(result.Stderr, "kvmail send: Cannot read file \"" + dir.File("big.bin") +
                               "\". It changed while it was read; the message was not sent\n");
  EXPECT_EQ(server.Received(), 0);
}
