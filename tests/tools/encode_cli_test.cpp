// The command line of `kvmail encode`: bad options and unreadable files give one line on
// standard error, a non-zero status and nothing on standard output; the body is read from a
// file or standard input as the class library splits text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "classlib/stringlist.h"
#include "support/testsupport.h"

namespace {

kvtest::ProcessResult Encode(const std::vector<std::string>& options,
                             const std::string& input = "") {
  // The subcommand comes first and the case's options follow in the order given. The input becomes
  // the program's standard input, which is empty unless a test passes text.
  std::vector<std::string> argv = {kvtest::BinPath("kvmail"), "encode"};
  argv.insert(argv.end(), options.begin(), options.end());
  return kvtest::RunProcess(argv, input);
}

// The text after the header block.
std::string BodyOf(const std::string& message) {
  // The first blank line ends the headers, so a blank line further down belongs to the body. The
  // npos check matters because npos + 4 wraps round to 3, and the message from its fourth byte on
  // would pass for a body.
  size_t end = message.find("\r\n\r\n");
  return end == std::string::npos ? "" : message.substr(end + 4);
}

struct BadInput {
  std::string Title;
  std::vector<std::string> Options;  // "@" stands for the test's scratch directory
  // In the table below 64 goes with a command line that cannot be used, 65 with text or a
  // combination of parts that cannot be encoded, and 66 with a file that cannot be read.
  int ExitCode;
  std::string Error;  // the line on standard error after "kvmail encode: ", "@" as above
};

// GoogleTest finds this function through the argument's namespace and prints the title for a
// failing case; without it the report would show the struct's raw bytes.
void PrintTo(const BadInput& c, std::ostream* os) {
  *os << c.Title;
}

class EncodeBadInput : public ::testing::TestWithParam<BadInput> {};

std::string WithDirectory(std::string text, const std::string& directory) {
  // The search resumes behind the inserted path, so an '@' within the directory's own name is not
  // replaced again. With "/tmp/x", "@/a" becomes "/tmp/x/a" and the next search starts at offset
  // 6.
  for (size_t at = text.find('@'); at != std::string::npos;
       at = text.find('@', at + directory.size()))
    text.replace(at, 1, directory);
  return text;
}

TEST_P(EncodeBadInput, OneLineErrorAndNothingWritten) {
  kvtest::TempDir dir;
  kvtest::WriteFile(dir.File("body.txt"), "Hello\r\n");
  kvtest::WriteFile(dir.File("latin1.txt"), "Hello\r\nJos\xe9 caf\xe9\r\n");
  kvtest::WriteFile(dir.File("caf\xe9.txt"), "x\r\n");
  // A path that exists but is no readable file, so that its error text differs from that of a
  // missing one.
  mkdir(dir.File("folder").c_str(), 0700);
  std::vector<std::string> options;
  for (const std::string& option : GetParam().Options)
    options.push_back(WithDirectory(option, dir.Path()));
  kvtest::ProcessResult result = Encode(options);
  EXPECT_EQ(result.ExitCode, GetParam().ExitCode);
  EXPECT_EQ(result.Stdout, "");
  // The whole of standard error is compared, so a second line or a missing line end fails too. The
  // expected text goes through the same replacement as the options, which keeps a message that
  // quotes an option equal to it.
  EXPECT_EQ(result.Stderr, "kvmail encode: " + WithDirectory(GetParam().Error, dir.Path()) + "\n");
}

const std::vector<std::string> kFrom = {"--from", "a@example.org"};

// Puts a sender in front, so that a case fails for its own reason and not for the missing --from.
// NoSender is the case that leaves this helper out.
std::vector<std::string> With(std::vector<std::string> options) {
  options.insert(options.begin(), kFrom.begin(), kFrom.end());
  return options;
}

// Byte positions count from 0: in "Gr\xfc" the bad byte is number 2. A cut character is reported
// at its first byte, as in "Zo\xc3". Repeated options count from 1, hence "--to #2". The advice to
// name a charset is absent where --charset was given. BodyLineIsNoUtf8 has a valid UTF-8 subject,
// so the error must come from the body. A literal is split after an escape when the next letter is
// a hex digit, which would otherwise join the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeBadInput,
    ::testing::Values(
        BadInput{"MissingAttachment", With({"--body", "@/body.txt", "--attach", "@/missing.pdf"}), 66, "cannot read attachment '@/missing.pdf': No such file or directory"},
        BadInput{"AttachmentIsAFolder", With({"--attach", "@/folder"}), 66,
                 "cannot read attachment '@/folder': Is a directory"},
        BadInput{"MissingBody", With({"--body", "@/missing.txt"}), 66,
                 "cannot read body file '@/missing.txt': No such file or directory"},
        BadInput{"BodyIsAFolder", With({"--body", "@/folder"}), 66,
                 "cannot read body file '@/folder': Is a directory"},
        BadInput{"UnknownOption", With({"--bogus", "x"}), 64,
                 "unknown option '--bogus' (see kvmail encode --help)"},
        BadInput{"UnexpectedArgument", With({"letter.txt"}), 64,
                 "unexpected argument 'letter.txt' (see kvmail encode --help)"},
        BadInput{"MissingValue", With({"--subject"}), 64, "option --subject needs a value"},
        BadInput{"ValueOfAFlag", With({"--uu=yes"}), 64, "option --uu takes no value"},
        BadInput{"UnknownCharset", With({"--charset", "latin9"}), 64,
                 "unknown character set 'latin9' (auto, us-ascii, iso-8859-1, iso-2022-jp or "
                 "utf-8)"},
        // --charset auto (the default) takes 8-bit text only as UTF-8; an explicit utf-8 as well.
        BadInput{"SubjectIsNoUtf8",
                 With({"--subject",
                       "Gr\xfc\xdf"
                       "e"}), 65, "--subject is not UTF-8 at byte 2; name a charset with --charset"},
        BadInput{"SecondRecipientIsNoUtf8",
                 With({"--to", "J\xc3\xbcrgen <j@example.org>", "--to", "Ren\xe9 <r@example.org>"}), 65, "--to #2 is not UTF-8 at byte 3; name a charset with --charset"},
        BadInput{"CutCharacterInAName", With({"--from-name", "Zo\xc3", "--charset", "utf-8"}), 65,
                 "--from-name is not UTF-8 at byte 2"},
        BadInput{"BodyLineIsNoUtf8", With({"--subject", "\xe6\x97\xa5", "--body", "@/latin1.txt"}), 65, "--body is not UTF-8 in line 2 at byte 3; name a charset with --charset"},
        BadInput{"FileNameIsNoUtf8", With({"--attach", "@/caf\xe9.txt"}), 65,
                 "--attach (file name) is not UTF-8 at byte 3; name a charset with --charset"},
        BadInput{"UnknownPriority", With({"--priority=urgent"}), 64,
                 "unknown priority 'urgent' (low, normal or high)"},
        BadInput{"HeaderWithoutColon", With({"--header", "X-Note"}), 64,
                 "option --header needs \"Name: value\", not 'X-Note'"},
        BadInput{"HeaderWithBlankInName", With({"--header", "X Note: a"}), 64,
                 "option --header needs \"Name: value\", not 'X Note: a'"},
        BadInput{"BrokenAddress", With({"--to", "Jane <jane@example.org"}), 64,
                 "option --to: cannot read the address 'Jane <jane@example.org' (\"addr\" or "
                 "\"Name <addr>\")"},
        BadInput{"NoSender", {"--to", "b@example.org"}, 64, "option --from is required"},
        BadInput{"ControlBytesInAnOptionAreShown", With({"--bo\r\ngus"}), 64,
                 "unknown option '--bo\\x0D\\x0Agus' (see kvmail encode --help)"},
        BadInput{"ControlBytesAreShown", With({"--charset", "a\nb"}), 64,
                 "unknown character set 'a\\x0Ab' (auto, us-ascii, iso-8859-1, iso-2022-jp or "
                 "utf-8)"},
        BadInput{
            "TypeNeedsAnAttachment",
            With({"--body", "@/body.txt", "--content-type", "application/pdf"}), 65,
            "The content type \"application/pdf\" needs an attachment, and the message has none"}));

TEST(EncodeCli, HelpListsEveryOption) {
  kvtest::ProcessResult result = Encode({"--help"});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Stderr, "");
  // "--from " carries a blank because "--from" alone would also be found inside "--from-name".
  for (const char* option :
       {"--from ", "--from-name", "--to", "--cc", "--bcc", "--subject", "--body", "--attach",
        "--charset", "--uu", "--priority", "--receipt", "--header", "--content-type", "--help"})
    EXPECT_NE(result.Stdout.find(option), std::string::npos) << option;
}

TEST(EncodeCli, OptionsReachTheHeaders) {
  // This covers both spellings, --name=value and --name value. --from-name replaces the name in
  // --from but leaves the address, and LOW shows that the case of a priority does not matter.
  kvtest::ProcessResult result =
      Encode({"--from=Tester <t@example.org>", "--from-name", "J. Tester", "--to", "b@example.org",
              "--bcc", "hidden@example.org", "--priority", "LOW", "--receipt", "--header",
              "X-Mailer: kvmail", "--subject", "Options"});
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  // The two extra characters keep the line break of the last header, so the patterns below, which
  // begin and end with CR LF, can match that line as well.
  std::string head = result.Stdout.substr(0, result.Stdout.find("\r\n\r\n") + 2);
  EXPECT_TRUE(head.starts_with("From:     \"J. Tester\" <t@example.org>\r\nDate: ")) << head;
  for (const char* line :
       {"\r\nTo:        <b@example.org>\r\n", "\r\nReturn-Receipt-To: <t@example.org>\r\n",
        "\r\nX-Priority: 5\r\n", "\r\nX-Mailer: kvmail\r\n", "\r\nSubject: Options\r\n",
        "\r\nMime-Version: 1.0\r\n"})
    EXPECT_NE(head.find(line), std::string::npos) << line << head;
  // A blind copy's address must not show up in the headers that every recipient gets.
  EXPECT_EQ(head.find("hidden"), std::string::npos);
}

// Text with every kind of line break, a CR and its LF on both sides of the 64 KiB line at
// which the program reads, and a NUL byte after which nothing counts.
std::string AwkwardText() {
  // The fixed seed gives the same text on each run, so a failure can be repeated.
  std::mt19937 random(11);
  const std::string breaks[] = {"\r\n", "\r", "\n", "\n\r", "\r\r", "\n\n"};
  std::string text;
  while (text.size() < 65535) {
    text.append(random() % 80, static_cast<char>('a' + random() % 26));
    text += breaks[random() % 6];
  }
  // The loop may overshoot, so the text is cut to exactly 65535 bytes. The CR added next is then
  // the last byte of the first 65536 and its LF the first byte of the next block; a reader that
  // forgets the CR between blocks would count an extra line.
  text.resize(65535);
  text += "\r\nafter the block line\r\n.\r\n";
  while (text.size() < 200000) {
    text.append(random() % 80, static_cast<char>('A' + random() % 26));
    text += breaks[random() % 6];
  }
  // The last line has no line break before the NUL. The NUL is built as a string of length 1
  // because a "\0" literal would append nothing.
  return text + "last" + std::string(1, '\0') + "never read\r\n";
}

TEST(EncodeCli, BodyLinesAsTheClassLibrarySplitsText) {
  kvtest::TempDir dir;
  std::string text = AwkwardText();
  kvtest::WriteFile(dir.File("body.txt"), text);
  TStringList expected;
  // The expected lines come from TStringList itself, so the test follows the class's rules for odd
  // breaks such as LF CR instead of repeating them here.
  expected.SetText(text);
  std::string expected_body;
  for (const std::string& line : expected.Lines()) expected_body += line + "\r\n";

  kvtest::ProcessResult from_file =
      Encode({"--from", "a@example.org", "--body", dir.File("body.txt")});
  ASSERT_EQ(from_file.ExitCode, 0) << from_file.Stderr;
  // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of some 200000
  // characters.
  EXPECT_TRUE(BodyOf(from_file.Stdout) == expected_body)
      << "the body differs from the file's lines";
  kvtest::ProcessResult from_input = Encode({"--from", "a@example.org", "--body", "-"}, text);
  ASSERT_EQ(from_input.ExitCode, 0) << from_input.Stderr;
  EXPECT_TRUE(BodyOf(from_input.Stdout) == expected_body)
      << "the body differs from standard input's lines";
}

TEST(EncodeCli, AttachmentFromAPipeAndFileNameWithoutFolders) {
  std::string data;
  for (int i = 0; i < 300000; ++i) data += static_cast<char>((i * 7919) & 0xFF);
  // /dev/stdin is the process's own standard input, so the attachment's bytes are the data passed
  // here.
  kvtest::ProcessResult result =
      Encode({"--from", "a@example.org", "--attach", "/dev/stdin"}, data);
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  EXPECT_NE(result.Stdout.find("; name=\"stdin\"\r\n"), std::string::npos);
  // With a single attachment the message itself is the part, so get_payload can undo its transfer
  // encoding directly; for a multipart message it would return None. Hex keeps the bytes intact on
  // their way through Python's text output.
  kvtest::ProcessResult read = kvtest::RunPython(
      "import email, sys\n"
      "from email import policy\n"
      "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=policy.default)\n"
      "sys.stdout.write(m.get_payload(decode=True).hex())\n",
      {}, result.Stdout);
  ASSERT_EQ(read.ExitCode, 0) << read.Stderr;
  std::string hex;
  // The unsigned type keeps the table index from going negative for bytes above 127: E9 gives 14
  // and 9, so "e9".
  for (unsigned char c : data) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  EXPECT_TRUE(read.Stdout == hex) << "the attachment's bytes differ";
}

}  // namespace
