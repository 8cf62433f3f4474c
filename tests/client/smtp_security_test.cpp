// The SMTP client's Security modes against aiosmtpd on 127.0.0.1 (tests/client/
// smtp_tls_server.py): which commands the server saw, in the clear or over TLS, and the
// message as Python's email package reads it.
#include <gtest/gtest.h>

#include <string>

#include "classlib/typinfo.h"
#include "common/exceptions.h"
#include "mail/client/kvsmtp.h"
#include "mail/model/kvmsg.h"
#include "mail/model/kvmsgcls.h"
#include "client/tlstestserver.h"
#include "support/testsupport.h"

using namespace kvcl;

namespace {

using kvtest::TlsServer;
using Sending = kvtest::TlsSending;

// Each row pairs a server mode and a client setting with the exact command log expected, one line
// per command with "plain" or "tls" after it. In the STARTTLS rows EHLO appears twice, because
// what the server offered in the clear is asked for again once TLS is up; in the "noehlo" row HELO
// follows the EHLO.
TEST(SmtpSecurity, EachModeDeliversTheWholeMessage) {
  struct Case {
    const char* server_mode;
    TSecurityMode security;
    const char* commands;
  };
  const Case cases[] = {
      {"starttls", smStartTLS, "EHLO plain\nSTARTTLS plain\nEHLO tls\nMAIL tls\nDATA tls\n"},
      {"starttls", smStartTLSIfOffered,
       "EHLO plain\nSTARTTLS plain\nEHLO tls\nMAIL tls\nDATA tls\n"},
      {"plain", smStartTLSIfOffered, "EHLO plain\nMAIL plain\nDATA plain\n"},
      {"noehlo", smStartTLSIfOffered, "EHLO plain\nHELO plain\nMAIL plain\nDATA plain\n"},
      {"implicit", smImplicitTLS, "EHLO tls\nMAIL tls\nDATA tls\n"},
  };
  for (const Case& c : cases) {
    TlsServer server(c.server_mode);
    // A fatal check: with no address there is nothing to send to, so the remaining rows are given
    // up too.
    ASSERT_FALSE(server.Address().empty()) << "aiosmtpd did not start";
    Sending sending(server, c.security);
    try {
      sending.smtp.Send();
    } catch (const Exception& error) {
      ADD_FAILURE() << c.server_mode << " " << c.security << ": " << error.Message << "\n"
                    << server.Commands();
      // The failure is already recorded with the server's log; going on lets the other modes still
      // run.
      continue;
    }
    // Send closes the connection it opened; nothing in this test does so.
    EXPECT_FALSE(sending.smtp.Connected());
    EXPECT_EQ(server.Commands(), c.commands) << c.server_mode << " " << c.security;
    // The second body line starts with a dot, so this also shows that dot-stuffing is undone on
    // the way.
    EXPECT_EQ(kvtest::StoredMessage(server), kvtest::kTlsMessageAsRead) << c.server_mode;
  }
}

TEST(SmtpSecurity, AfterStartTlsTheCapabilitiesAreAskedForAgain) {
  TlsServer server("starttls");
  Sending sending(server, smStartTLS);
  // Open and Login in place of Send, which would have closed the session before its state could be
  // looked at.
  sending.smtp.Open();
  sending.smtp.Login();
  EXPECT_TRUE(sending.smtp.TLSActive());
  // aiosmtpd offers STARTTLS only in the clear (RFC 3207 4.2).
  EXPECT_FALSE(sending.smtp.ServerOffers("STARTTLS"));
  // Asked for in lower case although the server announces 8BITMIME, so the lookup has to ignore
  // case.
  EXPECT_TRUE(sending.smtp.ServerOffers("8bitmime"));
  sending.smtp.CloseConnection();
}

TEST(SmtpSecurity, RequiredStartTlsThatIsMissingSendsNothing) {
  for (const char* server_mode : {"plain", "noehlo"}) {
    TlsServer server(server_mode);
    Sending sending(server, smStartTLS);
    std::string seen;
    // The handler keeps the error text, since the same words must reach both OnError and the
    // exception.
    sending.smtp.OnError = [&](TObject*, std::string& text) { seen = text; };
    try {
      sending.smtp.Send();
      ADD_FAILURE() << "sent without TLS to " << server_mode;
    } catch (const ESocketError& error) {
      EXPECT_EQ(error.Message, "The server does not offer STARTTLS");
    }
    EXPECT_EQ(seen, "The server does not offer STARTTLS");
    // Commands before the envelope may be logged, but a MAIL in either form, plain or tls, fails
    // the test.
    EXPECT_EQ(server.Commands().find("MAIL"), std::string::npos) << server.Commands();
    EXPECT_EQ(server.Received(), 0);
  }
}

TEST(SmtpSecurity, AnUntrustedCertificateEndsTheSendBeforeTheEnvelope) {
  TlsServer server("starttls");
  Sending sending(server, smStartTLS);
  sending.smtp.CAFile.clear();  // the system's store alone does not know the test CA
  try {
    sending.smtp.Send();
    ADD_FAILURE() << "an untrusted server got the message";
  } catch (const ESocketError& error) {
    EXPECT_EQ(error.Message, "certificate not trusted");
  }
  // The log stops at STARTTLS: the certificate is refused during the handshake, so no second EHLO
  // and no MAIL follows.
  EXPECT_EQ(server.Commands(), "EHLO plain\nSTARTTLS plain\n");
  EXPECT_EQ(server.Received(), 0);
}

TEST(SmtpSecurity, WithoutSecurityTheConversationStaysHelo) {
  // The server wants STARTTLS before MAIL; the default component never asks for it.
  TlsServer server("starttls");
  Sending sending(server, smNone);
  // EServerError, not the ESocketError of the TLS failures above: here the server's reply to MAIL
  // ends the send, which is why MAIL is still in the log.
  EXPECT_THROW(sending.smtp.Send(), EServerError);
  EXPECT_EQ(server.Commands(), "HELO plain\nMAIL plain\n");
  EXPECT_FALSE(sending.smtp.TLSActive());
}

TEST(SmtpSecurity, ImplicitTlsUsesPort465UnlessOneIsGiven) {
  struct Case {
    TSecurityMode security;
    const char* server;
    uint16_t port;
  };
  const Case cases[] = {
      {smImplicitTLS, "127.0.0.1", 465},
      {smImplicitTLS, "127.0.0.1:2465", 2465},
      {smStartTLS, "127.0.0.1", 25},
      {smNone, "127.0.0.1", 25},
  };
  for (const Case& c : cases) {
    // A new client for each row, so a port settled by one Open cannot carry over into the next.
    TkvSMTP smtp(nullptr);
    smtp.SetWinsockLoaded(true);
    smtp.Server = c.server;
    smtp.Security = c.security;
    smtp.Open();  // resolves and creates the socket; nothing connects
    EXPECT_EQ(smtp.Port, c.port) << c.server << " " << c.security;
    smtp.Close();
  }
}

}  // namespace

namespace {

TEST(SmtpSecurity, SecurityAndCAFileArePublished) {
  const TClassInfo& smtp_class = FindClass("TkvSMTP");
  const TPropInfo* security = smtp_class.FindProperty("Security");
  const TPropInfo* ca_file = smtp_class.FindProperty("CAFile");
  ASSERT_NE(security, nullptr);
  ASSERT_NE(ca_file, nullptr);
  TkvSMTP smtp(nullptr);
  EXPECT_EQ(security->GetOrdinal(smtp), smNone);  // the plain conversation unless set
  // Written through the property and read back from the member, which shows that both reach the
  // same value.
  security->SetOrdinal(smtp, smImplicitTLS);
  EXPECT_EQ(smtp.Security, smImplicitTLS);
  ca_file->SetString(smtp, "/etc/private-ca.pem");
  EXPECT_EQ(smtp.CAFile, "/etc/private-ca.pem");
}

}  // namespace
