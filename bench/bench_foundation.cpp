// Micro-benchmarks of the foundation's hot paths: the idle pump, the line stream, and memcpy
// as the ceiling the line stream is compared with.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "classlib/application.h"
#include "util/linestream.h"

using namespace kvcl;

namespace {

// ProcessMessages with nothing pending: what a codec pays once per byte.
void BM_ProcessMessagesIdle(benchmark::State& state) {
  for (auto _ : state) Application->ProcessMessages();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessMessagesIdle);

// Ten million idle pumps, timed as one piece.
void BM_TenMillionIdlePumps(benchmark::State& state) {
  for (auto _ : state)
    for (int i = 0; i < 10'000'000; ++i) Application->ProcessMessages();
}
BENCHMARK(BM_TenMillionIdlePumps)->Unit(benchmark::kMillisecond)->Iterations(3);

std::string MakeText(size_t bytes, size_t line_length) {
  std::string text;
  text.reserve(bytes + line_length + 2);
  std::string line(line_length, 'x');
  for (size_t i = 0; i < line_length; ++i) line[i] = static_cast<char>('A' + (i * 7) % 26);
  while (text.size() < bytes) {
    text += line;
    text += "\r\n";
  }
  text.resize(bytes);
  return text;
}

// 100 MiB handed out line by line (76-character lines, as in base64 bodies).
void BM_LineStream100MiB(benchmark::State& state) {
  const size_t size = 100u << 20;
  TLineStream stream;
  std::string text = MakeText(size, static_cast<size_t>(state.range(0)));
  stream.WriteString(text);
  for (auto _ : state) {
    stream.Reset();
    size_t total = 0;
    for (;;) {
      std::string_view line = stream.ReadLineView();
      if (stream.EndOfStream) break;
      total += line.size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_LineStream100MiB)->Arg(76)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_Memcpy100MiB(benchmark::State& state) {
  const size_t size = 100u << 20;
  std::vector<char> from(size, 'a'), to(size);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), size);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Memcpy100MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
