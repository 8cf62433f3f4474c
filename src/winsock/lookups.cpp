// Asynchronous host and service lookups, completed through the provider's hidden window.
#include "winsock/lookups.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "winsock/host.h"
#include "winsock/inetaddr.h"

namespace wsock {

namespace {

// The provider's own message: a lookup thread has finished (wParam: the request's handle).
constexpr uint32_t kLookupFinished = 0x0400 + 1;

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

size_t AlignUp(size_t offset, size_t alignment) {
  return (offset + alignment - 1) / alignment * alignment;
}

// The answer of a table entry is decided when the lookup starts: the thread only delivers it
// after the entry's delay. False when the entry says the lookup fails (with that error).
bool AnswersFromTable(bool fails, int failure, int delay_ms, LookupJob& job) {
  job.ask_system = false;
  job.delay_ms = delay_ms;
  if (fails)
    job.error = failure;
  else
    job.official_name = job.name;
  return !fails;
}

// A host lookup of IPv4 only takes the entry's IPv4 addresses.
void AnswerHostFromTable(bool fails, const std::vector<TKvAddress>& addresses, int delay_ms,
                         LookupJob& job) {
  if (!AnswersFromTable(fails, WSAHOST_NOT_FOUND, delay_ms, job)) return;
  for (const TKvAddress& address : addresses) {
    if (job.all_families) {
      job.address_list.push_back(address);
    } else if (address.family == WS_AF_INET) {
      uint32_t ipv4;
      std::memcpy(&ipv4, address.bytes, 4);
      job.addresses.push_back(ipv4);
    }
  }
  if (job.addresses.empty() && job.address_list.empty()) job.error = WSANO_DATA;
}

void AnswerServiceFromTable(bool fails, uint32_t port, int delay_ms, LookupJob& job) {
  if (!AnswersFromTable(fails, WSANO_DATA, delay_ms, job)) return;
  job.port = htons(static_cast<uint16_t>(port));
  job.result_proto = job.has_proto ? job.proto : "tcp";
}

// Dotted IPv4 text (inet_addr's forms) or IPv6 text (RFC 4291 2.2); false for anything else.
// 255.255.255.255 counts only where it is allowed: inet_addr cannot tell it from a failure, so
// a name looked up never is that address, but a table entry may name it.
bool ParseAddressText(const std::string& text, bool broadcast_allowed, TKvAddress& address) {
  address = TKvAddress{};
  uint32_t ipv4 = ParseDottedAddress(text.c_str());
  if (ipv4 != WS_INADDR_NONE || (broadcast_allowed && text == "255.255.255.255")) {
    address.family = WS_AF_INET;
    std::memcpy(address.bytes, &ipv4, 4);
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), address.bytes) == 1) {
    address.family = WS_AF_INET6;
    return true;
  }
  return false;
}

// "a,b,c": one address or more, each parsed by ParseAddressText.
bool ParseAddressListText(const std::string& text, std::vector<TKvAddress>& addresses) {
  if (text.empty() || text.back() == ',') return false;  // getline would skip the empty item
  std::istringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    TKvAddress address;
    if (!ParseAddressText(item, true, address)) return false;
    addresses.push_back(address);
  }
  return !addresses.empty();
}

// Writes pointer values and bytes at offsets of the caller's buffer, which need not be aligned.
class ResultWriter {
 public:
  explicit ResultWriter(char* base) : base_(base) {}
  char* At(size_t offset) const { return base_ + offset; }
  void Pointer(size_t offset, const void* value) const {
    std::memcpy(base_ + offset, &value, sizeof value);
  }
  size_t Text(size_t offset, const std::string& text) const {
    std::memcpy(base_ + offset, text.c_str(), text.size() + 1);
    return offset + text.size() + 1;
  }

 private:
  char* base_;
};

// A host entry: the record, the alias and address pointer lists, the addresses, the names.
// Returns the bytes it needs; writes only when they fit.
size_t WriteHostEntry(const LookupJob& job, char* buffer, size_t length) {
  size_t aliases = AlignUp(sizeof(THostEnt), alignof(char*));
  size_t address_list = aliases + (job.aliases.size() + 1) * sizeof(char*);
  size_t addresses = address_list + (job.addresses.size() + 1) * sizeof(char*);
  size_t names = addresses + job.addresses.size() * 4;
  size_t needed = names + job.official_name.size() + 1;
  for (const std::string& alias : job.aliases) needed += alias.size() + 1;
  if (needed > length) return needed;

  ResultWriter out(buffer);
  THostEnt entry{};
  entry.h_name = out.At(names);
  entry.h_aliases = reinterpret_cast<char**>(out.At(aliases));
  entry.h_addrtype = WS_AF_INET;
  entry.h_length = 4;
  entry.h_addr_list = reinterpret_cast<char**>(out.At(address_list));
  std::memcpy(buffer, &entry, sizeof entry);
  size_t text = out.Text(names, job.official_name);
  for (size_t i = 0; i < job.aliases.size(); ++i) {
    out.Pointer(aliases + i * sizeof(char*), out.At(text));
    text = out.Text(text, job.aliases[i]);
  }
  out.Pointer(aliases + job.aliases.size() * sizeof(char*), nullptr);
  for (size_t i = 0; i < job.addresses.size(); ++i) {
    std::memcpy(out.At(addresses + 4 * i), &job.addresses[i], 4);
    out.Pointer(address_list + i * sizeof(char*), out.At(addresses + 4 * i));
  }
  out.Pointer(address_list + job.addresses.size() * sizeof(char*), nullptr);
  return needed;
}

// A service entry: the record, the alias pointer list, the names.
size_t WriteServiceEntry(const LookupJob& job, char* buffer, size_t length) {
  size_t aliases = AlignUp(sizeof(TServEnt), alignof(char*));
  size_t names = aliases + (job.aliases.size() + 1) * sizeof(char*);
  size_t needed = names + job.official_name.size() + 1 + job.result_proto.size() + 1;
  for (const std::string& alias : job.aliases) needed += alias.size() + 1;
  if (needed > length) return needed;

  ResultWriter out(buffer);
  size_t text = out.Text(names, job.official_name);
  size_t proto = text;
  text = out.Text(text, job.result_proto);
  for (size_t i = 0; i < job.aliases.size(); ++i) {
    out.Pointer(aliases + i * sizeof(char*), out.At(text));
    text = out.Text(text, job.aliases[i]);
  }
  out.Pointer(aliases + job.aliases.size() * sizeof(char*), nullptr);
  TServEnt entry{};
  entry.s_name = out.At(names);
  entry.s_aliases = reinterpret_cast<char**>(out.At(aliases));
  entry.s_port = static_cast<int16_t>(job.port);
  entry.s_proto = out.At(proto);
  std::memcpy(buffer, &entry, sizeof entry);
  return needed;
}

// An address list: the count and as many addresses as fit.
size_t WriteAddressList(const LookupJob& job, char* buffer, size_t length) {
  size_t header = offsetof(TKvAddressList, addresses);
  if (length < header) return header;
  size_t fitting = std::min(job.address_list.size(), (length - header) / sizeof(TKvAddress));
  uint32_t count = static_cast<uint32_t>(fitting);
  std::memcpy(buffer, &count, sizeof count);
  std::memcpy(buffer + header, job.address_list.data(), fitting * sizeof(TKvAddress));
  return header + fitting * sizeof(TKvAddress);
}

}  // namespace

LookupService::LookupService() {
  if (const char* text = std::getenv("KV_WSOCK_LOOKUPS"); text != nullptr) SetTable(text);
}

// Lookups still under way are only cancelled: their threads finish on their own.
LookupService::~LookupService() {
  CancelAll();
  const KvHostServices* host = Host();
  if (window_ != 0 && host != nullptr) host->DeallocateHWnd(window_);  // drops queued messages
}

TAsyncHandle LookupService::StartHost(uintptr_t wnd, uint32_t msg, const char* name, char* buffer,
                                      int length) {
  return StartHostLookup(false, wnd, msg, name, buffer, length);
}

TAsyncHandle LookupService::StartAddressList(uintptr_t wnd, uint32_t msg, const char* name,
                                             char* buffer, int length) {
  return StartHostLookup(true, wnd, msg, name, buffer, length);
}

TAsyncHandle LookupService::StartHostLookup(bool all_families, uintptr_t wnd, uint32_t msg,
                                            const char* name, char* buffer, int length) {
  if (name == nullptr || buffer == nullptr || length <= 0) {
    SetLastError(WSAEFAULT);
    return 0;
  }
  std::shared_ptr<LookupJob> job = NewLookupJob();
  job->is_host = true;
  job->all_families = all_families;
  job->name = name;
  if (table_.in_use) {
    auto entry = table_.hosts.find(LowerCase(job->name));
    TKvAddress literal;
    if (entry != table_.hosts.end()) {
      const TableEntry& found = entry->second;
      AnswerHostFromTable(found.fails, found.addresses, found.delay_ms, *job);
    } else if (ParseAddressText(job->name, false, literal) &&
               (all_families || literal.family == WS_AF_INET)) {
      AnswerHostFromTable(false, {literal}, 0, *job);
    } else {
      AnswerHostFromTable(true, {}, 0, *job);  // an unknown name fails at once, everywhere alike
    }
  }
  return Start(job, wnd, msg, buffer, length);
}

TAsyncHandle LookupService::StartService(uintptr_t wnd, uint32_t msg, const char* name,
                                         const char* proto, char* buffer, int length) {
  if (name == nullptr || buffer == nullptr || length <= 0) {
    SetLastError(WSAEFAULT);
    return 0;
  }
  std::shared_ptr<LookupJob> job = NewLookupJob();
  job->is_host = false;
  job->name = name;
  job->has_proto = proto != nullptr;
  if (proto != nullptr) job->proto = proto;
  if (table_.in_use) {
    auto entry = table_.services.find(LowerCase(job->name));
    if (entry != table_.services.end())
      AnswerServiceFromTable(entry->second.fails, entry->second.value, entry->second.delay_ms,
                             *job);
  }
  return Start(job, wnd, msg, buffer, length);
}

TAsyncHandle LookupService::Start(const std::shared_ptr<LookupJob>& job, uintptr_t wnd,
                                  uint32_t msg, char* buffer, int length) {
  if (wnd == 0) {
    SetLastError(WSAEINVAL);
    return 0;
  }
  if (!EnsureWindow()) {
    SetLastError(WSASYSNOTREADY);
    return 0;
  }
  TAsyncHandle handle = next_handle_++;
  if (next_handle_ == 0) next_handle_ = 1;
  LookupNotice notice;
  notice.post = Host()->PostMessage;
  notice.wnd = window_;
  notice.msg = kLookupFinished;
  notice.wparam = handle;
  if (!StartLookupThread(job, notice)) {
    SetLastError(WSAENOBUFS);
    return 0;
  }
  Request& request = pending_[handle];
  request.wnd = wnd;
  request.msg = msg;
  request.buffer = buffer;
  request.length = length;
  request.job = job;
  return handle;
}

int LookupService::Cancel(TAsyncHandle handle) {
  auto it = pending_.find(handle);
  if (it == pending_.end()) {
    SetLastError(WSAEINVAL);
    return WS_SOCKET_ERROR;
  }
  it->second.job->Cancel();
  pending_.erase(it);
  return 0;
}

void LookupService::CancelAll() {
  while (!pending_.empty()) Cancel(pending_.begin()->first);
}

bool LookupService::EnsureWindow() {
  if (window_ != 0) return true;
  const KvHostServices* host = Host();
  if (host == nullptr) return false;
  window_ = host->AllocateHWnd(&LookupService::WindowProcedure, this);
  return window_ != 0;
}

intptr_t LookupService::WindowProcedure(void* context, uint32_t msg, uintptr_t wparam, intptr_t) {
  if (msg == kLookupFinished)
    static_cast<LookupService*>(context)->Complete(static_cast<TAsyncHandle>(wparam));
  return 0;
}

// On the GUI thread: the answer goes into the caller's buffer and the caller gets its message
// at once, so nothing can cancel the request between the two.
void LookupService::Complete(TAsyncHandle handle) {
  auto it = pending_.find(handle);
  if (it == pending_.end()) return;  // cancelled after the thread had finished
  Request request = it->second;
  pending_.erase(it);
  if (!request.job->Finished()) return;
  const LookupJob& job = *request.job;
  intptr_t lparam;
  if (job.error != 0) {
    lparam = MakeNotification(0, static_cast<unsigned>(job.error));
  } else {
    size_t length = static_cast<size_t>(request.length);
    size_t needed = job.all_families ? WriteAddressList(job, request.buffer, length)
                    : job.is_host    ? WriteHostEntry(job, request.buffer, length)
                                     : WriteServiceEntry(job, request.buffer, length);
    unsigned size = static_cast<unsigned>(std::min<size_t>(needed, 0xFFFF));
    lparam = MakeNotification(size, needed > length ? WSAENOBUFS : 0);
  }
  const KvHostServices* host = Host();
  if (host != nullptr) host->SendMessage(request.wnd, request.msg, handle, lparam);
}

int LookupService::SetTable(const char* text) {
  if (text == nullptr) {
    table_ = Table{};
    return 0;
  }
  Table parsed;
  if (!ParseTable(text, parsed)) {
    SetLastError(WSAEINVAL);
    return WS_SOCKET_ERROR;
  }
  table_ = std::move(parsed);
  return 0;
}

bool LookupService::ParseTable(const char* text, Table& table) {
  std::string entries(text);
  std::replace(entries.begin(), entries.end(), ';', '\n');
  std::istringstream lines(entries);
  std::string line;
  table.in_use = true;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, name, value, delay, extra;
    if (!(words >> kind)) continue;  // an empty line
    if (kind[0] == '#') continue;
    if (!(words >> name >> value)) return false;
    words >> delay;
    if (words >> extra) return false;
    TableEntry entry;
    if (!delay.empty()) {
      char* end = nullptr;
      long ms = std::strtol(delay.c_str(), &end, 10);
      if (*end != '\0' || ms < 0 || ms > 600000) return false;
      entry.delay_ms = static_cast<int>(ms);
    }
    entry.fails = value == "-";
    if (kind == "host") {
      if (!entry.fails && !ParseAddressListText(value, entry.addresses)) return false;
      table.hosts[LowerCase(name)] = entry;
    } else if (kind == "serv") {
      if (!entry.fails) {
        char* end = nullptr;
        long port = std::strtol(value.c_str(), &end, 10);
        if (*end != '\0' || port < 0 || port > 65535) return false;
        entry.value = static_cast<uint32_t>(port);
      }
      table.services[LowerCase(name)] = entry;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace wsock
