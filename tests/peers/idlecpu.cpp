// kv_idle_cpu: the CPU time one process uses while the socket component waits for a reply
// from a peer that never answers, measured with getrusage over the whole wait. With --spin the
// same wait runs as a loop that only pumps the message queue, for comparison.
//   kv_idle_cpu [--seconds N] [--spin]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "classlib/application.h"
#include "common/exceptions.h"
#include "net/qnsocket.h"
#include "peers/scriptedpeer.h"

using namespace kvcl;

namespace {

double CpuSeconds(const rusage& usage) {
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  bool spin = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--spin") == 0)
      spin = true;
    else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
      seconds = std::atoi(argv[++i]);
  }
  try {
    kvtest::ScriptedPeer peer("hold\n");  // accepts, then neither reads nor answers
    TqnSocket socket(nullptr);
    socket.SetWinsockLoaded(true);
    socket.Server = peer.Address();
    socket.Counter->TimeOut = seconds;
    socket.ResetState();
    socket.Open();
    socket.ConnectSocket();

    rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    if (spin) {
      socket.Counter->Start();
      while (!socket.ReadReady && !socket.Counter->Expired) Application->ProcessMessages();
      socket.Counter->Stop();
    } else {
      try {
        socket.ReadReply();
      } catch (const ETimedOutError&) {
      }
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    double user = after.ru_utime.tv_sec - before.ru_utime.tv_sec +
                  (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6;
    double cpu = CpuSeconds(after) - CpuSeconds(before);
    std::printf("%s wait of %.2f s: CPU %.4f s (user %.4f s, system %.4f s) = %.3f%% of one core\n",
                spin ? "spinning" : "blocking", wall, cpu, user, cpu - user, 100.0 * cpu / wall);
    peer.Stop();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kv_idle_cpu: %s\n", error.what());
    return 1;
  }
}
