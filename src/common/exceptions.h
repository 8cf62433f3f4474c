// The exception classes of the components. Each carries its message text; ECanceledError and
// ETimedOutError fetch theirs from the message table.
#pragma once

#include <string>

#include "classlib/sysutils.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

KV_DECLARE_EXCEPTION(ESocketError, Exception);
KV_DECLARE_EXCEPTION(EServerError, Exception);
KV_DECLARE_EXCEPTION(EMessageParserError, Exception);
KV_DECLARE_EXCEPTION(EWinsockDLLError, Exception);
KV_DECLARE_EXCEPTION(EMessageError, Exception);

class ECanceledError : public Exception {
 public:
  ECanceledError();  // "Operation has been canceled"
};

class ETimedOutError : public Exception {
 public:
  ETimedOutError();  // "Operation timed out"
};

// A dial-up failure with the RAS error number.
class ERASError : public Exception {
 public:
  ERASError(const std::string& message, int error_code) : Exception(message), ErrorCode(error_code) {}
  int ErrorCode;
};

KV_PUBLIC_END
