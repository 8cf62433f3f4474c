// The one scan for line breaks, with a vector search for the break (the lines of a message
// are mostly long runs of ordinary bytes).
#include "classlib/linebreaks.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "classlib/cpufeatures.h"

namespace {

#if defined(__x86_64__)
// The first CR or LF among whole 32-byte steps from p; the last step it looks at ends at most
// at End. Returns where the steps stopped: at the break, or fewer than 32 bytes before End.
__attribute__((target("avx2"))) const char* FindLineBreakAvx2(const char* p, const char* End) {
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  while (End - p >= 32) {
    const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const int found = _mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(chunk, cr), _mm256_cmpeq_epi8(chunk, lf)));
    if (found != 0) return p + __builtin_ctz(static_cast<unsigned>(found));
    p += 32;
  }
  return p;
}
#endif

// The first CR or LF in [Begin, End), or End.
const char* FindLineBreak(const char* Begin, const char* End) {
  const char* p = Begin;
#if defined(__x86_64__)
  if (End - p >= 32 && CpuHasAvx2()) {
    p = FindLineBreakAvx2(p, End);
    if (p < End && (*p == '\r' || *p == '\n')) return p;
  }
#endif
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (End - p >= 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int found =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
    if (found != 0) return p + __builtin_ctz(static_cast<unsigned>(found));
    p += 16;
  }
#endif
  while (p < End && *p != '\r' && *p != '\n') ++p;
  return p;
}

}  // namespace

namespace kvcl {

bool NextLine(std::string_view Text, size_t& Offset, std::string_view& Line) {
  if (Offset >= Text.size()) return false;
  const char* start = Text.data() + Offset;
  const char* end = Text.data() + Text.size();
  const char* brk = FindLineBreak(start, end);
  const size_t length = static_cast<size_t>(brk - start);
  size_t advance = length;
  // The LF right after a CR belongs to its break; any other byte after a break starts a line.
  if (brk < end) advance += *brk == '\r' && brk + 1 < end && brk[1] == '\n' ? 2 : 1;
  Line = std::string_view(start, length);
  Offset += advance;
  return true;
}

}  // namespace kvcl
