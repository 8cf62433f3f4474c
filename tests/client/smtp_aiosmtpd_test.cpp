// The SMTP client against a real SMTP server (aiosmtpd on 127.0.0.1): what the server receives,
// parsed with Python's email package, is what was sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "common/exceptions.h"
#include "mail/client/kvsmtp.h"
#include "mail/model/kvmsg.h"
#include "mail/model/kvmsgcls.h"
#include "support/smtpserver.h"
#include "support/testsupport.h"

namespace {

using RealServer = kvtest::SmtpTestServer;

// Reads the stored message with Python's email package; prints one line per fact.
const char kReadMessage[] = R"(
import email, email.policy, hashlib, json, sys
d = sys.argv[1]
env = json.load(open(d + '/1.json'))
msg = email.message_from_bytes(open(d + '/1.eml', 'rb').read(), policy=email.policy.default)
print('FROM', env['mail_from'])
print('RCPT', ' '.join(env['rcpt_tos']))
print('SUBJECT', msg['subject'])
body = msg.get_body(preferencelist=('plain',))
print('BODY', json.dumps(body.get_content().replace('\r\n', '\n')))
for part in msg.iter_attachments():
    data = part.get_payload(decode=True)
    print('ATTACHMENT', part.get_filename(), len(data), hashlib.sha256(data).hexdigest())
)";

// Hashes in a Python child process, with the bytes going in through stdin, so binary data with
// NULs needs no quoting. The hex digest of SHA-256 is 64 characters, and the cut drops the line
// end that print adds.
std::string Sha256(const std::string& bytes) {
  kvtest::ProcessResult result = kvtest::RunPython(
      "import hashlib,sys; print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest())", {}, bytes);
  return result.Stdout.substr(0, 64);
}

}  // namespace

TEST(SmtpRealServer, MessageArrivesWholeWithDotsAndAttachments) {
  RealServer server;
  ASSERT_FALSE(server.Address().empty()) << "aiosmtpd did not start";
  kvtest::TempDir files;
  std::string text_file = files.File("notes.txt");
  // The file is 26 bytes: 10 + 2 for the first line and 12 + 2 for the second, which is the length
  // expected below. CRLFs and a leading dot are bytes a mail path could alter.
  kvtest::WriteFile(text_file, "first line\r\n.second line\r\n");
  std::string big_file = files.File("big.bin");
  std::string big(10u << 20, '\0');
  // The fixed seed gives the same 10485760 bytes on every run, so a failure can be repeated.
  std::mt19937 random(5);
  for (char& c : big) c = static_cast<char>(random());
  kvtest::WriteFile(big_file, big);

  TkvMessage message(nullptr);
  message.Sender()->Address = "customer@example.com";
  message.Recipients()->Add("feedback@kestrin.example", "");
  message.Recipients()->Add("customer@example.com", "");
  message.Subject = "Pinwheel DLL Ver. 1.0 Feedback Report";
  message.Body()->Add("Line one");
  message.Body()->Add(".");
  message.Body()->Add(".starts with a dot");
  // The large file is attached first. The checks below search the output for each attachment, so
  // they don't depend on this order.
  for (const std::string& path : {big_file, text_file}) {
    auto* item = new TkvAttItem;
    item->SetFileName(path);
    item->Data->LoadFromFile(path);
    message.Attachments()->Add(item);
  }
  TkvSMTP smtp(nullptr);
  smtp.SetWinsockLoaded(true);
  smtp.Counter->TimeOut = 20;
  smtp.Server = server.Address();
  smtp.SetMailMessage(&message);
  int progress_events = 0;
  smtp.OnProgress = [&](TObject*, int32_t, int32_t) { ++progress_events; };
  smtp.Send();
  // 10485760 bytes grow by a third in base64 to about 13981016 characters, or roughly 6830 blocks
  // before line breaks are counted. The bound of 5000 leaves room and still fails if progress is
  // reported just a few times.
  EXPECT_GT(progress_events, 5000);  // 2047-byte blocks of a 13 MiB text

  kvtest::ProcessResult read = kvtest::RunPython(kReadMessage, {server.Dir().Path()});
  // Stops here if the script failed, because its output would then be incomplete and every search
  // below would fail without showing the Python error.
  ASSERT_EQ(read.ExitCode, 0) << read.Stderr;
  const std::string& out = read.Stdout;
  EXPECT_NE(out.find("FROM customer@example.com\n"), std::string::npos) << out;
  EXPECT_NE(out.find("RCPT feedback@kestrin.example customer@example.com\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SUBJECT Pinwheel DLL Ver. 1.0 Feedback Report\n"), std::string::npos) << out;
  // In a raw string \n is a backslash and an n, just as json.dumps prints a line end, so the whole
  // body stays on one output line. A line holding a single dot ends the DATA phase in SMTP. The
  // client must double leading dots, or the body would be cut after "Line one".
  EXPECT_NE(out.find(R"(BODY "Line one\n.\n.starts with a dot\n)"), std::string::npos) << out;
  EXPECT_NE(out.find("ATTACHMENT notes.txt 26 " + Sha256("first line\r\n.second line\r\n")), std::string::npos) << out;
  EXPECT_NE(out.find("ATTACHMENT big.bin 10485760 " + Sha256(big)), std::string::npos) << out;
}

TEST(SmtpRealServer, RefusedSenderRaisesWithTheReply) {
  RealServer server({"--refuse-sender"});
  ASSERT_FALSE(server.Address().empty());
  TkvMessage message(nullptr);
  // Subject and body stay unset, since the exchange is meant to end at the sender.
  message.Sender()->Address = "customer@example.com";
  message.Recipients()->Add("feedback@kestrin.example", "");
  TkvSMTP smtp(nullptr);
  smtp.SetWinsockLoaded(true);
  smtp.Counter->TimeOut = 10;
  smtp.Server = server.Address();
  smtp.SetMailMessage(&message);
  try {
    smtp.Send();
    // Without this line a Send that returns normally would pass the test. An exception of another
    // type is not caught here and fails the test through gtest.
    FAIL() << "the refused sender was accepted";
  } catch (const EServerError& e) {
    EXPECT_EQ(e.Message, "550 5.7.1 Sender refused");
  }
  // Send must also close the connection when it leaves by an exception.
  EXPECT_FALSE(smtp.Connected());
}
