// The lookup threads: the system's resolver and services table, asked off the GUI thread.
#include "winsock/lookupthreads.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "winsock/errors.h"
#include "winsock/winsock11.h"

namespace wsock {

namespace {

// As many addresses as Winsock's host entries carry.
constexpr size_t kMaxAddresses = 35;

// An address of getaddrinfo's answer as the list holds it; false for another family.
bool ToListAddress(const sockaddr* address, TKvAddress& out) {
  out = TKvAddress{};
  if (address->sa_family == AF_INET) {
    out.family = WS_AF_INET;
    std::memcpy(out.bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return true;
  }
  if (address->sa_family == AF_INET6) {
    out.family = WS_AF_INET6;
    std::memcpy(out.bytes, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    return true;
  }
  return false;
}

bool SameAddress(const TKvAddress& a, const TKvAddress& b) {
  return a.family == b.family && std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

// WSAAsyncGetHostByName keeps IPv4 addresses; WSAAsyncGetAddrInfo keeps both families in the
// order the resolver sorted them (RFC 6724), each once.
void TakeAddress(const addrinfo& entry, LookupJob& job) {
  if (entry.ai_addr == nullptr) return;
  if (!job.all_families) {
    if (entry.ai_family != AF_INET) return;
    uint32_t address = reinterpret_cast<const sockaddr_in*>(entry.ai_addr)->sin_addr.s_addr;
    if (std::find(job.addresses.begin(), job.addresses.end(), address) == job.addresses.end())
      job.addresses.push_back(address);
    return;
  }
  TKvAddress address;
  if (!ToListAddress(entry.ai_addr, address)) return;
  auto same = [&address](const TKvAddress& other) { return SameAddress(address, other); };
  if (std::none_of(job.address_list.begin(), job.address_list.end(), same))
    job.address_list.push_back(address);
}

size_t AddressCount(const LookupJob& job) {
  return job.all_families ? job.address_list.size() : job.addresses.size();
}

void ResolveHostName(LookupJob& job) {
  if (job.name.empty()) {
    job.error = WSAHOST_NOT_FOUND;
    return;
  }
  addrinfo hints{};
  hints.ai_family = job.all_families ? AF_UNSPEC : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  int result = getaddrinfo(job.name.c_str(), nullptr, &hints, &list);
  if (result != 0) {
    job.error = ErrorFromResolver(result, errno);
    return;
  }
  job.official_name = list->ai_canonname != nullptr ? list->ai_canonname : job.name;
  for (addrinfo* entry = list; entry != nullptr && AddressCount(job) < kMaxAddresses;
       entry = entry->ai_next)
    TakeAddress(*entry, job);
  freeaddrinfo(list);
  if (AddressCount(job) == 0) job.error = WSANO_DATA;
}

void ResolveServiceName(LookupJob& job) {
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

bool Cancelled(LookupJob& job) {
  std::lock_guard<std::mutex> guard(job.lock);
  return job.cancelled;
}

void RunLookup(std::shared_ptr<LookupJob> job, LookupNotice notice) {
  if (job->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(job->delay_ms));
  if (job->ask_system && !Cancelled(*job)) {
    if (job->is_host)
      ResolveHostName(*job);
    else
      ResolveServiceName(*job);
  }
  // Posting under the lock: a cancel either comes first, and nothing is posted, or waits
  // until the message is queued, where the provider drops it as cancelled.
  std::lock_guard<std::mutex> guard(job->lock);
  job->finished = true;
  if (!job->cancelled) notice.post(notice.wnd, notice.msg, notice.wparam, 0);
}

}  // namespace

std::shared_ptr<LookupJob> NewLookupJob() {
  return std::make_shared<LookupJob>();
}

bool StartLookupThread(const std::shared_ptr<LookupJob>& job, const LookupNotice& notice) {
  try {
    std::thread(RunLookup, job, notice).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace wsock
