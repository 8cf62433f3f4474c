// Address headers read with GetHeaderList and ParseAddress give the same names and addresses
// as Python's email package (email.utils.getaddresses) for the forms mailers commonly write.
#include <gtest/gtest.h>

#include <sstream>

#include "classlib/stringlist.h"
#include "mail/model/kvmsgcls.h"
#include "model/printers.h"
#include "support/testsupport.h"

namespace {

// Each header block is separated by a line "%%"; Python prints "name<TAB>address" per address
// and "%%" after each block.
const char* kPythonScript = R"(
import sys
from email.utils import getaddresses
blocks = sys.stdin.buffer.read().decode('latin-1').split('\n%%\n')
for block in blocks:
    if not block:
        continue
    values = []
    current = None
    for line in block.split('\n'):
        if line[:1] in (' ', '\t') and current is not None:
            values[-1] += ' ' + line.strip()
        elif line.lower().startswith('to:'):
            values.append(line[3:].strip())
            current = line
    for name, address in getaddresses(values):
        print(name + '\t' + address)
    print('%%')
)";

const std::vector<std::vector<std::string>> kBlocks = {
    {"To: Ann Smith <ann@example.org>"},
    {"To: \"Doe, John\" <john@example.org>, kim@example.org"},
    {"To: ann@example.org (Ann Smith), <bob@example.org>"},
    {"To: Ann <ann@example.org>,", "  Bob <bob@example.org>,", "\t\"Carl C.\" <carl@example.org>"},
    {"To: ann@example.org", "Subject: two To lines", "To: bob@example.org"},
    {"To: \"Re: Smith\" <smith@example.org>,", " \"Lee, Kim\" <kim@example.org>"},
};

TEST(PythonAddresses, HeaderListsParseAsPythonParsesThem) {
  std::string input, ours;
  for (const auto& block : kBlocks) {
    TStringList headers;
    for (const std::string& line : block) {
      headers.Add(line);
      input += line + "\n";
    }
    input += "%%\n";
    TStringList items;
    GetHeaderList(headers, "TO", items);
    for (int i = 0; i < items.Count(); ++i) {
      TkvMailAddress address;
      ParseAddress(items.Get(i), address);
      ours += address.Name.str() + "\t" + address.Address.str() + "\n";
    }
    ours += "%%\n";
  }
  kvtest::ProcessResult python = kvtest::RunPython(kPythonScript, {}, input);
  ASSERT_EQ(python.ExitCode, 0) << python.Stderr;
  EXPECT_EQ(ours, python.Stdout);
}

}  // namespace
