// The time-out counter.
#include "util/timecounter.h"

// Counts down from TimeOut, one per timer tick between Start and Stop; from 60, the sixtieth tick
// brings Remaining to 0 and sets Expired.
TTimeCounter::TTimeCounter() : Timer(new TTimer(nullptr)) {
  Timer->SetEnabled(false);
  TimeOut = 60;
  Timer->OnTimer = [this](TObject* Sender) { Tick(Sender); };
}

TTimeCounter::~TTimeCounter() { delete Timer; }

void TTimeCounter::Start() {
  Remaining = TimeOut;
  Timer->SetEnabled(true);
}

void TTimeCounter::Stop() { Timer->SetEnabled(false); }

void TTimeCounter::Tick(TObject*) {
  --Remaining;
  if (Remaining <= 0) Expired = true;
}
