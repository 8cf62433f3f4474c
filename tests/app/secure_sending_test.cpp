// Sending a report from the feedback window on real Qt widgets (offscreen) to real SMTP servers
// with TLS (aiosmtpd on the loopback, report_tls_server.py over the client tests' TLS server):
// STARTTLS and a login typed into the "Log in" dialog, Cancel in that dialog, a certificate
// that cannot be verified, implicit TLS on port 465, an IPv6 literal with a port, and a
// submission server on 587 that refuses the sender without a login.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

#include "app/Unit1.h"
#include "client/tlstestserver.h"
#include "qtdriver.h"
#include "reportfixture.h"
#include "support/testsupport.h"
#include "windowfixture.h"

namespace {

using kvtest::ReadReport;
using kvtest::TlsServer;

constexpr char kServerScript[] = "../app/report_tls_server.py";
constexpr char kCustomer[] = "ada@example.org";
constexpr char kPassword[] = "s3cret pass";  // the password the TLS server accepts

// A submission server: STARTTLS offered, AUTH after it, and MAIL refused with code until the
// client has logged in as the customer.
std::vector<std::string> LoginFirstServer(const std::string& code = "530") {
  return {"starttls", "--user", kCustomer, "--login-first", code};
}

// The commands the server logs for one connection that upgrades with STARTTLS.
constexpr char kUpgrade[] = "EHLO plain\nSTARTTLS plain\nEHLO tls\n";
// The commands of one connection that is refused the sender, then of one that logs in and
// delivers.
const std::string kRefusedThenLoggedIn = std::string(kUpgrade) + "MAIL tls\n" + kUpgrade +
                                         "AUTH PLAIN tls\nLOGGED-IN PLAIN " + kCustomer +
                                         "\nMAIL tls\nDATA tls\n";

// The port of "127.0.0.1:<port>".
std::string PortOf(const std::string& address) {
  return address.substr(address.rfind(':') + 1);
}

// What the "Log in" dialog showed when the test's user answered it.
struct SeenLogin {
  QString Title;
  QString UserName;
  bool PasswordMasked = false;
  QString PasswordShown;  // what the box displayed once the password was typed
  QString PasswordHeld;   // what the box held then
};

// Answers the "Log in" dialog as a user would: notes what it shows, types password key by
// key into its password box and presses the button named button ("OKButton",
// "CancelButton").
kvtest::ModalUser::Action AnswerLogin(SeenLogin& seen, const std::string& password,
                                      const char* button) {
  return [&seen, password, button](QWidget* dialog) {
    seen.Title = dialog->windowTitle();
    QLineEdit* user = kvtest::EditNamed(dialog, "UserNameEdit");
    QLineEdit* secret = kvtest::EditNamed(dialog, "PasswordEdit");
    QPushButton* pressed = kvtest::ButtonNamed(dialog, button);
    ASSERT_TRUE(user != nullptr && secret != nullptr && pressed != nullptr) << button;
    seen.UserName = user->text();
    seen.PasswordMasked = secret->echoMode() == QLineEdit::Password;
    kvtest::TypeText(secret, QString::fromStdString(password));
    seen.PasswordShown = secret->displayText();
    seen.PasswordHeld = secret->text();
    kvtest::SaveScreenshot(dialog, "login_dialog.png");
    QTest::mouseClick(pressed, Qt::LeftButton);
  };
}

class SecureSending : public kvtest::ReportSendingTest {
 protected:
  // Types a report for the server named server_field as the user would, and gives the window
  // the test CA that made the server's certificate.
  void FillInFor(const TlsServer& server, const std::string& server_field) {
    Form1->kvSMTP1->CAFile = server.CAFile();
    FillIn("Pinwheel DLL Ver. 1.0", server_field, kCustomer, "Ada Lovelace",
           {"Sent over TLS", ".a line with a dot"});
  }

  // Presses "Send" and answers the "Log in" dialog with the password and OK, then the box
  // that follows; returns the boxes seen after the dialog.
  std::vector<kvtest::SeenBox> SendAndLogIn(SeenLogin& login) {
    std::vector<kvtest::SeenBox> boxes;
    kvtest::ModalUser user(
        {AnswerLogin(login, kPassword, "OKButton"), kvtest::RecordBoxAndPressEnter(boxes)});
    ClickSend();
    EXPECT_EQ(user.Answered(), 2);
    return boxes;
  }

  // Python's email package reads the report as it was typed.
  void ExpectReportDelivered(const TlsServer& server) const {
    ASSERT_EQ(server.Received(), 1);
    std::vector<std::string> report = ReadReport(server);
    ASSERT_GE(report.size(), 11u);
    EXPECT_EQ(report[0], std::string("MAIL FROM ") + kCustomer);
    EXPECT_EQ(report[3], "Subject Pinwheel DLL Ver. 1.0 Feedback Report");
    EXPECT_EQ(report[4], "From name Ada Lovelace");
    EXPECT_EQ(report[9], "|Sent over TLS");
    EXPECT_EQ(report[10], "|.a line with a dot");
  }

  // The client keeps no login once the send is over.
  void ExpectLoginForgotten() const {
    EXPECT_EQ(Form1->kvSMTP1->UserName, "");
    EXPECT_EQ(Form1->kvSMTP1->Password, "");
  }
};

TEST_F(SecureSending, TheLoginIsAskedForAndTheReportGoesOverTls) {
  TlsServer server(LoginFirstServer(), kServerScript);
  ASSERT_FALSE(server.Address().empty()) << "aiosmtpd did not start";
  FillInFor(server, server.Address());

  SeenLogin login;
  std::vector<kvtest::SeenBox> boxes = SendAndLogIn(login);
  EXPECT_EQ(login.Title.toStdString(), "Log in");
  EXPECT_EQ(login.UserName.toStdString(), kCustomer) << "the customer's address is pre-filled";
  EXPECT_TRUE(login.PasswordMasked);
  EXPECT_EQ(login.PasswordHeld.toStdString(), kPassword);
  EXPECT_EQ(login.PasswordShown.size(), login.PasswordHeld.size());
  EXPECT_NE(login.PasswordShown, login.PasswordHeld) << "the password is shown as typed";
  ExpectFinishBox(boxes);

  EXPECT_EQ(server.Commands(), kRefusedThenLoggedIn);
  ExpectReportDelivered(server);
  ExpectLoginForgotten();
  ExpectAllEnabled(Buttons(), "after sending");
}

TEST_F(SecureSending, CancelInTheLoginDialogSendsNothingAndTheWindowCanSendAgain) {
  TlsServer server(LoginFirstServer(), kServerScript);
  ASSERT_FALSE(server.Address().empty()) << "aiosmtpd did not start";
  FillInFor(server, server.Address());

  SeenLogin cancelled;
  {
    kvtest::ModalUser user({AnswerLogin(cancelled, "typed, then cancelled", "CancelButton")});
    ClickSend();
    EXPECT_EQ(user.Answered(), 1) << "the dialog and no box";
  }
  EXPECT_EQ(cancelled.Title.toStdString(), "Log in");
  EXPECT_EQ(server.Received(), 0);
  EXPECT_EQ(server.Commands(), std::string(kUpgrade) + "MAIL tls\n") << "no AUTH, no DATA";
  ExpectLoginForgotten();
  ExpectAllEnabled(Buttons(), "after the cancelled login");
  EXPECT_FALSE(Form1->kvSMTP1->Connected());

  // The next press asks again, and this time the user logs in.
  SeenLogin login;
  ExpectFinishBox(SendAndLogIn(login));
  EXPECT_EQ(login.UserName.toStdString(), kCustomer);
  ExpectReportDelivered(server);
  ExpectLoginForgotten();
}

struct CertificateCase {
  const char* name;
  const char* host;  // the server field names it with the server's port
  bool trust_test_ca;
  const char* reason;
};

void PrintTo(const CertificateCase& c, std::ostream* os) {
  *os << c.name;
}

class CertificateFailure : public SecureSending,
                           public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(CertificateFailure, ShowsTheOneBoxAndNoLoginOrMailReachesTheServer) {
  const CertificateCase& c = GetParam();
  TlsServer server(LoginFirstServer(), kServerScript);
  ASSERT_FALSE(server.Address().empty()) << "aiosmtpd did not start";
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of + here.
  std::string server_field = c.host;
  server_field.append(":").append(PortOf(server.Address()));
  FillInFor(server, server_field);
  if (!c.trust_test_ca) Form1->kvSMTP1->CAFile.clear();

  std::vector<kvtest::SeenBox> boxes;
  {
    kvtest::ModalUser user({kvtest::RecordBoxAndPressEnter(boxes)});  // no "Log in" first
    ClickSend();
  }
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text.toStdString(),
            std::string("The server's certificate could not be verified: ") + c.reason);
  EXPECT_EQ(boxes[0].Title.toStdString(), "Error");
  EXPECT_EQ(boxes[0].Icon, QMessageBox::Critical);
  EXPECT_EQ(boxes[0].Buttons, QMessageBox::Ok);
  EXPECT_EQ(server.Commands(), "EHLO plain\nSTARTTLS plain\n") << "nothing after the handshake";
  EXPECT_EQ(server.Received(), 0);
  ExpectAllEnabled(Buttons(), "after the box");
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, CertificateFailure,
    ::testing::Values(
        CertificateCase{"NotTrustedWithoutTheTestCA", "127.0.0.1", false,
                        "certificate not trusted"},
        // The certificate names mail.test and 127.0.0.1; localhost reaches the same server.
        CertificateCase{"MadeOutForAnotherName", "localhost", true,
                        "certificate name does not match localhost"}),
    [](const ::testing::TestParamInfo<CertificateCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(SecureSending, Port465SpeaksTlsFromTheFirstByte) {
  TlsServer server({"implicit", "--port", "465"}, kServerScript);
  if (server.Address().empty()) GTEST_SKIP() << "port 465 is taken or cannot be bound here";
  FillInFor(server, "127.0.0.1:465");
  SendAndExpectFinish();
  EXPECT_EQ(Form1->kvSMTP1->Security, smImplicitTLS);
  // Every command came over TLS: there was no plain greeting to upgrade.
  EXPECT_EQ(server.Commands(), "EHLO tls\nMAIL tls\nDATA tls\n");
  ExpectReportDelivered(server);
}

TEST_F(SecureSending, AnIPv6LiteralWithAPortIsReachedAndVerified) {
  TlsServer server({"starttls", "--ipv6"}, kServerScript);
  if (server.Address().empty()) GTEST_SKIP() << "this machine cannot listen on ::1";
  FillInFor(server, "[::1]:" + PortOf(server.Address()));
  SendAndExpectFinish();
  EXPECT_EQ(Form1->kvSMTP1->Security, smStartTLSIfOffered);
  EXPECT_EQ(server.Commands(), std::string(kUpgrade) + "MAIL tls\nDATA tls\n");
  ExpectReportDelivered(server);
}

struct SubmissionCase {
  const char* name;
  bool on_587;
  bool login_asked;
};

void PrintTo(const SubmissionCase& c, std::ostream* os) {
  *os << c.name;
}

class SubmissionRefusal : public SecureSending,
                          public ::testing::WithParamInterface<SubmissionCase> {};

TEST_P(SubmissionRefusal, ASenderRefusedWith550AsksForALoginOnlyOnPort587) {
  const SubmissionCase& c = GetParam();
  std::vector<std::string> options = LoginFirstServer("550");
  if (c.on_587) options.insert(options.end(), {"--port", "587"});
  TlsServer server(options, kServerScript);
  if (c.on_587 && server.Address().empty())
    GTEST_SKIP() << "port 587 is taken or cannot be bound here";
  ASSERT_FALSE(server.Address().empty()) << "aiosmtpd did not start";
  FillInFor(server, c.on_587 ? "127.0.0.1:587" : server.Address());

  if (c.login_asked) {
    SeenLogin login;
    ExpectFinishBox(SendAndLogIn(login));
    EXPECT_EQ(server.Commands(), kRefusedThenLoggedIn);
    ExpectReportDelivered(server);
  } else {
    kvtest::ModalUser nobody({});  // neither the dialog nor a box
    ClickSend();
    EXPECT_EQ(nobody.Answered(), 0);
    EXPECT_EQ(server.Commands(), std::string(kUpgrade) + "MAIL tls\n");
    EXPECT_EQ(server.Received(), 0);
  }
  ExpectLoginForgotten();
  ExpectAllEnabled(Buttons(), "after the send");
}

INSTANTIATE_TEST_SUITE_P(Ports, SubmissionRefusal,
                         ::testing::Values(SubmissionCase{"OnPort587", true, true},
                                           SubmissionCase{"OnAnotherPort", false, false}),
                         [](const ::testing::TestParamInfo<SubmissionCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
