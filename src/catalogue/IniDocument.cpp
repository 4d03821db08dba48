#include "catalogue/IniDocument.h"

#include <algorithm>
#include <cstring>

#include "ByteRuns.h"
#include "HashIndex.h"
#include "KeySort.h"

namespace extmerge {

namespace {
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Length of the character at s[i] under the INI grammar: a lead byte pairs
// only with a byte that can trail it.
size_t CharLen(std::string_view s, size_t i, const CodePageInfo& cp) {
  if (cp.IsLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() &&
      IsIniTrailByte(static_cast<unsigned char>(s[i + 1])))
    return 2;
  return 1;
}

// The key of an entry line ("=" is below every trail byte, so a byte search
// finds the same "=" a character walk would).
std::string_view KeyOf(std::string_view line) { return ini::Trim(line.substr(0, line.find('='))); }
}  // namespace

namespace ini {

std::optional<std::string_view> HeaderName(std::string_view line, const CodePageInfo& cp) {
  std::string_view s = Trim(line);
  if (s.empty() || s[0] != '[') return std::nullopt;
  // "]" can be the second byte of a double-byte character: walk characters.
  for (size_t i = 1; i < s.size();) {
    if (s[i] == ']' && CharLen(s, i, cp) == 1) return Trim(s.substr(1, i - 1));
    i += CharLen(s, i, cp);
  }
  return std::nullopt;
}

std::string_view ValueOf(std::string_view raw_after_equals) {
  std::string_view v = Trim(raw_after_equals);
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
    return v.substr(1, v.size() - 2);
  return v;
}

std::string_view AsWritten(std::string_view value, std::string& room) {
  // What reading would take off is only ever at the ends: a value read back
  // as long as it is comes back as it is (told at once for nearly every
  // value: neither end a blank, the first no quote).
  if (value.empty() ||
      (!IsBlank(value.front()) && !IsBlank(value.back()) && value.front() != '"' &&
       value.front() != '\'') ||
      ValueOf(value).size() == value.size())
    return value;
  // Blanks at an end, or enclosed in a pair of its own quotes.
  const char quote = Trim(value).size() == value.size() ? value[0] : '"';
  room.clear();
  room.reserve(value.size() + 2);
  room.append(1, quote).append(value).append(1, quote);
  return room;
}

std::optional<std::string_view> EntryAsInLine(std::string_view line, size_t& name_size) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  // Nearly every line: nothing to trim around the name or the value, and no
  // quote the value could lose. Then the line is the entry.
  if (eq > 0 && eq + 1 < line.size() && !IsBlank(line[0]) && !IsBlank(line[eq - 1]) &&
      !IsBlank(line[eq + 1]) && !IsBlank(line.back()) && line[eq + 1] != '"' &&
      line[eq + 1] != '\'') {
    name_size = eq;
    return line;
  }
  const std::string_view name = Trim(line.substr(0, eq));
  const std::string_view raw_value = line.substr(eq + 1);
  const std::string_view value = ValueOf(raw_value);
  if (name.empty() || name.data() + name.size() != line.data() + eq || value.empty() ||
      value.data() != raw_value.data())
    return std::nullopt;
  name_size = name.size();
  return std::string_view(name.data(), name.size() + 1 + value.size());
}

}  // namespace ini

IniNameFold::IniNameFold(const CodePageInfo& code_page) {
  const bool cp932 = code_page.dbcs && code_page.lead == CodePageInfo::Cp932().lead;
  for (int b = 0; b < 256; ++b) {
    const auto u = static_cast<unsigned char>(b);
    if (code_page.IsLead(u))
      class_[b] = cp932 && u >= 0x82 && u <= 0x84 ? kFoldingLead : kLead;
    else
      class_[b] = u >= 'a' && u <= 'z' ? kLower : kPlain;
    single_[b] = class_[b] == kLower ? static_cast<unsigned char>(u - ('a' - 'A')) : u;
  }
  ascii_single_ = true;
  for (int b = 0; b < 0x80; ++b)
    if (class_[b] >= kLead) ascii_single_ = false;
}

std::string IniNameFold::operator()(std::string_view name) const {
  std::string out;
  Into(name, out);
  return out;
}

void IniNameFold::Into(std::string_view name, std::string& out) const {
  const uintptr_t at = reinterpret_cast<uintptr_t>(name.data());
  const uintptr_t room = reinterpret_cast<uintptr_t>(out.data());
  if (!name.empty() && at >= room && at < room + out.capacity()) {
    // A name that lies in out itself: folded from a copy.
    const std::string copy(name);
    Into(copy, out);
    return;
  }
  const auto* from = reinterpret_cast<const unsigned char*>(name.data());
  const size_t n = name.size();
  // Folded while copied, in one pass.
  out.resize(n);
  char* p = out.data();
  for (size_t i = 0; i < n;) {
#if defined(__SSE2__)
    // Bytes below 0x80, a-z raised, up to 16 at once (8 near the end): the
    // bytes stored past the run are folded again from where it stops.
    if (from[i] < 0x80 && n - i >= 8 && ascii_single_) {
      bool wide;
      __m128i v = byte_runs::Load(from + i, n - i, wide);
      // Signed bytes: 0x80 and above are below 0 here.
      const size_t run =
          byte_runs::RunOf(byte_runs::Lanes(_mm_cmpgt_epi8(v, _mm_set1_epi8(-1)), wide), wide);
      v = _mm_sub_epi8(v, _mm_and_si128(byte_runs::InRange(v, 'a', 'z'), _mm_set1_epi8('a' - 'A')));
      if (wide) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
      } else {
        const long long folded = _mm_cvtsi128_si64(v);
        std::memcpy(p + i, &folded, sizeof folded);
      }
      i += run;
      continue;
    }
#endif
    const unsigned char b = from[i];
    const unsigned char kind = class_[b];
    if (kind < kLead) {
      p[i] = static_cast<char>(single_[b]);
      i += 1;
    } else if (i + 1 >= n || !IsIniTrailByte(from[i + 1])) {
      p[i] = static_cast<char>(b);
      i += 1;  // a lead byte without its second byte: a byte of its own
    } else {
      const unsigned char t = from[i + 1];
      unsigned char folded = t;
      if (kind == kFoldingLead) {
        if (b == 0x82 && t >= 0x81 && t <= 0x9A) {
          folded = t - 0x21;  // full-width a-z -> A-Z (82 60 - 82 79)
        } else if (b == 0x83 && t >= 0xBF && t <= 0xD6) {
          folded = t - 0x20;  // Greek small -> capital (83 9F - 83 B6)
        } else if (b == 0x84 && t >= 0x70 && t <= 0x91) {
          // Cyrillic small (84 70 - 84 91, skipping 7F) -> capital (84 40 - 84 60)
          folded = t < 0x7F ? t - 0x30 : t - 0x31;
        }
      }
      p[i] = static_cast<char>(b);
      p[i + 1] = static_cast<char>(folded);
      i += 2;
    }
  }
}

IniDocument::IniDocument(std::string bytes, const CodePageInfo& code_page)
    : IniDocument(SharedFileBytes::Copied(std::move(bytes)), code_page) {}

IniDocument::IniDocument(SharedFileBytes bytes, const CodePageInfo& code_page)
    : cp_(code_page),
      fold_(code_page),
      original_owner_(std::move(bytes.owner)),
      // Never a null view: no text found elsewhere is taken for the file's.
      original_(bytes.bytes.data() != nullptr ? bytes.bytes : std::string_view("")) {
  std::string_view all(original_);
  size_t pos = 0;
  if (all.substr(0, kBom.size()) == kBom) {
    bom_ = true;
    pos = kBom.size();
  }
  bool eol_seen = false;
  while (pos < all.size()) {
    Line line;
    line.data = all.data() + pos;
    size_t nl = all.find('\n', pos);
    if (nl == std::string_view::npos) {
      line.len = LineLength(all.size() - pos);
      pos = all.size();
    } else {
      size_t end = nl;
      line.eol = Eol::kLf;
      if (end > pos && all[end - 1] == '\r') {
        --end;
        line.eol = Eol::kCrLf;
      }
      line.len = LineLength(end - pos);
      pos = nl + 1;
      if (!eol_seen) {
        new_eol_ = line.eol;
        eol_seen = true;
      }
    }
    // Most lines are entries that begin with their key: one that begins
    // with neither a blank, a comment nor a header is an entry exactly when
    // it holds an "=" after its first byte (trimming and the header's
    // search would tell the same).
    const char c0 = line.len != 0 ? line.data[0] : ' ';
    if (!ini::IsBlank(c0) && c0 != ';' && c0 != '[') {
      if (c0 != '=' && std::memchr(line.data, '=', line.len) != nullptr) line.kind = Kind::kEntry;
      lines_.push_back(line);
      continue;
    }
    std::string_view s = ini::Trim(std::string_view(line.data, line.len));
    if (s.empty()) {
      line.kind = Kind::kBlank;
    } else if (s[0] == ';') {
      line.kind = Kind::kComment;
    } else if (ini::HeaderName(s, code_page)) {
      line.kind = Kind::kHeader;
    } else if (s.find('=') != std::string_view::npos && !KeyOf(s).empty()) {
      line.kind = Kind::kEntry;
    }
    lines_.push_back(line);
  }
  parsed_lines_ = lines_.size();

  // Sections: the preamble, then one per header line.
  sections_.emplace_back();
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind != Kind::kHeader) continue;
    sections_.back().end = i;
    Section s;
    s.name = std::string(*ini::HeaderName(Text(i), code_page));
    s.first = i;
    sections_.push_back(std::move(s));
  }
  sections_.back().end = lines_.size();
  for (size_t k = 0; k < sections_.size(); ++k) {
    Section& s = sections_[k];
    s.insert_after = s.first;
    for (size_t i = s.end; i > s.first; --i) {
      if (lines_[i - 1].kind != Kind::kBlank) {
        s.insert_after = i - 1;
        break;
      }
    }
    if (k == 0 || s.name.empty()) continue;
    if (section_index_.emplace(fold_(s.name), k).second) s.addressable = true;
  }
}

namespace {
uint32_t KeyTag(std::string_view folded) { return static_cast<uint32_t>(HashBytes(folded) >> 32); }
}  // namespace

const IniDocument::KeyLines* IniDocument::KeyIndex::Find(std::string_view folded) const {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  const uint32_t tag = KeyTag(folded);
  for (size_t at = tag & mask; slots_[at].entry != UINT32_MAX; at = (at + 1) & mask) {
    const KeyLines& key = entries_[slots_[at].entry];
    if (slots_[at].tag == tag && key.Name() == folded) return &key;
  }
  return nullptr;
}

IniDocument::KeyLines* IniDocument::KeyIndex::Find(std::string_view folded) {
  return const_cast<KeyLines*>(static_cast<const KeyIndex&>(*this).Find(folded));
}

IniDocument::KeyLines& IniDocument::KeyIndex::FindOrAdd(std::string_view folded, TextArena& names) {
  if (KeyLines* found = Find(folded)) return *found;
  if ((entries_.size() + 1) * 4 > slots_.size() * 3)
    Resize(SlotsFor(entries_.size() + 1, slots_.size()));
  KeyLines key;
  key.name = names.Store(folded);
  key.name_len = static_cast<uint32_t>(folded.size());
  entries_.push_back(key);
  const uint32_t tag = KeyTag(folded);
  const size_t mask = slots_.size() - 1;
  size_t at = tag & mask;
  while (slots_[at].entry != UINT32_MAX) at = (at + 1) & mask;
  slots_[at] = Slot{tag, static_cast<uint32_t>(entries_.size() - 1)};
  return entries_.back();
}

void IniDocument::KeyIndex::Reserve(size_t count) {
  if (const size_t size = SlotsFor(count, slots_.size()); size != slots_.size()) Resize(size);
}

void IniDocument::KeyIndex::Resize(size_t size) {
  // Every entry placed again.
  slots_.assign(size, Slot{});
  const size_t mask = slots_.size() - 1;
  for (uint32_t e = 0; e < entries_.size(); ++e) {
    const uint32_t tag = KeyTag(entries_[e].Name());
    size_t at = tag & mask;
    while (slots_[at].entry != UINT32_MAX) at = (at + 1) & mask;
    slots_[at] = Slot{tag, e};
  }
}

void IniDocument::AddKeyLine(KeyLines& key, size_t line) const {
  if (key.first == KeyLines::kNone) {
    if (line >= KeyLines::kNone) throw std::length_error("catalogue has too many lines");
    key.first = static_cast<uint32_t>(line);
    return;
  }
  if (key.more == KeyLines::kNoMore) {
    key.more = static_cast<uint32_t>(more_lines_.size());
    more_lines_.emplace_back();
  }
  more_lines_[key.more].push_back(line);
}

void IniDocument::IndexKeys(const Section& section) const {
  section.indexed = true;
  // The section's live lines: the file's own, unless a rewrite without the
  // index (RewriteDistinctKeys) removed and added some. A key never has a
  // live file line and an added one at once, so walking in section order
  // gives each key's lines in their order.
  // Its own room for the folded names: a caller may be holding a name
  // folded into the shared one (Folded) when the index is built.
  std::string folded;
  // Room for a key per line, so that the index never grows while built
  // (growing reads every name placed so far once more).
  section.keys.Reserve(section.end - section.first + section.added.size());
  ForEachLine(section, [&](size_t i) {
    if (lines_[i].kind != Kind::kEntry) return;
    fold_.Into(KeyOf(Text(i)), folded);
    KeyLines& key = section.keys.FindOrAdd(folded, key_names_);
    AddKeyLine(key, i);
    if (key.more != KeyLines::kNoMore) section.repeats = true;
  });
}

const char* IniDocument::StoreText(std::string_view text) {
  owned_live_ += text.size();
  return owned_text_.Store(text);
}

const char* IniDocument::StoreText(std::string&& text) {
  owned_live_ += text.size();
  return owned_text_.Take(std::move(text));
}

void IniDocument::DropText(Line& line) {
  if (!line.owned) return;
  owned_live_ -= line.len;
  owned_garbage_ += line.len;
  line.owned = false;
  line.data = nullptr;
  line.len = 0;
}

void IniDocument::CompactOwnedText() {
  if (owned_garbage_ < (1u << 20) || owned_garbage_ < owned_live_) return;
  TextArena old = std::move(owned_text_);
  owned_text_ = TextArena();
  owned_live_ = 0;
  owned_garbage_ = 0;
  for (Line& line : lines_)
    if (line.owned) line.data = StoreText(std::string_view(line.data, line.len));
}

void IniDocument::SetText(size_t index, std::string&& text) {
  const uint32_t len = LineLength(text.size());
  Line& line = lines_[index];
  DropText(line);
  line.data = StoreText(std::move(text));
  line.len = len;
  line.owned = true;
}

size_t IniDocument::AddLine(std::string_view text, Kind kind) {
  Line line;
  line.len = LineLength(text.size());
  line.eol = new_eol_;
  line.kind = kind;
  line.data = StoreText(text);
  line.owned = true;
  return AddLineRecord(line);
}

size_t IniDocument::AddKeyLineText(std::string_view text, const Line* before) {
  // Added lines are numbered in 32 bits.
  if (lines_.size() >= UINT32_MAX) throw std::length_error("catalogue has too many lines");
  if (before != nullptr && !before->owned && before->data != nullptr &&
      ((before->data == text.data() && before->len == text.size()) || Text(*before) == text)) {
    // Rewriting a section key by key removes each line and adds it again,
    // mostly with the very text it had: the new line then points at the
    // file's bytes that the removed one still points at, instead of a copy.
    Line shared = *before;
    shared.eol = new_eol_;
    shared.kind = Kind::kEntry;
    shared.removed = false;
    return AddLineRecord(shared);
  }
  return AddLine(text, Kind::kEntry);
}

size_t IniDocument::AddLineRecord(const Line& line) {
  if (!free_lines_.empty()) {
    // An added line that was removed and dropped from its section's list:
    // nothing refers to it any more, so its record takes the new line.
    size_t index = free_lines_.back();
    free_lines_.pop_back();
    lines_[index] = line;
    return index;
  }
  lines_.push_back(line);
  return lines_.size() - 1;
}

const IniDocument::Section* IniDocument::FindSection(std::string_view name) const {
  std::string_view trimmed = ini::Trim(name);
  if (trimmed.empty()) return nullptr;
  // Runs of calls name the same section. A name once found keeps its
  // section: sections are never taken out, and a later copy of a name never
  // replaces the first.
  if (last_found_ != nullptr && trimmed == last_found_name_) return last_found_;
  auto it = section_index_.find(fold_(trimmed));
  if (it == section_index_.end()) return nullptr;
  last_found_name_.assign(trimmed);
  last_found_ = &sections_[it->second];
  return last_found_;
}

IniDocument::Section* IniDocument::FindSection(std::string_view name) {
  return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

std::optional<size_t> IniDocument::FirstLine(const Section& section,
                                             std::string_view folded_key) const {
  const KeyLines* key = Indexed(section).keys.Find(folded_key);
  if (key == nullptr || key->head >= Count(*key)) return std::nullopt;
  return LineOf(*key, key->head);
}

std::vector<std::string> IniDocument::SectionNames() const {
  std::vector<std::string> names;
  for (size_t k = 1; k < sections_.size(); ++k)
    if (!sections_[k].name.empty()) names.push_back(sections_[k].name);
  return names;
}

std::vector<std::string> IniDocument::KeyNames(std::string_view section) const {
  std::vector<std::string> names;
  for (std::string_view name : KeyNameViews(section)) names.emplace_back(name);
  return names;
}

std::vector<std::string_view> IniDocument::KeyNameViews(std::string_view section) const {
  std::vector<std::string_view> names;
  const Section* s = FindSection(section);
  if (!s) return names;
  ForEachLine(*s, [&](size_t i) {
    if (lines_[i].kind == Kind::kEntry) names.push_back(KeyOf(Text(i)));
  });
  return names;
}

std::vector<std::pair<std::string, std::string>> IniDocument::KeyValues(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, value] : KeyValueViews(section)) out.emplace_back(key, value);
  return out;
}

std::vector<std::pair<std::string_view, std::string_view>> IniDocument::KeyValueViews(
    std::string_view section) const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  // Counted first: a large section's pairs are not copied while they grow.
  out.reserve(KeyLineCount(section));
  ForEachKeyValue(
      section, [&](std::string_view key, std::string_view value) { out.emplace_back(key, value); });
  return out;
}

size_t IniDocument::KeyLineCount(std::string_view section) const {
  const Section* s = FindSection(section);
  if (!s) return 0;
  size_t count = 0;
  ForEachLine(*s, [&](size_t i) { count += lines_[i].kind == Kind::kEntry; });
  return count;
}

const IniDocument::Section* IniDocument::PristineSection(std::string_view name) const {
  const Section* s = FindSection(name);
  return s != nullptr && OnlyFileLines(*s) ? s : nullptr;
}

void IniDocument::VisitKeyValues(std::string_view section, void* fn,
                                 void (*call)(void*, std::string_view, std::string_view, uint64_t),
                                 bool hashed) const {
  const Section* s = FindSection(section);
  if (!s) return;
  // The value read is always a piece of the first line: blanks and
  // enclosing quotes are only ever taken off its ends.
  auto visit = [&](std::string_view key, size_t first, uint64_t hash) {
    const std::string_view text = Text(first);
    call(fn, key, ini::ValueOf(text.substr(text.find('=') + 1)), hash);
  };
  if (OnlyFileLines(*s) && lines_.size() < UINT32_MAX) {
    // Not indexed: all its lines are the file's, in file order, none
    // removed. A repeated key reads the value of its first line, found by
    // a table that lives for this walk only (the section may never be
    // looked up by key).
    HashIndex firsts;
    firsts.Reserve(s->end - s->first);
    std::string other;
    for (size_t i = s->first + 1; i < s->end; ++i) {
      if (lines_[i].kind != Kind::kEntry) continue;
      const std::string_view key = KeyOf(Text(i));
      const std::string_view folded = Folded(key);
      const uint64_t hash = HashBytes(folded);
      size_t first = i;
      const bool seen = firsts.Find(hash, [&](uint32_t j) {
        fold_.Into(KeyOf(Text(j)), other);
        if (other != folded) return false;
        first = j;
        return true;
      });
      if (!seen) firsts.Insert(hash, static_cast<uint32_t>(i));
      visit(key, first, hash);
    }
    return;
  }
  ForEachLine(Indexed(*s), [&](size_t i) {
    if (lines_[i].kind != Kind::kEntry) return;
    std::string_view key = KeyOf(Text(i));
    if (!hashed && !s->repeats) return visit(key, i, 0);
    const std::string_view folded = Folded(key);
    const uint64_t hash = HashBytes(folded);
    // A repeated key reads the value of its first line left.
    visit(key, s->repeats ? FirstLine(*s, folded).value_or(i) : i, hash);
  });
}

std::optional<std::string_view> IniDocument::LineAsRead(std::string_view section,
                                                        std::string_view key) const {
  const Section* s = FindSection(section);
  if (!s) return std::nullopt;
  std::optional<size_t> line = FirstLine(*s, Folded(ini::Trim(key)));
  if (!line || lines_[*line].owned) return std::nullopt;
  return Text(*line);
}

std::optional<std::string> IniDocument::Value(std::string_view section,
                                              std::string_view key) const {
  std::optional<std::string_view> value = ValueView(section, key);
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::optional<std::string_view> IniDocument::ValueView(std::string_view section,
                                                       std::string_view key) const {
  const Section* s = FindSection(section);
  if (!s) return std::nullopt;
  std::optional<size_t> line = FirstLine(*s, Folded(ini::Trim(key)));
  if (!line) return std::nullopt;
  std::string_view text = Text(*line);
  return ini::ValueOf(text.substr(text.find('=') + 1));
}

bool IniDocument::Write(std::string_view section, std::string_view key, std::string_view value) {
  CompactOwnedText();
  std::string_view sname = ini::Trim(section);
  std::string_view kname = ini::Trim(key);
  std::string_view val = ini::Trim(value);
  // A nameless section or key could never be found again.
  if (sname.empty() || kname.empty()) return false;

  Section* s = FindSection(sname);
  if (!s) {
    std::string header;
    header.reserve(sname.size() + 2);
    header.append("[").append(sname);
    // A name that ends in a lead byte standing alone would pair with the "]"
    // and leave the header unclosed; a blank before it is ignored on reading.
    if (ini::HeaderName(header + "]", cp_) != sname) header.append(" ");
    header.append("]");
    Section added;
    added.name = std::string(sname);
    added.first = AddLine(std::move(header), Kind::kHeader);
    added.end = added.first + 1;
    added.insert_after = added.first;
    added.addressable = true;
    sections_.push_back(std::move(added));
    section_index_.emplace(fold_(sname), sections_.size() - 1);
    s = &sections_.back();
    Changed();
  }

  return WriteKey(*s, Indexed(*s).keys.FindOrAdd(Folded(kname), key_names_), kname, val);
}

bool IniDocument::WriteKey(Section& section, KeyLines& kl, std::string_view kname,
                           std::string_view val) {
  if (kl.head < Count(kl)) {
    size_t index = LineOf(kl, kl.head);
    std::string_view text = Text(index);
    size_t eq = text.find('=');
    std::string_view after = text.substr(eq + 1);
    size_t spacing = after.find_first_not_of(" \t");
    if (val.empty() || spacing == std::string_view::npos) spacing = 0;
    std::string next;
    next.reserve(eq + 1 + spacing + val.size());
    next.append(text.substr(0, eq + 1)).append(after.substr(0, spacing)).append(val);
    if (next == text) return false;
    SetText(index, std::move(next));
    Changed();
    return true;
  }

  std::string line;
  line.reserve(kname.size() + 1 + val.size());
  line.append(kname).append("=").append(val);
  const size_t lines = Count(kl);
  const size_t index = AddKeyLineText(line, lines != 0 ? &lines_[LineOf(kl, lines - 1)] : nullptr);
  section.added.push_back(static_cast<uint32_t>(index));
  // The key has no line left: its earlier lines (all removed) are
  // forgotten, and this one is its only line.
  if (kl.more != KeyLines::kNoMore) more_lines_[kl.more].clear();
  kl.first = KeyLines::kNone;
  kl.head = 0;
  AddKeyLine(kl, index);
  Changed();
  return true;
}

bool IniDocument::Remove(std::string_view section, std::string_view key) {
  CompactOwnedText();
  Section* s = FindSection(section);
  if (!s) return false;
  KeyLines* kl = Indexed(*s).keys.Find(Folded(ini::Trim(key)));
  return kl != nullptr && RemoveKey(*s, *kl);
}

bool IniDocument::RemoveThenWrite(std::string_view section, std::string_view key,
                                  std::string_view value) {
  CompactOwnedText();
  std::string_view sname = ini::Trim(section);
  std::string_view kname = ini::Trim(key);
  Section* s = sname.empty() ? nullptr : FindSection(sname);
  if (s == nullptr || kname.empty()) {
    // Nothing to remove, and the write alone decides (a new section, or a
    // nameless key that is never written).
    const bool removed = Remove(section, key);
    return Write(section, key, value) || removed;
  }
  // One lookup of the key serves both: the remove leaves the key's entry
  // in the index, where the write finds it.
  KeyLines& kl = Indexed(*s).keys.FindOrAdd(Folded(kname), key_names_);
  const bool removed = RemoveKey(*s, kl);
  return WriteKey(*s, kl, kname, ini::Trim(value)) || removed;
}

void IniDocument::RewriteDistinctKeys(
    std::string_view section,
    const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  RewriteDistinctKeys(
      section, pairs.size(), [&](size_t i) { return pairs[i].first; },
      [&](size_t i, std::string&) { return pairs[i].second; });
}

void IniDocument::RewriteDistinctKeys(std::string_view section, size_t n, const NameAt& name_at,
                                      const ValueAt& value_at) {
  CompactOwnedText();
  Section* s = FindSection(ini::Trim(section));
  std::string room;
  auto one_by_one = [&] {
    for (size_t i = 0; i < n; ++i) RemoveThenWrite(section, name_at(i), value_at(i, room));
  };
  if (n == 0) return;
  if (s == nullptr || n >= UINT32_MAX) return one_by_one();
  constexpr uint32_t kNoLine = UINT32_MAX;
  // Each key's name, asked for once: the walks below look at every name
  // more than once.
  std::vector<std::string_view> names(n);
  for (size_t i = 0; i < n; ++i) names[i] = ini::Trim(name_at(i));
  auto name = [&](size_t i) { return names[i]; };
  std::vector<uint32_t> line_of(n, kNoLine);  // the key's line, if it has one
  // Most keys are views into their own lines as read (the caller's entries
  // were read from this section): such a line is known by where its key
  // starts, without folding it. The keys and the lines are each put in the
  // order of where they start in the file's bytes and walked side by side:
  // a table looked up once per line would wait for memory at nearly every
  // lookup, the entries (the block's in sorted order) lying all over it.
  // A place and an entry or line in one number: the file's bytes are
  // numbered in 32 bits here, and a larger file goes the general way.
  bool distinct = true;
  std::vector<size_t> other_lines;  // key lines not found by place
  const bool by_place = original_.size() < UINT32_MAX;
  auto place_of = [&](std::string_view text) {
    return static_cast<uint64_t>(text.data() - original_.data()) << 32;
  };
  std::vector<uint64_t> keys_by_place;
  if (by_place) {
    keys_by_place.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const std::string_view name_i = name(i);
      if (!name_i.empty() && IsAsRead(name_i)) keys_by_place.push_back(place_of(name_i) | i);
    }
    SortByUpperHalf(keys_by_place);
    for (size_t k = 1; k < keys_by_place.size() && distinct; ++k)
      if (keys_by_place[k] >> 32 == keys_by_place[k - 1] >> 32)
        distinct = false;  // one key given twice
  }
  std::vector<uint64_t> lines_by_place;
  ForEachLine(*s, [&](size_t li) {
    if (!distinct || lines_[li].kind != Kind::kEntry) return;
    // A line is known by where its key starts: past the blanks before it
    // (the "=" after the key is not one), with no need to look for its end.
    const std::string_view text = Text(li);
    if (by_place && IsAsRead(text))
      lines_by_place.push_back(place_of(ini::Trim(text)) | li);
    else
      other_lines.push_back(li);
  });
  // The lines come in file order, unless lines were added to the section.
  if (!std::is_sorted(lines_by_place.begin(), lines_by_place.end()))
    SortByUpperHalf(lines_by_place);
  size_t k = 0;
  for (size_t j = 0; j < lines_by_place.size() && distinct; ++j) {
    const uint64_t at = lines_by_place[j] >> 32;
    const size_t li = static_cast<uint32_t>(lines_by_place[j]);
    while (k < keys_by_place.size() && keys_by_place[k] >> 32 < at) ++k;
    const size_t i = k < keys_by_place.size() && keys_by_place[k] >> 32 == at
                         ? static_cast<uint32_t>(keys_by_place[k])
                         : n;
    if (i == n || name(i).size() != KeyOf(Text(li)).size()) {
      other_lines.push_back(li);
    } else if (line_of[i] != kNoLine) {
      distinct = false;
    } else {
      line_of[i] = static_cast<uint32_t>(li);
    }
  }
  if (!other_lines.empty() && distinct) {
    // The other lines by folded name: a line of one of the keys not found
    // by place, or of a key found by place that has a second line (then
    // the keys are not what this walk is for).
    std::string folded_keys;
    std::vector<std::pair<size_t, size_t>> folded_at(n);  // offset, size
    HashIndex by_name;
    std::string folded;
    for (size_t i = 0; i < n && distinct; ++i) {
      const std::string_view name_i = name(i);
      if (name_i.empty()) continue;
      fold_.Into(name_i, folded);
      const uint64_t hash = HashBytes(folded);
      const bool twice = by_name.Find(hash, [&](uint32_t j) {
        return std::string_view(folded_keys).substr(folded_at[j].first, folded_at[j].second) ==
               folded;
      });
      if (twice) distinct = false;
      folded_at[i] = {folded_keys.size(), folded.size()};
      folded_keys += folded;
      by_name.Insert(hash, static_cast<uint32_t>(i));
    }
    for (size_t li : other_lines) {
      if (!distinct) break;
      fold_.Into(KeyOf(Text(li)), folded);
      uint32_t found = kNoLine;
      by_name.Find(HashBytes(folded), [&](uint32_t j) {
        if (std::string_view(folded_keys).substr(folded_at[j].first, folded_at[j].second) != folded)
          return false;
        found = j;
        return true;
      });
      if (found == kNoLine) continue;  // a line of another key: it stays
      if (line_of[found] != kNoLine) distinct = false;
      line_of[found] = static_cast<uint32_t>(li);
    }
  }
  if (!distinct) return one_by_one();

  // Each key's line goes, and a line for it is added at the section's end,
  // in the order given: what removing and writing each in turn does.
  // The keys' lines are visited in the keys' order, all over the section's
  // records: each record starts loading some keys before its turn.
  constexpr size_t kAhead = 8;
  auto load_line_ahead = [&](size_t i) {
    if (i + kAhead < n && line_of[i + kAhead] != kNoLine) PrefetchAt(&lines_[line_of[i + kAhead]]);
  };
  for (size_t i = 0; i < n; ++i) {
    load_line_ahead(i);
    if (line_of[i] != kNoLine) lines_[line_of[i]].removed = true;
  }
  std::vector<uint32_t> added;
  added.reserve(s->added.size() + n);
  for (uint32_t a : s->added)
    if (!lines_[a].removed) added.push_back(a);
  std::string line;
  bool changed = false;
  for (size_t i = 0; i < n; ++i) {
    load_line_ahead(i);
    const std::string_view name_i = name(i);
    if (name_i.empty()) continue;  // a nameless key is never written
    changed = true;
    const std::string_view value = ini::Trim(value_at(i, room));
    const Line* before = line_of[i] != kNoLine ? &lines_[line_of[i]] : nullptr;
    std::string_view text;
    if (before != nullptr && before->data == name_i.data() &&
        before->len == name_i.size() + 1 + value.size() &&
        value.data() == name_i.data() + name_i.size() + 1 && name_i.data()[name_i.size()] == '=') {
      // The name and value are the key's own line, as it is: nothing to
      // build (most keys of a section rewritten after a merge).
      text = Text(*before);
    } else {
      line.assign(name_i).append("=").append(value);
      text = line;
    }
    const size_t index = AddKeyLineText(text, before);
    added.push_back(static_cast<uint32_t>(index));
  }
  // The replaced lines' records: an added one is referenced nowhere now.
  for (uint32_t li : line_of) {
    if (li == kNoLine) continue;
    DropText(lines_[li]);
    if (li >= parsed_lines_) free_lines_.push_back(li);
  }
  s->added = std::move(added);
  s->added_removed = 0;
  // The index, if built, no longer knows these lines: it is built again when
  // next needed (a rewritten section is seldom read again).
  if (s->indexed) {
    s->keys = KeyIndex();
    s->indexed = false;
    s->repeats = false;
  }
  s->rewritten = true;
  if (changed) Changed();
}

bool IniDocument::RemoveKey(Section& section, KeyLines& key) {
  if (key.head >= Count(key)) return false;
  const size_t index = LineOf(key, key.head++);
  Line& line = lines_[index];
  line.removed = true;
  // A key whose last line went keeps its (empty) entry: a rewrite of the
  // section adds the same key again right after, and reusing the entry saves
  // taking it out of the index and putting it back.
  // A removed line is never read again. Rewriting a section key by key
  // (delete, then write at the end) removes and adds every line of it, run
  // after run: give the text back, and drop removed lines from the added
  // list once they are half of it, so that neither memory nor the walk over
  // the section grows with the number of rewrites. A dropped added line is
  // then referenced nowhere (an added line is always its key's only one, and
  // its key's entry, now past its last line, never reads it), so its record
  // is reused by the next line added.
  DropText(line);
  if (index >= parsed_lines_ && ++section.added_removed * 2 > section.added.size()) {
    std::erase_if(section.added, [this](size_t a) {
      if (!lines_[a].removed) return false;
      free_lines_.push_back(a);
      return true;
    });
    section.added_removed = 0;
  }
  Changed();
  return true;
}

std::string IniDocument::Bytes() const {
  // Two passes, the first only adding up lengths: the text is as large as
  // the file, and growing the string as it goes would for a moment need
  // room for it twice over.
  size_t size = 0;
  Render([&](std::string_view piece) { size += piece.size(); });
  std::string out;
  out.reserve(size);
  Render([&](std::string_view piece) { out.append(piece); });
  return out;
}

void IniDocument::MarkSaved(std::string bytes) {
  saved_ = std::move(bytes);
  modified_ = false;
}

}  // namespace extmerge
