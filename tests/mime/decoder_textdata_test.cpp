// Where text data of a part ends: the line break before a delimiter belongs to the delimiter
// (RFC 2046 section 5.1.1), a quoted-printable soft break at the very end leaves the last line
// without a break, CR-only and LF-only line ends become CR LF, and data that runs to the end of
// the input keeps its last break (and is reported as unclosed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder_testing.h"

namespace {

class DecoderTextDataTest : public dectest::DecoderTest {};

TEST_F(DecoderTextDataTest, DataEndsWhereTheTextEnds) {
  struct Case {
    const char* encoding;
    std::string wire;  // everything after the part's header block
    std::string data;
    bool unclosed;
  };
  const Case cases[] = {
      {"quoted-printable", "one=0D=0Atwo=\r\n--b--\r\n", "one\r\ntwo", false},
      {"quoted-printable", "one\r\ntwo=\r\n\r\n--b--\r\n", "one\r\ntwo", false},
      {"quoted-printable", "one\r\ntwo\r\n\r\n--b--\r\n", "one\r\ntwo\r\n", false},
      {"quoted-printable", "one\rtwo=\r--b--\r\n", "one\r\ntwo", false},
      {"quoted-printable", "one\ntwo\n\n--b--\n", "one\r\ntwo\r\n", false},
      {"quoted-printable", "one\r\ntwo=", "one\r\ntwo", true},
      {"quoted-printable", "one\r\ntwo\r\n", "one\r\ntwo\r\n", true},
      {"7bit", "one\rtwo\r\r--b--\r\n", "one\r\ntwo\r\n", false},
      {"7bit", "one\ntwo\n--b--\n", "one\r\ntwo", false},
      {"7bit", "one\r\n\r\n\r\n--b--\r\n", "one\r\n\r\n", false},
      {"7bit", ".\r\n.\r\n--b--\r\n", ".\r\n.", false},
      {"7bit", "\r\n--b--\r\n", "", false},
      {"7bit", "one\r\ntwo", "one\r\ntwo\r\n", true},
      {"8bit", "caf\xe9 \t\r\n\t\r\n--b--\r\n", "caf\xe9 \t\r\n\t", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding + (": " + c.wire));
    std::string input =
        "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\n\r\ntext\r\n--b\r\nContent-Type: text/plain; name=\"t.txt\"\r\n"
        "Content-Transfer-Encoding: " +
        std::string(c.encoding) + "\r\n\r\n" + c.wire;
    TkvMessage message(nullptr);
    std::vector<std::string> warnings = dectest::LoadWithWarnings(message, input);
    EXPECT_EQ(dectest::BodyOf(message), std::vector<std::string>{"text"});
    ASSERT_EQ(message.Attachments()->Count(), 1);
    EXPECT_EQ(dectest::DataOf(*message.Attachments()->Items(0)), c.data);
    EXPECT_EQ(warnings.size(), c.unclosed ? 1u : 0u);
  }
}

// The decoder tells what it could not read as the message says; a complete message gives no
// warning.
TEST_F(DecoderTextDataTest, WarningsNameWhatWasCut) {
  struct Case {
    const char* fixture;  // or the message itself when it does not end in ".eml"
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"multipart-mixed.eml", {}},
      {"nested-alternative-pdf.eml", {}},
      {"two-uu-blocks.eml", {}},
      {"boundary-never-comes.eml",
       {"Cannot find boundary: the message was not read as it says; its whole text is kept as "
        "the attachment original.eml"}},
      {"missing-closing-delimiter.eml",
       {"the message ends inside the attachment \"last.txt\" before its closing delimiter; its "
        "data may be incomplete"}},
      {"uu-without-end.eml",
       {"the message ends inside the attachment \"open.txt\" before its end line; its data may "
        "be incomplete"}},
      {"From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
       "--b\r\nContent-Transfer-Encoding: base64\r\n",
       {"the message ends before the data of its first part"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::string name = c.fixture;
    bool is_file = name.size() > 4 && name.substr(name.size() - 4) == ".eml";
    TkvMessage message(nullptr);
    EXPECT_EQ(dectest::LoadWithWarnings(message, is_file ? dectest::Fixture(name) : name),
              c.warnings);
  }
}

}  // namespace
