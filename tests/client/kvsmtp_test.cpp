// The SMTP client against the scripted peer: the dialogue, every refusal, the envelope rules,
// the clean-up, and what the data phase puts on the wire.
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

TEST_F(SmtpFixture, ControlCharacterInAnAddressIsRefusedBeforeAnyCommand) {
  const std::string injections[] = {"a@example.com>\r\nRCPT TO:<victim@example.com",
                                    "a@example.com\nDATA", std::string("a@exa\0mple.com", 14)};
  for (const std::string& address : injections) {
    message.Recipients()->Clear();
    message.Recipients()->Add(address, "");
    kvtest::ScriptedPeer peer(std::string(kGreeting) + "expect QUIT\nreply 221 bye\n");
    std::string error = SendAgainst(peer);
    EXPECT_NE(error.find("control character"), std::string::npos) << error;
    EXPECT_TRUE(peer.Errors().empty());
    EXPECT_EQ(peer.Received().find("MAIL FROM"), std::string::npos);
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
