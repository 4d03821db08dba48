// Quote-aware splitting of delimited text.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "StringList.h"

namespace extmerge {

// Splits text at any byte of `delimiters`, outside double quotes. The new
// list (unsorted, on the given collation) belongs to the caller.
std::unique_ptr<TStringList> SplitTokens(std::string_view text, std::string_view delimiters,
                                         bool keep_empty, const Collation& collation);
std::unique_ptr<TStringList> SplitString(std::string_view text, std::string_view delimiters,
                                         const Collation& collation);
// The tokens SplitTokens gives, as views into text (an empty token as an
// empty view).
std::vector<std::string_view> SplitTokenViews(std::string_view text, std::string_view delimiters,
                                              bool keep_empty);
// Calls at(i) for the position i of every byte equal to `byte` in text, in
// order. A section's list is a single value of a megabyte or more with a
// delimiter every few bytes: it is looked through 16 bytes at a time, not
// searched once per token.
template <typename At>
void ForEachByte(std::string_view text, char byte, At at);
// How many bytes of text equal `byte`.
size_t CountByte(std::string_view text, char byte);
// `length` bytes of text from 1-based position start; the empty token when
// start is 0 (or past the end).
std::string_view TokenAt(std::string_view text, size_t start, size_t length);
// Appends TokenAt(text, start, length).
void AddToken(TStringList& list, std::string_view text, size_t start, size_t length);

template <typename At>
void ForEachByte(std::string_view text, char byte, At at) {
  const char* const p = text.data();
  const size_t n = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(byte);
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
         mask != 0; mask &= mask - 1)
      at(i + static_cast<size_t>(__builtin_ctz(mask)));
  }
#endif
  for (; i < n; ++i)
    if (p[i] == byte) at(i);
}

}  // namespace extmerge
