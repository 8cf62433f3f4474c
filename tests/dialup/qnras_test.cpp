// The dial-up component against the scripted RAS module: finding and dialling connections,
// passwords, notifications, errors, time-out and cancel, the phone book and Service.
#include "net/dialup/qnRasCmp.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "classlib/filer.h"
#include "classlib/typinfo.h"
#include "rasfixture.h"

using namespace kvcl;
using namespace kvwin;

using Calls = std::vector<std::string>;

namespace {

// The record size times the capacity gives the buffer: 25 phone book entries of 264 bytes make
// 6600, the limit that MoreThan25EntriesLeaveEntriesEmpty crosses.
const char* const kEnumEntries = "RasEnumEntriesA size=264 bytes=6600";
// Ten connections of 412 bytes make 4120. MoreThanTenConnectionsRaise and
// TheTenthConnectionIsFound test either side of this limit.
const char* const kEnumConnections = "RasEnumConnectionsA size=412 bytes=4120";

// Runs action and returns the exception of type E it raised (ECanceledError or
// ETimedOutError); fails the test when none came.
template <class E>
E Raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& error) {
    // Returned as a copy, so the caller can inspect it after the handler has ended. An exception
    // of another type is not caught here and ends the test as a failure.
    return error;
  }
  ADD_FAILURE() << "no exception was raised";
  // ADD_FAILURE does not leave the function, so a value is still needed; E must therefore have a
  // default constructor.
  return E();
}

}  // namespace

// The entries are scripted before the component exists because the constructor itself enumerates
// the phone book, once, and keeps the names in the order the module gave them.
TEST_F(RasTest, ConstructionReadsThePhoneBook) {
  AddEntry("Work");
  AddEntry("Home");
  auto* ras = new TqnRas(nullptr);
  EXPECT_NE(ras->RasApi, 0);
  ASSERT_EQ(ras->Entries->Count(), 2);
  EXPECT_EQ(ras->Entries->Get(0), "Work");
  EXPECT_EQ(ras->Entries->Get(1), "Home");
  EXPECT_TRUE(ras->RasAvailable());
  EXPECT_EQ(TakeCalls(), Calls{kEnumEntries});
  // -1 stands for "no connection"; Disconnect and a failed dial put the same value back.
  EXPECT_EQ(ras->ConnHandle, -1);
  // Registering the same name again yields the same message number, so the test can compare
  // without knowing the number.
  EXPECT_EQ(ras->DialEventMsg, RegisterWindowMessageA("RASDIALEVENT"));
  EXPECT_TRUE(IsWindow(ras->WindowHandle));
  EXPECT_EQ(ras->TimeOut(), 120);
  EXPECT_TRUE(ras->ForceService);
  EXPECT_TRUE(ras->RemovePassword);
  EXPECT_FALSE(ras->MinimizeAtConnect);
  EXPECT_FALSE(ras->RasConnected);
  EXPECT_FALSE(ras->Aborted);
  EXPECT_EQ(ras->Service(), "");
  EXPECT_EQ(ras->Password, "");

  ras->SetTimeOut(30);
  EXPECT_EQ(ras->Counter->TimeOut, 30);

  // Destroying the component hangs nothing up and takes its window with it.
  HWND window = ras->WindowHandle;
  // The handle was copied first, as the component cannot be asked for it after this. The record
  // was emptied above, so the calls checked below cover just SetTimeOut and the destructor.
  delete ras;
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(TakeCalls(), Calls{});
}

// The designing state has to be on the owner before the component is constructed, since the
// constructor decides whether to create the window.
TEST_F(RasTest, NoWindowInTheFormDesigner) {
  TComponent form(nullptr);
  form.SetComponentState(csDesigning);
  auto* ras = new TqnRas(&form);  // owned and freed by the form
  EXPECT_EQ(ras->WindowHandle, 0u);
}

// With an empty Service, Dial looks at the active connections and then counts as connected even
// though the script holds none. Nothing is dialled, so OwnConnection stays false.
TEST_F(RasTest, WithoutServiceTheNetworkThereIsIsUsed) {
  AddEntry("Work");
  TqnRas ras(nullptr);
  int disconnected = 0;
  ras.OnDisconnected = [&](TObject*) { ++disconnected; };
  TakeCalls();

  ras.Dial();
  EXPECT_TRUE(ras.RasConnected);
  EXPECT_FALSE(ras.OwnConnection);
  EXPECT_EQ(TakeCalls(), Calls{kEnumConnections});

  // Disconnect resets the state and sets Aborted in any case, but the hang-up and OnDisconnected
  // belong to a connection the component dialled itself.
  ras.Disconnect();
  EXPECT_EQ(TakeCalls(), Calls{});
  EXPECT_EQ(disconnected, 0);
  EXPECT_FALSE(ras.RasConnected);
  EXPECT_TRUE(ras.Aborted);
  EXPECT_EQ(ras.ConnHandle, -1);
}

// The first connection has an address but the wrong name, the second the right name and no
// address. Handle 0x77 is chosen, and no projection call is recorded: while ForceService is on,
// the name alone decides.
TEST_F(RasTest, AnActiveConnectionOfTheEntryIsUsedAndNeverHungUp) {
  AddEntry("Work");
  AddConnection(0x71, "Other", "10.0.0.7");
  AddConnection(0x77, "Work");
  TqnRas ras(nullptr);
  int disconnected = 0;
  ras.OnDisconnected = [&](TObject*) { ++disconnected; };
  ras.SetService("Work");
  TakeCalls();

  ras.Dial();
  EXPECT_TRUE(ras.RasConnected);
  EXPECT_FALSE(ras.OwnConnection);
  EXPECT_EQ(ras.ConnHandle, 0x77);
  EXPECT_EQ(TakeCalls(), Calls{kEnumConnections});

  ras.Disconnect();
  EXPECT_EQ(TakeCalls(), Calls{});
  EXPECT_EQ(disconnected, 0);
  // The script's list still holds both connections, the foreign one and the one that was used.
  EXPECT_EQ(Script().Connections.size(), 2u);
  EXPECT_EQ(ras.ConnHandle, -1);
}

// The connections are asked for their IP projection in list order until one has an address: 0x61
// has none, so the search goes on and stops at 0x62. The name "Home" does not matter although
// Service is "Work".
TEST_F(RasTest, WithoutForceServiceAnyConnectionWithAnAddressIsUsed) {
  AddEntry("Work");
  AddConnection(0x61, "Office");  // no IP address
  AddConnection(0x62, "Home", "10.1.2.3");
  TqnRas ras(nullptr);
  ras.SetService("Work");
  ras.ForceService = false;
  TakeCalls();

  ras.Dial();
  EXPECT_TRUE(ras.RasConnected);
  EXPECT_FALSE(ras.OwnConnection);
  EXPECT_EQ(ras.ConnHandle, 0x62);
  EXPECT_EQ(TakeCalls(),
            (Calls{kEnumConnections,
                   "RasGetProjectionInfoA handle=0x61 projection=0x8021 size=24 bytes=24",
                   "RasGetProjectionInfoA handle=0x62 projection=0x8021 size=24 bytes=24"}));
}

// "Home" has an address and would do without ForceService. Here its address is not even asked for,
// and the component goes on to dial "Work". The entry has no saved password, hence the
// RasSetEntryDialParamsA call before RasDialA.
TEST_F(RasTest, WithForceServiceOtherConnectionsDoNotCount) {
  AddEntry("Work");
  AddConnection(0x62, "Home", "10.1.2.3");
  Notify({{RASCS_Connected, 0}});
  TqnRas ras(nullptr);
  ras.SetService("Work");
  TakeCalls();

  ras.Dial();
  EXPECT_TRUE(ras.OwnConnection);
  EXPECT_EQ(ras.ConnHandle, Script().DialHandle);
  EXPECT_EQ(Names(TakeCalls()), (Calls{"RasEnumConnectionsA", "RasGetEntryDialParamsA",
                                       "RasSetEntryDialParamsA", "RasDialA"}));
}

// A connection whose projection cannot be read is not skipped like one without an address: the
// module's result, 731 here, becomes the ErrorCode and Dial ends with RasConnected still false.
TEST_F(RasTest, ProjectionFailureRaises) {
  AddEntry("Work");
  AddConnection(0x61, "Office");
  Script().Connections[0].ProjectionResult = 731;
  Script().ErrorTexts[731] = "The protocol is not configured.";
  TqnRas ras(nullptr);
  ras.SetService("Work");
  ras.ForceService = false;
  ERASError error = RaisedRAS([&] { ras.Dial(); });
  EXPECT_EQ(error.ErrorCode, 731);
  EXPECT_EQ(error.Message, "The protocol is not configured.");
  EXPECT_FALSE(ras.RasConnected);
}

TEST_F(RasTest, SavedAndUnsavedPasswords) {
  // The first two fields are the input, the others the expected outcome: the write to the phone
  // book, the password that RasDialA receives and what the entry holds afterwards.
  struct Case {
    bool saved;
    bool remove_password;
    const char* set_call;  // nullptr: the phone book is not written
    const char* dialled_password;
    bool saved_after;
    const char* book_password_after;
  };
  // A saved password wins over the typed one and the book is left alone, whatever RemovePassword
  // says. Without a saved one the typed password is dialled and RemovePassword becomes the remove
  // flag: 1 leaves the entry without a password, 0 stores "typed" in it.
  const Case cases[] = {
      {true, true, nullptr, "stored", true, "stored"},
      {true, false, nullptr, "stored", true, "stored"},
      {false, true, "RasSetEntryDialParamsA size=1052 entry=Work user=bob password=typed remove=1",
       "typed", false, ""},
      {false, false, "RasSetEntryDialParamsA size=1052 entry=Work user=bob password=typed remove=0",
       "typed", true, "typed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "saved " << c.saved << ", RemovePassword " << c.remove_password);
    // Each round starts with exactly one entry, so that Entries[0] below is the entry of this
    // case. It must be there before ras is built and SetService checks the name.
    Script().Entries.clear();
    AddEntry("Work", "bob", c.saved ? "stored" : "", c.saved);
    Notify({{RASCS_Connected, 0}});
    TqnRas ras(nullptr);
    ras.SetService("Work");
    ras.Password = "typed";
    ras.RemovePassword = c.remove_password;
    TakeCalls();

    ras.Dial();
    Calls expected{kEnumConnections, "RasGetEntryDialParamsA size=1052 entry=Work"};
    if (c.set_call != nullptr) expected.push_back(c.set_call);
    // The expected line contains the window handle of this round's component, so it can be built
    // only now.
    expected.push_back(DialCall(ras, "Work", "bob", c.dialled_password));
    EXPECT_EQ(TakeCalls(), expected);
    EXPECT_EQ(Script().Entries[0].PasswordSaved, c.saved_after);
    EXPECT_EQ(Script().Entries[0].Password, c.book_password_after);
    // Messages still queued are dispatched while this round's ras and its window exist, and the
    // next round starts with an empty queue.
    DrainMessages();
  }
}

// Ten notifications give ten status events, one for each, including the state without a text,
// which reports an empty string. The handlers run inside Dial, so the list is complete when Dial
// returns.
TEST_F(RasTest, ADialThatSucceedsReportsEveryStateInOrder) {
  AddEntry("Work", "bob", "secret", true);
  Script().Strings[122] = "Calling the number";  // the module's own text wins
  Notify({{RASCS_OpenPort, 0},
          {1, 0},  // the port is open: a state without a text
          {RASCS_ConnectDevice, 0},
          {RASCS_DeviceConnected, 0},
          {RASCS_AllDevicesConnected, 0},
          {RASCS_Authenticate, 0},
          {RASCS_StartAuthentication, 0},
          {RASCS_Authenticated, 0},
          {RASCS_LogonNetwork, 0},
          {RASCS_Connected, 0}});
  TqnRas ras(nullptr);
  ras.SetService("Work");
  std::vector<std::string> texts;
  ras.OnStatusChange = [&](TObject* Sender, std::string RASStatusStr) {
    EXPECT_EQ(Sender, &ras);
    texts.push_back(RASStatusStr);
  };
  std::vector<TObject*> disconnected;
  ras.OnDisconnected = [&](TObject* Sender) { disconnected.push_back(Sender); };
  TakeCalls();

  ras.Dial();
  // States 2, 3 and 4 share string 122, so the scripted text appears three times in place of
  // "Dialing..."; the other texts are the built-in ones because the script has no strings for
  // them.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Initializing...", "", "Calling the number", "Calling the number",
                       "Calling the number", "Verifying user name and password",
                       "Verifying user name and password", "User name and password verified",
                       "Logging on to Network", "Successfully connected"}));
  EXPECT_TRUE(ras.RasConnected);
  EXPECT_TRUE(ras.OwnConnection);
  EXPECT_FALSE(ras.Aborted);
  EXPECT_EQ(ras.LastError, 0u);
  EXPECT_EQ(ras.ConnHandle, 0x5100);
  // The counter's timer must not go on running once the dial is over; the tests for failure,
  // time-out and cancel check the same.
  EXPECT_FALSE(ras.Counter->Timer->Enabled());
  // The password is saved in the entry, so there is no RasSetEntryDialParamsA between reading the
  // parameters and dialling.
  EXPECT_EQ(TakeCalls(), (Calls{kEnumConnections, "RasGetEntryDialParamsA size=1052 entry=Work",
                                DialCall(ras, "Work", "bob", "secret")}));

  // Our own connection is hung up at Disconnect, and OnDisconnected tells so.
  ras.Disconnect();
  EXPECT_EQ(TakeCalls(), Calls{"RasHangUpA handle=0x5100"});
  EXPECT_EQ(disconnected, std::vector<TObject*>{&ras});
  EXPECT_FALSE(ras.RasConnected);
  EXPECT_EQ(ras.ConnHandle, -1);
  EXPECT_TRUE(ras.Aborted);
  EXPECT_TRUE(ras.OwnConnection);  // until the next dial of our own
}

TEST_F(RasTest, StatusTextFromTheStringTableOrBuiltIn) {
  // A number of 0 marks a state for which no string is expected, neither from the module nor built
  // in.
  struct Case {
    unsigned state;
    unsigned number;
    const char* built_in;
  };
  const Case cases[] = {
      {0, 120, "Initializing..."},
      {2, 122, "Dialing..."},
      {3, 122, "Dialing..."},
      {4, 122, "Dialing..."},
      {5, 124, "Verifying user name and password"},
      {19, 124, "Verifying user name and password"},
      {14, 131, "User name and password verified"},
      {21, 128, "Logging on to Network"},
      {0x2000, 129, "Successfully connected"},
      {1, 0, ""},
      {6, 0, ""},
      {0x2001, 0, ""},
      {0xFFFF, 0, ""},
  };
  TqnRas ras(nullptr);
  // The first pass runs with no scripted strings and so gets the built-in texts. The strings are
  // filled in only after it, and the second pass then expects them to win: state 3 changes from
  // "Dialing..." to "text 122".
  for (const Case& c : cases) EXPECT_EQ(ras.StatusText(c.state), c.built_in) << c.state;
  for (const Case& c : cases)
    if (c.number != 0) Script().Strings[c.number] = "text " + std::to_string(c.number);
  for (const Case& c : cases)
    EXPECT_EQ(ras.StatusText(c.state), c.number != 0 ? "text " + std::to_string(c.number) : "")
        << c.state;
}

// The status event comes before the error is acted on: the failing third notification still
// reports its "Dialing...". Then the connection is hung up, OnDisconnected fires, and only after
// that is the exception raised out of Dial.
TEST_F(RasTest, AnErrorNotificationHangsUpBeforeTheError) {
  AddEntry("Work", "bob", "secret", true);
  Script().ErrorTexts[678] = "There was no answer.";
  Notify({{RASCS_OpenPort, 0}, {RASCS_ConnectDevice, 0}, {RASCS_DeviceConnected, 678}});
  TqnRas ras(nullptr);
  ras.SetService("Work");
  std::vector<std::string> events;
  ras.OnStatusChange = [&](TObject*, std::string text) { events.push_back(text); };
  ras.OnDisconnected = [&](TObject*) { events.push_back("disconnected"); };
  TakeCalls();

  ERASError error = RaisedRAS([&] { ras.Dial(); });
  EXPECT_EQ(error.ErrorCode, 678);
  EXPECT_EQ(error.Message, "There was no answer.");
  EXPECT_EQ(events, (std::vector<std::string>{"Initializing...", "Dialing...", "Dialing...",
                                              "disconnected"}));
  Calls calls = TakeCalls();
  // Guards the iterator arithmetic below, which needs at least two calls.
  ASSERT_GE(calls.size(), 2u);
  // The hang-up comes before the error text is fetched. The code to report is held in LastError
  // meanwhile and is still there after the exception.
  EXPECT_EQ(Calls(calls.end() - 2, calls.end()),
            (Calls{"RasHangUpA handle=0x5100", "RasGetErrorStringA error=678 size=256"}));
  EXPECT_EQ(ras.LastError, 678u);
  EXPECT_FALSE(ras.RasConnected);
  EXPECT_EQ(ras.ConnHandle, -1);
  EXPECT_FALSE(ras.Counter->Timer->Enabled());
}

// Here RasDialA itself returns the error and no notification is involved. The script also supplies
// a handle, and that attempt has to be hung up before the error is raised.
TEST_F(RasTest, AFailingRasDialHangsUpBeforeTheError) {
  AddEntry("Work", "bob", "secret", true);
  Script().DialResult = 633;
  Script().DialHandle = 0x5101;
  Script().ErrorTexts[633] = "The port is already in use.";
  TqnRas ras(nullptr);
  ras.SetService("Work");
  TakeCalls();

  ERASError error = RaisedRAS([&] { ras.Dial(); });
  EXPECT_EQ(error.ErrorCode, 633);
  EXPECT_EQ(error.Message, "The port is already in use.");
  EXPECT_EQ(Names(TakeCalls()), (Calls{"RasEnumConnectionsA", "RasGetEntryDialParamsA", "RasDialA",
                                       "RasHangUpA", "RasGetErrorStringA"}));
  EXPECT_EQ(ras.ConnHandle, -1);
}

// Two failures on the way to RasDialA: reading the entry's parameters, then writing them.
// SetService checked the name while the entry existed, so Service remains "Work" when the entry
// goes.
TEST_F(RasTest, FailingPhoneBookCallsRaiseWithoutDialling) {
  AddEntry("Work");
  TqnRas ras(nullptr);
  ras.SetService("Work");

  // The entry went from the phone book after Service was set.
  Script().Entries.clear();
  Script().ErrorTexts[623] = "The entry was not found.";
  ERASError missing = RaisedRAS([&] { ras.Dial(); });
  EXPECT_EQ(missing.ErrorCode, 623);
  EXPECT_EQ(missing.Message, "The entry was not found.");

  // A failing write of the dial parameters; the module has no text for the number.
  AddEntry("Work");
  // The new entry has no saved password, so Dial tries to write the parameters and meets this
  // result. Number 5 has no scripted text, which gives the fallback message with the number in it.
  Script().SetDialParamsResult = 5;
  ERASError refused = RaisedRAS([&] { ras.Dial(); });
  EXPECT_EQ(refused.ErrorCode, 5);
  EXPECT_EQ(refused.Message, "RAS error no 5");
  // The record was not taken before, so it covers both attempts. rfind with position 0 can match
  // only at the start of the line and returns 0 for a RasDialA call.
  for (const std::string& call : TakeCalls()) EXPECT_NE(call.rfind("RasDialA", 0), 0u) << call;
}

// The notifications stop before the connected state, so only the counter can end the wait. No
// RasHangUpA follows: the handle and OwnConnection stay set after the exception, unlike after an
// error or a cancel.
TEST_F(RasTest, ATimeOutLeavesTheCallRunning) {
  AddEntry("Work", "bob", "secret", true);
  Notify({{RASCS_OpenPort, 0}, {RASCS_ConnectDevice, 0}});  // never connected
  TqnRas ras(nullptr);
  ras.SetService("Work");
  ras.SetTimeOut(1);
  TakeCalls();

  ETimedOutError error = Raised<ETimedOutError>([&] { ras.Dial(); });
  EXPECT_EQ(error.Message, "Operation timed out");
  EXPECT_EQ(Names(TakeCalls()),
            (Calls{"RasEnumConnectionsA", "RasGetEntryDialParamsA", "RasDialA"}));
  EXPECT_EQ(ras.ConnHandle, 0x5100);
  EXPECT_TRUE(ras.OwnConnection);
  EXPECT_FALSE(ras.RasConnected);
  EXPECT_TRUE(ras.Counter->Expired);
  EXPECT_FALSE(ras.Counter->Timer->Enabled());
}

// Disconnect is called from a status handler, that is, from inside Dial. It hangs up and reports
// at once, but Dial raises ECanceledError only when control is back in its wait.
TEST_F(RasTest, DisconnectWhileDiallingHangsUpThenCancels) {
  AddEntry("Work", "bob", "secret", true);
  Notify({{RASCS_OpenPort, 0}, {RASCS_ConnectDevice, 0}});
  TqnRas ras(nullptr);
  ras.SetService("Work");
  std::vector<std::string> events;
  ras.OnStatusChange = [&](TObject*, std::string text) {
    events.push_back(text);
    // The size check lets Disconnect run for the first status only; the handler is called again
    // for the second notification.
    if (events.size() == 1) ras.Disconnect();  // the user gives up while it dials
  };
  ras.OnDisconnected = [&](TObject*) { events.push_back("disconnected"); };
  TakeCalls();

  ECanceledError error = Raised<ECanceledError>([&] { ras.Dial(); });
  events.push_back("canceled");
  EXPECT_EQ(error.Message, "Operation has been canceled");
  // "Dialing..." after "disconnected" is right: a notification that was already on its way is
  // still reported after the hang-up, before the cancel surfaces.
  EXPECT_EQ(events, (std::vector<std::string>{"Initializing...", "disconnected", "Dialing...",
                                              "canceled"}));
  Calls calls = TakeCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "RasHangUpA handle=0x5100");
  EXPECT_TRUE(ras.Aborted);
  EXPECT_EQ(ras.ConnHandle, -1);
  EXPECT_FALSE(ras.Counter->Timer->Enabled());
}

// Disconnect sets Aborted even when nothing is connected. A dial that reaches RasDialA has to
// clear it, because the flag would otherwise still tell of the earlier Disconnect.
TEST_F(RasTest, ADialOfOurOwnClearsTheLastAbort) {
  AddEntry("Work", "bob", "secret", true);
  Notify({{RASCS_Connected, 0}});
  TqnRas ras(nullptr);
  ras.SetService("Work");
  ras.Disconnect();
  EXPECT_TRUE(ras.Aborted);
  ras.Dial();
  EXPECT_FALSE(ras.Aborted);
  EXPECT_TRUE(ras.RasConnected);
}

// The phone book check ignores case, so no message box appears, and Service keeps the spelling it
// was given rather than the entry's.
TEST_F(RasTest, ServiceMatchesThePhoneBookInAnyCaseButConnectionsExactly) {
  AddEntry("Work", "bob", "secret", true);
  AddConnection(0x77, "Work");
  Notify({{RASCS_Connected, 0}});
  TqnRas ras(nullptr);
  ras.SetService("WORK");
  EXPECT_EQ(ras.Service(), "WORK");
  EXPECT_TRUE(boxes_.empty());
  TakeCalls();

  ras.Dial();  // the connection of "Work" is not one of "WORK": it dials
  EXPECT_TRUE(ras.OwnConnection);
  EXPECT_EQ(ras.ConnHandle, 0x5100);
  Calls calls = TakeCalls();
  ASSERT_FALSE(calls.empty());
  // The name goes to RasDialA as typed, while the user and password are those of the entry "Work".
  EXPECT_EQ(calls.back(), DialCall(ras, "WORK", "bob", "secret"));
}

TEST_F(RasTest, SetServiceComplainsInMessageBoxes) {
  AddEntry("Work");
  AddEntry("Home");
  TqnRas ras(nullptr);
  // Typed as unsigned to match RecordedBox::Type in the comparisons.
  const unsigned kErrorBox = MB_OK | MB_ICONERROR;

  ras.SetService("Home");
  EXPECT_EQ(ras.Service(), "Home");
  // An unknown name does not leave the earlier value in place: "Home" is lost and Service ends up
  // empty. A change refused because of a connection, further down, keeps the old value.
  ras.SetService("Nowhere");
  EXPECT_EQ(ras.Service(), "");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].Text, "Invalid service name");
  EXPECT_EQ(boxes_[0].Caption, "Error");
  EXPECT_EQ(boxes_[0].Type, kErrorBox);

  ras.SetService("Work");
  // Set by hand to stand for an open connection; no dial is needed for the check in SetService.
  ras.RasConnected = true;
  ras.SetService("Home");
  EXPECT_EQ(ras.Service(), "Work");
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].Text, "This property can be set only before\restablishing the connection");
  EXPECT_EQ(boxes_[1].Type, kErrorBox);

  ras.SetService("");  // clearing is always allowed
  EXPECT_EQ(ras.Service(), "");
  EXPECT_EQ(boxes_.size(), 2u);
}

// The entry is added after construction, so it is found only if SetService enumerates again. A
// count of 2 and not 3 shows that the list is replaced, not added to.
TEST_F(RasTest, SetServiceReadsThePhoneBookAgain) {
  AddEntry("Work");
  TqnRas ras(nullptr);
  AddEntry("Later");
  TakeCalls();
  ras.SetService("Later");
  EXPECT_EQ(ras.Service(), "Later");
  EXPECT_EQ(ras.Entries->Count(), 2);
  EXPECT_EQ(TakeCalls(), Calls{kEnumEntries});
}

// Eleven records need 4532 bytes and the buffer has 4120. The enumeration comes first in Dial even
// with an empty Service, so the error is raised there too.
TEST_F(RasTest, MoreThanTenConnectionsRaise) {
  for (int i = 0; i < 11; ++i) AddConnection(0x100 + i, "Line " + std::to_string(i));
  Script().ErrorTexts[603] = "The buffer is too small.";
  TqnRas ras(nullptr);
  ERASError error = RaisedRAS([&] { ras.Dial(); });
  EXPECT_EQ(error.ErrorCode, 603);
  EXPECT_EQ(error.Message, "The buffer is too small.");
  EXPECT_FALSE(ras.RasConnected);
}

// Nine other connections come first and the match fills the last place in the buffer, so the
// search has to cover the full capacity.
TEST_F(RasTest, TheTenthConnectionIsFound) {
  AddEntry("Work");
  for (int i = 0; i < 9; ++i) AddConnection(0x100 + i, "Line " + std::to_string(i));
  AddConnection(0x200, "Work");
  TqnRas ras(nullptr);
  ras.SetService("Work");
  ras.Dial();
  EXPECT_EQ(ras.ConnHandle, 0x200);
  EXPECT_FALSE(ras.OwnConnection);
}

TEST_F(RasTest, MoreThan25EntriesLeaveEntriesEmpty) {
  for (int i = 0; i < 25; ++i) AddEntry("Entry " + std::to_string(i));
  {
    // The inner block ends this component before the 26th entry is added; exactly 25 entries still
    // fit.
    TqnRas ras(nullptr);
    EXPECT_EQ(ras.Entries->Count(), 25);
    EXPECT_EQ(ras.Entries->Get(24), "Entry 24");
  }
  AddEntry("Entry 25");
  TqnRas ras(nullptr);
  // 26 records need 6864 bytes. The constructor does not raise as Dial does for too many
  // connections: it leaves the list empty, and RasAvailable then answers false although the module
  // is loaded.
  EXPECT_EQ(ras.Entries->Count(), 0);
  EXPECT_FALSE(ras.RasAvailable());
  // This name is in the phone book, but with no entries read SetService reports that RAS was not
  // detected instead of an invalid name.
  ras.SetService("Entry 1");
  EXPECT_EQ(ras.Service(), "");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].Text, "TqnRas component was unable to detect\rRAS on your system.");
}

TEST_F(RasTest, MinimizeAtConnectMinimizesTheDialWindow) {
  AddEntry("Work", "bob", "secret", true);
  Notify({{RASCS_Connected, 0}});
  // The window procedures below write to these by reference, so the windows must be gone before
  // the function ends.
  std::vector<TMessage> form_messages, dialog_messages;
  HWND form = AllocateHWnd([&](TMessage& m) { form_messages.push_back(m); });
  HWND dialog = AllocateHWnd([&](TMessage& m) { dialog_messages.push_back(m); });
  RegisterTopLevelWindow(form, "TForm1", "Feedback");
  RegisterTopLevelWindow(dialog, "#32770", "Connect To");

  TqnRas ras(nullptr);
  ras.SetService("Work");
  ras.MinimizeAtConnect = true;
  ras.Dial();
  // The windows are taken down before the first check, so a failing ASSERT, which returns at once,
  // cannot leave them behind for later tests.
  UnregisterTopLevelWindow(form);
  UnregisterTopLevelWindow(dialog);
  DeallocateHWnd(form);
  DeallocateHWnd(dialog);

  EXPECT_TRUE(form_messages.empty());
  // Only the window of class "#32770" titled "Connect To" is minimized, and it gets a single
  // message; the form with another class and title is left alone.
  ASSERT_EQ(dialog_messages.size(), 1u);
  EXPECT_EQ(dialog_messages[0].Msg, 0x0112u);     // WM_SYSCOMMAND
  EXPECT_EQ(dialog_messages[0].WParam, 0xF020u);  // SC_MINIMIZE
}

// Once Dial has returned there is no wait left to report an error. It is raised from the window
// procedure instead and comes out of the message loop.
TEST_F(RasTest, AnErrorAfterConnectingSurfacesInTheMessageLoop) {
  AddEntry("Work", "bob", "secret", true);
  Notify({{RASCS_Connected, 0}});
  Script().ErrorTexts[629] = "The line was dropped.";
  TqnRas ras(nullptr);
  ras.SetService("Work");
  ras.Dial();

  // Posted, not sent, so that it is handled within HandleMessage below and not in this call.
  PostMessage(ras.WindowHandle, ras.DialEventMsg, 0x2001, 629);  // disconnected, with an error
  ERASError error = RaisedRAS([] {
    // The exception normally ends the loop early; the limit of 100 passes keeps the test from
    // hanging if none comes.
    for (int pass = 0; pass < 100; ++pass) Application->HandleMessage();
  });
  EXPECT_EQ(error.ErrorCode, 629);
  EXPECT_EQ(error.Message, "The line was dropped.");
  EXPECT_EQ(ras.LastError, 629u);
}

TEST_F(RasTest, WindowProcedure) {
  TqnRas ras(nullptr);
  std::vector<std::string> texts;
  ras.OnStatusChange = [&](TObject*, std::string text) { texts.push_back(text); };

  // Only the low 16 bits name the state for the text; connected is the whole parameter.
  SendMessage(ras.WindowHandle, ras.DialEventMsg, 0x12000, 0);
  EXPECT_EQ(texts, std::vector<std::string>{"Successfully connected"});
  // The low 16 bits of 0x12000 are 0x2000, which gave the text above, but the whole value differs
  // from RASCS_Connected and so does not count as connected.
  EXPECT_FALSE(ras.RasConnected);
  SendMessage(ras.WindowHandle, ras.DialEventMsg, RASCS_Connected, 0);
  EXPECT_TRUE(ras.RasConnected);

  // An error before the connection is up is only recorded, for the dial wait to report.
  ras.RasConnected = false;
  // No exception may leave this call. RasConnected was cleared first because an error on an open
  // connection would be raised here, as in AnErrorAfterConnectingSurfacesInTheMessageLoop.
  SendMessage(ras.WindowHandle, ras.DialEventMsg, RASCS_ConnectDevice, 680);
  EXPECT_EQ(ras.LastError, 680u);

  // Other messages go to the default procedure.
  EXPECT_EQ(SendMessage(ras.WindowHandle, WM_USER + 1, 1, 2), 0);
  // Three texts: two connected states and the failing one, which is reported as well. The WM_USER
  // message added none.
  EXPECT_EQ(texts.size(), 3u);
}

TEST_F(RasTest, ErrorTextsFromTheModule) {
  Script().ErrorTexts[678] = "There was no answer.";
  EXPECT_EQ(RASErrorText(678), "There was no answer.");
  EXPECT_EQ(TakeCalls(), Calls{"RasGetErrorStringA error=678 size=256"});
  // Without a text from the module the number itself goes into the message, written as signed, so
  // -1 does not turn into a large positive number.
  EXPECT_EQ(RASErrorText(4711), "RAS error no 4711");
  EXPECT_EQ(RASErrorText(-1), "RAS error no -1");

  ERASError error = RaisedRAS([] { RaiseRASError(678); });
  EXPECT_EQ(error.ErrorCode, 678);
  EXPECT_STREQ(error.what(), "There was no answer.");
  // Handlers that catch the base class read Message from there, so the text must be in the base
  // part and not only in what().
  const Exception& base = error;
  EXPECT_EQ(base.Message, "There was no answer.");
}

// This needs no script, so it uses no fixture. The class is looked up by name, and its properties
// must therefore be registered before the test runs.
TEST(RasPublished, PropertiesInOrderWithTheirDefaults) {
  const TClassInfo* info = GetClass("TqnRas");
  ASSERT_NE(info, nullptr);
  std::vector<std::string> names;
  for (const TPropInfo* prop : info->Properties()) names.push_back(prop->Name);
  ASSERT_GE(names.size(), 8u);
  // Inherited properties come first in the list, so the component's own are the last eight; the
  // ASSERT above keeps the iterator in range.
  std::vector<std::string> own(names.end() - 8, names.end());
  EXPECT_EQ(own, (std::vector<std::string>{"Service", "ForceService", "MinimizeAtConnect",
                                           "Password", "RemovePassword", "TimeOut",
                                           "OnStatusChange", "OnDisconnected"}));
  // Booleans are given as ordinals. These defaults must agree with the values a new component has,
  // as checked in ConstructionReadsThePhoneBook.
  EXPECT_EQ(info->FindProperty("ForceService")->Default, 1);
  EXPECT_EQ(info->FindProperty("MinimizeAtConnect")->Default, 0);
  EXPECT_EQ(info->FindProperty("RemovePassword")->Default, 1);
  EXPECT_EQ(info->FindProperty("TimeOut")->Default, 120);
  EXPECT_EQ(info->FindProperty("OnStatusChange")->Kind, TPropKind::pkEvent);

  // The password is never stored in a form description, whatever it holds.
  TqnRas ras(nullptr);
  ras.Password = "secret";
  const TPropInfo* password = info->FindProperty("Password");
  // IsStored may be empty for a property, so it is checked before it is called.
  ASSERT_TRUE(password->IsStored);
  EXPECT_FALSE(password->IsStored(ras));
  // The form reader sets TimeOut through the counter.
  info->FindProperty("TimeOut")->SetOrdinal(ras, 45);
  EXPECT_EQ(ras.Counter->TimeOut, 45);
}

TEST_F(RasTest, AFormDescriptionNeverHoldsThePassword) {
  AddEntry("Work");
  TqnRas ras(nullptr);
  ras.SetName("RAS1");
  ras.SetService("Work");
  ras.Password = "secret";
  // This and the time-out are moved away from their defaults of True and 120 so that the
  // description has to carry them and the copy can be told from a new component.
  ras.RemovePassword = false;
  ras.SetTimeOut(30);
  std::string text = WriteComponentText(&ras);
  EXPECT_NE(text.find("Service = 'Work'"), std::string::npos) << text;
  EXPECT_NE(text.find("RemovePassword = False"), std::string::npos) << text;
  EXPECT_NE(text.find("TimeOut = 30"), std::string::npos) << text;
  // The leading space matters: without it the search would also match inside "RemovePassword =
  // False".
  EXPECT_EQ(text.find(" Password ="), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(WriteComponentBinary(&ras).find("secret"), std::string::npos);

  // Read back, the settings are there and the password is not.
  TqnRas copy(nullptr);
  ReadComponentText(text, &copy);
  EXPECT_EQ(copy.Service(), "Work");
  EXPECT_FALSE(copy.RemovePassword);
  EXPECT_EQ(copy.TimeOut(), 30);
  EXPECT_EQ(copy.Password, "");
}
