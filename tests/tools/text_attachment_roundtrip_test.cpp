// Text attachments arrive byte for byte: every text of a table (blank lines, LF,
// CR LF and CR line ends, no final line break, a final blank line, lines of only ".", blanks and
// tabs at line ends, 8-bit Latin-1, NUL bytes ...) is attached to messages of every layout the
// encoder writes a text attachment in, by `kvmail encode --attach` and through the encoder
// itself with each transfer encoding; Python's email package (policy default) and our own
// decoder must both give back exactly its bytes in canonical form (every line break CR LF).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "classlib/streams.h"
#include "mail/model/kvmsg.h"
#include "support/testsupport.h"

namespace {

struct TextRow {
  std::string Name;  // one word: it is part of the file names
  std::string Bytes;
};

const std::vector<TextRow>& Table() {
  static const std::vector<TextRow> table = {
      {"blank-lines", "a\n\nb\n\n\nc\n"},
      {"lf", "one\ntwo\nthree\n"},
      {"crlf", "one\r\ntwo\r\n\r\nthree\r\n"},
      {"cr", "one\rtwo\r\rthree\r"},
      {"mixed-breaks", "a\r\nb\nc\rd\n\re\r\r\nf\n"},
      {"no-final-break", "one\ntwo"},
      {"one-line-no-break", "just this"},
      {"final-blank-line", "one\ntwo\n\n"},
      {"only-breaks", "\n\n\n"},
      {"one-break", "\r\n"},
      {"empty", ""},
      {"dot-lines", ".\n..\nx\n.\n"},
      {"dot-at-the-end", "a\n."},
      {"trailing-blanks", "a \nb\t\nc  \t \n \n\t\nend \t"},
      {"latin1", "caf\xe9 cr\xe8me br\xfbl\xe9\xe9\n\xff\xfe\xa0\n"},
      {"nul-bytes", std::string("a\0b\n\0\n\0", 7)},
      {"equals-and-escapes", "a=b\n=3D\n=\n=?x?q?y?=\n"},
      {"long-lines",
       std::string(1000, 'w') + "\n" + std::string(70, ' ') + "x\n" + std::string(130, 'z')},
      {"ctrl-z", "dos\x1a\r\nend\x1a"},
      {"boundary-like", "--\n--x\n--11111111\n"},
      {"from-line", "From here\n>From there\n"},
  };
  return table;
}

using kvtest::Canonical;

// Canonical text as a Body list gives it back: every line ended by CR LF, also the last one.
std::string AsBodyText(const std::string& canonical) {
  if (canonical.empty() || !canonical.ends_with("\r\n")) return canonical + "\r\n";
  return canonical;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

std::string Unhex(const std::string& hex) {
  auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
  return bytes;
}

// For each message file named on the command line: one line "message PATH", then one line per
// leaf part "part TYPE NAME-HEX DATA-HEX" ("-" for an empty name or data) and one per defect
// "defect WHERE NAME".
constexpr const char* kReader = R"PY(
import email, sys
from email import policy

def hexof(data):
    if isinstance(data, str):
        data = data.encode('utf-8', 'surrogateescape')
    return data.hex() if data else '-'

for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        message = email.message_from_binary_file(f, policy=policy.default)
    print('message', path)
    for part in message.walk():
        for defect in part.defects:
            print('defect part', type(defect).__name__)
        for key in part.keys():
            for defect in getattr(part[key], 'defects', ()):
                print('defect', key, type(defect).__name__)
        if part.is_multipart():
            continue
        print('part', part.get_content_type(), hexof(part.get_filename() or ''),
              hexof(part.get_payload(decode=True)))
)PY";

struct ReadPart {
  std::string Type;
  std::string Name;
  std::string Data;
};

struct ReadMessage {
  std::vector<ReadPart> Parts;
  std::vector<std::string> Defects;
};

// What Python's email finds in each message file.
std::map<std::string, ReadMessage> ReadWithPython(const std::vector<std::string>& paths) {
  kvtest::ProcessResult run = kvtest::RunPython(kReader, paths);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  std::map<std::string, ReadMessage> messages;
  ReadMessage* current = nullptr;
  std::istringstream lines(run.Stdout);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "message") {
      std::string path;
      words >> path;
      current = &messages[path];
    } else if (kind == "part" && current != nullptr) {
      ReadPart part;
      std::string name, data;
      words >> part.Type >> name >> data;
      part.Name = name == "-" ? "" : Unhex(name);
      part.Data = data == "-" ? "" : Unhex(data);
      current->Parts.push_back(part);
    } else if (kind == "defect" && current != nullptr) {
      current->Defects.push_back(line);
    }
  }
  return messages;
}

// The ways a text attachment is written.
enum class Layout {
  kKvmailSingle,    // `kvmail encode --attach f.txt`: the attachment is the body
  kKvmailMixed,     // `kvmail encode --body b.txt --attach f.txt --attach g.txt`
  kSevenBitSingle,  // the encoder, a text/plain attachment with TransferEncoding te7Bit
  kSevenBitMixed,   // the same after a body text and before another attachment
  kQuotedSingle,    // the encoder, te7Bit's neighbour teQuotedPrintable, text/plain
  kBase64Mixed,     // the encoder, a text/csv attachment in Base64
  kAlternative,     // the encoder, the text as both "_alt." parts of multipart/alternative
};

const char* LayoutName(Layout layout) {
  switch (layout) {
    case Layout::kKvmailSingle:
      return "kvmail-single";
    case Layout::kKvmailMixed:
      return "kvmail-mixed";
    case Layout::kSevenBitSingle:
      return "7bit-single";
    case Layout::kSevenBitMixed:
      return "7bit-mixed";
    case Layout::kQuotedSingle:
      return "qp-single";
    case Layout::kBase64Mixed:
      return "base64-mixed";
    case Layout::kAlternative:
      return "alternative";
  }
  return "?";
}

constexpr Layout kLayouts[] = {
    Layout::kKvmailSingle, Layout::kKvmailMixed, Layout::kSevenBitSingle, Layout::kSevenBitMixed,
    Layout::kQuotedSingle, Layout::kBase64Mixed, Layout::kAlternative};

// How many times a layout carries the text, and under which file names.
std::vector<std::string> AttachedNames(Layout layout, const std::string& row) {
  switch (layout) {
    case Layout::kKvmailMixed:
    case Layout::kSevenBitMixed:
      return {row + ".txt", row + "-last.txt"};
    case Layout::kBase64Mixed:
      return {row + ".csv"};
    case Layout::kAlternative:
      return {"_alt.0", "_alt.1"};
    default:
      return {row + ".txt"};
  }
}

TkvAttItem* Attach(TkvMessage& message, const std::string& name, const std::string& type,
                   TTransferEncoding encoding, const std::string& bytes) {
  auto* item = new TkvAttItem;
  item->SetFileName(name);
  item->ContentType = type;
  item->TransferEncoding = encoding;
  item->Data->WriteString(bytes);
  message.Attachments()->Add(item);
  return item;
}

// The message text of a layout carrying bytes; the body text (where there is one) is kBody.
const char kBody[] = "See the attachment.\r\n";

std::string EncodeThroughTheEncoder(Layout layout, const TextRow& row) {
  TkvMessage message(nullptr);
  message.Sender()->Address = "tester@example.com";
  message.Recipients()->Add("r@example.org", "");
  message.Subject = row.Name;
  std::vector<std::string> names = AttachedNames(layout, row.Name);
  switch (layout) {
    case Layout::kSevenBitSingle:
      Attach(message, names[0], "text/plain", te7Bit, row.Bytes);
      break;
    case Layout::kQuotedSingle:
      Attach(message, names[0], "text/plain", teQuotedPrintable, row.Bytes);
      break;
    case Layout::kSevenBitMixed:
      message.Body()->Add("See the attachment.");
      for (const std::string& name : names) Attach(message, name, "text/plain", te7Bit, row.Bytes);
      break;
    case Layout::kBase64Mixed:
      message.Body()->Add("See the attachment.");
      Attach(message, names[0], "text/csv", teBase64, row.Bytes);
      break;
    case Layout::kAlternative:
      Attach(message, names[0], "text/plain", teQuotedPrintable, row.Bytes);
      Attach(message, names[1], "text/html", te7Bit, row.Bytes);
      break;
    default:
      ADD_FAILURE() << "not a layout of the encoder";
  }
  TMemoryStream out;
  message.SaveToStream(out);
  return out.DataString();
}

class TextAttachmentRoundTrip : public ::testing::Test {
 protected:
  std::string EncodeWithKvmail(Layout layout, const TextRow& row) {
    std::vector<std::string> argv = {
        kvtest::BinPath("kvmail"), "encode",    "--from", "tester@example.com", "--to",
        "r@example.org",           "--subject", row.Name};
    if (layout == Layout::kKvmailMixed) {
      argv.insert(argv.end(), {"--body", File("body-" + row.Name, kBody)});
    }
    for (const std::string& name : AttachedNames(layout, row.Name)) {
      argv.insert(argv.end(), {"--attach", File(name, row.Bytes)});
    }
    kvtest::ProcessResult run = kvtest::RunProcess(argv);
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
    EXPECT_EQ(run.Stderr, "");
    return run.Stdout;
  }

  std::string File(const std::string& name, const std::string& bytes) {
    std::string path = dir_.File(name);
    kvtest::WriteFile(path, bytes);
    return path;
  }

  kvtest::TempDir dir_;
};

// The attachments our decoder finds, with the body text as a part of its own when it has one.
std::vector<ReadPart> ReadWithOurDecoder(const std::string& text) {
  TkvMessage message(nullptr);
  TMemoryStream input;
  input.WriteString(text);
  message.LoadFromStream(input);
  std::vector<ReadPart> parts;
  if (message.Body()->Count() > 0) parts.push_back({"body", "", message.Body()->Text()});
  for (int i = 0; i < message.Attachments()->Count(); ++i) {
    TkvAttItem& item = *message.Attachments()->Items(i);
    parts.push_back({item.ContentType.str(), item.FileName,
                     std::string(item.Data->Memory(), static_cast<size_t>(item.Data->Size()))});
  }
  return parts;
}

TEST_F(TextAttachmentRoundTrip, EveryTextArrivesByteForByte) {
  struct Written {
    Layout How;
    const TextRow* Row;
    std::string Path;
    std::string Text;
  };
  std::vector<Written> written;
  std::vector<std::string> paths;
  for (Layout layout : kLayouts) {
    for (const TextRow& row : Table()) {
      bool kvmail = layout == Layout::kKvmailSingle || layout == Layout::kKvmailMixed;
      std::string text =
          kvmail ? EncodeWithKvmail(layout, row) : EncodeThroughTheEncoder(layout, row);
      std::string path = File(std::string(LayoutName(layout)) + "-" + row.Name + ".eml", text);
      written.push_back({layout, &row, path, text});
      paths.push_back(path);
    }
  }
  kvtest::WriteFile(kvtest::ArtifactPath("text_attachment_roundtrip_kvmail-single-blank-lines.eml"),
                    written.front().Text);
  std::map<std::string, ReadMessage> python = ReadWithPython(paths);

  for (const Written& w : written) {
    const std::string where = std::string(LayoutName(w.How)) + " / " + w.Row->Name;
    const std::string expected = Canonical(w.Row->Bytes);
    const std::vector<std::string> names = AttachedNames(w.How, w.Row->Name);
    const bool has_body = w.How == Layout::kKvmailMixed || w.How == Layout::kSevenBitMixed ||
                          w.How == Layout::kBase64Mixed;
    const size_t first = has_body ? 1 : 0;

    // Python's email.
    const ReadMessage& read = python[w.Path];
    EXPECT_EQ(read.Defects, std::vector<std::string>{}) << where;
    ASSERT_EQ(read.Parts.size(), first + names.size()) << where << "\n" << w.Text;
    if (has_body) {
      EXPECT_EQ(Canonical(read.Parts[0].Data), kBody) << where;
    }
    for (size_t i = 0; i < names.size(); ++i) {
      const ReadPart& part = read.Parts[first + i];
      if (w.How != Layout::kAlternative) {
        EXPECT_EQ(part.Name, names[i]) << where;
      }
      EXPECT_EQ(Hex(Canonical(part.Data)), Hex(expected))
          << where << " (python, part " << i << ")\n"
          << w.Text;
    }

    // Our decoder: the same bytes, in CR LF form unless they came as Base64 (which carries the
    // bytes as they were). The first alternative of a multipart/alternative becomes the
    // message's Body, a list of lines, whose text ends each line with CR LF.
    std::vector<ReadPart> ours = ReadWithOurDecoder(w.Text);
    ASSERT_EQ(ours.size(), first + names.size()) << where << "\n" << w.Text;
    if (has_body) {
      EXPECT_EQ(ours[0].Data, kBody) << where;
    }
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& data = ours[first + i].Data;
      if (w.How == Layout::kAlternative && i == 0) {
        EXPECT_EQ(Hex(data), Hex(AsBodyText(expected))) << where << " (our decoder, body)";
      } else if (w.How == Layout::kBase64Mixed) {
        EXPECT_EQ(Hex(data), Hex(w.Row->Bytes)) << where << " (our decoder)";
      } else {
        EXPECT_EQ(Hex(data), Hex(expected)) << where << " (our decoder, part " << i << ")\n"
                                            << w.Text;
      }
    }
  }
}

}  // namespace
