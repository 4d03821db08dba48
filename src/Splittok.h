// Quote-aware splitting of delimited text.
#pragma once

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
// How many bytes of text equal `byte`.
size_t CountByte(std::string_view text, char byte);
// `length` bytes of text from 1-based position start; the empty token when
// start is 0 (or past the end).
std::string_view TokenAt(std::string_view text, size_t start, size_t length);
// Appends TokenAt(text, start, length).
void AddToken(TStringList& list, std::string_view text, size_t start, size_t length);

}  // namespace extmerge
