// kvmail decode as a user runs it: the summary, JSON, body text, extraction of attachments under
// plain names inside the directory only, files that cannot be read, damaged messages (a warning
// and exit status 65), extraction that fails halfway (nothing left behind), and a message larger
// than the memory it may use (a clear error naming the size, exit status 75, no file written),
// whether the ceiling is the one KV_MEMORY_LIMIT sets or the address-space limit of the process.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace {

// Runs the real kvmail binary with "decode" put before the given arguments, so an empty list gives
// a bare "kvmail decode". Tests that need a shell, a wrapper program or an environment variable
// call RunProcess themselves.
kvtest::ProcessResult Decode(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kvtest::BinPath("kvmail"), "decode"};
  argv.insert(argv.end(), args.begin(), args.end());
  return kvtest::RunProcess(argv);
}

std::string DecoderFixture(const std::string& name) {
  return kvtest::DataPath("decoder/" + name);
}

// Returns a set, so comparisons don't depend on the order in which readdir yields names. Other
// names that begin with a dot are kept, so a hidden leftover would show up, and a dangling link
// counts by its name. A directory that cannot be opened gives the same empty set as an empty one;
// a test that must tell them apart has to check for the directory itself.
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
  }
  return names;
}

TEST(DecodeCommandTest, SummaryNamesEveryField) {
  auto result = Decode({DecoderFixture("multipart-mixed.eml")});
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  EXPECT_EQ(result.Stderr, "");
  // Each piece is searched for anywhere in the output, so their order is not checked. An
  // attachment line is split in two pieces, before and after its content type, which leaves that
  // type out of the comparison. The 16 bytes of notes.txt are "caf\xe9" (4), CR LF (2) and "soft
  // break" (10).
  for (const char* line :
       {"From:         ann@example.com\n", "To:           bob@example.com\n",
        "Subject:      two files\n", "Content-Type: multipart/mixed\n", "Charset:      us-ascii\n",
        "Encoding:     MIME\n", "Priority:     normal\n", "Body lines:   2\n",
        "Attachment 1: report.pdf (", ", Base64, 272 bytes)\n", "Attachment 2: notes.txt (",
        ", Quoted-Printable, 16 bytes)\n"}) {
    EXPECT_NE(result.Stdout.find(line), std::string::npos) << line << "\n" << result.Stdout;
  }
}

TEST(DecodeCommandTest, SummaryShowsControlCharactersEscaped) {
  kvtest::TempDir dir;
  std::string file = dir.File("escape.eml");
  // In a Q encoded word "=1B" stands for the ESC byte and "_" for a space, so the decoded subject
  // holds a terminal colour sequence.
  kvtest::WriteFile(file,
                    "From: a@x\r\nSubject: =?ISO-8859-1?Q?red=1B[31m_alert?=\r\n\r\nbody\r\n");
  auto result = Decode({file});
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  // No raw ESC may reach the output, where a terminal would act on it. The next check wants it
  // spelled out as the four characters \x1B, with the rest of the subject unchanged.
  EXPECT_EQ(result.Stdout.find('\x1b'), std::string::npos);
  EXPECT_NE(result.Stdout.find("Subject:      red\\x1B[31m alert\n"), std::string::npos)
      << result.Stdout;
}

TEST(DecodeCommandTest, JsonIsOneObjectPerFile) {
  // Two files in one run must give two lines, the first for the nested message and the second for
  // the uuencoded one; the script relies on that order.
  auto result = Decode({"--json", DecoderFixture("nested-alternative-pdf.eml"),
                        DecoderFixture("uu-in-text-body.eml")});
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  // The script reads kvmail's output on standard input. The raw string passes backslashes on to
  // Python unchanged. A failed assert ends Python with a non-zero status, and that status is what
  // the test checks; the printed "ok" is not compared.
  auto check = kvtest::RunPython(R"(
import json, sys
lines = sys.stdin.read().splitlines()
assert len(lines) == 2, lines
first, second = (json.loads(line) for line in lines)
assert first["body"] == ["Plain text."], first["body"]
assert [a["file_name"] for a in first["attachments"]] == ["_alt.0", "doc.pdf"], first["attachments"]
assert first["attachments"][0]["content_type"] == "text/html"
assert first["attachments"][0]["transfer_encoding"] == "7bit"
assert first["attachments"][0]["size"] == 18
assert first["content_type"] == "multipart/mixed" and first["encoding"] == "mime"
assert first["priority"] == "normal" and first["return_receipt"] is False
pdf = b"%PDF-1.4\n" + bytes(range(256)) + b"\n%%EOF\n"
import hashlib
assert first["attachments"][1]["sha256"] == hashlib.sha256(pdf).hexdigest()
assert second["encoding"] == "uu" and second["content_type"] == ""
assert second["to"] == [{"name": "Bob", "address": "bob@example.com"}, {"name": "", "address": "carol@example.com"}]
assert second["cc"] == [{"name": "", "address": "dave@example.com"}] and second["bcc"] == []
assert second["from"] == {"name": "", "address": "ann@example.com"}
print("ok")
)",
                                 {}, result.Stdout);
  EXPECT_EQ(check.ExitCode, 0) << check.Stdout << check.Stderr;
}

TEST(DecodeCommandTest, JsonWritesUnicodeTextsWithReplacementForBytesThatDoNotConvert) {
  kvtest::TempDir dir;
  std::string file = dir.File("bytes.eml");
  // No charset: UTF-8 stays, a byte that is not UTF-8 becomes U+FFFD; controls are escaped.
  std::string body_line = "tab\tquote\"backslash\\ utf-8:caf\xc3\xa9 bad:\xe9\xff ctl:\x01\x7f";
  // The subject mixes a bare byte 0xE9, which is not valid UTF-8 here, with a KOI8-R encoded word.
  // The first must become U+FFFD and the second the Russian word for "hello", so a byte that does
  // not convert must not spoil the text next to it.
  kvtest::WriteFile(
      file, "From: a@x\r\nSubject: caf\xe9 =?koi8-r?B?8NLJ18XU?=\r\n\r\n" + body_line + "\r\n");
  auto result = Decode({"--json", file});
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  // The strict decode fails if a single byte of the output is not UTF-8. json.loads refuses raw
  // control characters below 0x20 inside strings, so the tab and \x01 have to arrive escaped. The
  // two bad bytes \xe9\xff must give two replacement characters, not one.
  auto check = kvtest::RunPython(R"(
import json, sys
report = json.loads(sys.stdin.buffer.read().decode("utf-8", "strict"))
assert report["subject"] == "caf\ufffd \u041f\u0440\u0438\u0432\u0435\u0442", report["subject"]
expected = "tab\tquote\"backslash\\ utf-8:caf\u00e9 bad:\ufffd\ufffd ctl:\x01\x7f"
assert report["body"] == [expected], report["body"]
print("ok")
)",
                                 {}, result.Stdout);
  EXPECT_EQ(check.ExitCode, 0) << check.Stdout << check.Stderr;
}

TEST(DecodeCommandTest, BodyPrintsTheTextInUtf8) {
  // The fixture's body is ISO-8859-1 quoted-printable.
  auto result = Decode({"--body", DecoderFixture("qp-soft-break.eml")});
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  // The byte 0xE9 of ISO-8859-1 comes out as the two bytes C3 A9. The sentence must stay on one
  // line although the fixture breaks it with a soft break, and each body line is ended by a single
  // LF.
  EXPECT_EQ(result.Stdout,
            "caf\xc3\xa9 au lait, une phrase longue qui continue sur la ligne suivante.\nx=y\n");
}

TEST(DecodeCommandTest, BodyOfAnIso2022JpMessageIsUtf8) {
  auto result = Decode({"--body", DecoderFixture("iso2022jp-7bit.eml")});
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  // Five characters of three UTF-8 bytes each, then LF: 16 bytes in all, with none of the escape
  // sequences by which ISO-2022-JP switches character sets.
  EXPECT_EQ(result.Stdout, "\u3053\u3093\u306b\u3061\u306f\n");
}

TEST(DecodeCommandTest, QuietPrintsNothing) {
  auto result = Decode(
      {"--quiet", DecoderFixture("multipart-mixed.eml"), DecoderFixture("two-uu-blocks.eml")});
  // The status is still checked under --quiet, because it is then the only sign of how the run
  // went.
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Stdout, "");
  EXPECT_EQ(result.Stderr, "");
}

TEST(DecodeCommandTest, HelpAndBadOptions) {
  auto help = Decode({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Stdout.find("--extract DIR"), std::string::npos);
  EXPECT_NE(help.Stdout.find("Exit status:\n  0 "), std::string::npos) << help.Stdout;
  EXPECT_NE(help.Stdout.find("\n  65  bad input data: a damaged message"), std::string::npos)
      << help.Stdout;
  // A good file follows the bad option, so the empty standard output checked below shows that
  // nothing was decoded once the command line was refused. 64 is EX_USAGE of sysexits.h.
  auto unknown = Decode({"--frobnicate", DecoderFixture("trailing-dot.eml")});
  EXPECT_EQ(unknown.ExitCode, 64);
  EXPECT_NE(unknown.Stderr.find("--frobnicate"), std::string::npos);
  EXPECT_EQ(unknown.Stdout, "");
  // Without a file name the command is a usage error too.
  auto none = Decode({});
  EXPECT_EQ(none.ExitCode, 64);
  // --json and --body each choose what standard output holds, so giving both is refused before the
  // file is reported.
  auto both = Decode({"--json", "--body", DecoderFixture("trailing-dot.eml")});
  EXPECT_EQ(both.ExitCode, 64);
  EXPECT_EQ(both.Stdout, "");
}

TEST(DecodeCommandTest, UnreadableFilesAreNamedAndTheOthersStillDecoded) {
  kvtest::TempDir dir;
  std::string missing = dir.File("no-such.eml");
  std::string directory = dir.Path();
  // The good file stands between two that fail in different ways: the first does not exist, and
  // the last exists but is a directory. The single report line checked below shows that the first
  // failure did not stop the run.
  auto result = Decode({"--json", missing, DecoderFixture("trailing-dot.eml"), directory});
  EXPECT_EQ(result.ExitCode, 66);
  // One line per failed file, each naming it.
  std::vector<std::string> errors;
  size_t start = 0;
  // Splits the errors at LF. For "a\nb\n" start goes 0, 2, 4 and the loop ends at the size, so the
  // final LF adds no empty entry. A last line without LF is taken whole: end is then npos, substr
  // clips the length, and start is set to the size.
  while (start < result.Stderr.size()) {
    size_t end = result.Stderr.find('\n', start);
    errors.push_back(result.Stderr.substr(start, end - start));
    start = end == std::string::npos ? result.Stderr.size() : end + 1;
  }
  ASSERT_EQ(errors.size(), 2u) << result.Stderr;
  EXPECT_NE(errors[0].find(missing), std::string::npos);
  EXPECT_NE(errors[1].find(directory), std::string::npos);
  // One LF means one JSON object, so the failed files leave no empty report on standard output.
  EXPECT_EQ(std::count(result.Stdout.begin(), result.Stdout.end(), '\n'), 1) << result.Stdout;
  EXPECT_NE(result.Stdout.find("\"body\":[\"first line\",\"..two dots stay\"]"), std::string::npos)
      << result.Stdout;
}

// Attachment names that try to leave the directory, hide, pose as options or carry control
// characters are reduced to plain names; clashes get a suffix; nothing is overwritten or
// written through a link.
TEST(DecodeCommandTest, ExtractWritesOnlyPlainNamesInsideTheDirectory) {
  kvtest::TempDir root;
  std::string out = root.File("out");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  kvtest::WriteFile(out + "/taken.txt", "keep me");
  // The link points to a file that does not exist. Opening link.txt for writing in the plain way
  // would follow it and create outside-target, which the lstat further down would find.
  ASSERT_EQ(symlink((root.Path() + "/outside-target").c_str(), (out + "/link.txt").c_str()), 0);

  // Pairs of the name in the message and the name expected on disk. Order matters for clashes: the
  // first same.txt keeps its name and the second becomes same-1.txt. The name ".." has nothing
  // left after reduction and falls back to "attachment". The doubled backslashes of win.ini are
  // quoted pairs in the header, each standing for one backslash.
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"../../escape.txt", "escape.txt"},
      {"/etc/absolute.txt", "absolute.txt"},
      {"..\\\\..\\\\win.ini", "win.ini"},
      {".hidden", "hidden"},
      {"-rf", "rf"},
      {"..", "attachment"},
      {"ctl\x01name.txt", "ctlname.txt"},
      {"C:drive.txt", "drive.txt"},
      {"same.txt", "same.txt"},
      {"same.txt", "same-1.txt"},
      {"taken.txt", "taken-1.txt"},
      {"link.txt", "link-1.txt"},
  };
  std::string message =
      "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\n\r\ntext\r\n";
  // Each part's text carries its index, so the two same.txt parts hold "content 8" and "content 9"
  // and a swap between them would be noticed.
  for (size_t i = 0; i < parts.size(); ++i) {
    message += "--b\r\nContent-Type: application/octet-stream; name=\"" + parts[i].first +
               "\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\ncontent " + std::to_string(i) + "\r\n";
  }
  message += "--b--\r\n";
  std::string file = root.File("hostile.eml");
  kvtest::WriteFile(file, message);

  auto result = Decode({"--extract", out, file});
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  // The two entries made beforehand must still be there next to the 12 distinct names of the
  // table, which makes 14.
  std::set<std::string> expected = {"taken.txt", "link.txt"};
  for (const auto& part : parts) expected.insert(part.second);
  EXPECT_EQ(Entries(out), expected);
  EXPECT_EQ(Entries(root.Path()), (std::set<std::string>{"out", "hostile.eml"}));
  for (size_t i = 0; i < parts.size(); ++i) {
    // The line break before a boundary belongs to the delimiter, not to the data, so the files
    // must end without one.
    EXPECT_EQ(kvtest::ReadFile(out + "/" + parts[i].second), "content " + std::to_string(i))
        << parts[i].second;
  }
  EXPECT_EQ(kvtest::ReadFile(out + "/taken.txt"), "keep me");
  struct stat info;
  // lstat looks at the name itself, so it would also find a link left there; a non-zero result
  // means that nothing exists under that name.
  EXPECT_NE(lstat((root.Path() + "/outside-target").c_str(), &info), 0);
  // The report must give the name really used, suffix included, not the one in the message.
  EXPECT_NE(result.Stdout.find("saved as    " + out + "/same-1.txt"), std::string::npos)
      << result.Stdout;
}

TEST(DecodeCommandTest, ExtractCreatesTheDirectoryAndWritesExactBytes) {
  kvtest::TempDir root;
  std::string out = root.File("new-dir");
  // The directory is not made beforehand, and both messages extract into it in one run, so the
  // second one meets it already existing.
  auto result = Decode({"--quiet", "--extract", out, DecoderFixture("two-uu-blocks.eml"),
                        DecoderFixture("multipart-mixed.eml")});
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  EXPECT_EQ(result.Stdout, "");
  EXPECT_EQ(Entries(out),
            (std::set<std::string>{"hello.txt", "image.png", "report.pdf", "notes.txt"}));
  EXPECT_EQ(kvtest::ReadFile(out + "/hello.txt"), "Hello, World!\r\n");
  // Extraction keeps the attachment's own bytes: 0xE9 stays as it is, while --body would print
  // text in UTF-8. The soft line break is undone, the real one stays CR LF.
  EXPECT_EQ(kvtest::ReadFile(out + "/notes.txt"), "caf\xe9\r\nsoft break");
}

// A message the decoder could not read as it says is reported with a warning naming the file and
// what happened, exit status 65, and still everything that could be read.
TEST(DecodeCommandTest, DamagedMessagesWarnAndExitWithDataError) {
  // The warning is compared as a prefix, so an entry may stop early, as the one for
  // text-part-without-delimiter.eml does. The text in in_report may stand anywhere on standard
  // output, which shows that a damaged message still gets its report.
  struct Case {
    const char* fixture;
    int exit_code;
    std::string warning;  // "" for none
    const char* in_report;
  };
  const Case cases[] = {
      {"multipart-mixed.eml", 0, "", "Attachment 2: notes.txt ("},
      {"boundary-never-comes.eml", 65,
       "warning: Cannot find boundary: the message was not read as it says; its whole text is "
       "kept as the attachment original.eml\n",
       "Attachment 1: original.eml (message/rfc822, 7bit, "},
      {"text-part-without-delimiter.eml", 65,
       "warning: Cannot find boundary: ", "Attachment 1: original.eml ("},
      {"missing-closing-delimiter.eml", 65,
       "warning: the message ends inside the attachment \"last.txt\" before its closing "
       "delimiter; its data may be incomplete\n",
       "Attachment 2: last.txt ("},
      {"uu-without-end.eml", 65,
       "warning: the message ends inside the attachment \"open.txt\" before its end line; its "
       "data may be incomplete\n",
       "Attachment 1: open.txt ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::string file = DecoderFixture(c.fixture);
    auto result = Decode({file});
    EXPECT_EQ(result.ExitCode, c.exit_code) << result.Stderr;
    if (c.warning.empty()) {
      EXPECT_EQ(result.Stderr, "");
    } else {
      // rfind with position 0 tries a match at the start alone, so this is a "starts with" test
      // that does not search the rest of the output.
      EXPECT_EQ(result.Stderr.rfind("kvmail decode: " + file + ": " + c.warning, 0), 0u)
          << result.Stderr;
      // A single LF rules out a second warning for the same damage.
      EXPECT_EQ(std::count(result.Stderr.begin(), result.Stderr.end(), '\n'), 1) << result.Stderr;
    }
    EXPECT_NE(result.Stdout.find(c.in_report), std::string::npos) << result.Stdout;
  }
}

TEST(DecodeCommandTest, ExitStatusTellsTheWorstFile) {
  kvtest::TempDir dir;
  std::string unreadable_headers = dir.File("ff-header.eml");
  // A line of 0xFF bytes where a header field should be makes the headers unreadable. This is an
  // error without a report, yet it shares status 65 with damage that is merely warned about.
  kvtest::WriteFile(unreadable_headers, "From: a@x\r\n\xff\xff\xff\xff\r\n\r\nbody\r\n");
  std::string good = DecoderFixture("multipart-mixed.eml");
  std::string damaged = DecoderFixture("missing-closing-delimiter.eml");

  auto header_error = Decode({"--quiet", good, unreadable_headers});
  EXPECT_EQ(header_error.ExitCode, 65);
  EXPECT_EQ(header_error.Stderr,
            "kvmail decode: " + unreadable_headers + ": Unable to retrieve headers\n");

  // The good file comes last, so its success must not put the status back to 0.
  auto warned = Decode({"--quiet", damaged, good});
  EXPECT_EQ(warned.ExitCode, 65);
  EXPECT_EQ(warned.Stdout, "");

  // The statuses in order would be 65, 66 and 0. The result is 66, so the unreadable file outranks
  // the damaged one before it, and the good one after it changes nothing.
  auto failed = Decode({"--quiet", damaged, dir.File("missing.eml"), good});
  EXPECT_EQ(failed.ExitCode, 66) << failed.Stderr;
}

TEST(DecodeCommandTest, ExtractOfARecoveredMessageWritesTheOriginal) {
  kvtest::TempDir root;
  std::string out = root.File("out");
  std::string file = DecoderFixture("boundary-never-comes.eml");
  auto result = Decode({"--quiet", "--extract", out, file});
  EXPECT_EQ(result.ExitCode, 65);
  EXPECT_NE(result.Stderr.find("Cannot find boundary"), std::string::npos) << result.Stderr;
  // The recovered text is written even though the run ends with 65; the status reports the damage,
  // not a failed extraction.
  EXPECT_EQ(Entries(out), std::set<std::string>{"original.eml"});
  // Compared with the fixture itself: the recovered attachment has to be the whole message byte
  // for byte, headers included.
  EXPECT_EQ(kvtest::ReadFile(out + "/original.eml"), kvtest::ReadFile(file));
}

// A write that fails (here: the file size limit, which a shell sets for kvmail alone) leaves
// neither the attachment nor a temporary file; attachments written before stay complete.
TEST(DecodeCommandTest, FailedExtractionLeavesNothingBehind) {
  kvtest::TempDir root;
  std::string out = root.File("out");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  // With 8 blocks the limit is 4096 or 8192 bytes depending on the shell, so 200000 bytes exceed
  // it either way, while the 5 bytes of small.txt fit.
  std::string big(200000, 'x');
  std::string message =
      "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\n\r\ntext\r\n"
      "--b\r\nContent-Type: text/plain; name=\"small.txt\"\r\n\r\nsmall\r\n"
      "--b\r\nContent-Type: text/plain; name=\"big.txt\"\r\n\r\n" +
      big + "\r\n--b--\r\n";
  std::string file = root.File("big.eml");
  kvtest::WriteFile(file, message);

  // ulimit -f counts blocks of 512 bytes (1024 in some shells): small.txt fits, big.txt does
  // not. SIGXFSZ is ignored, so the write fails with EFBIG instead of killing the program.
  auto result =
      kvtest::RunProcess({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$@\"", "sh",
                          kvtest::BinPath("kvmail"), "decode", "--quiet", "--extract", out, file});
  // The shell replaces itself with kvmail through exec, which keeps the limit and the ignored
  // signal, so this status is kvmail's own. 73 is EX_CANTCREAT of sysexits.h.
  EXPECT_EQ(result.ExitCode, 73) << result.Stderr;
  EXPECT_NE(result.Stderr.find("cannot write " + out + "/big.txt: File too large"),
            std::string::npos)
      << result.Stderr;
  // Entries also lists names that begin with a dot, so a temporary file left under such a name
  // would fail this check.
  EXPECT_EQ(Entries(out), std::set<std::string>{"small.txt"});
  EXPECT_EQ(kvtest::ReadFile(out + "/small.txt"), "small");
}

// ---- a message larger than the memory it may use ----

constexpr long kAttachmentBytes = 68L << 20;  // past 64 MiB, where rooms are checked

// The seeded attachment bytes, made the same way by every script of this file.
const char kAttachmentScript[] = R"(
import random, sys
def attachment():
    return random.Random(20261225).randbytes(int(sys.argv[2]))
)";

// A multipart message with a small text attachment before a base64 one of kAttachmentBytes:
// made by Python's email package, so that our encoder has no part in the input.
std::string WriteLargeMessage(kvtest::TempDir& Dir) {
  const std::string path = Dir.File("large.eml");
  // The two script pieces are joined into one program. attachment() reads the size from
  // sys.argv[2], so every script built on it must pass the size as its second argument; the first
  // is free for the path. The fixed seed lets a later script make the same bytes again instead of
  // keeping a copy.
  auto made = kvtest::RunPython(std::string(kAttachmentScript) + R"(
from email.message import EmailMessage
from email import policy
message = EmailMessage()
message["From"] = "ann@example.com"
message["To"] = "bob@example.com"
message["Subject"] = "large"
message.set_content("text")
message.add_attachment(b"small", maintype="text", subtype="plain", filename="small.txt")
message.add_attachment(attachment(), maintype="application", subtype="octet-stream",
                       filename="large.bin")
with open(sys.argv[1], "wb") as out:
    out.write(message.as_bytes(policy=policy.SMTP))
)",
                                {path, std::to_string(kAttachmentBytes)});
  // An EXPECT, because the ASSERT macros return without a value and so cannot be used in a
  // function that returns a string.
  EXPECT_EQ(made.ExitCode, 0) << made.Stderr;
  return path;
}

// One way to limit kvmail's memory: through a wrapper command in Prefix or a variable in Env, the
// other one staying empty. What labels the failures and also becomes part of a directory name, so
// it must not contain a slash.
struct Ceiling {
  const char* What;
  std::vector<std::string> Prefix;  // before kvmail on the command line
  std::vector<std::string> Env;
};

// The ceilings under which the decoded attachment cannot be held. An address-space limit cannot
// be set on a program built with AddressSanitizer, whose shadow memory alone is terabytes of it.
std::vector<Ceiling> Ceilings() {
  // 33554432 is 32 MiB, less than half of the 68 MiB attachment.
  std::vector<Ceiling> ceilings = {{"KV_MEMORY_LIMIT", {}, {"KV_MEMORY_LIMIT=33554432"}}};
#if !defined(__SANITIZE_ADDRESS__)
  // 80 MiB is more than the attachment alone, but an address-space limit also counts the program,
  // its libraries and whatever else it has mapped, so the decoded data no longer fits.
  ceilings.push_back({"RLIMIT_AS", {"/usr/bin/prlimit", "--as=" + std::to_string(80L << 20)}, {}});
#endif
  return ceilings;
}

TEST(DecodeMemoryTest, AMessageBeyondTheCeilingIsRefusedNamingTheSizeAndLeavesNoFile) {
  kvtest::TempDir dir;
  const std::string message = WriteLargeMessage(dir);
  for (const Ceiling& ceiling : Ceilings()) {
    SCOPED_TRACE(ceiling.What);
    // A directory for each ceiling, so that what one run leaves cannot be taken for the work of
    // the other.
    const std::string out = dir.File(std::string("out-") + ceiling.What);
    std::vector<std::string> argv = ceiling.Prefix;
    // The elements are spelled out as std::string because a braced list in a range-for needs them
    // all to have one type. The prefix is already in argv, so a wrapper such as prlimit comes
    // first and kvmail follows as its argument.
    for (const std::string& arg : {kvtest::BinPath("kvmail"), std::string("decode"),
                                   std::string("--quiet"), std::string("--extract"), out, message})
      argv.push_back(arg);
    auto result = kvtest::RunProcess(argv, "", ceiling.Env);
    EXPECT_EQ(result.ExitCode, 75) << result.Stderr;
    // The matches point into result.Stderr, which must stay alive and unchanged while sizes is
    // read.
    std::smatch sizes;
    // regex_match has to cover the whole of standard error, so any further line would fail the
    // test.
    ASSERT_TRUE(std::regex_match(result.Stderr, sizes,
                                 std::regex("kvmail decode: " + message +
                                            ": Out of memory: no room for ([0-9]+) bytes "
                                            "\\(([0-9]+) available\\)\n")))
        << result.Stderr;
    const long asked = std::stol(sizes[1]);
    // The message must make sense by its own numbers: the room asked for is larger than the room
    // available.
    EXPECT_GT(asked, std::stol(sizes[2]));
    // At most 71303168 + 1048576 = 72351744 bytes. The base64 text is about a third larger than
    // the data, so a request sized by the encoded form would exceed this.
    EXPECT_LE(asked, kAttachmentBytes + (1L << 20));
    // The directory was made before the message was read; nothing was written into it.
    struct stat info;
    // Checked separately, because Entries gives an empty set for a missing directory as well.
    EXPECT_EQ(stat(out.c_str(), &info), 0);
    EXPECT_EQ(Entries(out), std::set<std::string>{});
  }
}

TEST(DecodeMemoryTest, UnderACeilingThatHoldsItTheSameMessageIsExtractedWhole) {
  kvtest::TempDir dir;
  const std::string message = WriteLargeMessage(dir);
  const std::string out = dir.File("out");
  // 1L << 30 is 1 GiB. The variable is still set here, so the same check is at work as in the
  // refused run, this time with enough room.
  auto result = kvtest::RunProcess(
      {kvtest::BinPath("kvmail"), "decode", "--quiet", "--extract", out, message}, "",
      {"KV_MEMORY_LIMIT=" + std::to_string(1L << 30)});
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  EXPECT_EQ(result.Stderr, "");
  EXPECT_EQ(Entries(out), (std::set<std::string>{"large.bin", "small.txt"}));
  // Makes the expected bytes anew from the seed and size used for the message, so the comparison
  // covers the full content and not just the length.
  auto check = kvtest::RunPython(std::string(kAttachmentScript) + R"(
with open(sys.argv[1], "rb") as extracted:
    assert extracted.read() == attachment(), "the extracted bytes differ"
)",
                                 {out + "/large.bin", std::to_string(kAttachmentBytes)});
  EXPECT_EQ(check.ExitCode, 0) << check.Stderr;
}

}  // namespace
