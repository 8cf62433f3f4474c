// Base64 of RFC 2045 section 6.8 over short texts, table-driven in both directions.
#include "codecs/base64.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "codecs/pump.h"
#include "common/exceptions.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kFillValue = 255;       // "=" enters a group with all eight bits set
constexpr uint8_t kNoValue = 128;         // not in the alphabet
constexpr size_t kLongestCutInput = 189;  // 252 characters: the most a short text holds whole

constexpr std::array<uint8_t, 256> MakeValueTable() {
  std::array<uint8_t, 256> table{};
  for (auto& value : table) value = kNoValue;
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  table['='] = kFillValue;
  return table;
}
constexpr std::array<uint8_t, 256> kValues = MakeValueTable();

[[noreturn]] void RaiseInvalidCharacter() {
  throw EMessageParserError("Invalid Character");
}

uint32_t CheckedValue(char c) {
  uint8_t value = kValues[static_cast<uint8_t>(c)];
  if (value == kNoValue) RaiseInvalidCharacter();
  return value;
}

// A group holding "=" or a foreign character: "=" ORs all eight bits into the accumulator.
uint32_t SlowGroup(const char* group, size_t count) {
  uint32_t acc = 0;
  for (size_t i = 0; i < count; ++i) acc = (acc << 6) | CheckedValue(group[i]);
  return acc;
}

// Decodes text into out (room for 3 bytes per started group); returns the byte count.
size_t DecodeGroups(std::string_view text, char* out) {
  const char* in = text.data();
  const size_t full_groups = text.size() / 4;
  char* write = out;
  for (size_t g = 0; g < full_groups; ++g, in += 4) {
    const uint32_t a = kValues[static_cast<uint8_t>(in[0])];
    const uint32_t b = kValues[static_cast<uint8_t>(in[1])];
    const uint32_t c = kValues[static_cast<uint8_t>(in[2])];
    const uint32_t d = kValues[static_cast<uint8_t>(in[3])];
    uint32_t acc;
    if (((a | b | c | d) & kNoValue) == 0) {
      acc = (a << 18) | (b << 12) | (c << 6) | d;
    } else {
      acc = SlowGroup(in, 4);
    }
    write[0] = static_cast<char>(acc >> 16);
    write[1] = static_cast<char>(acc >> 8);
    write[2] = static_cast<char>(acc);
    write += 3;
  }
  // An incomplete last group gives the whole bytes its characters carry: 6 bits each.
  const size_t rest = text.size() % 4;
  if (rest > 0) {
    uint32_t acc = SlowGroup(in, rest) << (6 * (4 - rest));
    const size_t carried = rest * 6 / 8;
    for (size_t i = 0; i < carried; ++i) *write++ = static_cast<char>(acc >> (16 - 8 * i));
  }
  return static_cast<size_t>(write - out);
}

size_t TrailingFillCount(std::string_view text) {
  size_t count = 0;
  while (count < text.size() && text[text.size() - 1 - count] == '=') ++count;
  return count;
}

// Every 12-bit value as its two alphabet characters: one lookup writes two characters.
struct CharacterPair {
  char first;
  char second;
};
static_assert(sizeof(CharacterPair) == 2);
constexpr std::array<CharacterPair, 4096> MakePairTable() {
  std::array<CharacterPair, 4096> table{};
  for (size_t i = 0; i < table.size(); ++i) table[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return table;
}
constexpr std::array<CharacterPair, 4096> kPairs = MakePairTable();

#if defined(__x86_64__)
// 24 bytes to 32 characters at a time with AVX2 (the method of Mula and Lemire, "Faster
// Base64 encoding and decoding using AVX2 instructions", 2018). Each 128-bit half takes 12
// bytes; a shuffle puts every group's three bytes into a 32-bit lane as b a c b, two
// multiplies move the four 6-bit values into its four bytes, and a table of offsets per
// range of values turns them into characters. The loads read 16 bytes from offsets 0 and 12,
// so the loop runs only while 28 bytes are left. Returns the count of bytes encoded.
__attribute__((target("avx2"))) size_t EncodeGroupsAvx2(const uint8_t* in, size_t n, char* out) {
  const __m256i spread = _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1, 10, 11,
                                         9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  const __m256i offsets =
      _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                       'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  size_t done = 0;
  for (; n - done >= 28; done += 24, out += 32) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 12));
    const __m256i lanes = _mm256_shuffle_epi8(_mm256_set_m128i(high, low), spread);
    // The first and third values of a lane, then the second and fourth.
    const __m256i first_third = _mm256_mulhi_epu16(
        _mm256_and_si256(lanes, _mm256_set1_epi32(0x0fc0fc00)), _mm256_set1_epi32(0x04000040));
    const __m256i second_fourth = _mm256_mullo_epi16(
        _mm256_and_si256(lanes, _mm256_set1_epi32(0x003f03f0)), _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(first_third, second_fourth);
    // The range of each value picks its offset: 0-25 "A", 26-51 "a", 52-61 "0", 62 "+", 63 "/".
    __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    const __m256i below_26 = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
    range = _mm256_or_si256(range, _mm256_and_si256(below_26, _mm256_set1_epi8(13)));
    const __m256i characters = _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), values);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), characters);
  }
  return done;
}

bool HaveAvx2() {
  static const bool have = [] {
    __builtin_cpu_init();  // this may run before the library's own initialisation of it
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
}
#endif

void EncodeGroups(std::string_view bytes, char* out) {
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
#if defined(__x86_64__)
  if (n >= 28 && HaveAvx2()) {
    size_t done = EncodeGroupsAvx2(in, n, out);
    in += done;
    n -= done;
    out += done / 3 * 4;
  }
#endif
  for (; n >= 3; n -= 3, in += 3, out += 4) {
    const uint32_t acc = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, &kPairs[acc >> 12], 2);
    std::memcpy(out + 2, &kPairs[acc & 0xFFF], 2);
  }
  if (n > 0) {
    const uint32_t acc = (uint32_t{in[0]} << 16) | (n == 2 ? uint32_t{in[1]} << 8 : 0);
    out[0] = kAlphabet[acc >> 18];
    out[1] = kAlphabet[(acc >> 12) & 63];
    out[2] = n == 2 ? kAlphabet[(acc >> 6) & 63] : '=';
    out[3] = '=';
  }
}

}  // namespace

uint8_t Base64Value(char C) {
  return static_cast<uint8_t>(CheckedValue(C));
}

void Base64Decode(CodecText Text, std::string& Result, size_t MaxLength) {
  PumpMessageQueue();
  std::string_view text = Text.View;
  std::string copy;
  if (ViewsInto(text, Result)) text = copy.assign(text);

  Result.resize((text.size() + 3) / 4 * 3);
  size_t length;
  try {
    length = DecodeGroups(text, Result.data());
  } catch (...) {
    Result.clear();
    throw;
  }
  const size_t fill = TrailingFillCount(text);
  length = fill < length ? length - fill : 0;
  Result.resize(length < MaxLength ? length : MaxLength);
}

size_t Base64EncodeLines(std::string_view Bytes, size_t LineBytes, char* Out) {
  const size_t lines = Bytes.size() / LineBytes;
  const size_t line_length = LineBytes / 3 * 4;
  char* write = Out;
  for (size_t i = 0; i < lines; ++i) {
    PumpMessageQueue();
    EncodeGroups(Bytes.substr(i * LineBytes, LineBytes), write);
    write += line_length;
    *write++ = '\r';
    *write++ = '\n';
  }
  return static_cast<size_t>(write - Out);
}

void Base64Encode(CodecText Text, std::string& Result, size_t MaxLength) {
  PumpMessageQueue();
  std::string_view bytes = Text.View;
  std::string copy;
  if (ViewsInto(bytes, Result)) bytes = copy.assign(bytes);

  const size_t length = (bytes.size() + 2) / 3 * 4;
  Result.resize(length);
  EncodeGroups(bytes, Result.data());
  if (bytes.size() <= kLongestCutInput && length > MaxLength) Result.resize(MaxLength);
}
