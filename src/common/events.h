// The event types of the components: optional callables with Sender first; parameters passed
// by reference let a handler change a text or take a decision.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "classlib/classes.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

using TkvErrorEvent = std::function<void(TObject* Sender, std::string& Msg)>;
using TkvProgressEvent = std::function<void(TObject* Sender, int32_t Perc, int32_t Transferred)>;
using TkvAddressRejectedEvent = std::function<void(TObject* Sender, const std::string& TheAddress,
                                                   const std::string& ServerReply, bool& Proceed)>;

KV_PUBLIC_END
