// Base64 of RFC 2045 section 6.8 over short texts, table-driven in both directions.
#include "codecs/base64.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "classlib/cpufeatures.h"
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

// A group's 24 bits are the OR of its characters' values, each shifted to its place; "=" brings
// all eight bits of 255 to its place, overlapping the value before it. One table per place
// holds the shifted values, so a group costs four lookups and no branch. A character outside
// the alphabet sets a bit above the 26 that any group can fill; the decoder tests it once at
// the end (whatever was decoded is then thrown away).
constexpr uint32_t kForeignBit = uint32_t{1} << 31;
using PlaceTable = std::array<uint32_t, 256>;
constexpr PlaceTable MakePlaceTable(int place) {
  PlaceTable table{};
  const int shift = 6 * (3 - place);
  for (size_t c = 0; c < table.size(); ++c)
    table[c] = kValues[c] == kNoValue ? kForeignBit : uint32_t{kValues[c]} << shift;
  return table;
}
constexpr std::array<PlaceTable, 4> kPlaces = {MakePlaceTable(0), MakePlaceTable(1),
                                               MakePlaceTable(2), MakePlaceTable(3)};

inline uint32_t PlacedValue(const char* group, int place) {
  return kPlaces[static_cast<size_t>(place)][static_cast<uint8_t>(group[place])];
}

#if defined(__x86_64__)
// 32 characters to 24 bytes with AVX2 (the method of Mula and Lemire, "Faster Base64 encoding
// and decoding using AVX2 instructions", 2018). Two tables indexed by the low and the high four
// bits of each character have a common bit exactly for the characters outside the alphabet; a
// third, by the high four bits (and "/" apart), holds the offset from character to value. Two
// multiply-adds pack four 6-bit values into three bytes per 32-bit lane, and shuffles close the
// gaps: the 24 bytes are the low ones of Bytes. False for a block holding any other character
// ("=" included), which is left to the scalar loop, so the two agree on every input.
__attribute__((target("avx2"))) inline bool DecodeBlockAvx2(const char* in, __m256i& Bytes) {
  const __m256i low_nibble_bits =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                       0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i high_nibble_bits =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // By the high four bits: "+" 43 to 62, "0" 48 to 52, "A" 65 to 0, "a" 97 to 26; "/" (47) takes
  // the entry before its own, 16.
  const __m256i offsets =
      _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                       -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i pack_lanes =
      _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                       9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i pack_halves = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
  const __m256i nibble_mask = _mm256_set1_epi8(0x0F);
  const __m256i characters = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i high = _mm256_and_si256(_mm256_srli_epi32(characters, 4), nibble_mask);
  const __m256i low = _mm256_and_si256(characters, nibble_mask);
  const __m256i foreign = _mm256_and_si256(_mm256_shuffle_epi8(low_nibble_bits, low),
                                           _mm256_shuffle_epi8(high_nibble_bits, high));
  if (!_mm256_testz_si256(foreign, foreign)) return false;
  const __m256i is_slash = _mm256_cmpeq_epi8(characters, _mm256_set1_epi8('/'));
  const __m256i values =
      _mm256_add_epi8(characters, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(is_slash, high)));
  // Per 16-bit pair a << 6 | b, then per 32-bit lane ab << 12 | cd: 24 bits, high byte first.
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  const __m256i lanes = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  Bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(lanes, pack_lanes), pack_halves);
  return true;
}

// Stores the 24 bytes of a block and nothing past them.
__attribute__((target("avx2"))) inline void StoreBlockBytes(__m256i Bytes, char* out) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(Bytes));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(Bytes, 1));
}

// Decodes blocks of 32 characters from the start of in (n of them); returns the count of
// characters decoded, and out has advanced by three quarters of it. While 44 characters are
// left, each store writes all 32 bytes, 8 past the block's 24: their room (33 bytes) takes them.
// After that a block stores its 24 bytes alone. A text of whole groups that ends with fewer
// than 32 characters left (a 76-character line leaves 12) decodes its last 32 as one block,
// over characters already decoded: they give the same bytes again, where they already are.
__attribute__((target("avx2"))) size_t DecodeBlocksAvx2(const char* in, size_t n, char*& out) {
  size_t done = 0;
  __m256i bytes;
  for (; n - done >= 44; done += 32, out += 24) {
    if (!DecodeBlockAvx2(in + done, bytes)) return done;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
  }
  for (; n - done >= 32; done += 32, out += 24) {
    if (!DecodeBlockAvx2(in + done, bytes)) return done;
    StoreBlockBytes(bytes, out);
  }
  if (done == n || n % 4 != 0 || n < 32) return done;
  const size_t last = n - 32;
  if (!DecodeBlockAvx2(in + last, bytes)) return done;
  StoreBlockBytes(bytes, out - (done - last) / 4 * 3);
  out += (n - done) / 4 * 3;
  return n;
}
#endif

// Decodes text into out (room for 3 bytes per started group); returns the byte count, or raises
// Invalid Character after writing an undefined part of out.
size_t DecodeGroups(std::string_view text, char* out) {
  const char* in = text.data();
  size_t n = text.size();
  char* write = out;
#if defined(__x86_64__)
  if (n >= 32 && CpuHasAvx2()) {
    const size_t done = DecodeBlocksAvx2(in, n, write);
    in += done;
    n -= done;
  }
#endif
  uint32_t seen = 0;  // the OR of every group: kForeignBit tells a foreign character
  for (; n >= 4; n -= 4, in += 4, write += 3) {
    const uint32_t acc =
        PlacedValue(in, 0) | PlacedValue(in, 1) | PlacedValue(in, 2) | PlacedValue(in, 3);
    seen |= acc;
    write[0] = static_cast<char>(acc >> 16);
    write[1] = static_cast<char>(acc >> 8);
    write[2] = static_cast<char>(acc);
  }
  // An incomplete last group gives the whole bytes its characters carry: 6 bits each.
  if (n > 0) {
    uint32_t acc = 0;
    for (size_t i = 0; i < n; ++i) acc |= PlacedValue(in, static_cast<int>(i));
    seen |= acc;
    const size_t carried = n * 6 / 8;
    for (size_t i = 0; i < carried; ++i) *write++ = static_cast<char>(acc >> (16 - 8 * i));
  }
  if ((seen & kForeignBit) != 0) RaiseInvalidCharacter();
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
// Base64 encoding with AVX2, 24 bytes to 32 characters at a time (the method of Mula and
// Lemire, "Faster Base64 encoding and decoding using AVX2 instructions", 2018). Each 128-bit
// half takes 12 bytes; a shuffle puts every group's three bytes into a 32-bit lane as b a c b,
// two multiplies move the four 6-bit values into its four bytes, and a table of offsets per
// range of values turns them into characters.

// The shuffle that puts a group's bytes b0 b1 b2 into its lane as b1 b0 b2 b1, for halves
// whose first group starts at byte First of their 16-byte load.
__attribute__((target("avx2"))) __m256i GroupSpread(char First) {
  const __m256i from_start = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1,
                                              0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  return _mm256_add_epi8(from_start, _mm256_set1_epi8(First));
}

// The 32 characters of the eight groups that Spread picks from the 16 bytes at Low (the first
// four groups) and the 16 at High (the last four).
__attribute__((target("avx2"))) __m256i EncodeBlockAvx2(const uint8_t* Low, const uint8_t* High,
                                                        __m256i Spread) {
  const __m256i offsets =
      _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                       'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Low));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(High));
  const __m256i lanes = _mm256_shuffle_epi8(_mm256_set_m128i(high, low), Spread);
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
  return _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), values);
}

// The loads read 16 bytes from offsets 0 and 12, so the loop runs only while 28 bytes are left.
// Returns the count of bytes encoded.
__attribute__((target("avx2"))) size_t EncodeGroupsAvx2(const uint8_t* in, size_t n, char* out) {
  const __m256i spread = GroupSpread(0);
  size_t done = 0;
  for (; n - done >= 28; done += 24, out += 32) {
    const __m256i characters = EncodeBlockAvx2(in + done, in + done + 12, spread);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), characters);
  }
  return done;
}

// One line of 57 bytes as its 76 characters in three blocks and no scalar rest: bytes 0-23 and
// 24-47 as usual, then bytes 33-56, whose characters 44-75 overwrite the 20 that the second
// block wrote already with the same values. The last block loads from bytes 29 and 41, so that
// no load reads past the line, and its groups start at byte 4 of each load.
__attribute__((target("avx2"))) void EncodeLineAvx2(const uint8_t* in, char* out) {
  const __m256i spread = GroupSpread(0);
  const __m256i spread_from_4 = GroupSpread(4);
  const __m256i first = EncodeBlockAvx2(in, in + 12, spread);
  const __m256i second = EncodeBlockAvx2(in + 24, in + 36, spread);
  const __m256i last = EncodeBlockAvx2(in + 29, in + 41, spread_from_4);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), first);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), second);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 44), last);
}

#endif

void EncodeGroups(std::string_view bytes, char* out) {
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
#if defined(__x86_64__)
  if (n >= 28 && CpuHasAvx2()) {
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

size_t Base64DecodeInto(std::string_view Text, char* Out) {
  PumpMessageQueue();
  const size_t length = DecodeGroups(Text, Out);
  const size_t fill = TrailingFillCount(Text);
  return fill < length ? length - fill : 0;
}

void Base64Decode(CodecText Text, std::string& Result, size_t MaxLength) {
  std::string_view text = Text.View;
  std::string copy;
  if (ViewsInto(text, Result)) text = copy.assign(text);

  Result.resize(Base64DecodedRoom(text.size()));
  size_t length;
  try {
    length = Base64DecodeInto(text, Result.data());
  } catch (...) {
    Result.clear();
    throw;
  }
  Result.resize(length < MaxLength ? length : MaxLength);
}

size_t Base64EncodeLines(std::string_view Bytes, size_t LineBytes, char* Out) {
  const size_t lines = Bytes.size() / LineBytes;
  const size_t line_length = LineBytes / 3 * 4;
  char* write = Out;
#if defined(__x86_64__)
  // The lines of MIME (76 characters) have a routine of their own.
  const bool mime_lines = LineBytes == kBase64LineBytes && CpuHasAvx2();
#endif
  for (size_t i = 0; i < lines; ++i) {
    PumpMessageQueue();
    const std::string_view line = Bytes.substr(i * LineBytes, LineBytes);
#if defined(__x86_64__)
    if (mime_lines)
      EncodeLineAvx2(reinterpret_cast<const uint8_t*>(line.data()), write);
    else
      EncodeGroups(line, write);
#else
    EncodeGroups(line, write);
#endif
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
