// The socket component with a dial-up component in its RAS property: Open dials first, Close
// disconnects, a Close or Cancel while dialling cancels, and the reference goes with the
// component it names.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classlib/filer.h"
#include "net/dialup/qnRasCmp.h"
#include "net/qnsocket.h"
#include "rasfixture.h"

using namespace kvcl;

using Calls = std::vector<std::string>;
using Events = std::vector<std::string>;

namespace {

// A dotted address with a port: Open needs no lookup and makes no connection.
const char* const kServer = "127.0.0.1:2525";

}  // namespace

// Both components write to one event list, which is how the tests check the order across them:
// dialling against opening, closing against hanging up.
class SocketRasTest : public RasTest {
 protected:
  void SetUp() override {
    RasTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function. Going on would use a
    // script pointer that may still be null.
    if (HasFatalFailure()) return;
    // The password is saved, so no dial in these tests writes to the phone book. The entry has to
    // exist before SetService checks the name.
    AddEntry("Work", "bob", "secret", true);
    socket_ = std::make_unique<TqnSocket>(nullptr);
    socket_->SetWinsockLoaded(true);
    socket_->Server = kServer;
    ras_ = std::make_unique<TqnRas>(nullptr);
    ras_->SetService("Work");
    socket_->SetRAS(ras_.get());
    // Records the state at the moment of the event, which shows whether the dial-up connection was
    // already up when OnOpen fired.
    socket_->OnOpen = [this](TObject*) {
      events_.push_back(ras_->RasConnected ? "open, dialled" : "open");
    };
    socket_->OnClosing = [this](TObject*) { events_.push_back("closing"); };
    socket_->OnClosed = [this](TObject*) { events_.push_back("closed"); };
    socket_->OnCancel = [this](TObject*) { events_.push_back("cancel"); };
    socket_->OnError = [this](TObject*, std::string& Msg) { events_.push_back("error:" + Msg); };
    ras_->OnStatusChange = [this](TObject*, std::string text) { events_.push_back(text); };
    ras_->OnDisconnected = [this](TObject*) { events_.push_back("disconnected"); };
    // Drops the phone book reads made by the constructor and SetService, so each test sees just
    // its own calls.
    TakeCalls();
  }

  void TearDown() override {
    // The pointer is null if SetUp stopped early. The reference is removed first, so that nothing
    // done to the socket from here on reaches the dial-up component.
    if (socket_) {
      socket_->SetRAS(nullptr);
      socket_->SetWinsockLoaded(false);
    }
    // Both components go before the base TearDown, which resets the script and lets go of the
    // module they use.
    socket_.reset();
    ras_.reset();
    RasTest::TearDown();
  }

  std::unique_ptr<TqnSocket> socket_;
  std::unique_ptr<TqnRas> ras_;
  Events events_;
};

// Open does not fire OnOpen until Dial has returned connected. Close works in the reverse order:
// the socket's own closing and closed events come before the hang-up.
TEST_F(SocketRasTest, OpenDialsBeforeOnOpenAndCloseHangsUp) {
  Notify({{RASCS_OpenPort, 0}, {RASCS_Connected, 0}});
  socket_->Open();
  EXPECT_TRUE(socket_->Connected());
  EXPECT_EQ(events_, (Events{"Initializing...", "Successfully connected", "open, dialled"}));
  EXPECT_TRUE(ras_->OwnConnection);
  EXPECT_EQ(Names(TakeCalls()),
            (Calls{"RasEnumConnectionsA", "RasGetEntryDialParamsA", "RasDialA"}));

  events_.clear();
  socket_->Close();
  EXPECT_EQ(events_, (Events{"closing", "closed", "disconnected"}));
  EXPECT_EQ(TakeCalls(), Calls{"RasHangUpA handle=0x5100"});
  EXPECT_FALSE(ras_->RasConnected);
  EXPECT_TRUE(ras_->Aborted);
}

// The socket was never opened, so Close fires neither OnClosing nor OnClosed, yet it still
// disconnects the dial-up component.
TEST_F(SocketRasTest, CloseDisconnectsWithoutASocket) {
  Notify({{RASCS_Connected, 0}});
  ras_->Dial();
  TakeCalls();
  EXPECT_FALSE(socket_->Connected());
  socket_->Close();
  EXPECT_EQ(events_, (Events{"Successfully connected", "disconnected"}));
  EXPECT_EQ(TakeCalls(), Calls{"RasHangUpA handle=0x5100"});
  EXPECT_TRUE(ras_->Aborted);
}

// Dial takes over the active connection, so OwnConnection is false and the disconnect made by
// Close neither hangs up nor fires OnDisconnected. The single call recorded is the enumeration.
TEST_F(SocketRasTest, AConnectionFoundIsUsedAndLeftUp) {
  AddConnection(0x77, "Work");
  socket_->Open();
  EXPECT_EQ(events_, Events{"open, dialled"});
  socket_->Close();
  EXPECT_EQ(events_, (Events{"open, dialled", "closing", "closed"}));
  EXPECT_EQ(Names(TakeCalls()), Calls{"RasEnumConnectionsA"});
  EXPECT_EQ(Script().Connections.size(), 1u);
}

// The dial-up component hangs up and raises, and Open lets the exception through with its type,
// code and text intact.
TEST_F(SocketRasTest, DialErrorsPassThroughOpenUnchanged) {
  Script().ErrorTexts[678] = "There was no answer.";
  Notify({{RASCS_OpenPort, 0}, {RASCS_ConnectDevice, 678}});
  try {
    socket_->Open();
    ADD_FAILURE() << "Open raised nothing";
  } catch (const ERASError& error) {
    EXPECT_EQ(error.ErrorCode, 678);
    EXPECT_EQ(error.Message, "There was no answer.");
  }
  // OnOpen never fired and OnError saw nothing: the error is the dial-up component's.
  EXPECT_EQ(events_, (Events{"Initializing...", "Dialing...", "disconnected"}));
  EXPECT_FALSE(socket_->Connected());
}

TEST_F(SocketRasTest, ADialTimeOutPassesThroughOpen) {
  Notify({{RASCS_OpenPort, 0}});
  ras_->SetTimeOut(1);
  EXPECT_THROW(socket_->Open(), ETimedOutError);
  EXPECT_EQ(events_, Events{"Initializing..."});
  EXPECT_FALSE(socket_->Connected());
  // A time-out leaves the call running, also when the dial came from Open, so no recorded call may
  // start with RasHangUpA.
  for (const std::string& call : TakeCalls()) EXPECT_NE(call.rfind("RasHangUpA", 0), 0u) << call;
}

TEST_F(SocketRasTest, CloseOrCancelWhileDiallingCancelsAfterTheHangUp) {
  // The expected events end with "canceled", which the test adds itself when it catches the
  // exception, so the list also shows that the hang-up came first. Cancel differs from Close only
  // by the OnCancel event in front.
  struct Case {
    const char* name;
    std::function<void(TqnSocket&)> stop;
    Events events;
  };
  const Case cases[] = {
      {"Close",
       [](TqnSocket& s) { s.Close(); },
       {"Initializing...", "disconnected", "Dialing...", "canceled"}},
      {"Cancel",
       [](TqnSocket& s) { s.Cancel(); },
       {"Initializing...", "cancel", "disconnected", "Dialing...", "canceled"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    TakeCalls();
    Notify({{RASCS_OpenPort, 0}, {RASCS_ConnectDevice, 0}});
    bool stopped = false;
    ras_->OnStatusChange = [&](TObject*, std::string text) {
      events_.push_back(text);
      // The handler runs again for the second notification; the flag limits the stop to the first
      // one.
      if (!stopped) {
        stopped = true;
        c.stop(*socket_);  // the user gives up while it dials
      }
    };
    try {
      socket_->Open();
      ADD_FAILURE() << "Open raised nothing";
    } catch (const ECanceledError& error) {
      events_.push_back("canceled");
      EXPECT_EQ(error.Message, "Operation has been canceled");
    }
    EXPECT_EQ(events_, c.events);
    Calls calls = TakeCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "RasHangUpA handle=0x5100");
    EXPECT_FALSE(socket_->Connected());
    // The rounds share one socket and one message queue, so both are put back before the next case
    // opens again.
    socket_->ResetState();
    DrainMessages();
  }
}

// The plain fixture is used because the test itself decides the order in which the components are
// destroyed.
TEST_F(RasTest, DestroyingTheRasClearsTheSocketsReference) {
  // Both owned by one form.
  {
    TComponent form(nullptr);
    auto* socket = new TqnSocket(&form);
    auto* ras = new TqnRas(&form);
    // The field is set directly, bypassing SetRAS, so only the form they share can tell the socket
    // that ras is gone.
    socket->RAS = ras;
    delete ras;
    EXPECT_EQ(socket->RAS, nullptr);
  }
  // Owned apart: the socket asked to hear of its removal.
  {
    TqnSocket socket(nullptr);
    auto* ras = new TqnRas(nullptr);
    // With no common owner the notice depends on what SetRAS arranges. If the reference stayed,
    // Close below would use a deleted component.
    socket.SetRAS(ras);
    delete ras;
    EXPECT_EQ(socket.RAS, nullptr);
    socket.Close();  // nothing left to disconnect
  }
  // The socket may go first.
  {
    auto* socket = new TqnSocket(nullptr);
    TqnRas ras(nullptr);
    socket->SetRAS(&ras);
    // When ras is destroyed at the end of the block it must no longer try to notify this socket.
    delete socket;
  }
}

// The reference is written as the component's name, so ras needs one. The password is looked for
// in the whole form's text, as ras is written there as an owned component.
TEST_F(RasTest, AFormDescriptionNamesTheSocketsRas) {
  AddEntry("Work");
  TComponent form(nullptr);
  form.SetName("Form1");
  auto* socket = new TqnSocket(&form);
  socket->SetName("qnSocket1");
  auto* ras = new TqnRas(&form);
  ras->SetName("qnRas1");
  ras->Password = "secret";
  socket->SetRAS(ras);
  std::string text = WriteComponentText(&form);
  EXPECT_NE(text.find("RAS = qnRas1"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}
