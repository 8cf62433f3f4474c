// The window timer of the class library stand-in.
#include "classlib/timer.h"

#include "classlib/eventloop.h"

using namespace kvcl;

// The member defaults start the timer during construction, at 1000 ms; ticks do nothing until
// OnTimer is assigned.
TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) { Update(); }

TTimer::~TTimer() {
  // The registered callback captures this, so it must not outlive the object.
  if (timer_id_ != 0) CurrentEventLoop().RemoveTimer(timer_id_);
}

void TTimer::SetEnabled(bool value) {
  if (value == enabled_) return;  // a running timer keeps its phase
  enabled_ = value;
  Update();
}

void TTimer::SetInterval(unsigned value) {
  if (value == interval_) return;
  interval_ = value;
  Update();
}

// Removes before adding, so one timer holds at most one registration; interval 0 leaves none, even
// while enabled.
void TTimer::Update() {
  if (timer_id_ != 0) {
    CurrentEventLoop().RemoveTimer(timer_id_);
    timer_id_ = 0;
  }
  if (enabled_ && interval_ != 0) {
    timer_id_ = CurrentEventLoop().AddTimer(static_cast<int>(interval_), [this] {
      if (OnTimer) OnTimer(this);
    });
  }
}
