// The Winsock binding: loading, unloading and reloading the library, a missing library, a
// library that lacks one function, calls while not loaded, and the notification helpers.
#include "net/qnwinsock.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "common/exceptions.h"
#include "support/testsupport.h"

namespace {

// Points LoadLibraryA at another module directory for the life of the object.
class ModuleDirectory {
 public:
  // Keeps the previous value so that the destructor can put it back. The text is copied into old_
  // because the pointer from getenv may no longer be valid once setenv has run.
  explicit ModuleDirectory(const std::string& dir) {
    const char* old = std::getenv("KV_MODULE_DIR");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    setenv("KV_MODULE_DIR", dir.c_str(), 1);
  }
  // Restores the variable exactly: a value that was set comes back, even an empty one, and a
  // variable that was unset is unset again. It also runs when a failed ASSERT leaves the test
  // early.
  ~ModuleDirectory() {
    if (had_old_)
      setenv("KV_MODULE_DIR", old_.c_str(), 1);
    else
      unsetenv("KV_MODULE_DIR");
  }
  static std::string Current() {
    const char* dir = std::getenv("KV_MODULE_DIR");
    return dir != nullptr ? dir : "build/lib";
  }

 private:
  // Tells "was unset" from "was set to an empty text", which old_ alone cannot do.
  bool had_old_ = false;
  std::string old_;
};

// Returns the message of the EWinsockDLLError that the call raises. A call that returns normally
// gives a fixed text instead, so the comparison in the test fails with a readable value.
// Exceptions of other types pass through to the test framework.
std::string ErrorText(const std::function<void()>& call) {
  try {
    call();
  } catch (const EWinsockDLLError& error) {
    return error.Message;
  }
  return "(nothing raised)";
}

// Winsock is one object shared by the tests, so it is unloaded both before and after each one; a
// test that stops halfway leaves no loaded library to the next.
class WinsockBinding : public ::testing::Test {
 protected:
  void SetUp() override { Winsock.Unload(); }
  void TearDown() override { Winsock.Unload(); }
};

TEST_F(WinsockBinding, LoadsUnloadsAndReloads) {
  EXPECT_FALSE(Winsock.IsLoaded());
  EXPECT_EQ(Winsock.LibHandle, 0);
  Winsock.Load();
  ASSERT_TRUE(Winsock.IsLoaded());
  // By the old LoadLibrary convention values below 32 are error codes, so a real handle is at
  // least 32.
  EXPECT_GE(Winsock.LibHandle, 32);
  TWSAData data{};
  EXPECT_EQ(Winsock.WSAStartup(0x0101, data), 0);
  EXPECT_EQ(data.wVersion, 0x0101);
  EXPECT_EQ(Winsock.WSACleanup(), 0);

  Winsock.Unload();
  EXPECT_FALSE(Winsock.IsLoaded());
  EXPECT_EQ(Winsock.LibHandle, 0);
  Winsock.Unload();  // twice is harmless
  EXPECT_EQ(Winsock.LibHandle, 0);

  Winsock.Load();  // a fresh provider: no startup survives the unload
  ASSERT_TRUE(Winsock.IsLoaded());
  EXPECT_EQ(Winsock.WSACleanup(), WS_SOCKET_ERROR);
  EXPECT_EQ(Winsock.WSAGetLastError(), WSANOTINITIALISED);
}

TEST_F(WinsockBinding, MissingLibraryIsNotFoundAndALaterLoadTriesAgain) {
  kvtest::TempDir empty;
  {
    // The inner scope ends this redirection before the second Load, which then searches the
    // original directory and shows that the earlier failure is not remembered.
    ModuleDirectory dir(empty.Path());
    EXPECT_EQ(ErrorText([] { Winsock.Load(); }), "Winsock not found");
    EXPECT_FALSE(Winsock.IsLoaded());
    EXPECT_EQ(Winsock.LibHandle, 0);
  }
  Winsock.Load();
  EXPECT_TRUE(Winsock.IsLoaded());
}

TEST_F(WinsockBinding, CallsWhileNotLoadedRaiseInsteadOfTouchingFreedCode) {
  // Loading first matters: the calls below then meet the state after a release, not merely that of
  // an object never loaded.
  Winsock.Load();
  Winsock.Unload();
  EXPECT_EQ(ErrorText([] { Winsock.WSAGetLastError(); }), "Winsock is not loaded");
  EXPECT_EQ(ErrorText([] { Winsock.socket(WS_AF_INET, WS_SOCK_STREAM, 0); }),
            "Winsock is not loaded");
  EXPECT_EQ(ErrorText([] { Winsock.GetProc("send"); }), "Winsock is not loaded");
  // The parentheses keep a function-like htons macro from the system headers from expanding here,
  // so the member is called.
  EXPECT_EQ(ErrorText([] { (Winsock.htons)(25); }), "Winsock is not loaded");
}

TEST_F(WinsockBinding, ALibraryLackingOneFunctionServesAllTheOthers) {
  // Current() is evaluated before the constructor changes the variable, so "build/lib" becomes
  // "build/lib/lacking".
  ModuleDirectory dir(ModuleDirectory::Current() + "/lacking");
  Winsock.Load();
  ASSERT_TRUE(Winsock.IsLoaded());
  TWSAData data{};
  ASSERT_EQ(Winsock.WSAStartup(0x0101, data), 0);  // not checked at load time
  char name[512] = {};
  // The missing function is reported only when it is called; the calls after it show that the
  // error leaves the binding usable.
  EXPECT_EQ(ErrorText([&] { Winsock.gethostname(name, sizeof name); }),
            "Function gethostname not found");
  EXPECT_EQ((Winsock.htons)(0x1234), 0x3412);
  EXPECT_EQ(Winsock.inet_addr("127.0.0.1"), htonl(0x7F000001));
  TSocket s = Winsock.socket(WS_AF_INET, WS_SOCK_STREAM, 0);
  EXPECT_NE(s, WS_INVALID_SOCKET);
  EXPECT_EQ(Winsock.closesocket(s), 0);
  EXPECT_EQ(Winsock.WSACleanup(), 0);
}

TEST_F(WinsockBinding, AMissingNameFillsTheTextAsPlainText) {
  Winsock.Load();
  EXPECT_EQ(ErrorText([] { Winsock.GetProc("WSARecvEx"); }), "Function WSARecvEx not found");
  // A name holding format directives is shown as it is and never read as a format.
  EXPECT_EQ(ErrorText([] { Winsock.GetProc("%s%n%x%d"); }), "Function %s%n%x%d not found");
}

TEST_F(WinsockBinding, EveryFunctionOfTheTableIsThere) {
  Winsock.Load();
  // Asks for each name separately, so that a failure tells which function is missing.
  for (const char* name :
       {"WSAStartup", "WSACleanup", "WSAGetLastError", "WSAIsBlocking", "WSACancelBlockingCall",
        "WSAAsyncGetHostByName", "WSAAsyncGetServByName", "WSACancelAsyncRequest", "WSAAsyncSelect",
        "socket", "connect", "closesocket", "recv", "send", "gethostname", "inet_addr", "htons"})
    EXPECT_NE(Winsock.GetProc(name), nullptr) << name;
}

TEST(WinsockNotification, ErrorIsTheHighWordAndEventTheLowWord) {
  struct Case {
    LPARAM param;
    uint16_t error;
    uint16_t event;
  };
  // For (10061 << 16) | 0x10 the high word gives error 10061 and the low word 0x10, FD_CONNECT.
  // The last case sets all the bits, so sign extension or a spill from one half into the other
  // would show.
  const Case cases[] = {
      {0x00000010, 0, FD_CONNECT},
      {static_cast<LPARAM>((10061u << 16) | 0x10), 10061, FD_CONNECT},
      {static_cast<LPARAM>((10054u << 16) | 0x20), 10054, FD_CLOSE},
      {0x00000001, 0, FD_READ},
      {static_cast<LPARAM>(0xFFFFFFFFu), 0xFFFF, 0xFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TqnWinsock::GetAsyncError(c.param), c.error);
    EXPECT_EQ(TqnWinsock::GetSelectEvent(c.param), c.event);
  }
}

}  // namespace
