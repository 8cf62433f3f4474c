// The message table, registered with the string resources when the library loads.
#include "common/messagetable.h"

#include <iterator>

#include "os/windows.h"

using namespace kvwin;

namespace {

// Pairs message numbers with their English texts and hands the whole array to the string resources
// from the constructor of a file-scope object. Lookups do not scan the array: MessageText and
// MessageTextOrEmpty both ask LoadStr, so they depend on that constructor having run, and they
// differ only in how they report an absent text. FillPlaceholder uses no shared state and
// completes a text such as that of 57010, which carries %s for a value known only at run time.
const TStringResource kMessageTable[] = {
    {10000, "[0] No Error"},
    {10004, "[10004] Interrupted function call"},
    {10009, "[10009] Bad file number"},
    {10013, "[10013] Permission denied."},
    {10014, "[10014] Bad address"},
    {10022, "[10022] Invalid argument"},
    {10024, "[10024] Too many open files"},
    {10035, "[10035] Resource temporarily not available"},
    {10036, "[10036] Operation now in progress"},
    {10037, "[10037] Operation already in progress"},
    {10038, "[10038] Socket operation on non-socket"},
    {10039, "[10039] Destination address required"},
    {10040, "[10040] Message too long"},
    {10041, "[10041] Protocol wrong type for socket"},
    {10042, "[10042] Bad protocol option"},
    {10043, "[10043] Protocol not supported"},
    {10044, "[10044] Socket type not supported"},
    {10045, "[10045] Operation not supported"},
    {10046, "[10046] Protocol family not supported"},
    {10047, "[10047] Address family not supported by protocol family"},
    {10048, "[10048] Address already in use"},
    {10049, "[10049] Cannot assign requested address"},
    {10050, "[10050] Network is down"},
    {10051, "[10051] Network is unreachable"},
    {10052, "[10052] Network dropped connection or reset"},
    {10053, "[10053] Software caused connection abort"},
    {10054, "[10054] Connection reset by peer"},
    {10055, "[10055] No buffer space available"},
    {10056, "[10056] Socket is already connected"},
    {10057, "[10057] Socket is not connected"},
    {10058, "[10058] Can't send after socket shutdown"},
    {10059, "[10059] Too many references, can't splice"},
    {10060, "[10060] Connection timed out"},
    {10061, "[10061] Connection refused"},
    {10062, "[10062] Too many levels of symbolic links"},
    {10063, "[10063] File name too long"},
    {10064, "[10064] Host is down"},
    {10065, "[10065] No Route to Host"},
    {10066, "[10066] Directory not empty"},
    {10067, "[10067] Too many processes"},
    {10068, "[10068] Too many users"},
    {10069, "[10069] Disc Quota Exceeded"},
    {10070, "[10070] Stale NFS file handle"},
    {10071, "[10071] Too many levels of remote in path"},
    {10091, "[10091] Network subsystem is unavailable"},
    {10092, "[10092] WINSOCK DLL Version out of range"},
    {10093, "[10093] Successful WSAStartup() not yet performed"},
    {10094, "[10094] Graceful shutdown in progress"},
    {11001, "[11001] Host not found"},
    {11002, "[11002] Non-Authoritative Host not found"},
    {11003, "[11003] Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
    {11004, "[11004] Valid name, no data record of requested type"},
    {57000, "Operation timed out"},
    {57001, "Operation has been canceled"},
    {57002, "Server property is required"},
    {57003, "Invalid Winsock version"},
    {57004, "Error resolving remote host"},
    {57005, "Service name is required"},
    {57008, "You have to connect to the server first"},
    {57010, "Function %s not found"},
    {57011, "Winsock is not loaded"},
    {57012, "Winsock not found"},
    {57100, "The address of sender is required"},
    {57101, "At least one Recipient, CC or BCC must be entered"},
    {57102, "MailMessage property must be assigned"},
    {57106, "This is a multipart message in MIME format"},
    {57107, "Unable to retrieve headers"},
    {57108, "Missing required field: Content-Type"},
    {57109, "Cannot find closing boundary"},
    {57110, "Cannot find boundary"},
    {57111, "Error decoding the attachment"},
    {57115, "Newsgroup header is required"},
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
    {57130, "The user name, password or token holds a CR, LF or NUL character and cannot be sent"},
    {57131, "The server's AUTH challenge is not base64"},
    {57132, "The message is larger than the server accepts (SIZE)"},
    {57133, "The server does not accept non-ASCII addresses (no SMTPUTF8)"},
    {57134, "The server's reply is too long"},
};

// The registration object must stay below the table: objects of one source file are initialized in
// the order of their definitions. C++ fixes no such order between source files, so a static
// initializer elsewhere cannot count on these texts being registered yet.
struct MessageTableRegistration {
  // The array decays to a pointer, so its length travels separately; std::size takes it from the
  // array type, and a new row needs no change here.
  MessageTableRegistration() { AddStringResources(kMessageTable, std::size(kMessageTable)); }
} registration;

}  // namespace

std::optional<std::string> MessageText(unsigned id) {
  std::string text = LoadStr(id);
  // LoadStr's empty result counts as "no text", so a number registered with an empty text looks
  // the same as an unknown one.
  if (text.empty()) return std::nullopt;
  return text;
}

// Gives an empty string where MessageText gives nullopt, which suits callers that need a plain
// string, such as the constructors of ECanceledError and ETimedOutError.
std::string MessageTextOrEmpty(unsigned id) {
  return LoadStr(id);
}

// Replaces the first %s only; value goes in as it is, so a %s inside it is not expanded.
std::string FillPlaceholder(const std::string& format, const std::string& value) {
  size_t at = format.find("%s");
  // Without this return, at + 2 would wrap around from npos to 1, and the text would be repeated
  // from its second character after the value.
  if (at == std::string::npos) return format;
  // The 2 skips the length of "%s". In "Function %s not found" at is 9, so "Function " and the
  // rest from position 11 enclose the value. When %s ends the text, at + 2 equals its size and
  // substr gives an empty tail.
  return format.substr(0, at) + value + format.substr(at + 2);
}
