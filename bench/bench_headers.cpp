// Decoding hostile header blocks, and writing the decoded message again: each shape at 1, 4 and
// 16 MB (the single long line also at 10 MB). The time per MB ("s/MB") stays flat and the fitted
// complexity is O(N) when every header operation is linear in the size of its input.
#include <benchmark/benchmark.h>

#include <string>

#include "classlib/streams.h"
#include "mail/model/kvmsg.h"

namespace {

constexpr int64_t kMegabyte = 1 << 20;

// The lines every shape begins with, so that the message can also be written again.
constexpr char kCommonHeaders[] = "From: a@b\r\nTo: c@d\r\nMime-Version: 1.0\r\n";

// A message of about Size bytes: the common headers, First, then Repeated until the size is
// reached, then the end of the header block and a one-line body.
std::string HeaderBlock(int64_t Size, const std::string& First, const std::string& Repeated) {
  std::string text = kCommonHeaders + First;
  text.reserve(static_cast<size_t>(Size) + Repeated.size() + 16);
  while (static_cast<int64_t>(text.size()) < Size) text += Repeated;
  return text + "\r\nbody\r\n";
}

// The Content-Type of this mailer is deleted by the decoder, with its continuation lines.
std::string DeletedHeader(int64_t Size) {
  return HeaderBlock(Size, "X-Mailer: V Mailsystem R #0001\r\nContent-Type: text/plain;\r\n",
                     " x=y\r\n");
}

// A quote that never closes keeps an address list open to the end of the block.
std::string OpenQuote(int64_t Size) {
  return HeaderBlock(Size, "To: \"open quote\r\n", "a@b, c@d\r\n");
}

std::string FoldedLines(int64_t Size) {
  return HeaderBlock(Size, "Subject: start\r\n", " folded words\r\n");
}

std::string EncodedWords(int64_t Size) {
  return HeaderBlock(Size, "Subject: x\r\n", " =?ISO-8859-1?Q?caf=E9?= =?UTF-8?B?Y2Fmw6k=?=\r\n");
}

std::string SingleLine(int64_t Size) {
  return HeaderBlock(Size, "Subject: ", "s");
}

// Decoding one shape at state.range(0) MB; with Rewrite, the decoded message is written again.
template <std::string (*Shape)(int64_t)>
void Run(benchmark::State& state, bool Rewrite) {
  const int64_t size = state.range(0) * kMegabyte;
  TMemoryStream input;
  input.WriteString(Shape(size));
  for (auto _ : state) {
    TkvMessage message(nullptr);
    input.SetPosition(0);
    message.LoadFromStream(input);
    if (Rewrite) {
      TMemoryStream output;
      message.SaveToStream(output);
      benchmark::DoNotOptimize(output.Memory());
    }
    benchmark::DoNotOptimize(message.Headers()->Count());
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["s/MB"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <std::string (*Shape)(int64_t)>
void BM_Decode(benchmark::State& state) {
  Run<Shape>(state, false);
}

template <std::string (*Shape)(int64_t)>
void BM_DecodeAndWrite(benchmark::State& state) {
  Run<Shape>(state, true);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

void SingleLineSizes(benchmark::internal::Benchmark* b) {
  Sizes(b);
  b->Arg(10);
}

BENCHMARK_TEMPLATE(BM_Decode, DeletedHeader)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Decode, OpenQuote)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Decode, FoldedLines)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Decode, EncodedWords)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Decode, SingleLine)->Apply(SingleLineSizes);
BENCHMARK_TEMPLATE(BM_DecodeAndWrite, DeletedHeader)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_DecodeAndWrite, OpenQuote)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_DecodeAndWrite, FoldedLines)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_DecodeAndWrite, EncodedWords)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_DecodeAndWrite, SingleLine)->Apply(SingleLineSizes);

}  // namespace

BENCHMARK_MAIN();
