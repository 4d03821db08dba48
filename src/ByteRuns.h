// Runs of single bytes taken many at a time: folding names and keying
// texts walk mostly ASCII, one table lookup per byte otherwise.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

namespace extmerge::byte_runs {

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

}  // namespace extmerge::byte_runs
#endif
