// UU encoding: data lines of up to 45 bytes, the character table, and the begin line of a block.
#include "codecs/uucode.h"

#include <array>

#include "classlib/sysutils.h"
#include "codecs/pump.h"
#include "common/exceptions.h"

using namespace kvcl;

namespace {

constexpr uint8_t kNoValue = 255;
constexpr size_t kMaxCountable = 63;  // the greatest number a count character can give

constexpr std::array<uint8_t, 256> MakeValueTable() {
  std::array<uint8_t, 256> table{};
  for (auto& value : table) value = kNoValue;
  for (int c = '!'; c <= '_'; ++c) table[c] = static_cast<uint8_t>(c - 32);
  table['`'] = 0;
  table[' '] = 0;  // old encoders write 0 as a blank: (c - 32) & 63, as every uudecode reads it
  return table;
}
constexpr std::array<uint8_t, 256> kValues = MakeValueTable();

char UUChar(uint32_t value) {
  return value == 0 ? '`' : static_cast<char>(32 + value);
}

uint32_t CheckedValue(char c) {
  const uint8_t value = kValues[static_cast<uint8_t>(c)];
  if (value == kNoValue) throw EMessageParserError("Invalid Character");
  return value;
}

// The bytes of a data line into result: as many as its groups carry, at most as many as its
// count character promises.
void DecodeGroups(std::string_view line, std::string& result) {
  const size_t promised = CheckedValue(line[0]);
  std::string_view groups = line.substr(1);
  result.resize((groups.size() + 3) / 4 * 3);
  char* out = result.data();
  for (; groups.size() >= 4; groups.remove_prefix(4), out += 3) {
    const uint32_t acc = (CheckedValue(groups[0]) << 18) | (CheckedValue(groups[1]) << 12) |
                         (CheckedValue(groups[2]) << 6) | CheckedValue(groups[3]);
    out[0] = static_cast<char>(acc >> 16);
    out[1] = static_cast<char>(acc >> 8);
    out[2] = static_cast<char>(acc);
  }
  // A short last group of k characters carries the whole bytes of its 6k bits.
  if (!groups.empty()) {
    uint32_t acc = 0;
    for (char c : groups) acc = (acc << 6) | CheckedValue(c);
    acc <<= 6 * (4 - groups.size());
    const size_t carried = groups.size() * 6 / 8;
    for (size_t i = 0; i < carried; ++i) *out++ = static_cast<char>(acc >> (16 - 8 * i));
  }
  const size_t length = static_cast<size_t>(out - result.data());
  result.resize(promised < length ? promised : length);
}

}  // namespace

uint8_t UUValue(char C) {
  return static_cast<uint8_t>(CheckedValue(C));
}

void UUEncodeLine(CodecText Bytes, std::string& Result, size_t MaxLength) {
  PumpMessageQueue();
  std::string_view bytes = Bytes.View;
  if (bytes.size() > kMaxCountable) throw Exception("Too many bytes for one UU line");
  std::string copy;
  if (ViewsInto(bytes, Result)) bytes = copy.assign(bytes);
  Result.resize(1 + (bytes.size() + 2) / 3 * 4);
  char* out = Result.data();
  *out++ = UUChar(static_cast<uint32_t>(bytes.size()));
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  for (; n >= 3; n -= 3, in += 3, out += 4) {
    const uint32_t acc = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    out[0] = UUChar(acc >> 18);
    out[1] = UUChar((acc >> 12) & 63);
    out[2] = UUChar((acc >> 6) & 63);
    out[3] = UUChar(acc & 63);
  }
  if (n == 2) {  // 16 bits shifted by 2: three characters
    const uint32_t acc = ((uint32_t{in[0]} << 8) | in[1]) << 2;
    *out++ = UUChar(acc >> 12);
    *out++ = UUChar((acc >> 6) & 63);
    *out++ = UUChar(acc & 63);
  } else if (n == 1) {  // 8 bits shifted by 4: two characters
    const uint32_t acc = uint32_t{in[0]} << 4;
    *out++ = UUChar(acc >> 6);
    *out++ = UUChar(acc & 63);
  }
  const size_t length = static_cast<size_t>(out - Result.data());
  Result.resize(length < MaxLength ? length : MaxLength);
}

void UUDecodeLine(CodecText Line, std::string& Result, size_t MaxLength) {
  PumpMessageQueue();
  std::string_view line = Line.View;
  if (line.empty()) {
    Result.clear();
    return;
  }
  std::string copy;
  if (ViewsInto(line, Result)) line = copy.assign(line);
  try {
    DecodeGroups(line, Result);
  } catch (...) {
    Result.clear();
    throw;
  }
  if (Result.size() > MaxLength) Result.resize(MaxLength);
}

bool IsUUBeginLine(CodecText Line) {
  const std::string_view line = Line.View;
  // Asked of every line of a text part: the common answer costs no copy.
  if (line.size() < 9 || !StartsText(line, "BEGIN")) return false;
  const std::string mode = Trim(line.substr(5));
  return TryStrToInt(std::string_view(mode).substr(0, 3)).has_value();
}

std::string UUFileName(CodecText Line) {
  const std::string_view line = Line.View.substr(0, kShortTextMax);
  std::string_view rest = line.size() > 10 ? line.substr(10) : std::string_view();
  if (rest.starts_with('"')) {
    const size_t quote = rest.find('"', 1);
    return quote == std::string_view::npos ? std::string() : std::string(rest.substr(1, quote - 1));
  }
  return std::string(rest.substr(0, rest.find(' ')));
}
