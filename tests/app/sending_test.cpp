// Sending a report from the feedback window on real Qt widgets (offscreen) to a real SMTP server
// (aiosmtpd on 127.0.0.1): what the server receives, the "Finish" box while the buttons are
// disabled, a refused send that shows nothing, a window that stays alive while the report is on
// its way, no temporary file left behind, and a start without the Winsock module.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "app/feedbackprogram.h"
#include "classlib/application.h"
#include "gui/qt/qtbackend.h"
#include "qtdriver.h"
#include "reportfixture.h"
#include "support/testsupport.h"

using namespace kvcl;

namespace {

using kvtest::FreshApplication;

// Sets an environment variable for the scope of the object, then puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// An empty directory that is the temporary directory ($TMPDIR) while the object lives.
class TemporaryDirectory {
 public:
  TemporaryDirectory() : env_("TMPDIR", dir_.Path()) {}
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

 private:
  kvtest::TempDir dir_;
  ScopedEnv env_;
};

using kvtest::ButtonsSeen;
using kvtest::kFeedbackAddress;
using kvtest::ReadReport;
using kvtest::ReportServer;

class ReportSending : public kvtest::ReportSendingTest {};

TEST_F(ReportSending, TheReportReachesTheMakerAndTheCustomerAndFinishIsShownWhileSending) {
  ReportServer server;
  ASSERT_FALSE(server.Address().empty()) << "aiosmtpd did not start";
  TemporaryDirectory temporary;
  const std::vector<std::string> memo = {
      "Hello,", ".",           ".starts with a dot", "the help file misses the chapter on events.",
      "",       "Regards, Ada"};
  FillIn("My own product 3.0", server.Address(), "ada@example.org", "Ada Lovelace", memo);
  ExpectAllEnabled(Buttons(), "before the press");

  ButtonsSeen during;
  bool connected = false;
  std::vector<kvtest::SeenBox> seen = SendAndAnswerFinish(during, connected, "report_sent");
  ExpectFinishBox(seen);
  ExpectAllDisabled(during, "while the Finish box is shown");
  EXPECT_TRUE(connected) << "the box comes before the connection is ended";
  ExpectAllEnabled(Buttons(), "after sending");
  EXPECT_TRUE(temporary.Entries().empty()) << temporary.Entries()[0];

  ASSERT_EQ(server.Received(), 1);
  std::vector<std::string> expected = {
      "MAIL FROM ada@example.org",
      std::string("RCPT TO ") + kFeedbackAddress,
      "RCPT TO ada@example.org",
      "Subject My own product 3.0 Feedback Report",
      "From name Ada Lovelace",
      "From address ada@example.org",
      std::string("To ") + kFeedbackAddress + ", ada@example.org",
      "Charset us-ascii",
      "Content-Type text/plain",
  };
  for (const std::string& line : memo) expected.push_back("|" + line);
  expected.push_back("|");  // the data phase ends with an empty line before the "."
  EXPECT_EQ(ReadReport(server), expected);
  // What was typed stays for the next report.
  EXPECT_EQ(Form1->ProductComboBox->Text(), "My own product 3.0");
  EXPECT_EQ(Form1->BodyMemo->Lines()->Count(), static_cast<int>(memo.size()));
}

TEST_F(ReportSending, ARefusedSenderShowsNothingAndTheWindowCanSendAgain) {
  ReportServer refusing({"--refuse-sender"});
  ReportServer good;
  ASSERT_FALSE(refusing.Address().empty());
  ASSERT_FALSE(good.Address().empty());
  TemporaryDirectory temporary;
  FillIn("Pinwheel DLL Ver. 1.0", refusing.Address(), "ada@example.org", "Ada", {"It crashes."});

  {
    kvtest::ModalUser nobody({});  // a box would fail the test
    ClickSend();
    EXPECT_EQ(nobody.Answered(), 0);
  }
  ExpectAllEnabled(Buttons(), "after the refused send");
  EXPECT_EQ(refusing.Received(), 0);
  EXPECT_TRUE(temporary.Entries().empty()) << temporary.Entries()[0];
  EXPECT_FALSE(Form1->kvSMTP1->Connected());
  // The window looks as before the press.
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(Form1->ServerEdit->Text(), refusing.Address());
  EXPECT_EQ(Form1->BodyMemo->Lines()->Get(0), "It crashes.");

  // The user names another server and presses "Send" again.
  RetypeServer(good.Address());
  ASSERT_EQ(Form1->ServerEdit->Text(), good.Address());
  ButtonsSeen during;
  bool connected = false;
  std::vector<kvtest::SeenBox> seen = SendAndAnswerFinish(during, connected);
  ExpectFinishBox(seen);
  ExpectAllDisabled(during, "while the Finish box is shown");
  ExpectAllEnabled(Buttons(), "after the second send");
  EXPECT_TRUE(temporary.Entries().empty()) << temporary.Entries()[0];
  ASSERT_EQ(good.Received(), 1);
  std::vector<std::string> report = ReadReport(good);
  ASSERT_GE(report.size(), 3u);
  EXPECT_EQ(report[1], std::string("RCPT TO ") + kFeedbackAddress);
  EXPECT_EQ(report[2], "RCPT TO ada@example.org");
  EXPECT_EQ(report[report.size() - 2], "|It crashes.");
  EXPECT_EQ(report.back(), "|");
}

TEST_F(ReportSending, AServerThatCannotBeReachedShowsNothing) {
  // Nothing listens on the port the probe frees again: the connection is refused.
  ReportServer probe;
  ASSERT_FALSE(probe.Address().empty());
  std::string address = probe.Address();
  probe.Stop();
  TemporaryDirectory temporary;
  FillIn("TLinkSentry Ver. 1.0", address, "ada@example.org", "Ada", {"Hello"});
  {
    kvtest::ModalUser nobody({});
    ClickSend();
  }
  ExpectAllEnabled(Buttons(), "after the failed send");
  EXPECT_TRUE(temporary.Entries().empty());
}

TEST_F(ReportSending, TheWindowPaintsAndTakesInputWhileTheReportIsOnItsWay) {
  kvtest::TempDir control;
  std::string release = control.File("release");
  ReportServer server({"--hold-helo", release});
  ASSERT_FALSE(server.Address().empty());
  TemporaryDirectory temporary;
  FillIn("Pinwheel DLL Ver. 1.0", server.Address(), "ada@example.org", "Ada",
         {"Written before Send"});

  // Counts the memo's paints while the test watches.
  struct PaintCounter : QObject {
    int Paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++Paints;
      return false;
    }
  } painter;
  Memo()->viewport()->installEventFilter(&painter);

  // The server holds its answer to HELO until the test releases it; meanwhile the test types
  // into the memo from a timer, which only runs because Send lets the window's messages run.
  enum class Stage { Waiting, Typed, Released } stage = Stage::Waiting;
  ButtonsSeen while_sending;
  bool memo_enabled = false;
  int lines_while_sending = 0;
  int paints_while_sending = 0;
  int ticks = 0;
  QTimer watcher;
  watcher.setInterval(20);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    ++ticks;
    if (stage == Stage::Waiting && !Form1->SendBitBtn->Enabled()) {
      while_sending = Buttons();
      memo_enabled = kvtest::WidgetOf(Form1->BodyMemo)->isEnabled();
      painter.Paints = 0;
      QTest::keyClick(Memo(), Qt::Key_End, Qt::ControlModifier);
      QTest::keyClick(Memo(), Qt::Key_Return);
      kvtest::TypeText(Memo(), "typed while sending");
      stage = Stage::Typed;
    } else if (stage == Stage::Typed && (painter.Paints > 0 || ticks > 500)) {
      lines_while_sending = Form1->BodyMemo->Lines()->Count();
      paints_while_sending = painter.Paints;
      std::ofstream(release).put('\n');
      stage = Stage::Released;
    } else if (stage == Stage::Waiting && ticks > 1000) {
      std::ofstream(release).put('\n');  // never hang on a send that did not start
    }
  });
  watcher.start();
  ButtonsSeen during_box;
  bool connected = false;
  std::vector<kvtest::SeenBox> seen = SendAndAnswerFinish(during_box, connected);
  watcher.stop();
  Memo()->viewport()->removeEventFilter(&painter);

  ASSERT_EQ(stage, Stage::Released) << "the timer never ran while the report was sent";
  ExpectAllDisabled(while_sending, "while waiting for the server");
  EXPECT_TRUE(memo_enabled) << "only the two buttons are disabled";
  EXPECT_EQ(lines_while_sending, 2) << "the memo took the keys while sending";
  EXPECT_GT(paints_while_sending, 0) << "the memo painted while sending";
  ExpectFinishBox(seen);
  ExpectAllEnabled(Buttons(), "after sending");
  EXPECT_EQ(Form1->BodyMemo->Lines()->Get(1), "typed while sending");
  EXPECT_TRUE(temporary.Entries().empty());

  // The report went out as it was when "Send" was pressed.
  ASSERT_EQ(server.Received(), 1);
  std::vector<std::string> report = ReadReport(server);
  ASSERT_FALSE(report.empty());
  ASSERT_GE(report.size(), 3u);
  EXPECT_EQ(report[report.size() - 3], "Content-Type text/plain");
  EXPECT_EQ(report[report.size() - 2], "|Written before Send");
  EXPECT_EQ(report.back(), "|");
}

TEST_F(ReportSending, ALongNameAndSubjectAreCutTo255) {
  ReportServer server;
  ASSERT_FALSE(server.Address().empty());
  std::string product(300, 'p');
  std::string name(300, 'n');
  FillIn(product, server.Address(), "ada@example.org", name, {"Long ones."});
  ButtonsSeen during;
  bool connected = false;
  ExpectFinishBox(SendAndAnswerFinish(during, connected));

  EXPECT_EQ(std::string(Form1->kvMessage1->Sender()->Name), std::string(255, 'n'));
  EXPECT_EQ(std::string(Form1->kvMessage1->Subject), std::string(255, 'p'));
  ASSERT_EQ(server.Received(), 1);
  std::vector<std::string> report = ReadReport(server);
  ASSERT_GE(report.size(), 5u);
  EXPECT_EQ(report[3], "Subject " + std::string(255, 'p'));
  EXPECT_EQ(report[4], "From name " + std::string(255, 'n'));
}

TEST_F(ReportSending, ALongAddressIsCutTo255ForTheSenderAndTheCustomersCopy) {
  // 300 characters; the envelope command that would carry all 255 of them is longer than a
  // command may be, so only the message is looked at, and the send fails without a word.
  std::string address = "ada@" + std::string(292, 'e') + ".org";
  ASSERT_EQ(address.size(), 300u);
  ReportServer probe;
  std::string unreachable = probe.Address();
  probe.Stop();
  FillIn("Pinwheel DLL Ver. 1.0", unreachable, address, "Ada", {"x"});
  {
    kvtest::ModalUser nobody({});
    ClickSend();
  }
  TkvMessage* message = Form1->kvMessage1;
  EXPECT_EQ(std::string(message->Sender()->Address), address.substr(0, 255));
  ASSERT_EQ(message->Recipients()->Count(), 2);
  EXPECT_EQ(std::string(message->Recipients()->Items(0)->Address), kFeedbackAddress);
  EXPECT_EQ(std::string(message->Recipients()->Items(1)->Address), address.substr(0, 255));
  EXPECT_EQ(std::string(message->Recipients()->Items(0)->Name), "");
  EXPECT_EQ(std::string(message->Recipients()->Items(1)->Name), "");
  EXPECT_EQ(message->Attachments()->Count(), 0);
  ExpectAllEnabled(Buttons(), "after the failed send");
}

TEST_F(ReportSending, TheComponentsHaveTheirStoredSettings) {
  TkvSMTP* smtp = Form1->kvSMTP1;
  TkvMessage* message = Form1->kvMessage1;
  ASSERT_NE(smtp, nullptr);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(smtp->Owner(), Form1);
  EXPECT_EQ(message->Owner(), Form1);
  EXPECT_TRUE(smtp->WinsockLoaded());
  EXPECT_EQ(smtp->DefaultPort, 25);
  EXPECT_EQ(smtp->MailMessage(), message);
  EXPECT_TRUE(static_cast<bool>(smtp->OnMailSent));
  EXPECT_EQ(std::string(message->ContentType()), "text/plain");
  EXPECT_FALSE(message->ReturnReceipt);
}

// ---- a start without the Winsock module ------------------------------------------------------

// Counts the windows other than message boxes that are shown.
struct ShownWindows : QObject {
  int Count = 0;
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(object);
    if (event->type() == QEvent::Show && widget != nullptr && widget->isWindow() &&
        qobject_cast<QMessageBox*>(widget) == nullptr)
      ++Count;
    return false;
  }
};

TEST(FeedbackStart, WithoutTheWinsockModuleItSaysSoAndEndsWithoutTheWindow) {
  kvtest::StartQt();
  FreshApplication();
  kvtest::TempDir no_modules;
  std::vector<kvtest::SeenBox> seen;
  ShownWindows shown;
  int result = -1;
  {
    ScopedEnv modules("KV_MODULE_DIR", no_modules.Path());
    qApp->installEventFilter(&shown);
    QTimer stopper;  // a window that came up after all would keep the loop running
    QObject::connect(&stopper, &QTimer::timeout, [] { Application->Terminate(); });
    stopper.start(5000);
    kvtest::ModalUser user({kvtest::RecordBoxAndPressEnter(seen)});
    result = RunFeedbackProgram();
    qApp->removeEventFilter(&shown);
  }
  EXPECT_EQ(result, 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Text.toStdString(), "Winsock not found");
  EXPECT_EQ(seen[0].Title.toStdString(), Application->Title);
  EXPECT_EQ(seen[0].Icon, QMessageBox::Critical);
  EXPECT_EQ(shown.Count, 0) << "the window was shown";
  EXPECT_EQ(Form1, nullptr);
  EXPECT_FALSE(Application->Terminated()) << "the loop never ran";
  EXPECT_EQ(Application->ComponentCount(), 0);
  FreshApplication();
}

}  // namespace
