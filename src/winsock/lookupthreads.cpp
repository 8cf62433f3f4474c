// The lookup threads: the system's resolver and services table, asked off the GUI thread.
#include "winsock/lookupthreads.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "winsock/errors.h"
#include "winsock/winsock11.h"

namespace wsock {

namespace {

// As many addresses as Winsock's host entries carry.
constexpr size_t kMaxAddresses = 35;

void ResolveHostName(LookupJob& job) {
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
