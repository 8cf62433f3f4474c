// The application object of the class library stand-in.
#include "classlib/application.h"

#include "classlib/eventloop.h"
#include "classlib/sysutils.h"
#include "os/windows.h"

using namespace kvcl;
using namespace kvwin;

namespace {
TApplication* g_application = nullptr;
}

TApplication*& kvcl::Application = g_application;

TApplication* kvcl::ApplicationInstance() {
  // Static initialisers in other source files may ask for the application before
  // application_starter below has run; whichever call comes first creates the object, and later
  // calls return the same one.
  if (g_application == nullptr) g_application = new TApplication(nullptr);
  return g_application;
}

namespace {
// Creates the application object before main runs, as the class library does.
struct ApplicationStarter {
  ApplicationStarter() { ApplicationInstance(); }
} application_starter;
}  // namespace

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

TApplication::~TApplication() {
  // Another TApplication may be destroyed without touching the shared pointer; only the shared one
  // resets it.
  if (g_application == this) g_application = nullptr;
}

void TApplication::Initialize() {}

void TApplication::Run() {
  if (MainForm != nullptr && ShowMainForm) ShowMainForm(MainForm);
  while (!terminated_) HandleMessage();
}

void TApplication::ProcessReadyEvents() { CurrentEventLoop().ProcessReady(); }

void TApplication::HandleMessage() { CurrentEventLoop().WaitAndProcess(); }

void TApplication::Terminate() {
  terminated_ = true;
  // Run looks at terminated_ only between messages, so a loop that is waiting inside HandleMessage
  // must be woken before it can see the flag and end.
  CurrentEventLoop().Wake();
}

void TApplication::ShowException(const std::exception& E) {
  std::string text = E.what();
  MessageBoxA(0, text.c_str(), Title.c_str(), MB_OK | MB_ICONSTOP);
}
