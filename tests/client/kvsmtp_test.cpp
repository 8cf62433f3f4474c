// The SMTP client against the scripted peer: the dialogue, every refusal, the envelope rules,
// the clean-up, what the data phase puts on the wire, and the ESMTP replies a hostile peer
// can give.
#include "mail/client/kvsmtp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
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

  // Sends with client (the fixture's unless given) against a peer playing script; returns the
  // error text, or "" when Send succeeded.
  std::string SendAgainst(kvtest::ScriptedPeer& peer) { return SendAgainst(peer, smtp); }
  std::string SendAgainst(kvtest::ScriptedPeer& peer, TkvSMTP& client) {
    client.Server = peer.Address();
    std::string error;
    try {
      client.Send();
    } catch (const Exception& e) {
      error = e.Message;
    }
    EXPECT_FALSE(client.Connected());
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

// An ESMTP server that offers SIZE and takes the message (MAIL FROM read as a line).
const char kSizeOfferingDialogue[] =
    "reply 220 peer ready\nread-line\nreply 250-peer\nreply 250 SIZE 1000000\n"
    "read-line\nreply 250 ok\n"
    "expect RCPT TO:<first@example.com>\nreply 250 ok\n"
    "expect DATA\nreply 354 go ahead\nread-until .\nreply 250 queued\n"
    "expect QUIT\nreply 221 bye\n";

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
  kvtest::ScriptedPeer peer(kSizeOfferingDialogue);
  EXPECT_EQ(SendAgainst(peer), "");
  std::vector<std::string> lines = peer.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("MAIL FROM:<sender@example.com> SIZE=", 0), 0u) << lines[1];
  EXPECT_GT(std::stoi(lines[1].substr(lines[1].find('=') + 1)), 100);
}

namespace {

// A message stream over Text whose Size claims Claimed bytes, and whose read number FailingRead
// (from 1; 0 for none) raises as a failing disk would.
class ScriptedMessageStream : public TStream {
 public:
  ScriptedMessageStream(std::string Text, int64_t Claimed, int FailingRead)
      : text_(std::move(Text)), claimed_(Claimed), failing_read_(FailingRead) {}
  int64_t Read(void* buffer, int64_t count) override {
    if (++reads_ == failing_read_) throw EReadError("the disk is gone");
    const size_t n = std::min(static_cast<size_t>(count), text_.size() - position_);
    text_.copy(static_cast<char*>(buffer), n, position_);
    position_ += n;
    return static_cast<int64_t>(n);
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("Stream write error"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (origin == TSeekOrigin::soBeginning) position_ = static_cast<size_t>(offset);
    return static_cast<int64_t>(position_);
  }
  int64_t Size() override { return claimed_; }

 private:
  const std::string text_;
  const int64_t claimed_;
  const int failing_read_;
  size_t position_ = 0;
  int reads_ = 0;
};

// The client sending Message with the message stream it is given instead of the temporary file.
class StreamingSMTP : public TkvSMTP {
 public:
  StreamingSMTP(TkvMessage& Message, std::unique_ptr<TStream> MessageStream)
      : TkvSMTP(nullptr), Stream(std::move(MessageStream)) {
    SetWinsockLoaded(true);
    Counter->TimeOut = 5;
    SetMailMessage(&Message);
    OnMailSent = [this](TObject*) { Sent = true; };
  }
  std::unique_ptr<TStream> Stream;
  bool Sent = false;

 protected:
  std::unique_ptr<TStream> NewMessageStream() override { return std::move(Stream); }
  void WriteMessageText(TStream&) override {}  // the stream holds the whole text already
};

// "line N" lines of CR LF text, every third one starting with ".", of at least Size bytes.
std::string NumberedLines(size_t Size) {
  std::string text;
  for (int n = 0; text.size() < Size; ++n)
    text += (n % 3 == 0 ? ".line " : "line ") + std::to_string(n) + "\r\n";
  return text;
}

}  // namespace

// The stream a subclass makes is what MAIL FROM announces and what the data phase sends,
// dot-stuffed, in place of the message's own text.
TEST_F(SmtpFixture, AMessageStreamOfASubclassIsWhatGoesOut) {
  const std::string text = "Subject: streamed\r\n\r\n" + NumberedLines(200 * 1024);
  StreamingSMTP client(message, std::make_unique<ScriptedMessageStream>(
                                    text, static_cast<int64_t>(text.size()), /*FailingRead=*/0));
  client.Security = smStartTLSIfOffered;
  kvtest::ScriptedPeer peer(kSizeOfferingDialogue);
  EXPECT_EQ(SendAgainst(peer, client), "");
  EXPECT_TRUE(client.Sent);
  EXPECT_TRUE(peer.Errors().empty()) << peer.Errors().front();
  const std::vector<std::string> lines = peer.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "MAIL FROM:<sender@example.com> SIZE=" + std::to_string(text.size()));
  const std::string received = peer.Received();
  const size_t data = received.find("DATA\r\n");
  ASSERT_NE(data, std::string::npos);
  std::string stuffed = "Subject: streamed\r\n\r\n";
  for (size_t at = stuffed.size(); at < text.size();) {
    const size_t end = text.find("\r\n", at) + 2;
    stuffed += (text[at] == '.' ? "." : "") + text.substr(at, end - at);
    at = end;
  }
  EXPECT_EQ(received.substr(data + 6, stuffed.size() + 5), stuffed + "\r\n.\r\n");
}

// A message stream that gives fewer bytes than its Size, or fails while it is read, has sent a
// cut message: the client raises and closes the connection without the "." that would make the
// server take it as whole, and without QUIT, which would only be one more line of it.
TEST_F(SmtpFixture, AStreamThatEndsShortOrFailsIsNeverEnded) {
  const std::string text = "Subject: cut\r\n\r\n" + NumberedLines(300 * 1024);
  const int64_t size = static_cast<int64_t>(text.size());
  struct Case {
    const char* what;
    int64_t claimed;
    int failing_read;
    std::string error;
  };
  const Case cases[] = {
      {"fewer bytes than its Size", size + 10, 0,
       "The message stream ended after " + std::to_string(size) + " of its " +
           std::to_string(size + 10) + " bytes; the end of the data was not sent"},
      {"a read that raises after the first block", size, 2, "the disk is gone"},
  };
  for (const Case& c : cases) {
    StreamingSMTP client(message,
                         std::make_unique<ScriptedMessageStream>(text, c.claimed, c.failing_read));
    // After DATA the peer reads whatever comes until the client closes.
    kvtest::ScriptedPeer peer(std::string(kGreeting) +
                              "expect MAIL FROM:<sender@example.com>\nreply 250 ok\n"
                              "expect RCPT TO:<first@example.com>\nreply 250 ok\n"
                              "expect DATA\nreply 354 go ahead\n");
    EXPECT_EQ(SendAgainst(peer, client), c.error) << c.what;
    EXPECT_FALSE(client.Sent) << c.what;
    EXPECT_TRUE(peer.Errors().empty()) << c.what << ": " << peer.Errors().front();
    const std::string received = peer.Received();
    const size_t data = received.find("DATA\r\n");
    ASSERT_NE(data, std::string::npos) << c.what;
    // Part of the text went out, and nothing after it: no end of data, no QUIT.
    EXPECT_NE(received.find("Subject: cut\r\n\r\n..line 0\r\n", data), std::string::npos) << c.what;
    EXPECT_EQ(received.find("\r\n.\r\n", data), std::string::npos) << c.what;
    EXPECT_EQ(received.find("QUIT", data), std::string::npos) << c.what;
  }
}
