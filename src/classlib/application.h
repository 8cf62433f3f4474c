// The application object: creates the forms, runs the message loop, pumps it on request,
// and shows exceptions that escape.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "classlib/classes.h"
#include "classlib/messages.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

class TApplication : public TComponent {
 public:
  explicit TApplication(TComponent* AOwner);
  ~TApplication() override;

  void Initialize();
  // Creates a form of class T owned by the application; the first one is the main form.
  template <class T>
  void CreateForm(T*& Reference) {
    Reference = nullptr;
    T* form = new T(this);
    Reference = form;
    if (MainForm == nullptr) MainForm = form;
  }
  // Shows the main form and handles messages until Terminate.
  void Run();
  // Dispatches every pending message and returns at once; never blocks. Codecs call it once
  // per byte, so with nothing posted it only counts down and asks the event loop about timers
  // and descriptors every kIdleCallsPerCheck calls.
  void ProcessMessages() {
    if (!kvcl::PostedMessagesPending() && --idle_countdown_ > 0) return;
    idle_countdown_ = kIdleCallsPerCheck;
    ProcessReadyEvents();
  }
  // Waits for the next message or event and dispatches it.
  void HandleMessage();
  // Ends Run after the current message.
  void Terminate();
  bool Terminated() const { return terminated_; }
  // A message box with the exception's text (the application's title as caption).
  void ShowException(const std::exception& E);

  std::string Title = "feedback";
  TComponent* MainForm = nullptr;
  // Set by the forms layer: shows a form when Run starts.
  std::function<void(TComponent* form)> ShowMainForm;

 private:
  static constexpr int kIdleCallsPerCheck = 1024;
  void ProcessReadyEvents();

  int idle_countdown_ = kIdleCallsPerCheck;
  bool terminated_ = false;
};

namespace kvcl {

// The one application object, created on first use (never null).
extern TApplication*& Application;
TApplication* ApplicationInstance();

}  // namespace kvcl

KV_PUBLIC_END
