// UTF-8 checks and cuts, and conversion to UTF-8 through iconv with U+FFFD for what does not
// convert.
#include "codecs/charsets.h"

#include <iconv.h>

#include <cerrno>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "classlib/sysutils.h"

namespace {

// How many of the first size bytes at text are ASCII; eight at a time, since most text of
// any script has long runs of them (blanks, digits, markup, line ends).
inline size_t AsciiRunLength(const char* text, size_t size) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  size_t run = 0;
  while (size - run >= 8) {
    uint64_t word;
    std::memcpy(&word, text + run, 8);
    if ((word & kHighBits) != 0) break;
    run += 8;
  }
  while (run < size && static_cast<uint8_t>(text[run]) < 0x80) ++run;
  return run;
}

// FindInvalidUtf8 runs a state machine over the bytes (the states are the sequences of RFC 3629
// section 4 under way). It is a shift machine: each byte's row holds, for every state, the next
// state as a shift amount, so one step is a load and a shift with no branch on the character's
// length, which text of mixed scripts would mispredict at every character.
enum ByteClass : uint8_t {
  kAsciiByte,
  kContinuation80,  // 80..8F
  kContinuation90,  // 90..9F
  kContinuationA0,  // A0..BF
  kLeadOfTwo,       // C2..DF
  kLeadE0,
  kLeadOfThree,  // E1..EC, EE, EF
  kLeadED,
  kLeadF0,
  kLeadOfFour,  // F1..F3
  kLeadF4,
  kNeverInUtf8,  // C0, C1, F5..FF
};

enum MachineState : uint8_t {
  kBetweenCharacters,
  kOneMore,
  kTwoMore,
  kThreeMore,
  kAfterE0,  // the next byte is A0..BF
  kAfterED,  // 80..9F
  kAfterF0,  // 90..BF
  kAfterF4,  // 80..8F
  kInvalid,
  kMachineStates
};

constexpr ByteClass ClassOf(int byte) {
  if (byte < 0x80) return kAsciiByte;
  if (byte < 0x90) return kContinuation80;
  if (byte < 0xA0) return kContinuation90;
  if (byte < 0xC0) return kContinuationA0;
  if (byte < 0xC2) return kNeverInUtf8;
  if (byte < 0xE0) return kLeadOfTwo;
  if (byte == 0xE0) return kLeadE0;
  if (byte == 0xED) return kLeadED;
  if (byte < 0xF0) return kLeadOfThree;
  if (byte == 0xF0) return kLeadF0;
  if (byte < 0xF4) return kLeadOfFour;
  if (byte == 0xF4) return kLeadF4;
  return kNeverInUtf8;
}

constexpr MachineState NextState(MachineState state, ByteClass byte) {
  const bool continuation =
      byte == kContinuation80 || byte == kContinuation90 || byte == kContinuationA0;
  switch (state) {
    case kBetweenCharacters:
      switch (byte) {
        case kAsciiByte:
          return kBetweenCharacters;
        case kLeadOfTwo:
          return kOneMore;
        case kLeadE0:
          return kAfterE0;
        case kLeadOfThree:
          return kTwoMore;
        case kLeadED:
          return kAfterED;
        case kLeadF0:
          return kAfterF0;
        case kLeadOfFour:
          return kThreeMore;
        case kLeadF4:
          return kAfterF4;
        default:
          return kInvalid;
      }
    case kOneMore:
      return continuation ? kBetweenCharacters : kInvalid;
    case kTwoMore:
      return continuation ? kOneMore : kInvalid;
    case kThreeMore:
      return continuation ? kTwoMore : kInvalid;
    case kAfterE0:
      return byte == kContinuationA0 ? kOneMore : kInvalid;
    case kAfterED:
      return byte == kContinuation80 || byte == kContinuation90 ? kOneMore : kInvalid;
    case kAfterF0:
      return byte == kContinuation90 || byte == kContinuationA0 ? kTwoMore : kInvalid;
    case kAfterF4:
      return byte == kContinuation80 ? kTwoMore : kInvalid;
    default:
      return kInvalid;
  }
}

constexpr unsigned kStateBits = 6;  // a state is held as its shift amount, state * 6

constexpr std::array<uint64_t, 256> MakeMachineRows() {
  std::array<uint64_t, 256> rows{};
  for (int byte = 0; byte < 256; ++byte) {
    for (int state = 0; state < kMachineStates; ++state) {
      const uint64_t next = NextState(static_cast<MachineState>(state), ClassOf(byte));
      rows[byte] |= (next * kStateBits) << (state * kStateBits);
    }
  }
  return rows;
}
constexpr std::array<uint64_t, 256> kMachineRows = MakeMachineRows();

// The length of the well-formed sequence at bytes (available of them), or 0: the machine run
// from between characters until it is between characters again, four steps at most.
size_t SequenceLengthAt(const uint8_t* bytes, size_t available) {
  uint64_t state = kBetweenCharacters * kStateBits;
  for (size_t i = 0; i < available && i < 4; ++i) {
    state = (kMachineRows[bytes[i]] >> state) & 63;
    if (state == kBetweenCharacters * kStateBits) return i + 1;
    if (state == kInvalid * kStateBits) return 0;
  }
  return 0;
}

// A MIME charset name reduced to what iconv is asked for: lower case, without an RFC 2231
// language suffix; empty when the name holds anything but the characters charset names are
// made of (RFC 2978 section 2.3), so a name such as "utf-8//IGNORE" cannot change what iconv does.
std::string IconvName(std::string_view charset) {
  constexpr size_t kLongestName = 64;
  const size_t star = charset.find('*');
  if (star != std::string_view::npos) charset = charset.substr(0, star);
  if (charset.empty() || charset.size() > kLongestName) return {};
  std::string name;
  for (char c : charset) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':' ||
                         c == '+';
    if (!allowed) return {};
    name += kvcl::LowerAscii(c);
  }
  // Labels that mail programs write for a larger set than the name says.
  if (name == "gb2312" || name == "gbk") return "gb18030";
  if (name == "ks_c_5601-1987") return "cp949";
  if (name == "x-sjis") return "shift_jis";
  return name;
}

void AppendLatin1(std::string_view text, std::string& result) {
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      result += c;
    } else {
      result += static_cast<char>(0xC0 | (byte >> 6));
      result += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
}

void AppendAsciiOnly(std::string_view text, std::string& result) {
  for (char c : text) {
    if (static_cast<uint8_t>(c) < 0x80)
      result += c;
    else
      result += kReplacementCharacter;
  }
}

struct IconvCloser {
  void operator()(void* descriptor) const { iconv_close(static_cast<iconv_t>(descriptor)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle OpenToUtf8(const std::string& from) {
  iconv_t descriptor = iconv_open("UTF-8", from.c_str());
  if (descriptor == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return IconvHandle(descriptor);
}

// Converts all of text with descriptor; a sequence iconv refuses becomes U+FFFD and the
// conversion resumes at the next byte, an incomplete sequence at the end becomes one U+FFFD.
void AppendConverted(iconv_t descriptor, std::string_view text, std::string& result) {
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  std::string buffer(4 * text.size() + 16, '\0');
  while (in_left > 0) {
    char* out = buffer.data();
    size_t out_left = buffer.size();
    const size_t converted = iconv(descriptor, &in, &in_left, &out, &out_left);
    result.append(buffer.data(), buffer.size() - out_left);
    if (converted != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    result += kReplacementCharacter;
    if (errno != EILSEQ) break;  // EINVAL: the text ends inside a sequence
    ++in;
    --in_left;
  }
  char* out = buffer.data();
  size_t out_left = buffer.size();
  iconv(descriptor, nullptr, nullptr, &out, &out_left);
  result.append(buffer.data(), buffer.size() - out_left);
}

}  // namespace

bool IsAsciiText(std::string_view Text) {
  return AsciiRunLength(Text.data(), Text.size()) == Text.size();
}

size_t Utf8SequenceLength(std::string_view Text) {
  return SequenceLengthAt(reinterpret_cast<const uint8_t*>(Text.data()), Text.size());
}

size_t FindInvalidUtf8(std::string_view Text) {
  constexpr uint64_t kBetween = kBetweenCharacters * kStateBits;
  constexpr uint64_t kStuck = kInvalid * kStateBits;
  constexpr size_t kStepsPerCheck = 32;
  const auto* bytes = reinterpret_cast<const uint8_t*>(Text.data());
  const size_t size = Text.size();
  uint64_t state = kBetween;
  size_t sequence_start = 0;  // where the character under way began
  size_t position = 0;
  while (position < size) {
    if (state == kBetween) {
      const size_t ascii = AsciiRunLength(Text.data() + position, size - position);
      position += ascii;
      if (ascii >= 8) continue;  // look for the next run before the machine takes over again
    }
    const size_t stop = std::min(size, position + kStepsPerCheck);
    for (; position < stop; ++position) {
      sequence_start = state == kBetween ? position : sequence_start;
      state = (kMachineRows[bytes[position]] >> state) & 63;
    }
    if (state == kStuck) break;  // the invalid state never leaves itself
  }
  return state == kBetween ? std::string_view::npos : sequence_start;
}

size_t Utf8PrefixLength(std::string_view Text, size_t MaxBytes) {
  size_t position = 0;
  while (position < Text.size()) {
    const size_t length = std::max<size_t>(1, Utf8SequenceLength(Text.substr(position)));
    if (position + length > MaxBytes) break;
    position += length;
  }
  return position;
}

std::string RepairUtf8(std::string_view Text) {
  std::string result;
  result.reserve(Text.size());
  size_t position = 0;
  while (position < Text.size()) {
    const size_t length = Utf8SequenceLength(Text.substr(position));
    if (length == 0) {
      result += kReplacementCharacter;
      ++position;
    } else {
      result.append(Text.substr(position, length));
      position += length;
    }
  }
  return result;
}

std::string ConvertToUtf8(std::string_view Text, std::string_view Charset) {
  const std::string name = IconvName(Charset);
  if (name == "utf-8" || name == "utf8") return RepairUtf8(Text);
  std::string result;
  result.reserve(Text.size());
  if (name == "iso-8859-1" || name == "latin1" || name == "iso_8859-1") {
    AppendLatin1(Text, result);
    return result;
  }
  IconvHandle descriptor = name.empty() ? nullptr : OpenToUtf8(name);
  if (!descriptor) {
    AppendAsciiOnly(Text, result);
    return result;
  }
  AppendConverted(static_cast<iconv_t>(descriptor.get()), Text, result);
  return result;
}
