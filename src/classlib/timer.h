// The class library's window timer: OnTimer fires every Interval milliseconds while Enabled,
// delivered through the event loop on the GUI thread.
#pragma once

#include "classlib/classes.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned value);
  TNotifyEvent OnTimer;

 private:
  void Update();

  bool enabled_ = true;
  unsigned interval_ = 1000;
  int timer_id_ = 0;
};

KV_PUBLIC_END
