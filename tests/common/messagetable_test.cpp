// The message table and the exceptions that take their text from it.
#include "common/messagetable.h"

#include <gtest/gtest.h>

#include "common/exceptions.h"

// Pins the wording of the message table by number, then shows how the texts are used. A lookup
// gives an optional text; one with a "%s" comes back unfilled and goes through FillPlaceholder,
// while some exception types fetch their text themselves.
TEST(MessageTable, TextsByNumber) {
  struct Case {
    unsigned id;
    const char* text;
  };
  const Case cases[] = {
      {10000, "[0] No Error"},
      {10013, "[10013] Permission denied."},
      {10054, "[10054] Connection reset by peer"},
      {10061, "[10061] Connection refused"},
      {11001, "[11001] Host not found"},
      {11004, "[11004] Valid name, no data record of requested type"},
      {57000, "Operation timed out"},
      {57002, "Server property is required"},
      {57010, "Function %s not found"},
      {57101, "At least one Recipient, CC or BCC must be entered"},
      {57106, "This is a multipart message in MIME format"},
      {57116, "Subject header is required"},
      {57119, "Connection closed by the server"},
      {57120, "certificate not trusted"},
      {57121, "certificate name does not match %s"},
      {57122, "TLS handshake failed: %s"},
      {57123, "certificate has expired"},
      {57124, "TLS session failed: %s"},
      {57125, "Cannot read the CA file %s"},
      {57126, "The server does not offer STARTTLS"},
      {57127, "Login refused: the connection is not encrypted (use STARTTLS or implicit TLS)"},
      {57128, "The server does not offer the login method asked for"},
      {57129, "The server offers no login method this client knows (PLAIN, LOGIN, XOAUTH2)"},
      {57130,
       "The user name, password or token holds a CR, LF or NUL character and cannot be sent"},
      {57131, "The server's AUTH challenge is not base64"},
      {57132, "The message is larger than the server accepts (SIZE)"},
      {57133, "The server does not accept non-ASCII addresses (no SMTPUTF8)"},
      {57134, "The server's reply is too long"},
  };
  // Comparing the optional itself, without dereferencing it, turns a missing number into an
  // ordinary failure that names the id.
  for (const Case& c : cases) EXPECT_EQ(MessageText(c.id), c.text) << c.id;
}

TEST(MessageTable, NumbersWithoutText) {
  // Several of these lie between numbers that do have a text, such as 57117 and 57118 between
  // 57116 and 57119, so the lookup must match exactly and not fall back to a neighbour.
  for (unsigned id : {0u, 10001u, 10101u, 57006u, 57117u, 57118u, 57199u})
    EXPECT_EQ(MessageText(id), std::nullopt) << id;
}

TEST(MessageTable, PlaceholderIsFilledAsPlainText) {
  EXPECT_EQ(FillPlaceholder(*MessageText(57010), "WSAStartup"), "Function WSAStartup not found");
  // The inserted text itself holds "%s%d" and must come out unchanged: it is neither scanned again
  // nor used as a format.
  EXPECT_EQ(FillPlaceholder(*MessageText(57010), "%s%d"), "Function %s%d not found");
}

TEST(Exceptions, CanceledAndTimedOutFetchTheirTexts) {
  // The first two take no argument and find their own text, while ESocketError keeps the text it
  // is given. ERASError takes the text first and the number second.
  EXPECT_EQ(ETimedOutError().Message, "Operation timed out");
  EXPECT_EQ(ECanceledError().Message, "Operation has been canceled");
  EXPECT_EQ(ESocketError("x").Message, "x");
  ERASError ras("busy", 676);
  EXPECT_EQ(ras.ErrorCode, 676);
}
