// The SMTP client's AUTH (RFC 4954) and envelope extensions (RFC 1870 SIZE, RFC 6531
// SMTPUTF8) against aiosmtpd on 127.0.0.1 with its authenticator (tests/client/
// smtp_tls_server.py): who logged in, over what, and what arrived.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib/filer.h"
#include "classlib/typinfo.h"
#include "client/tlstestserver.h"
#include "common/exceptions.h"
#include "mail/client/kvsmtp.h"
#include "support/testsupport.h"

using namespace kvcl;

namespace {

using kvtest::TlsSending;
using kvtest::TlsServer;

const char kPassword[] = "s3cret pass";
const char kToken[] = "token-4711";

// What a Send raised: its class and text, or "" when it succeeded.
struct Outcome {
  // Names the handler that caught the exception, not its exact class: a derived class is reported
  // under the name of its base.
  std::string kind;
  std::string text;
};

// Turns exceptions into values, so that a test can compare them and then still look at the client
// and the server's log. The handler for Exception stands last because it is the general one;
// placed first, it would take the errors that derive from it. On success both strings are empty.
Outcome SendOnce(TkvSMTP& smtp) {
  try {
    smtp.Send();
  } catch (const EServerError& error) {
    return {"EServerError", error.Message};
  } catch (const ESocketError& error) {
    return {"ESocketError", error.Message};
  } catch (const Exception& error) {
    return {"Exception", error.Message};
  }
  return {};
}

// Runs each row against its own server and compares the complete command log, so an extra, missing
// or reordered step fails as well as a wrong login method. The rows with amAuto pin down the
// choice by secret: a password leads to PLAIN, a token to XOAUTH2.
TEST(SmtpAuth, EachMethodLogsInAndTheMessageArrivesWhole) {
  struct Case {
    const char* mode;
    TSecurityMode security;
    TAuthMethod method;
    bool with_token;
    const char* login;  // the lines from AUTH on that the server logged
  };
  const Case cases[] = {
      {"starttls", smStartTLS, amAuto, false, "AUTH PLAIN tls\nLOGGED-IN PLAIN customer\n"},
      {"starttls", smStartTLS, amPlain, false, "AUTH PLAIN tls\nLOGGED-IN PLAIN customer\n"},
      {"starttls", smStartTLS, amLogin, false, "AUTH LOGIN tls\nLOGGED-IN LOGIN customer\n"},
      {"starttls", smStartTLSIfOffered, amAuto, true,
       "AUTH XOAUTH2 tls\nLOGGED-IN XOAUTH2 customer\n"},
      {"implicit", smImplicitTLS, amAuto, false, "AUTH PLAIN tls\nLOGGED-IN PLAIN customer\n"},
      {"implicit", smImplicitTLS, amLogin, false, "AUTH LOGIN tls\nLOGGED-IN LOGIN customer\n"},
      {"implicit", smImplicitTLS, amXOAuth2, true,
       "AUTH XOAUTH2 tls\nLOGGED-IN XOAUTH2 customer\n"},
  };
  for (const Case& c : cases) {
    // A fresh server for each row starts with an empty log and holds no message from an earlier
    // row. The sending object is built from the server and declared after it, so it is destroyed
    // first.
    TlsServer server(c.mode);
    ASSERT_FALSE(server.Address().empty()) << "aiosmtpd did not start";
    TlsSending sending(server, c.security);
    sending.smtp.UserName = "customer";
    // Sets one secret and leaves the other alone, because amAuto has to choose the method by which
    // of them is there.
    if (c.with_token)
      sending.smtp.OAuth2Token = kToken;
    else
      sending.smtp.Password = kPassword;
    sending.smtp.AuthMethod = c.method;
    Outcome outcome = SendOnce(sending.smtp);
    EXPECT_EQ(outcome.text, "") << c.mode << " " << c.method << "\n" << server.Commands();
    // With implicit TLS the first EHLO is already encrypted. With STARTTLS the client must greet
    // again, since what the server announced before encryption no longer counts. The first row
    // thus expects EHLO plain, STARTTLS plain, EHLO tls, AUTH PLAIN tls, LOGGED-IN PLAIN customer,
    // MAIL tls, DATA tls.
    std::string opening =
        std::string(c.mode) == "implicit" ? "EHLO tls\n" : "EHLO plain\nSTARTTLS plain\nEHLO tls\n";
    EXPECT_EQ(server.Commands(), opening + c.login + "MAIL tls\nDATA tls\n")
        << c.mode << " " << c.method;
    EXPECT_EQ(kvtest::StoredMessage(server), kvtest::kTlsMessageAsRead) << c.mode;
  }
}

TEST(SmtpAuth, AWrongSecretReportsTheServersRefusal) {
  struct Case {
    TAuthMethod method;
    bool with_token;
    const char* command;
  };
  const Case cases[] = {
      {amPlain, false, "AUTH PLAIN"},
      {amLogin, false, "AUTH LOGIN"},
      {amXOAuth2, true, "AUTH XOAUTH2"},
  };
  // The same wrong value goes into the password or the token, depending on the row, so all three
  // methods must end in the same refusal.
  const std::string wrong = "wrong-secret-123";
  for (const Case& c : cases) {
    TlsServer server("starttls");
    TlsSending sending(server, smStartTLS);
    sending.smtp.UserName = "customer";
    (c.with_token ? sending.smtp.OAuth2Token : sending.smtp.Password) = wrong;
    sending.smtp.AuthMethod = c.method;
    Outcome outcome = SendOnce(sending.smtp);
    EXPECT_EQ(outcome.kind, "EServerError") << c.command;
    EXPECT_EQ(outcome.text, "535 5.7.8 Authentication credentials invalid") << c.command;
    EXPECT_EQ(sending.smtp.RefusedCommand(), c.command);
    // After a failed login the client must not go on to send the message without one.
    EXPECT_EQ(server.Commands().find("MAIL"), std::string::npos) << server.Commands();
    EXPECT_EQ(server.Received(), 0);
    EXPECT_FALSE(sending.smtp.Connected());
  }
}

TEST(SmtpAuth, TheRefusedAuthStepIsKeptWithoutWhatItCarried) {
  TlsServer server("starttls");
  TlsSending sending(server, smStartTLS);
  sending.smtp.UserName = "customer";
  sending.smtp.Password = "not it";
  Outcome outcome = SendOnce(sending.smtp);
  EXPECT_EQ(outcome.text, "535 5.7.8 Authentication credentials invalid");
  // The AUTH line itself carried the credentials: only its verb and method are kept.
  EXPECT_EQ(sending.smtp.RefusedCommand(), "AUTH PLAIN");
  EXPECT_EQ(sending.smtp.RefusedReply(), "535 5.7.8 Authentication credentials invalid");
  // The client still says QUIT after the refusal, which overwrites the last command. The refused
  // command and its reply are therefore kept apart from it.
  EXPECT_EQ(sending.smtp.LastCommand(), "QUIT");
}

// Covers both ways to end up unencrypted: TLS wanted if offered but not offered, and TLS switched
// off. In each the log must end with the greeting, so no AUTH line was sent. The second row greets
// with HELO instead of EHLO.
TEST(SmtpAuth, AServerThatOffersAuthInTheClearNeverGetsCredentials) {
  struct Case {
    TSecurityMode security;
    const char* commands;
  };
  const Case cases[] = {
      {smStartTLSIfOffered, "EHLO plain\n"},
      {smNone, "HELO plain\n"},
  };
  for (const Case& c : cases) {
    TlsServer server(std::vector<std::string>{"plain", "plainauth"});
    TlsSending sending(server, c.security);
    sending.smtp.UserName = "customer";
    sending.smtp.Password = kPassword;
    std::string seen;
    // The handler receives the error text by reference. The copy taken here must equal the text of
    // the exception, so both ways of reporting agree.
    sending.smtp.OnError = [&](TObject*, std::string& text) { seen = text; };
    Outcome outcome = SendOnce(sending.smtp);
    EXPECT_EQ(outcome.kind, "ESocketError") << c.security;
    EXPECT_EQ(outcome.text,
              "Login refused: the connection is not encrypted (use STARTTLS or implicit TLS)");
    EXPECT_EQ(seen, outcome.text);
    EXPECT_EQ(server.Commands(), c.commands) << c.security;
  }
}

TEST(SmtpAuth, HostileServersEndTheSendWithoutASecret) {
  struct Case {
    // The second option names the misbehaviour and also labels failures through options[1], so
    // each row needs at least two entries.
    std::vector<std::string> options;
    const char* kind;
    const char* text;
    const char* commands;
  };
  const Case cases[] = {
      // RFC 3207 4.2: the server forgets ESMTP once TLS is up.
      {{"starttls", "downgrade"},
       "EServerError",
       "502 5.5.1 EHLO not implemented",
       "EHLO plain\nSTARTTLS plain\nEHLO tls\n"},
      // The client answers nothing to a challenge it cannot read.
      {{"starttls", "badchallenge"},
       "ESocketError",
       "The server's AUTH challenge is not base64",
       "EHLO plain\nSTARTTLS plain\nEHLO tls\nAUTH LOGIN tls\n"},
  };
  for (const Case& c : cases) {
    TlsServer server(c.options);
    TlsSending sending(server, smStartTLS);
    sending.smtp.UserName = "customer";
    sending.smtp.Password = kPassword;
    // LOGIN sends the user name and password as answers to the server's challenges, so the client
    // has to read a challenge before any credential leaves it. The unreadable challenge can be
    // tested in no other way than with such a method.
    sending.smtp.AuthMethod = amLogin;
    Outcome outcome = SendOnce(sending.smtp);
    EXPECT_EQ(outcome.kind, c.kind) << c.options[1];
    EXPECT_EQ(outcome.text, c.text) << c.options[1];
    EXPECT_EQ(outcome.text.find(kPassword), std::string::npos);
    // The log shows where the client stopped: after the second EHLO in the first row, after the
    // bare AUTH LOGIN in the second.
    EXPECT_EQ(server.Commands(), c.commands) << c.options[1];
    EXPECT_FALSE(sending.smtp.Connected());
  }
}

TEST(SmtpAuth, AReplyThatEchoesTheCredentialsIsMasked) {
  TlsServer server(std::vector<std::string>{"starttls", "echo"});
  TlsSending sending(server, smStartTLS);
  sending.smtp.UserName = "customer";
  sending.smtp.Password = kPassword;
  Outcome outcome = SendOnce(sending.smtp);
  EXPECT_EQ(outcome.kind, "EServerError");
  // The masking replaces just the echoed credentials with ***; the reply code and the words around
  // them stay readable for the user.
  EXPECT_EQ(outcome.text, "535 5.7.8 not accepted: PLAIN ***");
  // The stored reply must be masked like the exception text, or the credentials could still be
  // read from there.
  EXPECT_EQ(sending.smtp.RefusedReply(), outcome.text);
}

TEST(SmtpAuth, AHugeChallengeIsReadWithoutHarm) {
  // 64 KiB of base64 in one 334 line: read (its first part kept), answered, then refused.
  TlsServer server(std::vector<std::string>{"starttls", "bigchallenge"});
  TlsSending sending(server, smStartTLS);
  sending.smtp.UserName = "customer";
  sending.smtp.Password = kPassword;
  sending.smtp.AuthMethod = amLogin;
  Outcome outcome = SendOnce(sending.smtp);
  EXPECT_EQ(outcome.kind, "EServerError");
  // The server's own refusal is the proof that the long line was read to its end: a leftover piece
  // of it would have been taken for the next reply, giving a different text.
  EXPECT_EQ(outcome.text, "535 5.7.8 Authentication credentials invalid");
  // Over TLS the client gave its user name to the challenge, nothing else.
  EXPECT_NE(server.Commands().find("AFTER-CHALLENGE Y3VzdG9tZXI=\n"), std::string::npos)
      << server.Commands();
  EXPECT_EQ(server.Received(), 0);
}

TEST(SmtpAuth, TheSizeLimitIsKeptBeforeMailFrom) {
  TlsServer server(std::vector<std::string>{"starttls", "size=300"});
  TlsSending sending(server, smStartTLS);
  // Each line has 34 characters and a CRLF, so 20 of them add 720 bytes. That is over the limit of
  // 300 before any header is counted.
  for (int i = 0; i < 20; ++i) sending.message.Body()->Add("A line that makes the message long");
  std::string seen;
  sending.smtp.OnError = [&](TObject*, std::string& text) { seen = text; };
  Outcome outcome = SendOnce(sending.smtp);
  EXPECT_EQ(outcome.kind, "ESocketError");
  EXPECT_EQ(outcome.text, "The message is larger than the server accepts (SIZE)");
  EXPECT_EQ(seen, outcome.text);
  // The server states its limit in the EHLO reply, so the client can compare sizes before it sends
  // MAIL. There is no AUTH line because this test sets no user name.
  EXPECT_EQ(server.Commands(), "EHLO plain\nSTARTTLS plain\nEHLO tls\n");
  EXPECT_FALSE(sending.smtp.Connected());
}

TEST(SmtpAuth, NonAsciiAddressesNeedSmtpUtf8) {
  // The literal is split because a hex escape takes in every hex digit that follows: without the
  // break, the c of "cher" would become part of \xBC.
  const std::string sender =
      "kunde@b\xC3\xBC"
      "cher.example";
  {  // offered: MAIL FROM carries SMTPUTF8 and the address arrives as it is
    TlsServer server(std::vector<std::string>{"starttls", "utf8"});
    TlsSending sending(server, smStartTLS);
    sending.message.Sender()->Address = sender;
    Outcome outcome = SendOnce(sending.smtp);
    EXPECT_EQ(outcome.text, "") << server.Commands();
    // Prints the sender and then the MAIL options, separated by spaces. Writing encoded bytes to
    // stdout.buffer keeps the result independent of the console's encoding.
    kvtest::ProcessResult read = kvtest::RunPython(
        "import json,sys; e=json.load(open(sys.argv[1]+'/1.json'));"
        "sys.stdout.buffer.write((e['mail_from']+' '+' '.join(e['mail_options'])).encode())",
        {server.Dir().Path()});
    // Everything before " SIZE=" must be the address, so SIZE has to be the first option. If it
    // were missing, find would return npos, substr would keep the whole output, and the comparison
    // would fail on the options after the address.
    EXPECT_EQ(read.Stdout.substr(0, read.Stdout.find(" SIZE=")), sender);
    EXPECT_NE(read.Stdout.find(" SMTPUTF8"), std::string::npos) << read.Stdout;
  }
  {  // not offered: refused before MAIL FROM
    TlsServer server("starttls");
    TlsSending sending(server, smStartTLS);
    // Here a recipient holds the non-ASCII letter. SMTPUTF8 is a parameter of MAIL FROM, so the
    // client has to check the recipients before that command and not when it reaches their RCPT.
    sending.message.Recipients()->Add("k\xC3\xA4ufer@example.com", "");
    Outcome outcome = SendOnce(sending.smtp);
    EXPECT_EQ(outcome.kind, "ESocketError");
    EXPECT_EQ(outcome.text, "The server does not accept non-ASCII addresses (no SMTPUTF8)");
    EXPECT_EQ(server.Commands(), "EHLO plain\nSTARTTLS plain\nEHLO tls\n");
  }
}

TEST(SmtpAuth, ALineBreakOrNulInACredentialIsRefusedBeforeAnyConnection) {
  struct Case {
    std::string user;
    std::string password;
    std::string token;
  };
  // The rows put a forbidden character into each of the three fields, in the middle or at the very
  // end. The password with a NUL needs its explicit length of 5, since a plain literal would stop
  // at the NUL and give "pa". In a PLAIN login NUL separates the fields, so one inside a password
  // would shift them.
  const Case cases[] = {
      {"cust\r\nomer", kPassword, ""},
      {"customer", "pass\nRSET", ""},
      {"customer", std::string("pa\0ss", 5), ""},
      {"customer", "", "tok\ren"},
      {"customer\r", kPassword, ""},
  };
  for (const Case& c : cases) {
    // The server really runs, so the empty log below means that the client sent nothing, not that
    // nobody was listening.
    TlsServer server("starttls");
    TlsSending sending(server, smStartTLS);
    sending.smtp.UserName = c.user;
    sending.smtp.Password = c.password;
    sending.smtp.OAuth2Token = c.token;
    Outcome outcome = SendOnce(sending.smtp);
    EXPECT_EQ(outcome.kind, "ESocketError");
    EXPECT_EQ(outcome.text,
              "The user name, password or token holds a CR, LF or NUL character and cannot be "
              "sent");
    EXPECT_EQ(server.Commands(), "");  // not even a connection got as far as EHLO
  }
}

// Published properties are the ones a component's stored form contains, so a secret must not be
// among them. The test checks this twice: in the class information and in what the writers
// produce.
TEST(SmtpAuth, OnlyUserNameAndAuthMethodArePublished) {
  const TClassInfo& smtp_class = FindClass("TkvSMTP");
  EXPECT_NE(smtp_class.FindProperty("UserName"), nullptr);
  EXPECT_NE(smtp_class.FindProperty("AuthMethod"), nullptr);
  EXPECT_EQ(smtp_class.FindProperty("Password"), nullptr);
  EXPECT_EQ(smtp_class.FindProperty("OAuth2Token"), nullptr);
  TkvSMTP smtp(nullptr);
  smtp.SetName("kvSMTP1");
  smtp.UserName = "customer";
  // Both secrets end in "memory-only", so one search finds either of them in the output.
  smtp.Password = "pw-in-memory-only";
  smtp.OAuth2Token = "token-in-memory-only";
  smtp.AuthMethod = amLogin;
  std::string text = WriteComponentText(&smtp);
  // These two checks show that the writer did store the login properties; without them, an empty
  // output would pass the searches for the secrets.
  EXPECT_NE(text.find("UserName = 'customer'"), std::string::npos) << text;
  EXPECT_NE(text.find("AuthMethod = amLogin"), std::string::npos) << text;
  EXPECT_EQ(text.find("memory-only"), std::string::npos) << text;
  EXPECT_EQ(WriteComponentBinary(&smtp).find("memory-only"), std::string::npos);
}

}  // namespace
