// The event loop of the class library stand-in on Qt's loop: posted messages wake Qt with a
// posted event, timers are QTimers and descriptor watches QSocketNotifiers, so all of them keep
// running inside Qt's own nested loops (a message box) as well as in ours.
#pragma once

#include <exception>
#include <functional>
#include <memory>

#include "classlib/eventloop.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

std::unique_ptr<EventLoop> NewQtEventLoop();

// Runs fn for Qt (a slot, an event handler). An exception it raises goes to the caller of the
// class library's loop call that is dispatching (ProcessMessages, HandleMessage) when there is
// one right below Qt, and is shown by the application object otherwise: it never passes
// through Qt's own frames.
void RunGuarded(const std::function<void()>& fn);

KV_PUBLIC_END
