// Runs of single bytes taken many at a time: folding names and keying
// texts walk mostly ASCII, one table lookup per byte otherwise; a section's
// list has a delimiter every few bytes.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace extmerge::byte_runs {

#if defined(__SSE2__)

// The next bytes at `p`: 16 where at least 16 are left, else 8 (the caller
// makes sure of 8); `wide` tells which. The lanes past those loaded are 0.
inline __m128i Load(const unsigned char* p, size_t left, bool& wide) {
  wide = left >= 16;
  if (wide) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  long long eight;
  std::memcpy(&eight, p, sizeof eight);
  return _mm_cvtsi64_si128(eight);
}

// All ones in the lanes whose byte, taken as signed (0x80 and above are
// negative), lies in [lo, hi]; lo above -128, hi below 0x7F.
inline __m128i InRange(__m128i v, char lo, char hi) {
  return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                       _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
}

// One bit per loaded lane, the first lane lowest.
inline unsigned Lanes(__m128i mask, bool wide) {
  return static_cast<unsigned>(_mm_movemask_epi8(mask)) & (wide ? 0xFFFFu : 0xFFu);
}

// How many lanes from the first one are set in `lanes` (Lanes' bits).
inline size_t RunOf(unsigned lanes, bool wide) {
  const unsigned all = wide ? 0xFFFFu : 0xFFu;
  return lanes == all ? (wide ? 16 : 8) : static_cast<size_t>(__builtin_ctz(~lanes & all));
}
#endif

// Calls at(i) for the position i of every byte equal to `byte` in text, in
// order. A section's list is a single value of a megabyte or more with a
// delimiter every few bytes: it is looked through 16 bytes at a time, not
// searched once per token.
template <typename At>
void ForEachByte(std::string_view text, char byte, At at) {
  const char* const p = text.data();
  const size_t n = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(byte);
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    for (unsigned lanes = Lanes(_mm_cmpeq_epi8(bytes, wanted), true); lanes != 0;
         lanes &= lanes - 1)
      at(i + static_cast<size_t>(__builtin_ctz(lanes)));
  }
#endif
  for (; i < n; ++i)
    if (p[i] == byte) at(i);
}

}  // namespace extmerge::byte_runs
