// A time-out counted in whole seconds by a one-second window timer, so it advances only while
// the GUI thread processes messages. Owners test Expired in their wait loops.
#pragma once

#include <cstdint>

#include "classlib/timer.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

class TTimeCounter : public TObject {
 public:
  TTimeCounter();
  ~TTimeCounter() override;

  // Remaining := TimeOut and the timer runs; Expired is not cleared.
  void Start();
  // The timer stops; Remaining and Expired keep their values.
  void Stop();
  // One tick: Remaining goes down by one; at zero or below Expired becomes true.
  void Tick(TObject* Sender);

  TTimer* Timer;
  int32_t Remaining = 0;
  int32_t TimeOut = 60;
  bool Expired = false;
};

KV_PUBLIC_END
