// Replies, commands and data over an open connection, against the scripted peer: reply
// codes, one-line and multi-line replies, line ends, closes and resets, time-outs, cancels,
// command lines and streams with their progress.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/exceptions.h"
#include "nettest.h"
#include "peers/scriptedpeer.h"

namespace {

using nettest::Raised;

using nettest::EventLog;

// A socket component connected to the peer, with its events logged.
struct Connection {
  // Opens and connects at once, so a test body starts with a working link. The peer must be
  // running before Address can be asked for, and the log is cleared at the end so that tests see
  // only the events of their own steps, without "open".
  explicit Connection(const std::string& script) : peer(script), socket(nettest::NewSocket()) {
    log.Attach(*socket);
    socket->Server = peer.Address();
    socket->ResetState();
    socket->Open();
    socket->ConnectSocket();
    log.Events.clear();
  }
  // Closes and waits for the peer to see the end; returns the peer's complaints.
  std::vector<std::string> Finish() {
    // The close has to come first: a peer whose script has run out still waits for the end of the
    // connection before WaitDone can succeed.
    socket->Close();
    EXPECT_TRUE(peer.WaitDone());
    return peer.Errors();
  }

  kvtest::ScriptedPeer peer;
  std::unique_ptr<TqnSocket> socket;
  EventLog log;
};

using Lines = std::vector<std::string>;

// The code is the number in the first three characters, or -1 when they do not form one. "999999"
// is cut to 999, " 25 x" becomes " 25" and gives 25, and "$1F" is read as hexadecimal 31. A minus
// sign is accepted, so "-12" gives -12, and a negative result is not always -1.
TEST(ReplyCode, TheFirstThreeCharactersAsANumber) {
  TqnSocket socket(nullptr);
  struct Case {
    std::string line;
    int32_t code;
  };
  // The last line holds a zero byte, so its length is given explicitly. It is written as two
  // literals because "\05" in one would be a single octal character.
  const Case cases[] = {
      {"250 OK", 250},
      {"250-first", 250},
      {"+OK", -1},
      {"", -1},
      {"25", 25},
      {"5", 5},
      {" 25 x", 25},
      {"abc", -1},
      {"$1F", 31},
      {"2 5", -1},
      {"-12", -12},
      {"999999", 999},
      {std::string("2\0"
                   "5",
                   3),
       -1},
  };
  for (const Case& c : cases) EXPECT_EQ(socket.GetReplyCode(c.line), c.code) << c.line;
}

TEST(Replies, OneLine) {
  Connection c("reply 220 mail.test ESMTP ready\n");
  EXPECT_EQ(c.socket->ReadReply(), 220);
  EXPECT_EQ(c.socket->LastReply, "220 mail.test ESMTP ready");
  EXPECT_EQ(c.Finish(), Lines{});
}

// The first line sets the code, 250, and reading goes on until a line starts with that code and a
// blank. The 251 line has the blank but the wrong code, so it does not end the reply.
TEST(Replies, SeveralLinesEndAtTheCodeFollowedByABlank) {
  Connection c(
      "reply 250-mail.test\n"
      "reply 250-SIZE 1000\n"
      "reply 251 another code inside is skipped\n"
      "reply 250 HELP\n"
      "reply 354 next\n");
  EXPECT_EQ(c.socket->ReadReply(), 250);
  EXPECT_EQ(c.socket->LastReply, "250 HELP");
  EXPECT_EQ(c.socket->ReadReply(), 354);  // nothing of the next reply was taken
  EXPECT_EQ(c.Finish(), Lines{});
}

TEST(Replies, LineEndsOfLfAloneAndOfCrCrLf) {
  // The doubled backslashes reach the peer as escapes that it turns into line-end bytes, while the
  // plain newlines separate the script's own commands.
  Connection c("send 250 lf only\\n\nsend 251 two returns\\r\\r\\n\nsend 252 crlf\\r\\n\n");
  EXPECT_EQ(c.socket->ReadReply(), 250);
  EXPECT_EQ(c.socket->LastReply, "250 lf only");
  EXPECT_EQ(c.socket->ReadReply(), 251);
  EXPECT_EQ(c.socket->LastReply, "251 two returns");
  std::string line;
  EXPECT_EQ(c.socket->ReadLine(line), 252);
  EXPECT_EQ(line, "252 crlf");
  EXPECT_EQ(c.Finish(), Lines{});
}

// The end of a multi-line reply needs the code and the blank after it. "250" alone lacks the
// blank, so ReadReply keeps waiting for another line until the time-out.
TEST(Replies, ABareFinalCodeDoesNotEndAReply) {
  Connection c("reply 250-first\nreply 250\n");
  EXPECT_EQ(Raised<ETimedOutError>([&] { c.socket->ReadReply(); }), "Operation timed out");
  EXPECT_EQ(c.socket->LastReply, "250");
  EXPECT_FALSE(c.socket->Connected());  // a time-out closes the connection
  EXPECT_EQ(c.log.Events, (Lines{"error:Operation timed out", "closing", "closed"}));
}

// With no code in the first line there is nothing to match a last line against, so the reply ends
// there with -1 and the next line is left for the next call.
TEST(Replies, AFirstLineWithoutACodeReadsNoMore) {
  Connection c("reply hello there\nreply 250 next\n");
  EXPECT_EQ(c.socket->ReadReply(), -1);
  EXPECT_EQ(c.socket->LastReply, "hello there");
  EXPECT_EQ(c.socket->ReadReply(), 250);
  EXPECT_EQ(c.Finish(), Lines{});
}

TEST(Replies, TheServersCloseEndsTheWaitAtOnceWithOneClearText) {
  // A line cut by the close, a close inside a multi-line reply, a close before anything was
  // sent, and a half-close (the peer still reads, but nothing more will come).
  const char* const scripts[] = {
      "send 250 half a li\nclose\n",
      "reply 250-first\nsend 250-sec\nclose\n",
      "reply 250-first\nreply 250-second\nclose\n",  // a reply cut between its lines
      "close\n",
      "shutdown-write\nhold\n",
  };
  for (const char* script : scripts) {
    Connection c(script);
    c.socket->Counter->TimeOut = 30;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Raised<ESocketError>([&] { c.socket->ReadReply(); }),
              "Connection closed by the server")
        << script;
    // A hang detector: the 30-second time-out must not be what ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << script;
    // Even where whole lines had arrived, LastReply is empty after the close, so part of a reply
    // cannot be taken for an answer.
    EXPECT_EQ(c.socket->LastReply, "") << script;
    EXPECT_TRUE(c.socket->CloseSeen) << script;
    // The connection is gone, so the socket is closed before the error leaves.
    EXPECT_FALSE(c.socket->Connected()) << script;
    EXPECT_EQ(c.log.Events, (Lines{"error:Connection closed by the server", "closing", "closed"}))
        << script;
    c.peer.Stop();
  }
}

// The close may be noticed while lines are still unread. Both replies must be handed out first,
// and only the read that finds nothing left reports the close.
TEST(Replies, WhatTheServerSentBeforeClosingIsStillRead) {
  Connection c("reply 250-first\nreply 250 last\nreply 221 bye\nclose\n");
  c.socket->Counter->TimeOut = 30;
  EXPECT_EQ(c.socket->ReadReply(), 250);
  EXPECT_EQ(c.socket->LastReply, "250 last");
  EXPECT_EQ(c.socket->ReadReply(), 221);
  EXPECT_EQ(c.socket->LastReply, "221 bye");
  EXPECT_EQ(Raised<ESocketError>([&] { c.socket->ReadReply(); }),
            "Connection closed by the server");
}

TEST(Replies, OnErrorMayChangeTheTextOfTheClose) {
  Connection c("close\n");
  c.socket->OnError = [](TObject*, std::string& text) { text = "the server hung up"; };
  EXPECT_EQ(Raised<ESocketError>([&] { c.socket->ReadReply(); }), "the server hung up");
}

// The line arrives in pieces, so ReadReply has to join what several reads bring before it can see
// the line end.
TEST(Replies, SlowBytesMakeOneLine) {
  Connection c("slow 15 220 slow server\\r\\n\n");
  EXPECT_EQ(c.socket->ReadReply(), 220);
  EXPECT_EQ(c.socket->LastReply, "220 slow server");
  EXPECT_EQ(c.Finish(), Lines{});
}

TEST(Replies, NoAnswerTimesOutAndCloses) {
  Connection c("hold\n");
  EXPECT_EQ(Raised<ETimedOutError>([&] { c.socket->ReadReply(); }), "Operation timed out");
  EXPECT_FALSE(c.socket->Connected());
  EXPECT_EQ(c.log.Events, (Lines{"error:Operation timed out", "closing", "closed"}));
  c.peer.Stop();
}

TEST(Replies, CancelFromAHandlerDuringARead) {
  Connection c("hold\n");
  c.socket->Counter->TimeOut = 30;
  // Must exist before ReadReply is called, since that call does not return until the cancel has
  // run.
  nettest::TimedCall cancel(100, [&] { c.socket->Cancel(); });
  EXPECT_EQ(Raised<ECanceledError>([&] { c.socket->ReadReply(); }), "Operation has been canceled");
  EXPECT_FALSE(c.socket->Connected());
  // Here the closing events come before the error, the reverse of a time-out: Cancel closes the
  // socket itself, and the interrupted read raises its error afterwards. A later SendLine then
  // fails on the missing connection, which is checked ahead of the cancel flag.
  EXPECT_EQ(c.log.Events,
            (Lines{"cancel", "closing", "closed", "error:Operation has been canceled"}));
  // Canceled stays set until ResetState.
  EXPECT_EQ(Raised<ESocketError>([&] { c.socket->SendLine("QUIT"); }),
            "You have to connect to the server first");
  c.peer.Stop();
}

TEST(Replies, CancelWhileTheLineIsArriving) {
  Connection c("slow 200 250 very slow line\\r\\n\n");
  c.socket->Counter->TimeOut = 30;
  nettest::TimedCall cancel(500, [&] { c.socket->Cancel(); });
  EXPECT_EQ(Raised<ECanceledError>([&] { c.socket->ReadReply(); }), "Operation has been canceled");
  // The characters received before the cancel are dropped; LastReply does not show a partial line.
  EXPECT_EQ(c.socket->LastReply, "");
  c.peer.Stop();
}

TEST(Commands, ALineGoesOutWithCrLf) {
  // The second expect has no text: it stands for the empty line that SendLine("") produces, a bare
  // CRLF.
  Connection c("expect HELO client.test\nexpect\nexpect MAIL FROM:<a@b.test>\n");
  c.socket->SendLine("HELO client.test");
  c.socket->SendLine("");
  c.socket->SendLine("MAIL FROM:<a@b.test>");
  EXPECT_EQ(c.Finish(), Lines{});
  EXPECT_EQ(c.peer.Received(), "HELO client.test\r\n\r\nMAIL FROM:<a@b.test>\r\n");
}

// The peer answers only after it has the command. If SendLine held the line back for more output,
// both sides would wait for each other.
TEST(Commands, ALineReachesThePeerWhileTheSenderWaitsForTheReply) {
  Connection c("expect EHLO client.test\nreply 250 ok\nexpect QUIT\nreply 221 bye\n");
  c.socket->SendLine("EHLO client.test");
  EXPECT_EQ(c.socket->ReadReply(), 250);
  c.socket->SendLine("QUIT");
  EXPECT_EQ(c.socket->ReadReply(), 221);
  EXPECT_EQ(c.socket->LastReply, "221 bye");
  EXPECT_EQ(c.Finish(), Lines{});
  EXPECT_EQ(c.peer.Received(), "EHLO client.test\r\nQUIT\r\n");
}

TEST(Commands, NotConnectedIsRefusedBeforeAnything) {
  auto socket = nettest::NewSocket();
  EventLog log;
  log.Attach(*socket);
  std::string line = "unchanged";
  const std::string text = "You have to connect to the server first";
  EXPECT_EQ(Raised<ESocketError>([&] { socket->ReadLine(line); }), text);
  EXPECT_EQ(Raised<ESocketError>([&] { socket->ReadReply(); }), text);
  EXPECT_EQ(Raised<ESocketError>([&] { socket->SendLine("QUIT"); }), text);
  EXPECT_EQ(line, "unchanged");
  // Each of the three refused calls fires its own error event.
  EXPECT_EQ(log.Events, Lines(3, "error:" + text));
  // SendStream has no such check: the socket call itself fails.
  TMemoryStream stream;
  stream.WriteString("data");
  TWSAData data{};
  // The socket was never opened, so no startup has been made through it. This one lets SendStream
  // get as far as the invalid handle, and the WSACleanup below balances it.
  ASSERT_EQ(Winsock.WSAStartup(0x0101, data), 0);
  EXPECT_EQ(Raised<ESocketError>([&] { socket->SendStream(stream); }),
            "[10038] Socket operation on non-socket");
  Winsock.WSACleanup();
}

// The stream's bytes go out unchanged, in chunks of 2047, with a progress event per chunk.
struct StreamCase {
  size_t size;
  // Each pair is the percentage done and the total number of bytes sent so far.
  std::vector<std::pair<int, int>> progress;
};

// Only carries the parameter to TEST_P. The plain tests below share the name without using this
// class; the parametrised ones run under Sizes/Streams.
class Streams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Streams, ProgressPerChunkThenTheEnd) {
  const StreamCase& c = GetParam();
  Connection connection("read-bytes " + std::to_string(c.size) + "\n");
  std::string bytes;
  // The seven characters include a dot, both line-end characters and a zero byte, so any escaping,
  // line-end conversion or stop at a zero would change what the peer receives.
  for (size_t i = 0; i < c.size; ++i) bytes += static_cast<char>("ab.\r\n\0x"[i % 7]);
  TMemoryStream stream;
  stream.WriteString(bytes);  // the position is at the end: SendStream starts at 0 itself
  connection.socket->SendStream(stream);
  EXPECT_EQ(connection.log.Progress, c.progress);
  EXPECT_EQ(connection.Finish(), Lines{});
  EXPECT_EQ(connection.peer.Received(), bytes);
}

// Sending ends with the first chunk shorter than 2047, even an empty one. For 5000 the steps are
// 2047 / 5000 = 40.94, shown as 41, then 81.88 as 82, then 100. 4094 is exactly two chunks, so an
// empty third repeats (100, 4094). An empty stream reports 100 percent of 0 bytes. The pair (0, 0)
// marks the end of the transfer.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Streams,
    ::testing::Values(StreamCase{5000, {{41, 2047}, {82, 4094}, {100, 5000}, {0, 0}}},
                      StreamCase{4094, {{50, 2047}, {100, 4094}, {100, 4094}, {0, 0}}},
                      StreamCase{2047, {{100, 2047}, {100, 2047}, {0, 0}}},
                      StreamCase{1, {{100, 1}, {0, 0}}}, StreamCase{0, {{100, 0}, {0, 0}}},
                      StreamCase{4095, {{50, 2047}, {100, 4094}, {100, 4095}, {0, 0}}}));

TEST(Streams, HalvesGoToTheEvenNeighbour) {
  // 40 chunks of 2047 bytes: each adds 2.5 percent, and a last, empty chunk follows.
  const size_t size = 40 * 2047;
  Connection c("read-bytes " + std::to_string(size) + "\n");
  TMemoryStream stream;
  stream.WriteString(std::string(size, 'z'));
  c.socket->SendStream(stream);
  // 40 full chunks, the empty one and the closing event make 42.
  ASSERT_EQ(c.log.Progress.size(), 42u);
  // An exact half goes to the even number: 2.5 gives 2, 7.5 gives 8, 12.5 gives 12 and 17.5 gives
  // 18. Rounding halves up would give 3 and 13 instead.
  const std::vector<int> first = {2, 5, 8, 10, 12, 15, 18, 20};  // 2.5 7.5 12.5 17.5
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(c.log.Progress[i].first, first[i]) << i;
    EXPECT_EQ(c.log.Progress[i].second, static_cast<int>(2047 * (i + 1)));
  }
  EXPECT_EQ(c.log.Progress[39], std::make_pair(100, static_cast<int>(size)));
  EXPECT_EQ(c.log.Progress[40], std::make_pair(100, static_cast<int>(size)));
  EXPECT_EQ(c.log.Progress[41], std::make_pair(0, 0));
  EXPECT_EQ(c.Finish(), Lines{});
}

TEST(Streams, APeerThatStopsReadingTimesOutTheTransfer) {
  // The peer keeps a small receive buffer and does not read, so the sender's buffers fill and
  // sending stalls.
  Connection c("rcvbuf 4096\nhold\n");
  const size_t size = 16u << 20;  // more than every buffer on the way can hold
  TMemoryStream stream;
  stream.SetSize(static_cast<int64_t>(size));
  std::memset(stream.Memory(), 'x', size);
  EXPECT_EQ(Raised<ETimedOutError>([&] { c.socket->SendStream(stream); }), "Operation timed out");
  ASSERT_FALSE(c.log.Progress.empty());
  std::pair<int, int> last = c.log.Progress.back();
  EXPECT_NE(last, std::make_pair(0, 0));  // no closing event
  EXPECT_EQ(last.second % 2047, 0);       // the events stop at a whole chunk
  // Progress counts only what was handed over, so it must stay below the full size when the
  // transfer stalls.
  EXPECT_LT(static_cast<size_t>(last.second), size);
  EXPECT_FALSE(c.socket->Connected());
  c.peer.Stop();
}

TEST(Streams, CancelFromTheProgressEvent) {
  Connection c("rcvbuf 4096\nhold\n");
  // Keeps the stalled peer from causing a time-out before the cancel is noticed.
  c.socket->Counter->TimeOut = 30;
  c.socket->OnProgress = [&](TObject*, int32_t, int32_t transferred) {
    // Reached at the fourth chunk, 8188 of 100000 bytes. Cancel runs inside SendStream's own
    // event, so SendStream must notice it after the handler returns and not go on sending on the
    // closed socket.
    if (transferred >= 4 * 2047) c.socket->Cancel();
  };
  TMemoryStream stream;
  stream.WriteString(std::string(100000, 'y'));
  EXPECT_EQ(Raised<ECanceledError>([&] { c.socket->SendStream(stream); }),
            "Operation has been canceled");
  EXPECT_FALSE(c.socket->Connected());
  c.peer.Stop();
}

}  // namespace
