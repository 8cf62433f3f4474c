// The scripted peer itself: bad scripts are refused, mismatches are reported, and the peer
// runs as the program kvpeer with the socket component talking to it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "nettest.h"
#include "peers/scriptedpeer.h"
#include "support/testsupport.h"

namespace {

// Scripts are parsed in the constructor, so a bad one throws before any client connects. The
// doubled backslashes reach the parser as \q, an unknown escape, and \x4, which has one hex digit
// instead of two.
TEST(ScriptedPeer, RefusesBadScripts) {
  for (const char* script :
       {"launch rockets\n", "sleep soon\n", "fill 3\n", "send \\q\n", "send \\x4\n", "close now\n"})
    EXPECT_THROW(kvtest::ScriptedPeer peer(script), std::invalid_argument) << script;
}

TEST(ScriptedPeer, ReportsALineThatDoesNotMatch) {
  kvtest::ScriptedPeer peer("reply 220 hi\nexpect HELO a\n");
  auto socket = nettest::NewSocket();
  socket->Server = peer.Address();
  socket->ResetState();
  socket->Open();
  socket->ConnectSocket();
  EXPECT_EQ(socket->ReadReply(), 220);
  socket->SendLine("EHLO b");
  // Closing before WaitDone ends the connection from this side. The mismatched line is kept in
  // Lines as received, besides being reported in Errors.
  socket->Close();
  ASSERT_TRUE(peer.WaitDone());
  ASSERT_EQ(peer.Errors().size(), 1u);
  EXPECT_EQ(peer.Errors()[0], "expected 'HELO a', got 'EHLO b'");
  EXPECT_EQ(peer.Lines(), std::vector<std::string>{"EHLO b"});
}

// The script travels through a file and the port comes back through the program's standard output,
// so the same dialogue runs across two processes.
TEST(ScriptedPeer, RunsAsAProgram) {
  kvtest::TempDir dir;
  std::string script = dir.File("script.txt");
  kvtest::WriteFile(script, "reply 220 from a process\nexpect QUIT\nreply 221 bye\n");
  std::string command = kvtest::BinPath("kvpeer") + " " + script;
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  unsigned port = 0;
  // This read waits until the program has printed its port, which the test cannot know beforehand;
  // 1 means the number was converted.
  ASSERT_EQ(std::fscanf(out, "PORT %u", &port), 1);

  auto socket = nettest::NewSocket();
  socket->Server = "127.0.0.1:" + std::to_string(port);
  socket->ResetState();
  socket->Open();
  socket->ConnectSocket();
  EXPECT_EQ(socket->ReadReply(), 220);
  EXPECT_EQ(socket->LastReply, "220 from a process");
  socket->SendLine("QUIT");
  EXPECT_EQ(socket->ReadReply(), 221);
  socket->Close();
  // pclose waits for the program to end, so the dialogue must be finished and the socket closed by
  // now. It returns a wait status, from which WEXITSTATUS is meaningful only after WIFEXITED
  // holds.
  int status = pclose(out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
