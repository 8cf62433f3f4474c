// Winsock's error numbers for the failures of the system calls and of the resolver.
#pragma once

namespace wsock {

// The Winsock code for a system error number (errno); 0 for 0.
int ErrorFromErrno(int error);
// The Winsock code for a getaddrinfo result (EAI_...); 0 for success.
int ErrorFromResolver(int result, int system_error);

}  // namespace wsock
