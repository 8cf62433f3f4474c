// OpenSSL is loaded by the first TLS session, never by a program that does not start one: a
// plain exchange leaves libssl and libcrypto unloaded, STARTTLS loads them and its session
// works; a library that cannot be loaded, or lacks a function, ends STARTTLS with the socket's
// usual TLS error. A process loads the library once, so each case runs in a fresh process: a
// death test in the threadsafe style runs the test binary again for it.
#include "net/tlslibrary.h"

#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "client/tlspeer.h"
#include "common/exceptions.h"
#include "nettest.h"

namespace {

using kvtest::TlsPeer;

// The file names of libssl and libcrypto among the objects loaded into this process, sorted
// and joined by spaces; "none" when neither is.
std::string LoadedOpenSsl() {
  std::vector<std::string> found;
  dl_iterate_phdr(
      [](dl_phdr_info* Info, size_t, void* Found) {
        const std::string path = Info->dlpi_name != nullptr ? Info->dlpi_name : "";
        const std::string file = path.substr(path.rfind('/') + 1);
        if (file.starts_with("libssl.so") || file.starts_with("libcrypto.so"))
          static_cast<std::vector<std::string>*>(Found)->push_back(file);
        return 0;
      },
      &found);
  if (found.empty()) return "none";
  std::sort(found.begin(), found.end());
  std::string joined;
  for (const std::string& file : found) joined += (joined.empty() ? "" : " ") + file;
  return joined;
}

// A socket connected to the STARTTLS peer, which has answered STARTTLS in the clear (and sent
// a line after its answer, which StartTLS drops unread once it has arrived).
std::unique_ptr<TqnSocket> AskedForStartTls(TlsPeer& peer) {
  auto socket = nettest::NewSocket();
  socket->Server = "127.0.0.1:" + peer.Port();
  socket->CAFile = peer.CAFile();
  socket->ResetState();
  socket->Open();
  socket->ConnectSocket();
  socket->ReadReply();
  socket->SendLine("STARTTLS");
  socket->ReadReply();
  nettest::PumpUntil([&] { return socket->ReadReady; });
  return socket;
}

// What a STARTTLS exchange saw of the library, one line for each step.
std::string StartTlsExchange() {
  TlsPeer peer("starttls", "good");
  auto socket = AskedForStartTls(peer);
  std::string report = "plain " + socket->LastReply + ": " + LoadedOpenSsl() + "\n";
  socket->StartTLS("mail.test");
  socket->ReadReply();
  report += "tls " + socket->LastReply + ": " + LoadedOpenSsl() + "\n";
  socket->SendLine("QUIT");
  socket->ReadReply();
  report += "tls " + socket->LastReply + "\n";
  return report;
}

// The error STARTTLS ends with when the library is loaded from File.
std::string StartTlsOver(const char* File) {
  TlsLibraryFrom(File);
  TlsPeer peer("starttls", "good");
  auto socket = AskedForStartTls(peer);
  std::string error = nettest::Raised<ESocketError>([&] { socket->StartTLS("mail.test"); });
  return error + (socket->Connected() ? " (still connected)" : " (closed)") + "\n";
}

// Runs Report in a fresh process: it passes when Report's text, written to standard error,
// matches Expected.
void ExpectInFreshProcess(const std::function<std::string()>& Report, const std::string& Expected) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::fputs(Report().c_str(), stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), Expected);
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(TlsLibraryDeathTest, OnlyTheFirstStartTlsLoadsOpenSsl) {
  ExpectInFreshProcess(StartTlsExchange,
                       "plain 220 go ahead: none\n"
                       "tls 220 ready: libcrypto\\.so\\.3 libssl\\.so\\.3\n"
                       "tls 221 bye");
}

TEST(TlsLibraryDeathTest, ALibraryThatCannotBeLoadedFailsStartTlsWithItsReason) {
  struct Case {
    const char* file;
    const char* expected;  // a regular expression
  };
  const Case cases[] = {
      {"libkvmail-absent.so.0",
       "TLS handshake failed: TLS library libkvmail-absent\\.so\\.0 cannot be loaded: "
       "libkvmail-absent\\.so\\.0: cannot open shared object file: No such file or directory "
       "\\(closed\\)\n"},
      // libcrypto alone has none of libssl's functions.
      {"libcrypto.so.3",
       "TLS handshake failed: TLS library libcrypto\\.so\\.3 cannot be loaded: "
       "[^\n]*libcrypto\\.so\\.3: undefined symbol: [A-Za-z_0-9]+ \\(closed\\)\n"},
  };
  // The file is fixed once a process has loaded the library: a process for each.
  for (const Case& c : cases)
    ExpectInFreshProcess([&c] { return StartTlsOver(c.file); }, c.expected);
}

}  // namespace
