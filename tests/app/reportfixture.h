// Sending reports from the feedback window on real Qt widgets (offscreen) to a real SMTP server
// (aiosmtpd on 127.0.0.1): the server, Python's reading of what it received, and a window test
// that types a report key by key, presses "Send" and answers the "Finish" box.
#pragma once

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>

#include <sstream>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "qtdriver.h"
#include "support/smtpserver.h"
#include "support/testsupport.h"
#include "windowfixture.h"

namespace kvtest {

// The maker's mailbox as the window's form description sets it.
inline constexpr char kFeedbackAddress[] = "feedback@kestrin.example";

// The server of the window tests: the real one, with a way to hold its answer to HELO.
struct ReportServer : SmtpTestServer {
  explicit ReportServer(const std::vector<std::string>& options = {})
      : SmtpTestServer(options, "../app/report_smtp_server.py") {}
  // The bytes of message n as the server received them (dot-stuffing undone).
  std::string RawMessage(int n = 1) const {
    return ReadFile(Dir().File(std::to_string(n) + ".eml"));
  }
};

// Reads message n that the server stored with Python's email package; one line per fact,
// printed as UTF-8 whatever the locale.
inline constexpr char kReadReport[] = R"(
import email, email.policy, json, sys
sys.stdout.reconfigure(encoding='utf-8')
base = sys.argv[1] + '/' + sys.argv[2]
env = json.load(open(base + '.json'))
msg = email.message_from_bytes(open(base + '.eml', 'rb').read(), policy=email.policy.default)
print('MAIL FROM', env['mail_from'])
for rcpt in env['rcpt_tos']:
    print('RCPT TO', rcpt)
print('Subject', msg['subject'])
sender = msg['from'].addresses[0]
print('From name', sender.display_name)
print('From address', sender.addr_spec)
print('To', ', '.join(a.addr_spec for a in msg['to'].addresses))
print('Charset', msg.get_content_charset())
print('Content-Type', msg.get_content_type())
body = msg.get_content().replace('\r\n', '\n')
if body.endswith('\n'):
    body = body[:-1]
for line in body.split('\n'):
    print('|' + line)
)";

inline std::vector<std::string> ReadReport(const SmtpTestServer& server, int n = 1) {
  ProcessResult read = RunPython(kReadReport, {server.Dir().Path(), std::to_string(n)});
  EXPECT_EQ(read.ExitCode, 0) << read.Stderr;
  std::vector<std::string> lines;
  std::istringstream in(read.Stdout);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What the buttons looked like at one moment, in the model and on the screen.
struct ButtonsSeen {
  bool Send = true;
  bool Cancel = true;
  bool SendWidget = true;
  bool CancelWidget = true;
};

class ReportSendingTest : public FeedbackWindowTest {
 protected:
  void SetUp() override {
    FeedbackWindowTest::SetUp();
    if (Form1 != nullptr) Form1->kvSMTP1->Counter->TimeOut = 20;
  }

  // Types the report into the window as a user would, one key at a time.
  void FillIn(const std::string& product, const std::string& server, const std::string& address,
              const std::string& name, const std::vector<std::string>& memo) {
    TypeText(ProductText(), QString::fromStdString(product));
    TypeText(Edit(Form1->ServerEdit), QString::fromStdString(server));
    TypeText(Edit(Form1->UserAddressEdit), QString::fromStdString(address));
    TypeText(Edit(Form1->UserNameEdit), QString::fromStdString(name));
    for (size_t i = 0; i < memo.size(); ++i) {
      if (i > 0) QTest::keyClick(Memo(), Qt::Key_Return);
      TypeText(Memo(), QString::fromStdString(memo[i]));
    }
  }
  // Replaces the server's name in its edit box by typing over all of it.
  void RetypeServer(const std::string& server) {
    QTest::keyClick(Edit(Form1->ServerEdit), Qt::Key_A, Qt::ControlModifier);
    TypeText(Edit(Form1->ServerEdit), QString::fromStdString(server));
  }

  ButtonsSeen Buttons() const {
    return {Form1->SendBitBtn->Enabled(), Form1->CancelbitBtn->Enabled(),
            WidgetOf(Form1->SendBitBtn)->isEnabled(), WidgetOf(Form1->CancelbitBtn)->isEnabled()};
  }
  void ExpectAllEnabled(const ButtonsSeen& seen, const char* when) const {
    EXPECT_TRUE(seen.Send) << when;
    EXPECT_TRUE(seen.Cancel) << when;
    EXPECT_TRUE(seen.SendWidget) << when;
    EXPECT_TRUE(seen.CancelWidget) << when;
  }
  void ExpectAllDisabled(const ButtonsSeen& seen, const char* when) const {
    EXPECT_FALSE(seen.Send) << when;
    EXPECT_FALSE(seen.Cancel) << when;
    EXPECT_FALSE(seen.SendWidget) << when;
    EXPECT_FALSE(seen.CancelWidget) << when;
  }

  // Clicks "Send" and answers the "Finish" box, noting the buttons and the connection while it
  // is shown. Returns the boxes seen.
  std::vector<SeenBox> SendAndAnswerFinish(ButtonsSeen& during, bool& connected,
                                           const std::string& screenshot = "") {
    std::vector<SeenBox> seen;
    ModalUser user({[&](QWidget* box) {
      during = Buttons();
      connected = Form1->kvSMTP1->Connected();
      if (!screenshot.empty()) {
        SaveScreenshot(window_, screenshot + "_window.png");
        SaveScreenshot(box, screenshot + "_box.png");
      }
      RecordBoxAndPressEnter(seen)(box);
    }});
    ClickSend();
    return seen;
  }
  // Sends the typed report and checks that the "Finish" box came.
  void SendAndExpectFinish() {
    ButtonsSeen during;
    bool connected = false;
    ExpectFinishBox(SendAndAnswerFinish(during, connected));
  }

  void ExpectFinishBox(const std::vector<SeenBox>& seen) const {
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Text.toStdString(), "Your feedback report is sent.");
    EXPECT_EQ(seen[0].Title.toStdString(), "Finish");
    EXPECT_EQ(seen[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(seen[0].Buttons, QMessageBox::Ok);
    EXPECT_FALSE(seen[0].HasParent) << "the box is owned by no window";
  }
};

}  // namespace kvtest
