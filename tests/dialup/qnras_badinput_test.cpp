// The dial-up component on a machine without RAS, with a RAS module that lacks functions,
// and with a module that hands out bad records and error numbers.
#include "net/dialup/qnRasCmp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "rasfixture.h"

using namespace kvwin;

using Calls = std::vector<std::string>;

// Runs the dial-up component against a RAS module that is absent, incomplete or wrong in its
// answers. The tests set up the script first and then construct TqnRas, because the constructor
// already reads the phone book; SetService and Dial follow. TakeCalls empties the log of RAS
// calls, so calling it just before a step leaves only that step's calls to compare. Expected
// results are mostly quiet ones: an empty text, no connection, or an ERASError with its number.
TEST_F(RasTest, WithoutARasModuleNothingHappens) {
  AddEntry("Work");
  // The entry above stays in the script, so an empty phone book below shows that the component did
  // not reach it. If the file could not be removed, the rest would test the wrong case, hence
  // ASSERT.
  ASSERT_EQ(unlink(modules_.File("kv_rasapi32.so").c_str()), 0);
  TqnRas ras(nullptr);
  EXPECT_EQ(ras.RasApi, 0);
  EXPECT_EQ(ras.Entries->Count(), 0);
  EXPECT_FALSE(ras.RasAvailable());

  ras.SetService("Work");
  EXPECT_EQ(ras.Service(), "");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].Text, "TqnRas component was unable to detect\rRAS on your system.");
  EXPECT_EQ(boxes_[0].Caption, "Error");
  EXPECT_EQ(boxes_[0].Type, MB_OK | MB_ICONERROR);

  ras.Dial();  // no Service: the socket goes on over whatever network there is
  EXPECT_TRUE(ras.RasConnected);
  EXPECT_FALSE(ras.OwnConnection);
  ras.HangUp();  // without the function it changes nothing
  EXPECT_TRUE(ras.RasConnected);
  ras.Disconnect();
  EXPECT_TRUE(ras.Aborted);
  ras.EnumEntries();
  EXPECT_EQ(ras.Entries->Count(), 0);

  // Status texts have a built-in wording to fall back on, while error texts come out empty.
  EXPECT_EQ(ras.StatusText(RASCS_OpenPort), "Initializing...");
  EXPECT_EQ(RASErrorText(678), "");
  EXPECT_EQ(TakeCalls(), Calls{});
}

TEST_F(RasTest, AMissingDialFunctionMakesDialDoNothing) {
  for (const char* missing : {"RasGetEntryDialParamsA", "RasSetEntryDialParamsA", "RasDialA"}) {
    SCOPED_TRACE(missing);
    // The script outlives each pass of the loop; without this a second "Work" would be added each
    // time.
    Script().Entries.clear();
    AddEntry("Work");
    Notify({{RASCS_Connected, 0}});
    SetMissing({missing});
    TqnRas ras(nullptr);
    ras.SetService("Work");
    TakeCalls();
    ras.Dial();
    // The buffer offered is ten records of 412 bytes. None of the dial functions that are present
    // gets called either, so a single gap stops the dial before it starts.
    EXPECT_EQ(TakeCalls(), Calls{"RasEnumConnectionsA size=412 bytes=4120"});
    EXPECT_FALSE(ras.RasConnected);
    EXPECT_FALSE(ras.OwnConnection);
    EXPECT_EQ(ras.ConnHandle, -1);
  }
}

TEST_F(RasTest, WithoutEnumEntriesThereIsNoPhoneBook) {
  AddEntry("Work");
  SetMissing({"RasEnumEntriesA"});
  TqnRas ras(nullptr);
  // The module itself did load, yet the service is refused with the same message as on a machine
  // without RAS.
  EXPECT_NE(ras.RasApi, 0);
  EXPECT_EQ(ras.Entries->Count(), 0);
  ras.SetService("Work");
  EXPECT_EQ(ras.Service(), "");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].Text, "TqnRas component was unable to detect\rRAS on your system.");
}

TEST_F(RasTest, WithoutEnumConnectionsNoConnectionIsFound) {
  AddEntry("Work", "bob", "secret", true);
  AddConnection(0x77, "Work");
  Notify({{RASCS_Connected, 0}});
  SetMissing({"RasEnumConnectionsA"});
  TqnRas ras(nullptr);
  ras.SetService("Work");
  TakeCalls();
  ras.Dial();
  EXPECT_TRUE(ras.OwnConnection);
  // 0x5100 is the script's default dial handle. It proves a fresh dial, since the active
  // connection to "Work" has 0x77.
  EXPECT_EQ(ras.ConnHandle, 0x5100);
  EXPECT_EQ(Names(TakeCalls()), (Calls{"RasGetEntryDialParamsA", "RasDialA"}));
}

TEST_F(RasTest, WithoutProjectionInfoNoOtherConnectionCounts) {
  AddEntry("Work", "bob", "secret", true);
  AddConnection(0x62, "Home", "10.1.2.3");
  Notify({{RASCS_Connected, 0}});
  SetMissing({"RasGetProjectionInfoA"});
  TqnRas ras(nullptr);
  ras.SetService("Work");
  // Lets a connection to another entry count, but only by its IP address. Without the projection
  // function that address cannot be read, so "Home" is passed over and the dial goes ahead.
  ras.ForceService = false;
  TakeCalls();
  ras.Dial();
  EXPECT_TRUE(ras.OwnConnection);
  EXPECT_EQ(Names(TakeCalls()),
            (Calls{"RasEnumConnectionsA", "RasGetEntryDialParamsA", "RasDialA"}));
}

TEST_F(RasTest, WithoutHangUpNothingChanges) {
  AddEntry("Work", "bob", "secret", true);
  Notify({{RASCS_Connected, 0}});
  SetMissing({"RasHangUpA"});
  TqnRas ras(nullptr);
  int disconnected = 0;
  ras.OnDisconnected = [&](TObject*) { ++disconnected; };
  ras.SetService("Work");
  ras.Dial();
  TakeCalls();
  // Nothing is hung up, so the state and handle stay and OnDisconnected is not raised. Aborted is
  // set all the same.
  ras.Disconnect();
  EXPECT_EQ(TakeCalls(), Calls{});
  EXPECT_EQ(disconnected, 0);
  EXPECT_TRUE(ras.RasConnected);
  EXPECT_EQ(ras.ConnHandle, 0x5100);
  EXPECT_TRUE(ras.Aborted);
}

TEST_F(RasTest, WithoutErrorStringsTheErrorHasNoText) {
  AddEntry("Work", "bob", "secret", true);
  Script().DialResult = 633;
  SetMissing({"RasGetErrorStringA"});
  TqnRas ras(nullptr);
  ras.SetService("Work");
  ERASError error = RaisedRAS([&] { ras.Dial(); });
  // The number comes from RasDialA's own result and does not depend on the text lookup.
  EXPECT_EQ(error.ErrorCode, 633);
  EXPECT_EQ(error.Message, "");
}

TEST_F(RasTest, BadCountsNeverReadPastTheBuffers) {
  AddEntry("Work");
  AddEntry("Home");
  Script().ReportedEntryCount = 100000;
  {
    TqnRas ras(nullptr);
    // The module wrote two records and claimed 100000. The remaining 23 are read as empty names,
    // so a test must not take this count for real entries.
    ASSERT_EQ(ras.Entries->Count(), 25);  // only what the buffer holds
    EXPECT_EQ(ras.Entries->Get(0), "Work");
    EXPECT_EQ(ras.Entries->Get(1), "Home");
    EXPECT_EQ(ras.Entries->Get(2), "");
  }
  Script().ReportedEntryCount.reset();

  AddConnection(0x61, "Office");
  Script().ReportedConnectionCount = 0xFFFFFFFF;
  Notify({{RASCS_Connected, 0}});
  TqnRas ras(nullptr);
  ras.SetService("Work");
  ras.Dial();  // ten records are looked at; none is of "Work"
  EXPECT_TRUE(ras.OwnConnection);
  EXPECT_TRUE(ras.RasConnected);
}

TEST_F(RasTest, UnterminatedTextsAreCutAtTheirFields) {
  // Each text is longer than its field: 300 characters are cut to 257, 20 to 16, and the two of
  // 400 to 254 and 255. The string table ends its text with a NUL; the other fields arrive full,
  // without one.
  std::string long_name(300, 'n');
  std::string long_address(20, '9');
  AddEntry(long_name);
  AddConnection(0x62, "Home", long_address);  // fills the whole address field, no NUL
  Script().Strings[120] = std::string(400, 's');
  Script().ErrorTexts[678] = std::string(400, 'e');

  TqnRas ras(nullptr);
  ASSERT_EQ(ras.Entries->Count(), 1);
  EXPECT_EQ(ras.Entries->Get(0), std::string(257, 'n'));  // entry names up to 257 characters

  ras.SetService(ras.Entries->Get(0));
  ras.ForceService = false;
  ras.Dial();
  EXPECT_EQ(ras.ConnHandle, 0x62);  // an address text of 16 characters counts

  EXPECT_EQ(ras.StatusText(RASCS_OpenPort), std::string(254, 's'));
  EXPECT_EQ(RASErrorText(678), std::string(255, 'e'));
}

TEST_F(RasTest, BadNotificationsNeverCrash) {
  AddEntry("Work", "bob", "secret", true);
  // The first two states are unknown but carry no error, so each yields an empty status text and
  // the dial goes on. The third reports its status and then raises.
  Notify({{~WPARAM{0}, 0}, {0x7FFF, 0}, {RASCS_OpenPort, -1}});
  TqnRas ras(nullptr);
  ras.SetService("Work");
  std::vector<std::string> texts;
  ras.OnStatusChange = [&](TObject*, std::string text) { texts.push_back(text); };
  ERASError error = RaisedRAS([&] { ras.Dial(); });
  // The same value is -1 in the signed ErrorCode and 0xFFFFFFFF in the unsigned LastError. This
  // test scripts no error text, and the message gives the number instead.
  EXPECT_EQ(error.ErrorCode, -1);
  EXPECT_EQ(error.Message, "RAS error no -1");
  EXPECT_EQ(texts, (std::vector<std::string>{"", "", "Initializing..."}));
  EXPECT_EQ(ras.LastError, 0xFFFFFFFFu);
}
