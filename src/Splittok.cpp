#include "Splittok.h"

#include "ByteRuns.h"

namespace extmerge {

std::vector<std::string_view> SplitTokenViews(std::string_view text, std::string_view delimiters,
                                              bool keep_empty) {
  std::vector<std::string_view> tokens;
  // A quote only opens a run when a later quote closes it; an unclosed one
  // is an ordinary byte, so that a stray quote cannot swallow every
  // delimiter after it.
  // (Looked for forwards first: a search that finds nothing is the common
  // case, and the forward one is the fast one.)
  const size_t last_quote =
      text.find('"') == std::string_view::npos ? std::string_view::npos : text.rfind('"');
  bool is_delimiter[256] = {};
  for (char d : delimiters) is_delimiter[static_cast<unsigned char>(d)] = true;
  if (last_quote == std::string_view::npos) {
    // No quote: every delimiter splits. Lists are long (a section's names
    // in one value, a delimiter every few bytes): a single delimiter is
    // looked for 16 bytes at a time, several are searched for.
    size_t from = 0;
    if (delimiters.size() == 1) {
      byte_runs::ForEachByte(text, delimiters[0], [&](size_t at) {
        if (at > from)
          tokens.push_back(text.substr(from, at - from));
        else if (keep_empty)
          tokens.emplace_back();
        from = at + 1;
      });
      if (text.size() > from) tokens.push_back(text.substr(from));
      return tokens;
    }
    while (from <= text.size()) {
      size_t at = delimiters.size() == 1 ? text.find(delimiters[0], from)
                                         : text.find_first_of(delimiters, from);
      if (at == std::string_view::npos) at = text.size();
      if (at > from)
        tokens.push_back(text.substr(from, at - from));
      else if (keep_empty && at < text.size())
        tokens.emplace_back();
      from = at + 1;
    }
    return tokens;
  }
  size_t start = 0;  // 1-based start of the open token, 0 when none
  bool in_quote = false;
  for (size_t i = 1; i <= text.size(); ++i) {
    const char b = text[i - 1];
    if (b == '"' && (in_quote || i - 1 < last_quote)) {
      in_quote = !in_quote;
      // The quote belongs to the token, and so does any text before it.
      if (in_quote && start == 0) start = i;
    } else if (in_quote) {
      // Delimiters inside quotes do not split.
    } else if (b == '"' || !is_delimiter[static_cast<unsigned char>(b)]) {
      if (start == 0) start = i;
    } else if (keep_empty || start != 0) {
      tokens.push_back(TokenAt(text, start, start == 0 ? 0 : i - start));
      start = 0;
    }
  }
  if (start != 0) tokens.push_back(TokenAt(text, start, text.size() + 1 - start));
  return tokens;
}

size_t CountByte(std::string_view text, char byte) {
  size_t count = 0;
  byte_runs::ForEachByte(text, byte, [&](size_t) { ++count; });
  return count;
}

std::unique_ptr<TStringList> SplitTokens(std::string_view text, std::string_view delimiters,
                                         bool keep_empty, const Collation& collation) {
  auto list = std::make_unique<TStringList>(collation);
  const std::vector<std::string_view> tokens = SplitTokenViews(text, delimiters, keep_empty);
  list->Reserve(tokens.size());
  for (std::string_view token : tokens) list->Add(token);
  return list;
}

std::unique_ptr<TStringList> SplitString(std::string_view text, std::string_view delimiters,
                                         const Collation& collation) {
  return SplitTokens(text, delimiters, false, collation);
}

std::string_view TokenAt(std::string_view text, size_t start, size_t length) {
  return start == 0 || start > text.size() ? std::string_view() : text.substr(start - 1, length);
}

void AddToken(TStringList& list, std::string_view text, size_t start, size_t length) {
  list.Add(TokenAt(text, start, length));
}

}  // namespace extmerge
