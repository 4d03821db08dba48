// One catalogue file held in memory: parsed once, edited in place, turned
// back into bytes in one pass.
//
// The text is kept as the file's own lines; an edit replaces, hides or adds
// single lines and leaves every other byte as it was. Lookups go through
// indexes (sections by folded name, keys of a section by folded name), so
// every read, write and delete costs O(1) amortised plus the length of the
// names and the value, however large the file.
//
// How the text is read (the rules of the profile functions for catalogue
// files, with the choices they leave open):
// - Lines end at LF; a CR right before the LF belongs to the line ending. A
//   CR anywhere else is content: files of this kind come with CRLF or LF,
//   and a stray CR must not split an entry in two. Like spaces and tabs it
//   is ignored around names and values, so it never reaches a value.
// - A UTF-8 byte-order mark at the very start is passed over when the first
//   line is read (so a header right after it is still a header) and kept in
//   the bytes. The text itself is never converted.
// - "[" name "]" (white space around both ignored, anything after "]"
//   ignored) starts a section. "[" without a closing "]" is an ordinary line.
//   Lines before the first header belong to no section and cannot be
//   addressed.
// - A line whose first non-blank character is ";" is a comment. A line with
//   "=" is an entry: the key is the text before the first "=", the value
//   everything after it, both without surrounding white space; a value
//   enclosed in a matching pair of quotes (both " or both ') reads without
//   them. An entry with an empty key ("=value") is kept but takes no part.
//   Other lines (no "=") are no entries either. All such lines are kept.
// - Section and key names match without regard to case (see IniNameFold).
//   The first copy of a repeated section is the one read and written; a
//   repeated key is read, replaced and deleted at its first line, and listed
//   once per line.
// - A double-byte character is a lead byte followed by a byte that can
//   trail it; a lead byte before anything else (a line break, "=", a space,
//   the end of the line) stands alone, so a broken character never swallows
//   the byte after it. Bytes are kept whatever they are (NUL included).
//
// How edits are made:
// - A replaced value keeps its line's key spelling and the spacing before
//   "=", and the spacing after "=" when the new value is not empty (an empty
//   value leaves "key=" with nothing after it). Values are written as given
//   without surrounding white space; no quotes are added.
// - A new key goes after the last non-blank line of its section (comments
//   at the section's end stay above it), so the blank lines that separate
//   it from the next section stay where they are. A new section goes at
//   the end of the file.
// - New lines take the file's line ending (the first one in the file, CRLF
//   when there is none). A last line without a line ending gets one when
//   something comes after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ChunkedVector.h"
#include "Sysutil.h"
#include "TextArena.h"

namespace extmerge {

// Case folding of section and key names, byte by byte as the profile
// functions compare them: ASCII letters, and under code page 932 the
// full-width Latin, Greek and Cyrillic letters, fold to capitals. The
// second byte of a double-byte character is never folded on its own (its
// value may be an ASCII letter). This is the INI layer's own matching, not
// the locale comparison of entry lists.
class IniNameFold {
 public:
  explicit IniNameFold(const CodePageInfo& code_page);
  std::string operator()(std::string_view name) const;
  // The same into `out`, whose room is reused.
  void Into(std::string_view name, std::string& out) const;

 private:
  // What a byte is where a character starts: kPlain (kept), kLower (an
  // ASCII small letter), kLead (a lead byte), kFoldingLead (a code page 932
  // lead byte of small letters). One lookup a byte: names are looked up for
  // every line the merges touch.
  enum : unsigned char { kPlain, kLower, kLead, kFoldingLead };
  unsigned char class_[256];
  // What a kPlain or kLower byte folds to.
  unsigned char single_[256];
  // No byte below 0x80 is a lead byte: runs of them fold many at a time.
  bool ascii_single_ = false;
};

// Can b be the second byte of a double-byte character?
inline bool IsIniTrailByte(unsigned char b) { return b >= 0x40 && b != 0x7F && b != 0xFF; }

class IniDocument {
 public:
  // Parses the file's bytes (empty for a missing file).
  explicit IniDocument(std::string bytes, const CodePageInfo& code_page = AnsiCodePage());
  // The same for bytes kept by their owner, which the document keeps.
  explicit IniDocument(SharedFileBytes bytes, const CodePageInfo& code_page = AnsiCodePage());
  IniDocument(const IniDocument&) = delete;
  IniDocument& operator=(const IniDocument&) = delete;

  // Section names in file order; a repeated section is listed again, a
  // section with an empty name not at all.
  std::vector<std::string> SectionNames() const;
  // Key names of the section in file order, repeats listed again.
  std::vector<std::string> KeyNames(std::string_view section) const;
  // The same as views into the lines, valid until the document changes.
  std::vector<std::string_view> KeyNameViews(std::string_view section) const;
  // For each key line of the section in file order: its name and the value
  // a lookup of that name gives (the first line's, for a repeated key).
  std::vector<std::pair<std::string, std::string>> KeyValues(std::string_view section) const;
  // The same as views into the document, valid until it next changes.
  std::vector<std::pair<std::string_view, std::string_view>> KeyValueViews(
      std::string_view section) const;
  // The same pairs handed to fn(name, value) one by one, without a list of
  // them (a section may have a hundred thousand).
  template <typename Fn>
  void ForEachKeyValue(std::string_view section, Fn fn) const {
    VisitKeyValues(
        section, &fn,
        [](void* f, std::string_view name, std::string_view value, uint64_t) {
          (*static_cast<Fn*>(f))(name, value);
        },
        false);
  }
  // The same, each name handed over with a third argument: the hash
  // (HashBytes) of the name folded as the document matches names, so that
  // two names name one key exactly when their folded texts are the same.
  template <typename Fn>
  void ForEachKeyValueHashed(std::string_view section, Fn fn) const {
    VisitKeyValues(
        section, &fn,
        [](void* f, std::string_view name, std::string_view value, uint64_t hash) {
          (*static_cast<Fn*>(f))(name, value, hash);
        },
        true);
  }
  // Names as the document matches them (ForEachKeyValueHashed's hashes are
  // of names folded so).
  const IniNameFold& NameFold() const { return fold_; }
  // How many key lines the section has (what ForEachKeyValue visits).
  size_t KeyLineCount(std::string_view section) const;
  // fn(line) for each of the section's key lines as the file has them
  // (views into its bytes, without the line ends), in file order, while fn
  // returns true, when the section still holds only the file's own lines;
  // false, with fn never called, when the section is absent or has been
  // written or looked up by key since. `at_most`: more lines than fn can be
  // called for.
  template <typename Fn>
  bool ForEachKeyLineAsRead(std::string_view section, size_t& at_most, Fn fn) const {
    const Section* s = PristineSection(section);
    if (s == nullptr) return false;
    at_most = s->end - s->first;
    for (size_t i = s->first + 1; i < s->end; ++i)
      if (lines_[i].kind == Kind::kEntry && !fn(Text(i))) break;
    return true;
  }
  bool HasSection(std::string_view section) const { return FindSection(section) != nullptr; }
  // The text of the key's (first) line when it is still the line as read from
  // the file: a view into the file's bytes, valid as long as the document.
  // nullopt when there is no such line or it was rewritten.
  std::optional<std::string_view> LineAsRead(std::string_view section, std::string_view key) const;
  // The key's value; nullopt when the section or the key is absent.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;
  // The same as a view into the document's text, valid until it is next
  // changed.
  std::optional<std::string_view> ValueView(std::string_view section, std::string_view key) const;

  // Sets the value (see above); returns whether the text changed.
  bool Write(std::string_view section, std::string_view key, std::string_view value);
  // Removes the key's first line; returns whether there was one.
  bool Remove(std::string_view section, std::string_view key);
  // Remove, then Write (a key rewritten this way goes after the section's
  // other keys), with one lookup of the key; whether the text changed.
  bool RemoveThenWrite(std::string_view section, std::string_view key, std::string_view value);
  // RemoveThenWrite(section, key, value) for each pair in turn, in one walk
  // over the section instead of a lookup of every key. Only for keys that
  // have at most one line each in the section and no two of which fold
  // alike (what the caller knows of a section it checked line by line);
  // whatever of that the walk can see not to hold, it leaves to the pairs
  // written one by one.
  void RewriteDistinctKeys(std::string_view section,
                           const std::vector<std::pair<std::string_view, std::string_view>>& pairs);
  // The same for `count` keys given one at a time, so that a large section
  // needs no list of them: name_at(i) is the i-th key, value_at(i, room) its
  // value (which may be built in room, and is used before the next call).
  using NameAt = std::function<std::string_view(size_t)>;
  using ValueAt = std::function<std::string_view(size_t, std::string&)>;
  void RewriteDistinctKeys(std::string_view section, size_t count, const NameAt& name_at,
                           const ValueAt& value_at);

  // The whole text, in one pass.
  std::string Bytes() const;
  // The same text in pieces, put(std::string_view) for each in order, for a
  // caller that streams it instead of holding it whole.
  template <typename Put>
  void Render(Put put) const;
  // The same, as long as put gives true; whether it gave true throughout.
  template <typename Put>
  bool RenderWhile(Put put) const;
  // Changed since it was read or last saved (the bytes may still be equal).
  bool Modified() const { return modified_; }
  // How many changes it has had: the same count, the same text.
  uint64_t Changes() const { return changes_; }
  // The bytes on disk: as read, or as last saved.
  std::string_view SavedBytes() const { return saved_ ? std::string_view(*saved_) : original_; }
  // The file's bytes as read. They never change, and whoever keeps this
  // keeps them, also past the document's life: views into them (a line not
  // rewritten points there) can be kept without a copy.
  const std::shared_ptr<const void>& BytesAsRead() const { return original_owner_; }
  bool IsAsRead(std::string_view text) const {
    const auto begin = reinterpret_cast<uintptr_t>(original_.data());
    const auto at = reinterpret_cast<uintptr_t>(text.data());
    return at >= begin && at - begin <= original_.size() &&
           text.size() <= original_.size() - (at - begin);
  }
  void MarkSaved(std::string bytes);
  // The text came out as it is on disk: nothing to save.
  void MarkUnchanged() { modified_ = false; }

  // Whether the file may be written, asked once at the first change.
  std::optional<bool> writable;

  // How many line records the document holds (live lines, plus removed ones
  // not yet handed back for reuse).
  size_t LineRecords() const { return lines_.size(); }

 private:
  enum class Kind : uint8_t { kBlank, kComment, kHeader, kEntry, kOther };
  enum class Eol : uint8_t { kNone = 0, kLf = 1, kCrLf = 2 };
  // 16 bytes: a large section has a record per line, and a rewrite of it a
  // second one.
  struct Line {
    const char* data = nullptr;  // into original_, or into the owned chunks
    uint32_t len = 0;            // see LineLength
    Eol eol = Eol::kNone;
    Kind kind = Kind::kOther;
    bool removed = false;
    bool owned = false;  // text written during the run
  };
  // Lines of one key, in file order; those before head are removed. Lines
  // only ever go from the front (a delete takes the first) or are added at
  // the back (a write of a key that has none left). Nearly every key has one
  // line: it is kept inline, the rare repeats in the document's more_lines_.
  // 24 bytes: a large section has one per key.
  struct KeyLines {
    const char* name = nullptr;  // the folded name, in key_names_
    uint32_t name_len = 0;
    uint32_t first = kNone;  // the first line; kNone: none yet
    uint32_t head = 0;
    uint32_t more = kNoMore;  // index into more_lines_
    static constexpr uint32_t kNone = UINT32_MAX;
    static constexpr uint32_t kNoMore = UINT32_MAX;
    std::string_view Name() const { return std::string_view(name, name_len); }
  };
  // The keys of one section by folded name: open addressing over 8-byte
  // slots (the hash's upper half, an index into the entries), the entries in
  // a deque so that they never move. Keys are never taken out: a key whose
  // lines are all removed keeps its entry for the next write.
  class KeyIndex {
   public:
    KeyLines* Find(std::string_view folded);
    const KeyLines* Find(std::string_view folded) const;
    KeyLines& FindOrAdd(std::string_view folded, TextArena& names);
    // Room for `count` keys in all.
    void Reserve(size_t count);

   private:
    void Resize(size_t size);
    struct Slot {
      uint32_t tag = 0;
      uint32_t entry = UINT32_MAX;
    };
    std::vector<Slot> slots_;
    // Small chunks: most sections indexed have a few keys (a name and a
    // directory list).
    ChunkedVector<KeyLines, 5> entries_;
  };
  struct Section {
    std::string name;             // as spelled in the header
    size_t first = 0;             // header line (or the first line of the preamble)
    size_t end = 0;               // one past the section's last line read from the file
    size_t insert_after = 0;      // new keys follow this line
    std::vector<uint32_t> added;  // lines of keys added to the section, in order
    size_t added_removed = 0;     // how many of them have been removed since
    // Folded name -> lines, built at the first lookup of a key: a catalogue
    // that is only read through (a content folder's) never needs one, and a
    // large section's is built after the merge's busiest moment.
    mutable KeyIndex keys;
    mutable bool indexed = false;
    bool addressable = false;  // the first copy of a named section
    // Some key had more than one line in the file (known once indexed).
    // Otherwise every key has at most one line for good (a write adds one
    // only when none is left), so each line's value is its own.
    mutable bool repeats = false;
    // Lines were removed or added without the index (RewriteDistinctKeys):
    // no longer only the file's own lines.
    bool rewritten = false;
  };

  std::string_view Text(const Line& line) const { return std::string_view(line.data, line.len); }
  // A line's length as its record holds it. A line of 4 GiB or more is not
  // a catalogue's: it is refused rather than cut.
  static uint32_t LineLength(size_t len) {
    if (len > UINT32_MAX) throw std::length_error("catalogue line too long");
    return static_cast<uint32_t>(len);
  }
  std::string_view Text(size_t index) const { return Text(lines_[index]); }
  // A new text for the line, built for it: it may be kept as it is.
  void SetText(size_t index, std::string&& text);
  size_t AddLine(std::string_view text, Kind kind);
  // A line record whose text is already in place.
  size_t AddLineRecord(const Line& line);
  // A key line with this text, added in place of `before` (removed, or
  // none): it shares before's text when that is the same and still in the
  // file's bytes.
  size_t AddKeyLineText(std::string_view text, const Line* before);
  // Owned text: copied into chunks that never move. Replaced and removed
  // text is counted as garbage; once it outweighs the text still in use the
  // chunks are rebuilt (only at the start of an edit, so that no view of a
  // line's text taken during an edit goes stale).
  const char* StoreText(std::string_view text);
  const char* StoreText(std::string&& text);
  void DropText(Line& line);
  void CompactOwnedText();
  // The section's key index, built on first use.
  const Section& Indexed(const Section& section) const {
    if (!section.indexed) IndexKeys(section);
    return section;
  }
  Section& Indexed(Section& section) {
    if (!section.indexed) IndexKeys(section);
    return section;
  }
  void IndexKeys(const Section& section) const;
  // Write and Remove once the section and the key's entry are found (the
  // names trimmed; the key not empty).
  bool WriteKey(Section& section, KeyLines& key, std::string_view kname, std::string_view val);
  bool RemoveKey(Section& section, KeyLines& key);
  // `hashed`: each call gets the folded name's hash (see
  // ForEachKeyValueHashed); else what it gets is not to be relied on.
  void VisitKeyValues(std::string_view section, void* fn,
                      void (*call)(void*, std::string_view, std::string_view, uint64_t),
                      bool hashed) const;
  // Calls fn(index) for each line of the section in output order.
  template <typename Fn>
  void ForEachLine(const Section& section, Fn fn) const;
  // The same, as long as fn gives true; whether it gave true throughout.
  template <typename Fn>
  bool ForEachLineWhile(const Section& section, Fn fn) const;
  const Section* FindSection(std::string_view name) const;
  Section* FindSection(std::string_view name);
  // Not indexed and not rewritten: the section's lines are the file's, in
  // file order, none removed.
  static bool OnlyFileLines(const Section& s) { return !s.indexed && !s.rewritten; }
  // The section when it has only the file's lines.
  const Section* PristineSection(std::string_view name) const;
  std::optional<size_t> FirstLine(const Section& section, std::string_view folded_key) const;
  // How many lines the key has, removed ones included.
  size_t Count(const KeyLines& key) const {
    if (key.first == KeyLines::kNone) return 0;
    return key.more == KeyLines::kNoMore ? 1 : 1 + more_lines_[key.more].size();
  }
  size_t LineOf(const KeyLines& key, size_t i) const {
    return i == 0 ? key.first : more_lines_[key.more][i - 1];
  }
  void AddKeyLine(KeyLines& key, size_t line) const;

  CodePageInfo cp_;
  IniNameFold fold_;
  std::shared_ptr<const void> original_owner_;
  std::string_view original_;  // kept by original_owner_
  std::optional<std::string> saved_;
  TextArena owned_text_;
  // Folded key names of the indexes, and the lines of repeated keys after
  // the first: filled as sections are indexed.
  mutable TextArena key_names_;
  mutable std::vector<std::vector<size_t>> more_lines_;
  size_t owned_live_ = 0;
  size_t owned_garbage_ = 0;
  // In chunks: a large rewrite adds as many lines again as the file has, and
  // a vector growing by doubling would for a moment need the old and the new
  // copy of every record.
  ChunkedVector<Line> lines_;
  size_t parsed_lines_ = 0;         // lines_[0, parsed_lines_) are the file's own lines
  std::vector<size_t> free_lines_;  // added lines removed and referenced nowhere: reused
  // sections_[0] is the preamble. A deque: a section (its key index holds a
  // deque) cannot be moved without a copy, which a growing vector would make.
  std::deque<Section> sections_;
  std::unordered_map<std::string, size_t> section_index_;  // folded name -> first copy
  // A name folded for one lookup, into room kept between lookups; valid
  // until the next call.
  std::string_view Folded(std::string_view name) const {
    fold_.Into(name, folded_);
    return folded_;
  }
  mutable std::string folded_;
  // The last section FindSection found, by the name it was asked for.
  mutable std::string last_found_name_;
  mutable const Section* last_found_ = nullptr;
  bool bom_ = false;
  Eol new_eol_ = Eol::kCrLf;
  void Changed() {
    modified_ = true;
    ++changes_;
  }
  bool modified_ = false;
  uint64_t changes_ = 0;
};

template <typename Fn>
bool IniDocument::ForEachLineWhile(const Section& section, Fn fn) const {
  for (size_t i = section.first; i < section.end; ++i) {
    if (!lines_[i].removed && !fn(i)) return false;
    if (i == section.insert_after) {
      for (size_t a : section.added)
        if (!lines_[a].removed && !fn(a)) return false;
    }
  }
  return true;
}

template <typename Fn>
void IniDocument::ForEachLine(const Section& section, Fn fn) const {
  ForEachLineWhile(section, [&](size_t i) {
    fn(i);
    return true;
  });
}

template <typename Put>
bool IniDocument::RenderWhile(Put put) const {
  static constexpr std::string_view kLf = "\n", kCrLf = "\r\n";
  auto eol_text = [](Eol eol) {
    return eol == Eol::kLf ? kLf : eol == Eol::kCrLf ? kCrLf : std::string_view();
  };
  if (bom_ && !put(std::string_view("\xEF\xBB\xBF"))) return false;
  bool open = false;  // the last line written has no line ending yet
  for (const Section& s : sections_) {
    const bool on = ForEachLineWhile(s, [&](size_t i) {
      if (open && !put(eol_text(new_eol_))) return false;
      const Line& line = lines_[i];
      if (!put(Text(line)) || !put(eol_text(line.eol))) return false;
      open = line.eol == Eol::kNone;
      return true;
    });
    if (!on) return false;
  }
  return true;
}

template <typename Put>
void IniDocument::Render(Put put) const {
  RenderWhile([&](std::string_view piece) {
    put(piece);
    return true;
  });
}

// Helpers of the line grammar, exposed for the tests.
namespace ini {
// Without spaces, tabs and CRs on both sides. Inline: it runs for every
// name and value the catalogue reads or writes, and most have nothing to
// trim.
// Space, tab and CR: what is taken off names and values.
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
inline std::string_view Trim(std::string_view text) {
  // Space, tab and CR are below every trail byte: trimming bytes from the
  // right never cuts a double-byte character.
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return std::string_view(text.data() + b, e - b);
}
// The section name when the line is a header.
std::optional<std::string_view> HeaderName(std::string_view line, const CodePageInfo& cp);
// A value as read: trimmed, one enclosing pair of matching quotes dropped.
std::string_view ValueOf(std::string_view raw_after_equals);
// The text to write for `value` so that it reads back as `value`. Reading
// takes the blanks off a value's ends and then one pair of matching quotes
// that encloses it: a value with a blank at an end, or itself enclosed in
// matching quotes (read from a line that had two pairs), would come back
// changed, and a little more with every rewrite. Such a value is enclosed in
// one more pair (of its own quote, when it has one), built in `room`; any
// other value is its own text.
std::string_view AsWritten(std::string_view value, std::string& room);
// The entry a key line reads as, "name=value" (the name trimmed, the value
// as ValueOf gives it), when it is a piece of the line's own bytes: nothing
// taken off between the name and the "=" or at the value's start, and the
// value not empty (an empty one reads as no entry); nullopt otherwise.
// `name_size`: the name's length within it.
std::optional<std::string_view> EntryAsInLine(std::string_view line, size_t& name_size);
}  // namespace ini

}  // namespace extmerge
