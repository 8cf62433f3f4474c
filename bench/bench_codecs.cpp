// Micro-benchmarks of the codecs, message-queue pumping included, with memcpy on the same data
// as the ceiling. Throughput is counted in bytes of the original (unencoded) data.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "classlib/streams.h"
#include "classlib/stringlist.h"
#include "codecs/base64.h"
#include "codecs/headerwords.h"
#include "codecs/quotedprintable.h"
#include "codecs/uucode.h"

namespace {

constexpr size_t kDataSize = 10 << 20;  // 10 MiB

std::string RandomBytes(size_t size) {
  std::mt19937 random(1);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 255);
  return bytes;
}

// Mail text in ISO-8859-1: words, lines of 50 to 76 characters ended by CR LF. Latin text has
// an accented letter or "=" in one word of four (an escape every 22 bytes or so); English text
// has none.
const char* const kLatinWords[] = {"the",      "report", "caf\xe9", "feedback", "send", "=",
                                   "na\xefve", "window", "message", "server",   "a",    "of"};
const char* const kEnglishWords[] = {"the",   "report", "coffee",  "feedback", "send", "is",
                                     "naive", "window", "message", "server",   "a",    "of"};

std::string MailText(size_t size, const char* const (&kWords)[12] = kLatinWords) {
  std::mt19937 random(2);
  std::string text;
  text.reserve(size + 100);
  while (text.size() < size) {
    size_t line_length = 50 + random() % 27;
    std::string line;
    while (line.size() < line_length) {
      if (!line.empty()) line += ' ';
      line += kWords[random() % std::size(kWords)];
    }
    text += line + "\r\n";
  }
  text.resize(size);
  return text;
}

void SetBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Memcpy(benchmark::State& state) {
  const std::string source = RandomBytes(kDataSize);
  std::string target(kDataSize, '\0');
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), kDataSize);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state, kDataSize);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// A line codec as the encoder and the decoders call it: text in, one line or its bytes out.
using LineCodec = void (*)(CodecText, std::string&, size_t);

// Encodes random data one chunk per call, as the UU writer and header words do.
void EncodeInChunks(benchmark::State& state, LineCodec encode, size_t chunk_size) {
  const std::string data = RandomBytes(kDataSize / chunk_size * chunk_size);
  std::string chunk;
  std::string line;
  for (auto _ : state) {
    for (size_t at = 0; at < data.size(); at += chunk_size) {
      chunk.assign(data, at, chunk_size);
      encode(chunk, line, kShortTextMax);
      benchmark::DoNotOptimize(line.data());
    }
  }
  SetBytes(state, data.size());
}

// Decodes the lines that encoding random data in chunks gave, one line per call, as the
// decoders do.
void DecodeLines(benchmark::State& state, LineCodec encode, LineCodec decode, size_t chunk_size) {
  const std::string data = RandomBytes(kDataSize / chunk_size * chunk_size);
  std::vector<std::string> lines;
  for (size_t at = 0; at < data.size(); at += chunk_size) {
    lines.emplace_back();
    encode(data.substr(at, chunk_size), lines.back(), kShortTextMax);
  }
  std::string bytes;
  for (auto _ : state) {
    for (const auto& line : lines) {
      decode(line, bytes, kShortTextMax);
      benchmark::DoNotOptimize(bytes.data());
    }
  }
  SetBytes(state, data.size());
}

// 57-byte chunks give 76-character lines.
void BM_Base64Encode57ByteChunks(benchmark::State& state) {
  EncodeInChunks(state, Base64Encode, 57);
}
BENCHMARK(BM_Base64Encode57ByteChunks)->Unit(benchmark::kMillisecond);

// Whole 76-character lines with their CR LF, a block at a time, as an attachment is written.
void BM_Base64EncodeLines(benchmark::State& state) {
  const std::string data = RandomBytes(kDataSize / 57 * 57);
  std::string text(data.size() / 57 * 78, '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(Base64EncodeLines(data, 57, text.data()));
    benchmark::ClobberMemory();
  }
  SetBytes(state, data.size());
}
BENCHMARK(BM_Base64EncodeLines)->Unit(benchmark::kMillisecond);

void BM_Base64Decode76CharLines(benchmark::State& state) {
  DecodeLines(state, Base64Encode, Base64Decode, 57);
}
BENCHMARK(BM_Base64Decode76CharLines)->Unit(benchmark::kMillisecond);

// The same lines decoded one after another into one room, as the decoder fills an attachment.
void BM_Base64DecodeInto76CharLines(benchmark::State& state) {
  const std::string data = RandomBytes(kDataSize / 57 * 57);
  std::vector<std::string> lines;
  for (size_t at = 0; at < data.size(); at += 57) {
    lines.emplace_back();
    Base64Encode(data.substr(at, 57), lines.back(), kShortTextMax);
  }
  std::string room(data.size(), '\0');
  for (auto _ : state) {
    char* write = room.data();
    for (const auto& line : lines) write += Base64DecodeInto(line, write);
    benchmark::DoNotOptimize(write);
    benchmark::ClobberMemory();
  }
  SetBytes(state, data.size());
}
BENCHMARK(BM_Base64DecodeInto76CharLines)->Unit(benchmark::kMillisecond);

// Quoted-printable over Latin mail text and over English text, which it carries almost as it
// stands.
using Words = const char* const (&)[12];

void BM_QuotedPrintableEncode(benchmark::State& state, Words words) {
  TMemoryStream stream;
  stream.WriteString(MailText(kDataSize, words));
  for (auto _ : state) {
    TStringList lines;
    TQuotedPrintable(&stream, &lines).Encode();
    benchmark::DoNotOptimize(lines.Count());
  }
  SetBytes(state, kDataSize);
}
BENCHMARK_CAPTURE(BM_QuotedPrintableEncode, Latin, kLatinWords)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuotedPrintableEncode, English, kEnglishWords)->Unit(benchmark::kMillisecond);

void BM_QuotedPrintableDecode(benchmark::State& state, Words words) {
  TMemoryStream source;
  source.WriteString(MailText(kDataSize, words));
  TStringList lines;
  TQuotedPrintable(&source, &lines).Encode();
  TMemoryStream stream;
  for (auto _ : state) {
    stream.SetPosition(0);
    TQuotedPrintable(&stream, &lines).Decode();
    benchmark::DoNotOptimize(stream.Memory());
  }
  SetBytes(state, static_cast<size_t>(stream.Size()));
}
BENCHMARK_CAPTURE(BM_QuotedPrintableDecode, Latin, kLatinWords)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuotedPrintableDecode, English, kEnglishWords)->Unit(benchmark::kMillisecond);

// 45-byte chunks give 61-character lines.
void BM_UUEncode45ByteLines(benchmark::State& state) {
  EncodeInChunks(state, UUEncodeLine, 45);
}
BENCHMARK(BM_UUEncode45ByteLines)->Unit(benchmark::kMillisecond);

void BM_UUDecode61CharLines(benchmark::State& state) {
  DecodeLines(state, UUEncodeLine, UUDecodeLine, 45);
}
BENCHMARK(BM_UUDecode61CharLines)->Unit(benchmark::kMillisecond);

// One header value with two adjacent encoded words, per call.
void BM_DecodeHeaderWords(benchmark::State& state) {
  const std::string value = "Re: =?ISO-8859-1?Q?caf=E9_cr=E8me?= =?ISO-8859-1?B?YnLxbOll?= ok";
  std::string result;
  for (auto _ : state) {
    DecodeHeaderWords(value, result);
    benchmark::DoNotOptimize(result.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeHeaderWords);

}  // namespace

BENCHMARK_MAIN();
