// kvpeer: the scripted test peer as a program. It reads a script file, prints "PORT <n>" on
// its first output line once it listens on 127.0.0.1, plays the script for one client and
// exits with 0 when every expected line matched (1 otherwise, the reasons on standard error).
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <thread>

#include "peers/scriptedpeer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kvpeer SCRIPT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kvpeer: cannot read %s\n", argv[1]);
    return 2;
  }
  std::ostringstream script;
  script << in.rdbuf();
  // SIGTERM and SIGINT end the script wherever it is; the peer then reports what it has.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  try {
    kvtest::ScriptedPeer peer(script.str());
    std::printf("PORT %u\n", static_cast<unsigned>(peer.Port()));
    std::fflush(stdout);
    std::thread waiter([&] {
      int signal_number = 0;
      sigwait(&stop_signals, &signal_number);
      peer.Stop();
    });
    peer.WaitDone(24 * 3600 * 1000);
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    for (const std::string& error : peer.Errors())
      std::fprintf(stderr, "kvpeer: %s\n", error.c_str());
    return peer.Errors().empty() ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kvpeer: %s\n", error.what());
    return 2;
  }
}
