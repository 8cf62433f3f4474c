// Asynchronous host and service lookups, completed through the provider's hidden window.
#include "winsock/lookups.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <system_error>

#include "winsock/errors.h"
#include "winsock/host.h"
#include "winsock/inetaddr.h"

namespace wsock {

namespace {

// The provider's own message: a lookup thread has finished (wParam: the request's handle).
constexpr uint32_t kLookupFinished = 0x0400 + 1;
// As many addresses as Winsock's host entries carry.
constexpr size_t kMaxAddresses = 35;

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

size_t AlignUp(size_t offset, size_t alignment) {
  return (offset + alignment - 1) / alignment * alignment;
}

}  // namespace

// What a lookup thread shares with the GUI thread: its question, its cancel flag and, once it
// has finished, its answer.
struct LookupService::Job {
  bool is_host = true;
  std::string name;
  std::string proto;
  bool has_proto = false;
  bool from_table = false;  // the answer below was decided from the test table
  bool table_fails = false;
  uint32_t table_value = 0;
  int delay_ms = 0;

  std::mutex lock;
  std::condition_variable wake;
  bool cancelled = false;  // guarded by lock
  std::atomic<bool> finished{false};

  // The answer, written by the lookup thread before it sets finished.
  int error = 0;
  std::string official_name;
  std::vector<std::string> aliases;
  std::vector<uint32_t> addresses;  // network byte order
  uint16_t port = 0;                // network byte order
  std::string result_proto;
};

namespace {

void ResolveHostName(LookupService::Job& job) {
  if (job.name.empty()) {
    job.error = WSAHOST_NOT_FOUND;
    return;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  int result = getaddrinfo(job.name.c_str(), nullptr, &hints, &list);
  if (result != 0) {
    job.error = ErrorFromResolver(result, errno);
    return;
  }
  job.official_name = list->ai_canonname != nullptr ? list->ai_canonname : job.name;
  for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    uint32_t address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
    if (std::find(job.addresses.begin(), job.addresses.end(), address) != job.addresses.end())
      continue;
    job.addresses.push_back(address);
    if (job.addresses.size() == kMaxAddresses) break;
  }
  freeaddrinfo(list);
  if (job.addresses.empty()) job.error = WSANO_DATA;
}

void ResolveServiceName(LookupService::Job& job) {
  servent entry{};
  servent* found = nullptr;
  char scratch[1024];
  int result = getservbyname_r(job.name.c_str(), job.has_proto ? job.proto.c_str() : nullptr,
                               &entry, scratch, sizeof scratch, &found);
  if (result != 0 || found == nullptr) {
    job.error = WSANO_DATA;
    return;
  }
  job.official_name = entry.s_name;
  for (char** alias = entry.s_aliases; alias != nullptr && *alias != nullptr; ++alias)
    job.aliases.emplace_back(*alias);
  job.port = static_cast<uint16_t>(entry.s_port);
  job.result_proto = entry.s_proto != nullptr ? entry.s_proto : "";
}

void AnswerFromTable(LookupService::Job& job) {
  if (job.is_host) {
    if (job.table_fails) {
      job.error = WSAHOST_NOT_FOUND;
      return;
    }
    job.official_name = job.name;
    job.addresses.push_back(job.table_value);
  } else {
    if (job.table_fails) {
      job.error = WSANO_DATA;
      return;
    }
    job.official_name = job.name;
    job.port = htons(static_cast<uint16_t>(job.table_value));
    job.result_proto = job.has_proto ? job.proto : "tcp";
  }
}

void RunJob(std::shared_ptr<LookupService::Job> job, uintptr_t window, TAsyncHandle handle) {
  bool cancelled;
  {
    std::unique_lock<std::mutex> guard(job->lock);
    if (job->delay_ms > 0)
      job->wake.wait_for(guard, std::chrono::milliseconds(job->delay_ms),
                         [&] { return job->cancelled; });
    cancelled = job->cancelled;
  }
  if (!cancelled) {
    if (job->from_table)
      AnswerFromTable(*job);
    else if (job->is_host)
      ResolveHostName(*job);
    else
      ResolveServiceName(*job);
    std::lock_guard<std::mutex> guard(job->lock);
    cancelled = job->cancelled;
  }
  job->finished.store(true, std::memory_order_release);
  const KvHostServices* host = Host();
  if (!cancelled && host != nullptr) host->PostMessage(window, kLookupFinished, handle, 0);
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
size_t WriteHostEntry(const LookupService::Job& job, char* buffer, size_t length) {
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
size_t WriteServiceEntry(const LookupService::Job& job, char* buffer, size_t length) {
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

}  // namespace

LookupService::LookupService() {
  if (const char* text = std::getenv("KV_WSOCK_LOOKUPS"); text != nullptr) SetTable(text);
}

LookupService::~LookupService() {
  CancelAll();
  ReapWorkers(true);
  const KvHostServices* host = Host();
  if (window_ != 0 && host != nullptr) host->DeallocateHWnd(window_);  // drops queued messages
}

TAsyncHandle LookupService::StartHost(uintptr_t wnd, uint32_t msg, const char* name, char* buffer,
                                      int length) {
  if (name == nullptr || buffer == nullptr || length <= 0) {
    SetLastError(WSAEFAULT);
    return 0;
  }
  auto job = std::make_shared<Job>();
  job->is_host = true;
  job->name = name;
  if (table_.in_use) {
    job->from_table = true;
    auto entry = table_.hosts.find(LowerCase(job->name));
    uint32_t dotted = ParseDottedAddress(name);
    if (entry != table_.hosts.end()) {
      job->table_fails = entry->second.fails;
      job->table_value = entry->second.value;
      job->delay_ms = entry->second.delay_ms;
    } else if (dotted != WS_INADDR_NONE) {
      job->table_value = dotted;
    } else {
      job->table_fails = true;  // an unknown name fails at once, the same way everywhere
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
  auto job = std::make_shared<Job>();
  job->is_host = false;
  job->name = name;
  job->has_proto = proto != nullptr;
  if (proto != nullptr) job->proto = proto;
  if (table_.in_use) {
    auto entry = table_.services.find(LowerCase(job->name));
    if (entry != table_.services.end()) {
      job->from_table = true;
      job->table_fails = entry->second.fails;
      job->table_value = entry->second.value;
      job->delay_ms = entry->second.delay_ms;
    }
  }
  return Start(job, wnd, msg, buffer, length);
}

TAsyncHandle LookupService::Start(const std::shared_ptr<Job>& job, uintptr_t wnd, uint32_t msg,
                                  char* buffer, int length) {
  if (wnd == 0) {
    SetLastError(WSAEINVAL);
    return 0;
  }
  if (!EnsureWindow()) {
    SetLastError(WSASYSNOTREADY);
    return 0;
  }
  ReapWorkers(false);
  TAsyncHandle handle = next_handle_++;
  if (next_handle_ == 0) next_handle_ = 1;
  try {
    workers_.emplace_back(job, std::thread(RunJob, job, window_, handle));
  } catch (const std::system_error&) {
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
  std::shared_ptr<Job> job = it->second.job;
  pending_.erase(it);
  {
    std::lock_guard<std::mutex> guard(job->lock);
    job->cancelled = true;
  }
  job->wake.notify_all();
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
  if (!request.job->finished.load(std::memory_order_acquire)) return;
  const Job& job = *request.job;
  intptr_t lparam;
  if (job.error != 0) {
    lparam = MakeNotification(0, static_cast<unsigned>(job.error));
  } else {
    size_t length = static_cast<size_t>(request.length);
    size_t needed = job.is_host ? WriteHostEntry(job, request.buffer, length)
                                : WriteServiceEntry(job, request.buffer, length);
    unsigned size = static_cast<unsigned>(std::min<size_t>(needed, 0xFFFF));
    lparam = MakeNotification(size, needed > length ? WSAENOBUFS : 0);
  }
  ReapWorkers(false);
  const KvHostServices* host = Host();
  if (host != nullptr) host->SendMessage(request.wnd, request.msg, handle, lparam);
}

void LookupService::ReapWorkers(bool wait_all) {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (wait_all || it->first->finished.load(std::memory_order_acquire)) {
      it->second.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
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
      if (!entry.fails) {
        entry.value = ParseDottedAddress(value.c_str());
        if (entry.value == WS_INADDR_NONE && value != "255.255.255.255") return false;
      }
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
