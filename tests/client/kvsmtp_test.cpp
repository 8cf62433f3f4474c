// The SMTP client against the scripted peer: the dialogue, every refusal, the envelope rules,
// the clean-up, what the data phase puts on the wire, and the ESMTP replies a hostile peer
// can give.
#include "mail/client/kvsmtp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/exceptions.h"
#include "mail/model/kvmsg.h"
#include "peers/scriptedpeer.h"

namespace {

// The greeting and HELO the peer plays before the part a test is about.
const char kGreeting[] =
    "reply 220 peer ready\n"
    "read-line\n"
    "reply 250 hello\n";

struct SmtpFixture : ::testing::Test {
  SmtpFixture() : smtp(nullptr), message(nullptr) {
    smtp.SetWinsockLoaded(true);
    smtp.Counter->TimeOut = 2;
    smtp.SetMailMessage(&message);
    message.Sender()->Address = "sender@example.com";
    message.Sender()->Name = "Sender";
    message.Recipients()->Add("first@example.com", "");
    message.Subject = "Test";
    message.Body()->Add("Hello");
  }

  // Sends against a peer playing script; returns the error text, or "" when Send succeeded.
  std::string SendAgainst(kvtest::ScriptedPeer& peer) {
    smtp.Server = peer.Address();
    std::string error;
    try {
      smtp.Send();
    } catch (const Exception& e) {
      error = e.Message;
    }
    EXPECT_FALSE(smtp.Connected());
    peer.WaitDone(5000);
    return error;
  }

  TkvSMTP smtp;
  TkvMessage message;
};

// The lines the client sent, HELO's host name left out.
std::vector<std::string> Commands(const kvtest::ScriptedPeer& peer) {
  std::vector<std::string> lines = peer.Lines();
  for (std::string& line : lines)
    if (line.rfind("HELO ", 0) == 0) line = "HELO <host>";
  return lines;
}

std::string DataThenQuit(const std::string& data_reply = "250 queued") {
  return "expect DATA\nreply 354 go ahead\nread-until .\nreply " + data_reply +
         "\nexpect QUIT\nreply 221 bye\n";
}

}  // namespace

TEST_F(SmtpFixture, DeliversAMessage) {
  kvtest::ScriptedPeer peer(std::string(kGreeting) +
                            "expect MAIL FROM:<sender@example.com>\nreply 250 ok\n"
                            "expect RCPT TO:<first@example.com>\nreply 250 ok\n" +
                            DataThenQuit());
  std::vector<std::string> events;
  smtp.OnPrepare = [&](TObject*) { events.push_back("prepare"); };
  smtp.OnSending = [&](TObject*) { events.push_back("sending"); };
  smtp.OnProgress = [&](TObject*, int32_t perc, int32_t) {
    events.push_back("progress " + std::to_string(perc));
  };
  smtp.OnMailSent = [&](TObject*) { events.push_back("sent"); };
  smtp.OnClosing = [&](TObject*) { events.push_back("closing"); };
  smtp.OnClosed = [&](TObject*) { events.push_back("closed"); };
  EXPECT_EQ(SendAgainst(peer), "");
  EXPECT_TRUE(peer.Errors().empty()) << peer.Errors().front();
  EXPECT_EQ(events, (std::vector<std::string>{"prepare", "sending", "progress 100", "progress 0",
                                              "sent", "closing", "closed"}));
  std::vector<std::string> commands = Commands(peer);
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(commands[0], "HELO <host>");
  // The data ends with the file's text, an empty line and a line holding only ".".
  std::string received = peer.Received();
  EXPECT_NE(received.find("\r\nHello\r\n\r\n.\r\n"), std::string::npos);
}

TEST_F(SmtpFixture, RefusedHeloWithHostThenBareHelo) {
  kvtest::ScriptedPeer peer(
      "reply 220 ready\nread-line\nreply 501 no such host\nexpect HELO\nreply 250 ok\n"
      "expect MAIL FROM:<sender@example.com>\nreply 250 ok\n"
      "expect RCPT TO:<first@example.com>\nreply 250 ok\n" +
      DataThenQuit());
  EXPECT_EQ(SendAgainst(peer), "");
  EXPECT_TRUE(peer.Errors().empty());
}

TEST_F(SmtpFixture, BothHeloFormsRefused) {
  kvtest::ScriptedPeer peer(
      "reply 220 ready\nread-line\nreply 501 no\nexpect HELO\nreply 502 still no\n"
      "expect QUIT\nreply 221 bye\n");
  EXPECT_EQ(SendAgainst(peer), "502 still no");
}

TEST_F(SmtpFixture, RepliesToData) {
  struct Case {
    std::string reply;
    std::string error;
  };
  const Case cases[] = {{"354 go", ""}, {"250 ok", "250 ok"}, {"554 no data", "554 no data"}};
  for (const Case& c : cases) {
    std::string rest = c.error.empty() ? "read-until .\nreply 250 queued\n" : "";
    kvtest::ScriptedPeer peer(std::string(kGreeting) +
                              "expect MAIL FROM:<sender@example.com>\nreply 250 ok\n"
                              "expect RCPT TO:<first@example.com>\nreply 250 ok\n"
                              "expect DATA\nreply " +
                              c.reply + "\n" + rest + "expect QUIT\nreply 221 bye\n");
    EXPECT_EQ(SendAgainst(peer), c.error) << c.reply;
    EXPECT_TRUE(peer.Errors().empty()) << c.reply;
  }
}

TEST_F(SmtpFixture, RefusedFirstRecipient) {
  message.Recipients()->Add("second@example.com", "");
  const std::string head = std::string(kGreeting) +
                           "expect MAIL FROM:<sender@example.com>\nreply 250 ok\n"
                           "expect RCPT TO:<first@example.com>\nreply 550 no such user\n";
  {  // without a handler the send stops with the refusal
    kvtest::ScriptedPeer peer(head + "expect QUIT\nreply 221 bye\n");
    EXPECT_EQ(SendAgainst(peer), "550 no such user");
    EXPECT_TRUE(peer.Errors().empty());
  }
  {  // a handler that proceeds: the message goes to the second
    std::vector<std::string> rejected;
    smtp.OnAddressRejected = [&](TObject*, const std::string& address, const std::string& reply,
                                 bool& proceed) {
      rejected.push_back(address + " / " + reply);
      proceed = true;
    };
    kvtest::ScriptedPeer peer(head + "expect RCPT TO:<second@example.com>\nreply 250 ok\n" +
                              DataThenQuit());
    EXPECT_EQ(SendAgainst(peer), "");
    EXPECT_TRUE(peer.Errors().empty());
    EXPECT_EQ(rejected, (std::vector<std::string>{"first@example.com / 550 no such user"}));
  }
}

TEST_F(SmtpFixture, EveryRecipientRefusedButDataStillSent) {
  message.CC()->Add("cc@example.com", "");
  smtp.OnAddressRejected = [](TObject*, const std::string&, const std::string&, bool& proceed) {
    proceed = true;
  };
  kvtest::ScriptedPeer peer(
      std::string(kGreeting) +
      "expect MAIL FROM:<sender@example.com>\nreply 250 ok\n"
      "expect RCPT TO:<first@example.com>\nreply 550 no\n"
      "expect RCPT TO:<cc@example.com>\nreply 550 no\n"
      "expect DATA\nreply 554 no valid recipients\nexpect QUIT\nreply 221 bye\n");
  EXPECT_EQ(SendAgainst(peer), "554 no valid recipients");
  EXPECT_TRUE(peer.Errors().empty());
}

TEST_F(SmtpFixture, EnvelopeRecipientsReplaceTheLists) {
  message.CC()->Add("cc@example.com", "");
  message.BCC()->Add("bcc@example.com", "");
  smtp.EnvelopeRecipients->Add("only@example.com");
  kvtest::ScriptedPeer peer(std::string(kGreeting) +
                            "expect MAIL FROM:<sender@example.com>\nreply 250 ok\n"
                            "expect RCPT TO:<only@example.com>\nreply 250 ok\n" +
                            DataThenQuit());
  EXPECT_EQ(SendAgainst(peer), "");
  EXPECT_TRUE(peer.Errors().empty()) << peer.Errors().front();
}

TEST_F(SmtpFixture, ListsInOrderAnEmptyAddressAndThe255Cut) {
  message.Recipients()->Add("", "Nobody");
  std::string long_address(300, 'x');
  message.BCC()->Add(long_address, "");
  message.CC()->Add("cc@example.com", "");
  std::string cut = ("RCPT TO:<" + long_address.substr(0, 255)).substr(0, 255);
  kvtest::ScriptedPeer peer(std::string(kGreeting) +
                            "expect MAIL FROM:<sender@example.com>\nreply 250 ok\n"
                            "expect RCPT TO:<first@example.com>\nreply 250 ok\n"
                            "expect RCPT TO:<>\nreply 250 ok\n"
                            "expect RCPT TO:<cc@example.com>\nreply 250 ok\n"
                            "expect " +
                            cut + "\nreply 250 ok\n" + DataThenQuit());
  EXPECT_EQ(SendAgainst(peer), "");
  EXPECT_TRUE(peer.Errors().empty()) << peer.Errors().front();
}

TEST_F(SmtpFixture, NoMailMessage) {
  smtp.SetMailMessage(nullptr);
  std::string seen;
  smtp.OnError = [&seen](TObject*, std::string& text) { seen = text; };
  kvtest::ScriptedPeer peer(std::string(kGreeting) + "expect QUIT\nreply 221 bye\n");
  EXPECT_EQ(SendAgainst(peer), "MailMessage property must be assigned");
  EXPECT_EQ(seen, "MailMessage property must be assigned");
  EXPECT_TRUE(peer.Errors().empty());
  EXPECT_EQ(Commands(peer), (std::vector<std::string>{"HELO <host>", "QUIT"}));
}

TEST_F(SmtpFixture, EmptyServerSendsNothing) {
  smtp.Server = "";
  try {
    smtp.Send();
    FAIL() << "sent without a server";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Message, "Server property is required");
  }
  EXPECT_EQ(smtp.StartupCount, 0);
}

TEST_F(SmtpFixture, InvalidMessageCostsOnlyGreetingHeloAndQuit) {
  message.Recipients()->Clear();
  kvtest::ScriptedPeer peer(std::string(kGreeting) + "expect QUIT\nreply 221 bye\n");
  EXPECT_EQ(SendAgainst(peer), "At least one Recipient, CC or BCC must be entered");
  EXPECT_TRUE(peer.Errors().empty());
}

TEST_F(SmtpFixture, ControlCharacterInAnAddressIsRefusedBeforeConnecting) {
  // Control characters (C0 and DEL) in the sender, in a recipient of the message and in the
  // envelope's own recipients: the message never costs a connection. The peer is ready with a
  // greeting and HELO's reply, so a connection made all the same would show in its count.
  const std::string injections[] = {"a@example.com>\r\nRCPT TO:<victim@example.com",
                                    "a@example.com\nDATA",
                                    "a@example.com\r",
                                    std::string("a@exa\0mple.com", 14),
                                    "a\x01@example.com",
                                    "a@example.com\t",
                                    "a\x1F@example.com",
                                    "a\x7F@example.com"};
  const std::string places[] = {"sender", "recipient", "envelope recipient"};
  for (const std::string& address : injections) {
    for (const std::string& place : places) {
      const std::string shown = testing::PrintToString(address) + " as " + place;
      message.Sender()->Address = place == "sender" ? address : "sender@example.com";
      message.Recipients()->Clear();
      message.Recipients()->Add(place == "recipient" ? address : "first@example.com", "");
      smtp.EnvelopeRecipients->Clear();
      if (place == "envelope recipient") smtp.EnvelopeRecipients->Add(address);
      kvtest::ScriptedPeer peer(std::string(kGreeting) + "expect QUIT\nreply 221 bye\n");
      smtp.Server = peer.Address();
      try {
        smtp.Send();
        ADD_FAILURE() << shown << " was sent";
      } catch (const EMessageError& e) {
        EXPECT_EQ(e.Message, "Envelope address \"" + address +
                                 "\" contains a control character and cannot be sent")
            << shown;
      }
      EXPECT_EQ(smtp.StartupCount, 0) << shown;  // not even Winsock was started
      EXPECT_FALSE(smtp.Connected()) << shown;
      peer.Stop();
      EXPECT_EQ(peer.Connections(), 0) << shown;
      EXPECT_EQ(peer.Received(), "") << shown;
    }
  }
}

TEST_F(SmtpFixture, CleanUpErrorReplacesTheFirst) {
  // DATA is refused, then QUIT is refused too: the caller gets the later error, and the
  // socket is closed all the same.
  kvtest::ScriptedPeer peer(std::string(kGreeting) +
                            "expect MAIL FROM:<sender@example.com>\nreply 250 ok\n"
                            "expect RCPT TO:<first@example.com>\nreply 250 ok\n"
                            "expect DATA\nreply 451 try later\nexpect QUIT\nreply 500 what\n");
  EXPECT_EQ(SendAgainst(peer), "500 what");
  EXPECT_FALSE(smtp.Connected());
}

TEST_F(SmtpFixture, LinesBeginningWithADotAreStuffedOnTheWire) {
  message.Body()->Clear();
  message.Body()->Add(".");
  message.Body()->Add(".hidden");
  message.Body()->Add("normal");
  kvtest::ScriptedPeer peer(std::string(kGreeting) +
                            "expect MAIL FROM:<sender@example.com>\nreply 250 ok\n"
                            "expect RCPT TO:<first@example.com>\nreply 250 ok\n" +
                            DataThenQuit());
  EXPECT_EQ(SendAgainst(peer), "");
  std::string received = peer.Received();
  EXPECT_NE(received.find("\r\n..\r\n..hidden\r\nnormal\r\n"), std::string::npos) << received;
}

TEST_F(SmtpFixture, ServerThatSaysNothingTimesOut) {
  smtp.Counter->TimeOut = 1;
  kvtest::ScriptedPeer peer("sleep 3000\n");
  EXPECT_EQ(SendAgainst(peer), "Operation timed out");
}

TEST_F(SmtpFixture, AServerThatClosesEndsTheSendAtOnceWithoutQuit) {
  const std::string after_mail_from =
      std::string(kGreeting) + "expect MAIL FROM:<sender@example.com>\nreply 250 ok\n";
  struct CloseCase {
    std::string script;
    // The client sends its next command into the closed connection; the peer's system answers
    // it with a reset, which may reach the client before the end of the data does, and then
    // the send ends at once with the reset's text instead.
    bool reset_may_win;
  };
  const CloseCase cases[] = {
      {"reply 220 peer ready\nclose\n", true},  // after the greeting
      {after_mail_from + "close\n", true},      // after MAIL FROM
      {"reply 220 peer ready\nread-line\nsend 250-hello\\r\\n250-PIPE\nclose\n",
       false},  // a cut line
      // A half-close: the peer goes on reading, so a QUIT would reach it.
      {after_mail_from + "shutdown-write\n", false},
  };
  smtp.Counter->TimeOut = 30;
  for (const CloseCase& c : cases) {
    std::vector<std::string> errors;
    smtp.OnError = [&errors](TObject*, std::string& text) { errors.push_back(text); };
    kvtest::ScriptedPeer peer(c.script);
    auto started = std::chrono::steady_clock::now();
    const std::string error = SendAgainst(peer);
    // A hang detector: the 30-second time-out must not be what ended the send.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.script;
    if (!c.reset_may_win || error != "[10054] Connection reset by peer") {
      EXPECT_EQ(error, "Connection closed by the server") << c.script;
    }
    EXPECT_EQ(errors, std::vector<std::string>{error}) << c.script;
    EXPECT_EQ(peer.Received().find("QUIT"), std::string::npos) << c.script;
  }
}

TEST_F(SmtpFixture, GarbageAndEarlyClose) {
  const std::string scripts[] = {
      "send \\x00\\xff garbage without a line end\nclose\n",
      "reply +OK this is not smtp\nclose\n",
      "reply 220 ok\nread-line\nclose\n",
      "reply 220 ok\nread-line\nreset\n",
      "fill 200000 xxxxx\nclose\n",
  };
  for (const std::string& script : scripts) {
    smtp.Counter->TimeOut = 1;
    kvtest::ScriptedPeer peer(script);
    std::string error = SendAgainst(peer);
    EXPECT_FALSE(error.empty()) << script;
  }
}

// ESMTP (RFC 5321 4.1.1.1) against the scripted peer: credentials kept from a plain
// connection, floods of reply lines, the refused command with its whole reply, SIZE.

namespace {

const char kDelivery[] =
    "expect MAIL FROM:<sender@example.com>\nreply 250 ok\n"
    "expect RCPT TO:<first@example.com>\nreply 250 ok\n"
    "expect DATA\nreply 354 go ahead\nread-until .\nreply 250 queued\n"
    "expect QUIT\nreply 221 bye\n";

}  // namespace

TEST_F(SmtpFixture, APeerOfferingAuthInTheClearNeverReceivesCredentials) {
  smtp.Security = smStartTLSIfOffered;
  struct Case {
    TAuthMethod method;
    const char* auth_line;
  };
  const Case cases[] = {
      {amAuto, "250 AUTH PLAIN LOGIN XOAUTH2"},
      {amPlain, "250 AUTH PLAIN"},
      {amLogin, "250 AUTH=LOGIN"},
  };
  for (const Case& c : cases) {
    kvtest::ScriptedPeer peer(std::string("reply 220 peer ready\nread-line\nreply 250-peer\n") +
                              "reply " + c.auth_line + "\nexpect QUIT\nreply 221 bye\n");
    smtp.UserName = "user";
    smtp.Password = "hunter2-secret";
    smtp.AuthMethod = c.method;
    EXPECT_EQ(SendAgainst(peer),
              "Login refused: the connection is not encrypted (use STARTTLS or implicit TLS)");
    EXPECT_TRUE(peer.Errors().empty()) << peer.Errors().front();
    const std::string received = peer.Received();
    EXPECT_EQ(received.find("AUTH"), std::string::npos) << received;
    EXPECT_EQ(received.find("hunter2"), std::string::npos) << received;
  }
}

TEST_F(SmtpFixture, AFloodOfReplyLinesEndsTheConnection) {
  smtp.Security = smStartTLSIfOffered;
  // About 1 MB of "250-X" lines: no real EHLO reply is a thousand lines long.
  kvtest::ScriptedPeer peer(
      "reply 220 peer ready\nread-line\nfill 150000 250-X\\r\\n\nreply 250 end\n");
  std::string seen;
  smtp.OnError = [&](TObject*, std::string& text) { seen = text; };
  EXPECT_EQ(SendAgainst(peer), "The server's reply is too long");
  EXPECT_EQ(seen, "The server's reply is too long");
  // No QUIT: the dialogue was abandoned.
  EXPECT_EQ(peer.Lines().size(), 1u);
}

TEST_F(SmtpFixture, AOneMegabyteEhloLineIsReadWithoutHarm) {
  smtp.Security = smStartTLSIfOffered;
  smtp.Counter->TimeOut = 60;  // the line is read a byte per receive, slowly under sanitizers
  kvtest::ScriptedPeer peer(std::string("reply 220 peer ready\nread-line\n") +
                            "send 250 \nfill 1048576 x\nsend \\r\\n\n" + kDelivery);
  EXPECT_EQ(SendAgainst(peer), "");
  EXPECT_TRUE(peer.Errors().empty()) << peer.Errors().front();
}

TEST_F(SmtpFixture, ARefusalKeepsTheCommandAndTheWholeReply) {
  smtp.Security = smStartTLSIfOffered;
  struct Case {
    std::string script;  // after the greeting and EHLO
    std::string error;
    std::string command;
    std::string reply_text;
  };
  const Case cases[] = {
      {"expect MAIL FROM:<sender@example.com>\n"
       "reply 550-5.7.1 Sender refused\nreply 550-see the policy\nreply 550 5.7.1 goodbye\n",
       "550 5.7.1 goodbye", "MAIL FROM:<sender@example.com>",
       "550-5.7.1 Sender refused\n550-see the policy\n550 5.7.1 goodbye"},
      {"expect MAIL FROM:<sender@example.com>\nreply 250 ok\n"
       "expect RCPT TO:<first@example.com>\nreply 550 5.1.1 no such user\n",
       "550 5.1.1 no such user", "RCPT TO:<first@example.com>", "550 5.1.1 no such user"},
  };
  for (const Case& c : cases) {
    kvtest::ScriptedPeer peer("reply 220 peer ready\nread-line\nreply 250 peer\n" + c.script +
                              "expect QUIT\nreply 221 bye\n");
    EXPECT_EQ(SendAgainst(peer), c.error);
    EXPECT_TRUE(peer.Errors().empty()) << peer.Errors().front();
    // The clean-up's QUIT came after; the refusal is still at hand.
    EXPECT_EQ(smtp.LastCommand(), "QUIT");
    EXPECT_EQ(smtp.RefusedCommand(), c.command);
    EXPECT_EQ(smtp.RefusedReply(), c.reply_text);
  }
}

TEST_F(SmtpFixture, MailFromCarriesSizeWhenOffered) {
  smtp.Security = smStartTLSIfOffered;
  kvtest::ScriptedPeer peer(
      "reply 220 peer ready\nread-line\nreply 250-peer\nreply 250 SIZE 1000000\n"
      "read-line\nreply 250 ok\n"
      "expect RCPT TO:<first@example.com>\nreply 250 ok\n"
      "expect DATA\nreply 354 go ahead\nread-until .\nreply 250 queued\n"
      "expect QUIT\nreply 221 bye\n");
  EXPECT_EQ(SendAgainst(peer), "");
  std::vector<std::string> lines = peer.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("MAIL FROM:<sender@example.com> SIZE=", 0), 0u) << lines[1];
  EXPECT_GT(std::stoi(lines[1].substr(lines[1].find('=') + 1)), 100);
}
