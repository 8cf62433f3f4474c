// The numbered texts every component raises and shows: the Winsock error texts (10000 to
// 11004, numbered by the Winsock code itself) and the components' own (57000 to 57118, and
// those added after that range).
// They live in the program's string resources and are looked up at the moment of use.
#pragma once

#include <optional>
#include <string>

#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

// The components' own message numbers.
enum : unsigned {
  SOperationTimedOut = 57000,
  SOperationCanceled = 57001,
  SServerRequired = 57002,
  SInvalidWinsockVersion = 57003,
  SErrorResolvingHost = 57004,
  SServiceNameRequired = 57005,
  SNotConnected = 57008,
  SFunctionNotFound = 57010,
  SWinsockNotLoaded = 57011,
  SWinsockNotFound = 57012,
  SSenderRequired = 57100,
  SRecipientRequired = 57101,
  SMailMessageRequired = 57102,
  SMultipartPreamble = 57106,
  SUnableToRetrieveHeaders = 57107,
  SMissingContentType = 57108,
  SNoClosingBoundary = 57109,
  SNoBoundary = 57110,
  SAttachmentDecodeError = 57111,
  SNewsgroupRequired = 57115,
  SSubjectRequired = 57116,
  // Added after the original range: the server has closed the connection.
  SConnectionClosed = 57119,
  // TLS (RFC 8446, RFC 3207, RFC 8314) and its certificate checks (RFC 6125).
  SCertificateNotTrusted = 57120,
  SCertificateNameMismatch = 57121,
  STlsHandshakeFailed = 57122,
  SCertificateExpired = 57123,
  STlsSessionFailed = 57124,
  SCAFileUnreadable = 57125,
  SStartTlsNotOffered = 57126,
  // Logging in (RFC 4954) and the ESMTP extensions of the envelope (RFC 1870, RFC 6531).
  SLoginNeedsTls = 57127,
  SAuthMethodNotOffered = 57128,
  SNoAuthMethod = 57129,
  SCredentialControlCharacter = 57130,
  SAuthChallengeNotBase64 = 57131,
  SMessageTooLarge = 57132,
  SSmtpUtf8NotOffered = 57133,
  SReplyTooLong = 57134,
};

// The text numbered id, or nothing when the table has no such number.
std::optional<std::string> MessageText(unsigned id);
// The text numbered id, or "" when there is none.
std::string MessageTextOrEmpty(unsigned id);
// Fills the one "%s" of a format text with value, taken as plain text (never as a format).
std::string FillPlaceholder(const std::string& format, const std::string& value);

KV_PUBLIC_END
