// The dial-up tests' fixture: a module directory of its own in which "rasapi32.dll" is the
// scripted fake RAS module (and "wsock32.dll" the real Winsock provider, for the socket
// tests), the fake's script reset for every test, and a recorder for message boxes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "classlib/application.h"
#include "fake/fakeras.h"
#include "net/dialup/qnRasCmp.h"
#include "os/windows.h"
#include "support/testsupport.h"

struct RecordedBox {
  std::string Text;
  std::string Caption;
  unsigned Type = 0;
};

class RasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old_dir = std::getenv("KV_MODULE_DIR");
    had_module_dir_ = old_dir != nullptr;
    if (had_module_dir_) old_module_dir_ = old_dir;
    ASSERT_EQ(symlink(KV_FAKE_RAS_MODULE, modules_.File("kv_rasapi32.so").c_str()), 0);
    std::string winsock = (had_module_dir_ ? old_module_dir_ : std::string(".")) + "/kv_wsock32.so";
    if (access(winsock.c_str(), R_OK) == 0) {
      ASSERT_EQ(symlink(winsock.c_str(), modules_.File("kv_wsock32.so").c_str()), 0);
    }
    setenv("KV_MODULE_DIR", modules_.Path().c_str(), 1);

    // The test holds the module loaded, so its script lives as long as the test.
    control_ = kvwin::LoadLibraryA("rasapi32.dll");
    ASSERT_NE(control_, 0);
    auto script_function = reinterpret_cast<FakeRasScriptFunction>(
        kvwin::GetProcAddress(control_, FAKE_RAS_SCRIPT_FUNCTION));
    refresh_ = reinterpret_cast<FakeRasRefreshFunction>(
        kvwin::GetProcAddress(control_, FAKE_RAS_REFRESH_FUNCTION));
    ASSERT_NE(script_function, nullptr);
    ASSERT_NE(refresh_, nullptr);
    script_ = script_function();
    *script_ = FakeRasScript{};
    script_->DialEventMsg = kvwin::RegisterWindowMessageA("RASDIALEVENT");
    refresh_();

    old_presenter_ = kvwin::SetMessageBoxPresenter(
        [this](HWND, const std::string& text, const std::string& caption, unsigned type) {
          boxes_.push_back(RecordedBox{text, caption, type});
          return kvwin::IDOK;
        });
  }

  void TearDown() override {
    kvwin::SetMessageBoxPresenter(old_presenter_);
    DrainMessages();
    if (script_ != nullptr) {
      *script_ = FakeRasScript{};
      refresh_();
    }
    if (control_ != 0) kvwin::FreeLibrary(control_);
    if (had_module_dir_)
      setenv("KV_MODULE_DIR", old_module_dir_.c_str(), 1);
    else
      unsetenv("KV_MODULE_DIR");
  }

  // Leaves no notification of one test for the windows of the next.
  static void DrainMessages() {
    while (kvcl::PostedMessagesPending()) kvcl::DispatchPostedMessages();
  }

  FakeRasScript& Script() { return *script_; }
  void SetMissing(std::initializer_list<const char*> names) {
    script_->Missing.clear();
    for (const char* name : names) script_->Missing.insert(name);
    refresh_();
  }
  void AddEntry(const std::string& name, const std::string& user = "bob",
                const std::string& saved_password = "", bool saved = false) {
    script_->Entries.push_back(FakeRasEntry{name, user, saved_password, saved});
  }
  void AddConnection(HRASCONN handle, const std::string& entry, const std::string& ip = "") {
    script_->Connections.push_back(FakeRasConnection{handle, entry, ip, 0});
  }
  void Notify(std::initializer_list<FakeRasNotification> notes) {
    script_->DialNotifications.assign(notes.begin(), notes.end());
  }
  // The calls recorded since the last TakeCalls, and a fresh record from here on.
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> calls;
    calls.swap(script_->Calls);
    return calls;
  }
  // The names of the functions called, without arguments.
  static std::vector<std::string> Names(const std::vector<std::string>& calls) {
    std::vector<std::string> names;
    for (const std::string& call : calls) names.push_back(call.substr(0, call.find(' ')));
    return names;
  }
  static std::string Hex(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
  }
  // The line RasDialA records for a new call from ras with these settings.
  static std::string DialCall(const TqnRas& ras, const std::string& entry, const std::string& user,
                              const std::string& password) {
    return "RasDialA size=1052 entry=" + entry + " user=" + user + " password=" + password +
           " notifier=0xFFFFFFFF window=" + Hex(ras.WindowHandle) + " handle=0x0";
  }

  kvtest::TempDir modules_;
  std::vector<RecordedBox> boxes_;

 private:
  bool had_module_dir_ = false;
  std::string old_module_dir_;
  HMODULE control_ = 0;
  FakeRasScript* script_ = nullptr;
  FakeRasRefreshFunction refresh_ = nullptr;
  kvwin::MessageBoxPresenter old_presenter_;
};

// The ERASError that action raises; a test failure when it raises none.
inline ERASError RaisedRAS(const std::function<void()>& action) {
  try {
    action();
  } catch (const ERASError& error) {
    return error;
  }
  ADD_FAILURE() << "no ERASError was raised";
  return ERASError("", 0);
}
