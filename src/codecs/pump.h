// Lets the application's message queue run from inside a codec loop. The idle path of
// ProcessMessages is inline and costs a few instructions, so the codecs may call it per byte.
#pragma once

#include "classlib/application.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

inline void PumpMessageQueue() {
  // The application object is gone only while the program shuts down; nothing is left to run.
  if (kvcl::Application != nullptr) kvcl::Application->ProcessMessages();
}

KV_PUBLIC_END
