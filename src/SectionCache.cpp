#include "SectionCache.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <numeric>
#include <unordered_map>

#include "ChunkedVector.h"
#include "HashIndex.h"
#include "KeySort.h"
#include "Resources.h"
#include "Splittok.h"
#include "TextArena.h"
#include "UDatUpdater.h"
#include "catalogue/IniDocument.h"

namespace extmerge {

namespace {

// Tries to take a key-line section over again after a merge through the
// text (see Hold): a key on n lines needs n - 1 such merges.
constexpr int kRetries = 3;
// Held merges after which a section that stops being held has its tries
// back (see Merge): at worst, a section whose every third merge cannot be
// held costs about what merging all through the text costs.
constexpr uint32_t kMergesBeforeRetry = 2;

// HashSet: open addressing with linear probing over 8-byte slots (as
// HashIndex), at most three quarters full. It only answers "maybe present"
// (the full 64-bit hash matched), which only ever sends a section back
// through the document.
class HashSet {
 public:
  bool Contains(uint64_t hash) const {
    if (slots_.empty()) return false;
    hash = Stored(hash);
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask; slots_[at] != 0; at = (at + 1) & mask)
      if (slots_[at] == hash) return true;
    return false;
  }
  void Insert(uint64_t hash) { Place(Stored(hash)); }
  // Starts loading the slot where a lookup of `hash` begins (as HashIndex).
  void Prefetch(uint64_t hash) const {
    if (!slots_.empty()) PrefetchAt(&slots_[Stored(hash) & (slots_.size() - 1)]);
  }
  // Room for `count` hashes in all, so that inserting them never regrows.
  void Reserve(size_t count) {
    if (const size_t size = SlotsFor(count, slots_.size()); size != slots_.size()) Resize(size);
  }

 private:
  static uint64_t Stored(uint64_t hash) { return hash == 0 ? 1 : hash; }  // 0: empty
  void Resize(size_t size) {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(size, 0);
    used_ = 0;
    for (uint64_t h : old)
      if (h != 0) Place(h);
  }
  void Place(uint64_t hash) {
    if ((used_ + 1) * 4 > slots_.size() * 3) Resize(SlotsFor(used_ + 1, slots_.size()));
    const size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = hash;
    ++used_;
  }
  std::vector<uint64_t> slots_;
  size_t used_ = 0;
};

uint64_t HashOf(std::string_view bytes) { return HashBytes(bytes); }

// Entries of a section with their keys one after another, in one buffer.
struct KeyedEntries {
  std::string keys;
  std::vector<size_t> key_end;  // the j-th entry's key ends here
  std::vector<uint32_t> index;  // the j-th entry

  size_t Size() const { return index.size(); }
  void Clear() {
    keys.clear();
    key_end.clear();
    index.clear();
  }
  void Add(uint32_t entry, std::string_view key) {
    keys += key;
    key_end.push_back(keys.size());
    index.push_back(entry);
  }
  std::string_view Key(size_t j) const {
    const size_t begin = j == 0 ? 0 : key_end[j - 1];
    return std::string_view(keys).substr(begin, key_end[j] - begin);
  }
  // The positions sorted by key, of equal ones the last added first;
  // `equal` tells whether any two are equal.
  std::vector<uint32_t> Sorted(const Collation& collation, bool& equal) const {
    std::vector<uint32_t> order(index.size());  // positions, from the last
    for (uint32_t j = 0; j < order.size(); ++j)
      order[j] = static_cast<uint32_t>(order.size() - 1 - j);
    StableSortByKeys(collation, order, [&](uint32_t j) { return Key(j); });
    equal = false;
    for (size_t j = 1; j < order.size(); ++j)
      if (Key(order[j]) == Key(order[j - 1])) equal = true;
    return order;
  }
};

}  // namespace

struct SectionCache::Held {
  struct Entry {
    std::string_view text;
    std::string_view key;  // only while a source entry is being taken in
    int split = -1;        // where the reader split name from value (-1: first "=")

    // Name and value as the entry list gives them (no "=": empty name).
    std::string_view Name() const {
      size_t at = EntrySeparator(text, split);
      return at == std::string_view::npos ? std::string_view() : text.substr(0, at);
    }
    std::string_view Value() const {
      size_t at = EntrySeparator(text, split);
      return at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
    }
  };

  // A held entry's name and value (the views stay valid while the section
  // is held). A held entry always has a separator: an entry without one
  // makes the section unfit to hold, and it is never looked at again.
  struct Parts {
    std::string_view name;
    std::string_view value;
    std::string_view Name() const { return name; }
    std::string_view Value() const { return value; }
  };
  static Parts PartsOf(const Entry& e) { return Parts{e.Name(), e.Value()}; }

  Held(CatalogueStore& store, const std::string& path, EntryLayout layout)
      : layout(layout), ini(store, path) {}

  Parts At(uint32_t index) const {
    const Stored& s = stored[index];
    const char* value = HasValues() ? values[index] : s.data + s.name_len + 1;
    return Parts{std::string_view(s.data, s.name_len), std::string_view(value, s.value_len)};
  }
  // Keys are computed again when needed: a few per new entry (the binary
  // search), where keeping every key would double the memory held. The key
  // is the entry text's, name "=" value.
  std::string KeyOf(uint32_t index) const {
    std::string key;
    KeyInto(index, key);
    return key;
  }
  void KeyInto(uint32_t index, std::string& out) const {
    if (const std::optional<std::string_view> whole = Whole(index)) {
      collation->KeyInto(*whole, out);
      return;
    }
    const Parts parts = At(index);
    joined.assign(parts.name).append("=").append(parts.value);
    collation->KeyInto(joined, out);
  }
  // The entry's text where it lies in one piece: a key line's always, a
  // list entry's when its name and directory happen to be one text.
  std::optional<std::string_view> Whole(uint32_t index) const {
    const Stored& s = stored[index];
    if (HasValues() && (values[index] != s.data + s.name_len + 1 || s.data[s.name_len] != '='))
      return std::nullopt;
    return std::string_view(s.data, s.name_len + 1 + size_t{s.value_len});
  }
  uint32_t Count() const { return static_cast<uint32_t>(stored.size()); }
  // Adds an entry, its text copied into the arena.
  uint32_t Add(const Entry& e) { return AddAt(arena.Store(e.text), e); }
  // Adds an entry whose text stays where it is (in the document's bytes).
  uint32_t AddInPlace(const Entry& e) { return AddAt(e.text.data(), e); }
  // Adds e, its text being at `data`.
  uint32_t AddAt(const char* data, const Entry& e) {
    const Parts parts = PartsAt(data, e);
    return AddParts(parts.name.data(), parts.name.size(), parts.value.data(), parts.value.size());
  }
  // Gives entry `index` the text of e instead, copied into the arena.
  void Replace(uint32_t index, const Entry& e) {
    const Parts parts = PartsAt(arena.Store(e.text), e);
    stored[index] = Stored{parts.name.data(), static_cast<uint32_t>(parts.name.size()),
                           static_cast<uint32_t>(parts.value.size())};
    if (HasValues()) values[index] = parts.value.data();
  }
  // e's name and value, its text being at `data` (none: no separator).
  static Parts PartsAt(const char* data, const Entry& e) {
    const size_t at = EntrySeparator(e.text, e.split);
    if (at == std::string_view::npos) return Parts{{data, 0}, {data, 0}};
    return Parts{{data, at}, {data + at + 1, e.text.size() - at - 1}};
  }
  // Adds an entry whose name and value stay where they are, apart.
  uint32_t AddApart(std::string_view name, std::string_view value) {
    return AddParts(name.data(), name.size(), value.data(), value.size());
  }
  uint32_t AddParts(const char* name, size_t name_len, const char* value, size_t value_len) {
    stored.push_back(
        Stored{name, static_cast<uint32_t>(name_len), static_cast<uint32_t>(value_len)});
    if (HasValues()) values.push_back(value);
    return Count() - 1;
  }
  // Whether an entry of the section has the key `key` (the key of `text`,
  // its hash `hash`). An entry of the very same text has it without
  // computing its key again: most entries a folder brings that a section
  // already has are copies of its own.
  bool HasKey(std::string_view text, std::string_view key, uint64_t hash) {
    return keys.Find(hash, [&](uint32_t index) {
      if (IsText(index, text)) return true;
      KeyInto(index, scratch_key);
      return scratch_key == key;
    });
  }
  // Where an entry of the section is: in place, new at the last merge, a
  // marked one waiting to join the block, or in the block.
  enum class Place { kKept, kLast, kPending, kBlock };
  struct Located {
    uint32_t index;
    Place place;
    size_t pos;  // in its part (kept, last, pending or block)
  };
  // The entry of the section whose name the catalogue takes for `name`,
  // and where it is. Asked only when a new entry's name is already held:
  // the entries by folded name are indexed at the first such merge (most
  // sections never need it), and kept up from then on.
  std::optional<Located> Named(std::string_view name, const IniNameFold& fold) {
    if (!by_name_built) {
      by_name_built = true;
      by_name.Reserve(kept.size() + last.Size() + pending.Size() + block.size());
      for (const std::vector<uint32_t>* part : {&kept, &last.index, &pending.index, &block})
        for (uint32_t index : *part) IndexName(index, fold);
    }
    const std::string wanted = fold(name);
    std::optional<uint32_t> found;
    std::string folded;
    by_name.Find(HashOf(wanted), [&](uint32_t index) {
      if (index < left.size() && left[index]) return false;
      fold.Into(At(index).Name(), folded);
      if (folded != wanted) return false;
      found = index;
      return true;
    });
    if (!found) return std::nullopt;
    // Where it is: the last merge's entries are few; an unmarked one is
    // otherwise in place, a marked one waiting or in the block.
    auto in = [&](const std::vector<uint32_t>& part, Place place) -> std::optional<Located> {
      const auto at = std::find(part.begin(), part.end(), *found);
      if (at == part.end()) return std::nullopt;
      return Located{*found, place, static_cast<size_t>(at - part.begin())};
    };
    if (auto located = in(last.index, Place::kLast)) return located;
    if (!marked[*found]) return in(kept, Place::kKept);
    if (auto located = in(pending.index, Place::kPending)) return located;
    return in(block, Place::kBlock);
  }
  // Keeps the index of names up, where it is built: an entry joins, or
  // leaves the section.
  void IndexName(uint32_t index, const IniNameFold& fold) {
    if (by_name_built) by_name.Insert(HashOf(fold(At(index).Name())), index);
  }
  void Left(uint32_t index) {
    if (!by_name_built) return;
    if (left.size() <= index) left.resize(Count());
    left[index] = true;
  }
  // Start loading entry `index`'s record, or its name and value (once its
  // record is at hand).
  void PrefetchRecord(uint32_t index) const {
    PrefetchAt(&stored[index]);
    if (HasValues()) PrefetchAt(&values[index]);
  }
  void PrefetchText(uint32_t index) const {
    const Stored& s = stored[index];
    PrefetchAt(s.data);
    if (HasValues()) PrefetchAt(values[index]);
  }
  // Is the entry's text (name "=" value) exactly `text`?
  bool IsText(uint32_t index, std::string_view text) const {
    const Parts parts = At(index);
    const size_t name = parts.name.size();
    return text.size() == name + 1 + parts.value.size() && text[name] == '=' &&
           text.substr(0, name) == parts.name && text.substr(name + 1) == parts.value;
  }

  // Room for a key computed again, kept between calls so that doing so
  // allocates nothing.
  std::string scratch_key;

  std::string section;  // as spelled by the first merge
  EntryLayout layout;
  const Collation* collation = nullptr;
  TIniFile ini;
  TextArena arena;
  // Each entry's name and value: in the arena, or in the document's own
  // bytes. A key line's value follows its name and "=", so only a name and
  // directory list, whose names and directories come from two lines, keeps
  // where each value is.
  struct Stored {
    const char* data;   // the name
    uint32_t name_len;  // Fill and Merge refuse longer entries
    uint32_t value_len;
  };
  bool HasValues() const { return layout == EntryLayout::kNameDirLists; }
  ChunkedVector<Stored, 8> stored;       // 4 KiB chunks: hundreds of sections are held at once
  ChunkedVector<const char*, 9> values;  // kNameDirLists: by entry
  // Room to join a name and a value apart for their key.
  mutable std::string joined;
  std::vector<bool> marked;    // by entry: carries the marker
  std::vector<uint32_t> kept;  // in section order
  // The sorted block after them comes in three parts, put together only
  // when the section is written: inserting every merge's new entries into
  // one sorted block moved the whole block at every merge.
  //  - `block`: sorted, as the section was taken over;
  //  - `pending`: the marked new entries of the merges before the last, with
  //    their keys (sorted merge by merge);
  //  - `last`: the last merge's new entries, sorted, with their keys. The
  //    next merge moves the unmarked ones to the entries in place and, of
  //    marked ones that compare equal (new entries of one source that are
  //    equal to each other), keeps only the last.
  // No entry of one part compares equal to an entry of another: a merge
  // only adds entries the section lacks.
  std::vector<uint32_t> block;
  KeyedEntries pending;
  KeyedEntries last;
  bool last_has_runs = false;  // two of `last` compare equal
  // kNameDirLists: positions in `pending` of its least and its greatest
  // key (the list values' ends are checked at every merge; key lines have
  // no such ends).
  size_t pending_least = 0, pending_greatest = 0;
  // The keys of the block's first and last entries, once asked for.
  std::optional<std::pair<std::string, std::string>> block_end_keys;
  const std::pair<std::string, std::string>& BlockEndKeys() {
    if (!block_end_keys) block_end_keys.emplace(KeyOf(block.front()), KeyOf(block.back()));
    return *block_end_keys;
  }
  // Adds a marked entry to `pending`.
  void AddPending(uint32_t index, std::string_view key) {
    pending.Add(index, key);
    if (layout != EntryLayout::kNameDirLists) return;
    const size_t j = pending.Size() - 1;
    if (j == 0 || collation->CompareKeys(key, pending.Key(pending_least)) < 0) pending_least = j;
    if (j == 0 || collation->CompareKeys(key, pending.Key(pending_greatest)) > 0)
      pending_greatest = j;
  }
  // The first bytes of each `block` entry's text (or of its name, where its
  // name and directory lie apart), by block position. Putting the block
  // together tells most probes from a new key by these alone: the entries'
  // records and texts lie all over memory, and each probe would wait for
  // both.
  struct Head {
    uint8_t size;
    bool complete;  // the whole text (or name), not only its first bytes
    char bytes[22];
    std::string_view View() const { return std::string_view(bytes, size); }
  };
  std::vector<Head> heads;  // by block position
  Head HeadOf(uint32_t index) const {
    const std::optional<std::string_view> whole = Whole(index);
    const std::string_view text = whole ? *whole : At(index).Name();
    Head h;
    h.size = static_cast<uint8_t>(std::min(text.size(), sizeof h.bytes));
    h.complete = h.size == text.size();
    std::memcpy(h.bytes, text.data(), h.size);
    return h;
  }
  void HeadsFromBlock() {
    heads.clear();
    heads.reserve(block.size());
    for (uint32_t index : block) heads.push_back(HeadOf(index));
  }
  // Every entry of the section by the hash of its key: the destination a
  // source entry is looked up in. Entries only leave the section as repeats
  // of an equal one, so nothing ever has to be taken out; an entry whose
  // name takes another spelling (see Merge) is found by its new key too,
  // and a lookup checks the entry's text or key as it is now.
  HashIndex keys;
  // kKeyLines: hashes of the folded names of every key line of the section,
  // and of the collation keys of the entries' names. A new entry must be new
  // to both: the catalogue would otherwise fold two entries into one line.
  // Names the catalogue folds alike differ only in the case of letters:
  // where the collation ignores case (Collation::IgnoresCatalogueCase),
  // their keys are alike too. Where, besides, every key line is an entry,
  // the keys alone tell, and the folded names are not kept
  // (`names_by_keys`).
  HashSet line_names;
  HashSet name_keys;
  bool names_by_keys = false;
  // kKeyLines: every entry by the hash of its folded name, once asked for
  // (see Named), and the entries that have left the section since.
  HashIndex by_name;
  bool by_name_built = false;
  std::vector<bool> left;
  // Merged again since it was taken over. Until then the document already
  // holds exactly what the merges wrote, and writing the same entries once
  // more is not always a no-op: key lines that were repeated in the file
  // would move to the end of the section.
  bool merged_since = false;
  // Merges held since it was taken over.
  uint32_t merges = 0;
};

namespace {

// A name or directory that the comma-separated list gives back unchanged.
bool IsPlainToken(std::string_view token) {
  return !token.empty() && std::memchr(token.data(), ',', token.size()) == nullptr &&
         std::memchr(token.data(), '"', token.size()) == nullptr;
}

// Whether a list value whose first token is `first` and last token is
// `last` reads back as written: nothing trimmed at its ends, no enclosing
// quotes taken off.
bool ListEndsReadBack(std::string_view first, std::string_view last, bool one) {
  std::string probe(first);
  if (!one) probe.append(",").append(last);
  return ini::ValueOf(probe) == probe;
}

bool EntryReadsBack(EntryLayout layout, const SectionCache::Held::Entry& e) {
  // Held entries record their length in 32 bits.
  if (e.text.size() > UINT32_MAX) return false;
  if (e.split >= 0 && static_cast<size_t>(e.split) >= e.text.size()) return false;
  const size_t separator = EntrySeparator(e.text, e.split);
  const std::string_view name =
      separator == std::string_view::npos ? std::string_view() : e.text.substr(0, separator);
  const std::string_view value =
      separator == std::string_view::npos ? std::string_view() : e.text.substr(separator + 1);
  if (layout == EntryLayout::kNameDirLists) return IsPlainToken(name) && IsPlainToken(value);
  // A key line: the reader splits at the first "=", trims the key and
  // reads the value without blanks or enclosing quotes (ini::ValueOf); an
  // empty value reads as no entry. Both only ever take something off the
  // ends, so a text they keep whole is one they leave as it is.
  if (separator == std::string_view::npos) return false;
  if (std::memchr(name.data(), '=', name.size()) != nullptr) return false;
  return !name.empty() && ini::Trim(name).size() == name.size() && !value.empty() &&
         ini::ValueOf(value).size() == value.size();
}

}  // namespace

SectionCache::SectionCache(CatalogueStore& store) : store_(&store), fold_(AnsiCodePage()) {
  store.SetBeforeSave([this] { WriteAllHeld(); });
}

SectionCache::~SectionCache() { store_->SetBeforeSave(nullptr); }

const std::string& SectionCache::Marker() {
  if (!marker_) marker_ = store_->Sys().LoadResString(IDS_MARKER);
  return *marker_;
}

size_t SectionCache::HeldCount() const {
  size_t n = 0;
  for (const auto& [path, sections] : held_) n += sections.size();
  return n;
}

bool SectionCache::Refuses(const std::string& path, const std::string& section) const {
  auto file = refused_.find(path);
  return file != refused_.end() && file->second.count(fold_(section)) != 0;
}

const SectionCache::Held* SectionCache::Find(const std::string& path,
                                             const std::string& section) const {
  auto file = held_.find(path);
  if (file == held_.end()) return nullptr;
  auto it = file->second.find(fold_(section));
  return it != file->second.end() ? it->second.get() : nullptr;
}

bool SectionCache::Holds(const std::string& path, const std::string& section) const {
  return Find(path, section) != nullptr;
}

void SectionCache::Keep(const std::string& path, const std::string& folded_section,
                        std::unique_ptr<Held> held) {
  held->HeadsFromBlock();  // every merge's binary search reads them
  held_[path][folded_section] = std::move(held);
}

// The tokens of the key's value as the list reader splits it, as views into
// the document's own bytes; false when the key's line is not as read.
// `plain` (if given): the value holds no quote, so that every token is plain
// (split at every comma, none empty).
static bool TokensAsRead(TIniFile& ini, const std::string& section, const std::string& key,
                         std::vector<std::string_view>& tokens, bool* plain = nullptr) {
  const std::optional<std::string_view> line = ini.LineAsRead(section, key);
  if (!line) return false;
  const size_t eq = line->find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view value = ini::ValueOf(line->substr(eq + 1));
  if (plain) *plain = value.find('"') == std::string_view::npos;
  tokens = SplitTokenViews(value, ",", false);
  return true;
}

// The entries of `list` as a held section's entries (entry i is list[i]),
// with their marks and key hashes. False when one of them would not read
// back as written.
bool SectionCache::Fill(Held& held, const TStringList& list, bool as_read) {
  const std::string& marker = Marker();
  bool ok = true;
  held.marked.reserve(static_cast<size_t>(list.Count()));
  held.keys.Reserve(held.Count() + static_cast<size_t>(list.Count()));
  // A name and directory list read as the file has it: each entry's name and
  // directory stay in the document's own bytes, apart.
  std::vector<std::string_view> names, dirs;
  const bool apart = as_read && held.layout == EntryLayout::kNameDirLists &&
                     TokensAsRead(held.ini, held.section, "Name", names) &&
                     TokensAsRead(held.ini, held.section, "Dir", dirs);
  if (!as_read || (held.layout == EntryLayout::kNameDirLists && !apart)) {
    // Every text is copied: into one chunk of just their size.
    size_t bytes = 0;
    for (int i = 0; i < list.Count(); ++i) bytes += list.Get(i).size();
    held.arena.Reserve(bytes);
  }
  // Marks, key hashes and the read-back check. Only a marked entry keeps its
  // key in the list (the block is sorted by it next); the others' keys are
  // computed for their hash and let go.
  std::string key;
  int i = 0;
  auto take_in = [&](const Held::Entry& e, uint32_t index) {
    const bool is_marked = HasMarker(e.text, marker);
    held.keys.Insert(HashOf(is_marked ? list.KeyOf(i) : list.KeyPassing(i, key)), index);
    held.marked.push_back(is_marked);
    ok = ok && EntryReadsBack(held.layout, e);
  };
  for (; i < list.Count(); ++i) {
    Held::Entry e;
    e.text = list.Get(i);
    e.split = list.SplitAt(i);
    const size_t at = static_cast<size_t>(i);
    if (apart && at < names.size() && at < dirs.size() && e.Name() == names[at] &&
        e.Value() == dirs[at] && e.split == static_cast<int>(names[at].size())) {
      const uint32_t index = held.AddApart(names[at], dirs[at]);
      take_in(e, index);
      continue;
    }
    // A key line read exactly as the file has it is not copied: the entry
    // points at the document's own bytes, which stay until the run ends.
    // The reader lends most entries straight from those bytes: they are
    // taken as they are, without looking their lines up.
    if (as_read && held.ini.IsAsRead(e.text)) {
      take_in(e, held.AddInPlace(e));
      continue;
    }
    std::optional<std::string_view> line;
    if (as_read && held.layout == EntryLayout::kKeyLines) {
      const size_t eq = e.text.find('=');
      if (eq != std::string_view::npos)
        line = held.ini.LineAsRead(held.section, std::string(e.text.substr(0, eq)));
    }
    uint32_t index;
    if (line && *line == e.text) {
      e.text = *line;
      index = held.AddInPlace(e);
    } else {
      index = held.Add(e);
    }
    take_in(e, index);
  }
  return ok;
}

// Key lines: each entry of the list (kept, then block) must have a line of
// its own, named apart from every other line (by the catalogue's folding and
// by the collation), and every other key line must read as no entry (an
// empty value). `in_order`: the entries' lines must also come in list order.
bool SectionCache::CheckKeyLines(Held& held, TIniFile& ini, bool in_order,
                                 const EntryNameHashes* name_hashes) {
  const Collation& collation = *held.collation;
  std::vector<uint32_t> list(held.kept);
  list.insert(list.end(), held.block.begin(), held.block.end());
  // The reader's hashes of the names (by entry), when it gave them: the
  // names are then folded only where a line has to be compared with one.
  const bool given =
      name_hashes != nullptr && !name_hashes->folded_by_keys && name_hashes->Cover(held.Count());
  // Folded names of the list in list order, one after another in one
  // buffer; the hash index answers "maybe present", so the order check
  // below compares the names themselves.
  std::string folded_names;
  std::vector<size_t> folded_end;  // where the k-th name ends
  if (!given) folded_end.reserve(list.size());
  std::string folded_now;
  auto folded_name = [&](size_t k) -> std::string_view {
    if (given) {
      fold_.Into(held.At(list[k]).Name(), folded_now);
      return folded_now;
    }
    const size_t begin = k == 0 ? 0 : folded_end[k - 1];
    return std::string_view(folded_names).substr(begin, folded_end[k] - begin);
  };
  held.line_names.Reserve(list.size());
  held.name_keys.Reserve(list.size());
  // !in_order: the entries' places by folded name, and how many lines
  // carry each entry's name.
  HashIndex places;
  std::vector<int> line_count;
  // !in_order: also by where each name starts. An entry read from the
  // section as the file has it names its own line with the line's very
  // bytes: that line is found without folding it.
  HashIndex by_place;
  if (!in_order) {
    places.Reserve(list.size());
    by_place.Reserve(list.size());
    line_count.assign(list.size(), 0);
  }
  std::string folded, name_key;
  for (size_t k = 0; k < list.size(); ++k) {
    const uint32_t index = list[k];
    std::string_view name = held.At(index).Name();
    uint64_t name_hash, key_hash;
    if (given) {
      name_hash = name_hashes->folded[index];
      key_hash = name_hashes->keyed[index];
    } else {
      fold_.Into(name, folded);
      name_hash = HashOf(folded);
      collation.KeyInto(name, name_key);
      key_hash = HashOf(name_key);
      folded_names += folded;
      folded_end.push_back(folded_names.size());
    }
    if (held.line_names.Contains(name_hash) || held.name_keys.Contains(key_hash)) return false;
    held.line_names.Insert(name_hash);
    held.name_keys.Insert(key_hash);
    if (!in_order) {
      places.Insert(name_hash, static_cast<uint32_t>(k));
      by_place.Insert(HashPlace(name.data()), static_cast<uint32_t>(k));
    }
  }
  std::vector<uint64_t> others;
  size_t next = 0;
  for (std::string_view name : ini.SectionKeyViews(held.section)) {
    size_t place = next;
    bool listed = false;
    // The entries' folded names differ (checked above): a line that is an
    // entry's own is that entry's only match.
    if (!in_order) {
      listed = by_place.Find(HashPlace(name.data()), [&](uint32_t k) {
        const std::string_view entry_name = held.At(list[k]).Name();
        if (entry_name.data() != name.data() || entry_name.size() != name.size()) return false;
        place = k;
        return true;
      });
    }
    uint64_t name_hash = 0;
    if (!listed) {
      fold_.Into(name, folded);
      name_hash = HashOf(folded);
      if (in_order) {
        listed = next < list.size() && folded_name(next) == folded;
      } else {
        listed = places.Find(name_hash, [&](uint32_t k) {
          if (folded_name(k) != folded) return false;
          place = k;
          return true;
        });
      }
    }
    if (!listed) {
      // Another line: it must read as no entry, and no later entry may take
      // its name.
      if (!ini.ReadString(held.section, std::string(name)).empty()) return false;
      others.push_back(name_hash);
      continue;
    }
    // The line must also spell the name as the entry does: a write that
    // finds the key's line keeps that line's spelling, and the next read
    // gives the entry with it.
    if (in_order) {
      ++next;
    } else if (++line_count[place] > 1) {
      return false;
    }
    if (name != held.At(list[place]).Name()) return false;
  }
  if (in_order && next != list.size()) return false;
  if (!in_order)
    for (int count : line_count)
      if (count != 1) return false;
  for (uint64_t hash : others) held.line_names.Insert(hash);
  return true;
}

void SectionCache::Hold(const std::string& path, const std::string& section, EntryLayout layout,
                        TIniFile& ini, const TStringList& merged, int kept) {
  const std::string folded_section = fold_(section);
  if (refused_[path].count(folded_section) != 0) return;
  // Key lines of an empty list write nothing, not even the section: the
  // section appears where the first entry is written, which only the
  // document can tell. Held from the first merge that writes something.
  if (layout == EntryLayout::kKeyLines && merged.Count() == 0) return;

  auto held = std::make_unique<Held>(*store_, path, layout);
  held->section = section;
  held->collation = &merged.Collator();
  bool ok = Fill(*held, merged, false);
  for (int i = 0; i < merged.Count(); ++i) {
    // The entries the merge left in place carry no marker: a later merge
    // takes the marked ones only from the block.
    if (i < kept && held->marked[static_cast<size_t>(i)]) ok = false;
    (i < kept ? held->kept : held->block).push_back(static_cast<uint32_t>(i));
  }
  if (ok && layout == EntryLayout::kNameDirLists && held->Count() != 0) {
    const Held::Parts first = held->At(0);
    const Held::Parts last = held->At(held->Count() - 1);
    bool one = held->Count() == 1;
    ok = ListEndsReadBack(first.Name(), last.Name(), one) &&
         ListEndsReadBack(first.Value(), last.Value(), one);
  }
  // Written just now, each entry's line went to the end of the section -
  // unless the key had repeated lines, where it stays in the middle.
  if (ok && layout == EntryLayout::kKeyLines) ok = CheckKeyLines(*held, ini, true);
  if (!ok) {
    // A key the host had on two lines keeps one line, where the later one
    // stood: out of the merged order, which this check wants, though read
    // afresh the section may well be held (each merge through the text
    // takes a key's first line away). The next merge tries again to take it
    // over as read; refused for good after a few such tries, so that a
    // section that cannot be held is not read twice at every merge.
    // (Refused at once, a host with one repeated key in a section merged
    // every later folder through the text: a run many times as long.)
    if (layout == EntryLayout::kKeyLines && ++retries_[path][folded_section] <= kRetries) return;
    refused_[path].insert(folded_section);
    return;
  }
  // What the next merge settles, as it settles a merge's new entries: the
  // block's unmarked entries, and its entries that compare equal to another.
  // The rest stays the sorted block.
  std::vector<uint32_t> block = std::move(held->block);
  held->block.clear();
  auto key = [&](size_t j) { return merged.KeyOf(static_cast<int>(block[j])); };
  for (size_t j = 0; j < block.size(); ++j) {
    const bool equal =
        (j > 0 && key(j - 1) == key(j)) || (j + 1 < block.size() && key(j + 1) == key(j));
    if (equal || !held->marked[block[j]]) {
      held->last.Add(block[j], key(j));
      held->last_has_runs = held->last_has_runs || equal;
    } else {
      held->block.push_back(block[j]);
    }
  }
  Keep(path, folded_section, std::move(held));
}

bool SectionCache::HoldAsRead(const std::string& path, const std::string& section,
                              EntryLayout layout, TIniFile& ini, const TStringList& dst,
                              const EntryNameHashes& name_hashes) {
  const std::string folded_section = fold_(section);
  if (refused_[path].count(folded_section) != 0) return false;
  // A section the document lacks appears where it is first written, which
  // only writing it then can tell; an empty one may be written out empty,
  // which is not always what a longer list written later leaves.
  if (dst.Count() == 0 || !ini.SectionExists(section)) return false;
  // A file that cannot be written fails at its first write, which is this
  // merge's: that must not wait until the end of the run.
  if (!ini.Writable()) return false;

  auto held = std::make_unique<Held>(*store_, path, layout);
  held->section = section;
  held->collation = &dst.Collator();
  const Collation& collation = dst.Collator();
  bool ok = Fill(*held, dst, true);
  auto key = [&](uint32_t index) -> std::string_view { return dst.KeyOf(static_cast<int>(index)); };

  // As a merge with nothing new would leave it: the unmarked entries in
  // place, the marked ones sorted after them, of equal ones the one nearest
  // the end of the section.
  std::vector<uint32_t> taken;
  for (uint32_t i = 0; i < held->Count(); ++i) (held->marked[i] ? taken : held->kept).push_back(i);
  std::reverse(taken.begin(), taken.end());
  StableSortByKeys(collation, taken, key);
  for (size_t j = 0; j < taken.size(); ++j) {
    if (j > 0 && key(taken[j]) == key(taken[j - 1])) {
      // Dropped: its line must be the one the kept entry writes.
      if (layout == EntryLayout::kKeyLines &&
          fold_(held->At(taken[j]).Name()) != fold_(held->At(held->block.back()).Name()))
        ok = false;
      continue;
    }
    held->block.push_back(taken[j]);
  }
  // Nothing is written until the next merge: the section stays as it is in
  // the document, which the first write of every entry line would leave
  // exactly as one write of the final list does - provided each entry has
  // a line of its own.
  if (ok && layout == EntryLayout::kKeyLines) ok = CheckKeyLines(*held, ini, false, &name_hashes);
  if (!ok) return false;
  Keep(path, folded_section, std::move(held));
  return true;
}

// The marked entries of a section being taken over, with their keys one
// after another (only theirs: the block is sorted by them), and the block a
// merge with nothing new leaves of them. One serves every section taken
// over: the keys of a section's marked entries are as large as its texts
// again, and room asked for afresh per section would be new pages each time
// (the held sections fill what is given back meanwhile).
struct SectionCache::MarkedEntries : KeyedEntries {
  // Room kept past this between sections is given back: a section far
  // larger than the rest need not keep its room for the rest of the run.
  static constexpr size_t kKeptRoom = 4u << 20;
  void Release() {
    if (keys.capacity() > kKeptRoom) *this = MarkedEntries();
  }
};

namespace {
// The marked entries' room for one section taken over, released (where it
// grew large) however that ends.
struct MarkedRoom {
  explicit MarkedRoom(SectionCache::MarkedEntries& room) : marked(room) {}
  ~MarkedRoom() { marked.Release(); }
  MarkedRoom(const MarkedRoom&) = delete;
  MarkedRoom& operator=(const MarkedRoom&) = delete;
  SectionCache::MarkedEntries& marked;
};
}  // namespace

SectionCache::MarkedEntries& SectionCache::MarkedScratch() {
  if (!marked_) marked_ = std::make_unique<MarkedEntries>();
  marked_->Clear();
  return *marked_;
}

namespace {

// Takes entry `index` (its text `text`, its key `key`) of a section being
// taken over in: its key's hash, its mark, and its place among the entries
// that stay or the marked ones.
void TakeIn(SectionCache::Held& held, uint32_t index, std::string_view text, std::string_view key,
            uint64_t key_hash, const std::string& marker, SectionCache::MarkedEntries& marked) {
  held.keys.Insert(key_hash, index);
  const bool is_marked = HasMarker(text, marker);
  held.marked.push_back(is_marked);
  if (is_marked)
    marked.Add(index, key);
  else
    held.kept.push_back(index);
}

}  // namespace

bool SectionCache::HoldKeyLinesAsRead(const std::string& path, const std::string& section,
                                      TIniFile& ini, const Collation& collation,
                                      bool* names_repeat) {
  if (names_repeat != nullptr) *names_repeat = false;
  const std::string folded_section = fold_(section);
  if (refused_[path].count(folded_section) != 0) return false;

  // What reading the section gives when every line is "name=value" as the
  // file has it and no two names are alike: one entry per line, its text
  // the line's own bytes. HoldAsRead would take each such entry in place,
  // find every check passed, and leave each line as its entry's own.
  auto held = std::make_unique<Held>(*store_, path, EntryLayout::kKeyLines);
  held->section = section;
  held->collation = &collation;
  held->names_by_keys = collation.IgnoresCatalogueCase();
  const std::string& marker = Marker();
  std::string folded, name_key;
  MarkedRoom room(MarkedScratch());
  MarkedEntries& marked = room.marked;
  bool as_read = true;
  // Two names alike (or two hashes alike): the reader would make one entry
  // of them, or the checks would look closer. Every line is an entry: where
  // the keys tell names folded alike, they alone are looked at. Both lines
  // are then entries with a value (the first one's name gives the entry),
  // and a name of two lines, or two names alike by their keys, fail
  // HoldAsRead's checks as well.
  auto repeated = [&] {
    if (names_repeat != nullptr) *names_repeat = true;
    return as_read = false;
  };
  // Each line's hashes are worked out some lines before it is taken in,
  // and the slots it will meet start loading then: a large section's hash
  // sets are far larger than the cache, and each line would otherwise wait
  // for two or three slots in turn. The lines are taken in the order they
  // come, so the first line found wanting is the one it would be.
  struct Ahead {
    std::string_view text;
    size_t name_size = 0;
    uint64_t name_hash = 0;
    uint64_t name_key_hash = 0;
    uint64_t key_hash = 0;
    std::string key;  // the entry's
  };
  constexpr size_t kAhead = 16;
  std::array<Ahead, kAhead> ahead;
  size_t first = 0, waiting = 0;  // ring positions
  auto take_in = [&](const Ahead& a) {
    if (!held->names_by_keys) {
      if (held->line_names.Contains(a.name_hash)) return repeated();
      held->line_names.Insert(a.name_hash);
    }
    if (held->name_keys.Contains(a.name_key_hash)) return repeated();
    held->name_keys.Insert(a.name_key_hash);
    const uint32_t index =
        held->AddParts(a.text.data(), a.name_size, a.text.data() + a.name_size + 1,
                       a.text.size() - a.name_size - 1);
    TakeIn(*held, index, a.text, a.key, a.key_hash, marker, marked);
    return true;
  };
  // Takes in the line that has waited longest.
  auto take_first = [&] {
    const Ahead& a = ahead[first];
    first = (first + 1) % kAhead;
    --waiting;
    return take_in(a);
  };
  auto take_waiting = [&] {
    while (waiting > 0)
      if (!take_first()) return false;
    return true;
  };
  auto take = [&](std::string_view line) {
    // A line that does not read as a piece of itself (the reader gives
    // something else), or more lines than the reader counts in 32 bits (it
    // goes another way past that): the lines before it are looked at first.
    size_t name_size = 0;
    const std::optional<std::string_view> entry = ini::EntryAsInLine(line, name_size);
    if (!entry || held->Count() + waiting >= UINT32_MAX - 1) {
      if (!take_waiting()) return false;
      return as_read = false;
    }
    if (waiting == kAhead && !take_first()) return false;
    Ahead& a = ahead[(first + waiting) % kAhead];
    ++waiting;
    a.text = *entry;
    a.name_size = name_size;
    if (!held->names_by_keys) {
      fold_.Into(a.text.substr(0, name_size), folded);
      a.name_hash = HashOf(folded);
      held->line_names.Prefetch(a.name_hash);
    }
    // The entry's key, and the name's key with it where it is the entry's
    // own beginning.
    a.name_key_hash = HashOf(collation.KeyIntoWithPrefixKey(a.text, name_size, a.key, name_key));
    a.key_hash = HashOf(a.key);
    held->name_keys.Prefetch(a.name_key_hash);
    held->keys.Prefetch(a.key_hash);
    return true;
  };
  const IniDocument& doc = ini.Document();
  size_t at_most = 0;
  bool reserved = false;
  if (!doc.ForEachKeyLineAsRead(section, at_most, [&](std::string_view line) {
        if (!reserved) {
          reserved = true;
          held->marked.reserve(at_most);
          held->keys.Reserve(at_most);
          if (!held->names_by_keys) held->line_names.Reserve(at_most);
          held->name_keys.Reserve(at_most);
        }
        return take(line);
      }))
    return false;
  if (as_read) take_waiting();
  if (!as_read || held->Count() == 0 || !ini.Writable()) return false;

  // As a merge with nothing new would leave it: the marked entries sorted
  // after the others. Their names differ, so no two are equal.
  bool equal = false;
  const std::vector<uint32_t> order = marked.Sorted(collation, equal);
  if (equal) return false;
  held->block.reserve(order.size());
  for (uint32_t j : order) held->block.push_back(marked.index[j]);
  Keep(path, folded_section, std::move(held));
  return true;
}

bool SectionCache::HoldNameDirListsAsRead(const std::string& path, const std::string& section,
                                          TIniFile& ini, const Collation& collation) {
  const std::string folded_section = fold_(section);
  if (refused_[path].count(folded_section) != 0) return false;
  // The two lists as the reader splits them, as views into the file's
  // bytes. Fewer directories than names fail the reader: that is left to it.
  std::vector<std::string_view> names, dirs;
  bool names_plain = false, dirs_plain = false;
  if (!TokensAsRead(ini, section, "Name", names, &names_plain) ||
      !TokensAsRead(ini, section, "Dir", dirs, &dirs_plain) || names.empty() ||
      dirs.size() < names.size() || names.size() >= UINT32_MAX)
    return false;
  if (!names_plain || !dirs_plain)
    for (size_t i = 0; i < names.size(); ++i)
      if (!IsPlainToken(names[i]) || !IsPlainToken(dirs[i])) return false;
  if (!ini.Writable()) return false;

  // What reading the section gives: entry i is name i "=" directory i, its
  // name and directory left where they are in the two lines. HoldAsRead
  // would take each so, and find every check passed.
  auto held = std::make_unique<Held>(*store_, path, EntryLayout::kNameDirLists);
  held->section = section;
  held->collation = &collation;
  const std::string& marker = Marker();
  const size_t n = names.size();
  held->marked.reserve(n);
  held->keys.Reserve(n);
  MarkedRoom room(MarkedScratch());
  MarkedEntries& marked = room.marked;
  // Each entry's key is worked out some entries before it is taken in, and
  // its hash slot starts loading then (as for key lines).
  constexpr size_t kAhead = 16;
  struct Ahead {
    std::string text, key;
    uint64_t key_hash = 0;
  };
  std::array<Ahead, kAhead> ahead;
  for (size_t i = 0; i < n + kAhead; ++i) {
    Ahead& a = ahead[i % kAhead];
    if (i >= kAhead) {
      const size_t j = i - kAhead;
      TakeIn(*held, held->AddApart(names[j], dirs[j]), a.text, a.key, a.key_hash, marker, marked);
    }
    if (i >= n) continue;
    a.text.assign(names[i]).append("=").append(dirs[i]);
    collation.KeyInto(a.text, a.key);
    a.key_hash = HashOf(a.key);
    held->keys.Prefetch(a.key_hash);
  }
  // As a merge with nothing new would leave it: the marked entries sorted
  // after the others, of equal ones the one nearest the end of the section.
  bool equal = false;
  const std::vector<uint32_t> order = marked.Sorted(collation, equal);
  for (size_t j = 0; j < order.size(); ++j)
    if (j == 0 || marked.Key(order[j]) != marked.Key(order[j - 1]))
      held->block.push_back(marked.index[order[j]]);
  Keep(path, folded_section, std::move(held));
  return true;
}

bool SectionCache::NamesByKeys(const std::string& path, const std::string& section) const {
  const Held* held = Find(path, section);
  return held != nullptr && held->names_by_keys;
}

namespace {

// kKeyLines: a new entry named (as the catalogue folds names) as an entry
// of the section. Through the text, the value written for a name is that of
// its first entry in the merged list, spelled as its last entry spells it;
// its line lands where the last entry is written: for an entry in place,
// where the new entry stands in the block, and for two entries of the
// block, where the first of them stands (they are written one after the
// other there). The other entry is gone. Held the same way: the section's
// entry takes the text written, and the new entry's place, or keeps its own.
struct Displaced {
  size_t added;    // the new entry, by position in the merge's new entries
  uint32_t index;  // the section's entry
  SectionCache::Held::Place from;
  size_t pos;        // its position in its part
  bool stays;        // keeps its place in the block (it sorts first)
  std::string text;  // its text from now on, where it changes,
  int split = -1;    // where its name ends,
  std::string key;   // and its key
};

// The displacement of the section's entry named as `e`, where it is held
// exactly; nothing where the merge has to go through the text.
std::optional<Displaced> Displace(SectionCache::Held& h, const SectionCache::Held::Entry& e,
                                  size_t added, const IniNameFold& fold,
                                  const std::string& marker) {
  using Held = SectionCache::Held;
  // None: a line that is no entry, or hashes that met by chance.
  const auto found = h.Named(e.Name(), fold);
  if (!found) return std::nullopt;
  const uint32_t index = found->index;
  const Held::Place from = found->place;
  const Collation& collation = *h.collation;
  const Held::Parts x = h.At(index);
  const bool marked = h.marked[index];
  // A repeat among the last merge's marked entries may yet be dropped.
  if (marked && from == Held::Place::kLast && h.last_has_runs) return std::nullopt;
  Displaced d{added, index, from, found->pos, false, {}, -1, {}};
  std::string_view name = e.Name(), value = x.Value();
  // Where the two entries are written one after the other, the place is
  // the first one's key's; the text written must sort there too.
  std::string place_key;
  if (marked) {
    if (from == Held::Place::kBlock) {
      h.KeyInto(index, place_key);
    } else {
      place_key = (from == Held::Place::kLast ? h.last : h.pending).Key(found->pos);
    }
    d.stays = collation.CompareKeys(place_key, e.key) < 0;
    if (!d.stays) {
      name = x.Name();
      value = e.Value();
      place_key = e.key;
    }
  }
  std::string text(name);
  text.append("=").append(value);
  const bool same = x.Name() == name && x.Value() == value;
  if (!same) {
    const Held::Entry written{text, {}, static_cast<int>(name.size())};
    if (!EntryReadsBack(h.layout, written)) return std::nullopt;
    // An entry in place stays unmarked, and one that keeps its place in the
    // block marked; one that takes the new entry's place takes its mark.
    if ((!marked || d.stays) && HasMarker(text, marker) != marked) return std::nullopt;
    // The section's names keep their keys.
    std::string a, b;
    collation.KeyInto(name, a);
    collation.KeyInto(x.Name(), b);
    if (a != b) return std::nullopt;
  }
  std::string key;
  if (!same || marked) collation.KeyInto(text, key);
  // The text written in the block keeps the key of its place: the next
  // merge sorts it by its own.
  if (marked && key != place_key) return std::nullopt;
  if (!same) {
    d.text = std::move(text);
    d.split = static_cast<int>(name.size());
    d.key = std::move(key);
  }
  return d;
}

}  // namespace

bool SectionCache::Merge(const std::string& path, const std::string& section, TStringList& source,
                         const EntryNameHashes& source_hashes) {
  // Looked up by hand: a merge that cannot be held lets the section go.
  auto file = held_.find(path);
  if (file == held_.end()) return false;
  auto it = file->second.find(fold_(section));
  if (it == file->second.end()) return false;
  Held& h = *it->second;
  const Collation& collation = *h.collation;

  // The source entries the section lacks, in stable sorted order (equal ones
  // all kept, in source order).
  std::vector<uint64_t> source_key_hashes(static_cast<size_t>(source.Count()));
  // Names told apart by their keys' hashes serve only a section that tells
  // them so.
  const bool hashes_given = source_hashes.Cover(static_cast<size_t>(source.Count())) &&
                            (!source_hashes.folded_by_keys || h.names_by_keys);
  const bool key_hashes_given =
      source_hashes.entry_keyed.size() == static_cast<size_t>(source.Count());
  for (int i = 0; i < source.Count(); ++i)
    source_key_hashes[static_cast<size_t>(i)] =
        key_hashes_given ? source_hashes.entry_keyed[static_cast<size_t>(i)]
                         : HashOf(source.KeyOf(i));
  // Most of a folder's entries that a section has are copies of its own,
  // told by their texts: each lookup would wait for its slot, the entry's
  // record and then its text, one after the other, and the held sections
  // together are far larger than the cache. Loaded for a stretch of entries
  // at a time, step by step, the waits overlap; a stretch is short enough
  // for what it loads to stay in the cache until it is looked at (all of a
  // large folder's would not).
  constexpr size_t kStretch = 64;
  std::array<uint32_t, kStretch> candidates;
  std::vector<int> fresh;
  for (size_t from = 0; from < source_key_hashes.size(); from += kStretch) {
    const size_t to = std::min(source_key_hashes.size(), from + kStretch);
    for (size_t i = from; i < to; ++i) h.keys.Prefetch(source_key_hashes[i]);
    for (size_t i = from; i < to; ++i) {
      candidates[i - from] = h.keys.FirstCandidate(source_key_hashes[i]);
      if (candidates[i - from] != HashIndex::kNone) h.PrefetchRecord(candidates[i - from]);
    }
    for (size_t i = from; i < to; ++i)
      if (candidates[i - from] != HashIndex::kNone) h.PrefetchText(candidates[i - from]);
    for (size_t i = from; i < to; ++i) {
      const int at = static_cast<int>(i);
      if (!h.HasKey(source.Get(at), source.KeyOf(at), source_key_hashes[i])) fresh.push_back(at);
    }
  }
  StableSortByKeys(collation, fresh, [&](int i) { return source.KeyOf(i); });

  bool ok = true;
  std::vector<Held::Entry> added;
  added.reserve(fresh.size());
  HashSet new_line_names, new_name_keys;
  // kKeyLines: each new entry's name hashes, for the commit below.
  std::vector<std::pair<uint64_t, uint64_t>> name_hashes;
  std::vector<Displaced> displaced;
  std::string name_key;
  // The name sets are asked about each new entry's names: their slots
  // start loading some entries ahead.
  constexpr size_t kNamesAhead = 16;
  auto prefetch_names = [&](size_t k) {
    if (k >= fresh.size() || !hashes_given || h.layout != EntryLayout::kKeyLines) return;
    const size_t f = static_cast<size_t>(fresh[k]);
    if (!h.names_by_keys) h.line_names.Prefetch(source_hashes.folded[f]);
    h.name_keys.Prefetch(source_hashes.NameKeyHash(f));
  };
  for (size_t k = 0; k < kNamesAhead; ++k) prefetch_names(k);
  for (size_t k = 0; k < fresh.size(); ++k) {
    prefetch_names(k + kNamesAhead);
    const int f = fresh[k];
    Held::Entry e;  // views into the source list until taken in
    e.text = source.Get(f);
    e.split = source.SplitAt(f);
    e.key = source.KeyOf(f);
    ok = ok && EntryReadsBack(h.layout, e);
    if (ok && h.layout == EntryLayout::kKeyLines) {
      uint64_t name_hash, key_hash;
      if (hashes_given) {
        name_hash = h.names_by_keys ? 0 : source_hashes.folded[static_cast<size_t>(f)];
        key_hash = source_hashes.NameKeyHash(static_cast<size_t>(f));
      } else {
        name_hash = h.names_by_keys ? 0 : HashOf(fold_(e.Name()));
        collation.KeyInto(e.Name(), name_key);
        key_hash = HashOf(name_key);
      }
      const bool new_name = (!h.names_by_keys && new_line_names.Contains(name_hash)) ||
                            new_name_keys.Contains(key_hash);
      const bool held_name =
          (!h.names_by_keys && h.line_names.Contains(name_hash)) || h.name_keys.Contains(key_hash);
      if (new_name) {
        ok = false;
      } else if (held_name) {
        std::optional<Displaced> d = Displace(h, e, added.size(), fold_, Marker());
        if (d)
          displaced.push_back(std::move(*d));
        else
          ok = false;
      }
      if (!h.names_by_keys) new_line_names.Insert(name_hash);
      new_name_keys.Insert(key_hash);
      name_hashes.emplace_back(name_hash, key_hash);
    }
    added.push_back(std::move(e));
  }

  // The last merge's new entries settle: the unmarked ones join the entries
  // in place (in their order), and of marked ones that compare equal the
  // one nearest the end of the section stays. Nothing changes before all
  // checks have passed.
  std::vector<uint32_t> moved;     // entries, to the entries in place
  std::vector<size_t> settled;     // positions in h.last, to h.pending
  std::optional<size_t> previous;  // the last marked position before this one
  for (size_t j = 0; j < h.last.Size(); ++j) {
    const uint32_t index = h.last.index[j];
    if (!h.marked[index]) {
      moved.push_back(index);
      continue;
    }
    if (h.last_has_runs && previous && h.last.Key(*previous) == h.last.Key(j)) {
      // A key line dropped this way would stay in the section unless the
      // one kept writes the same line.
      if (h.layout == EntryLayout::kKeyLines &&
          fold_(h.At(h.last.index[*previous]).Name()) != fold_(h.At(index).Name()))
        ok = false;
      settled.pop_back();  // `previous`, the last one settled
    }
    settled.push_back(j);
    previous = j;
  }

  if (ok && h.layout == EntryLayout::kNameDirLists) {
    // The list values' ends after this merge: the entries in place first,
    // then the block, whose first (last) entry is the least (greatest) of
    // its parts' own.
    const size_t in_place = h.kept.size() + moved.size();
    const size_t in_block = h.block.size() + h.pending.Size() + settled.size() + added.size();
    auto in_place_at = [&](size_t k) {
      return h.At(k < h.kept.size() ? h.kept[k] : moved[k - h.kept.size()]);
    };
    auto block_end = [&](bool first) {
      std::optional<Held::Parts> best;
      std::string_view best_key;
      auto consider = [&](const Held::Parts& parts, std::string_view key) {
        if (!best || (collation.CompareKeys(key, best_key) < 0) == first) {
          best = parts;
          best_key = key;
        }
      };
      if (!h.block.empty()) {
        const auto& [front_key, back_key] = h.BlockEndKeys();
        consider(h.At(first ? h.block.front() : h.block.back()), first ? front_key : back_key);
      }
      if (h.pending.Size() != 0) {
        const size_t j = first ? h.pending_least : h.pending_greatest;
        consider(h.At(h.pending.index[j]), h.pending.Key(j));
      }
      if (!settled.empty()) {
        const size_t j = first ? settled.front() : settled.back();
        consider(h.At(h.last.index[j]), h.last.Key(j));
      }
      if (!added.empty()) {
        const Held::Entry& e = first ? added.front() : added.back();
        consider(Held::PartsOf(e), e.key);
      }
      return *best;
    };
    if (in_place + in_block != 0) {
      const Held::Parts first = in_place != 0 ? in_place_at(0) : block_end(true);
      const Held::Parts last = in_block != 0 ? block_end(false) : in_place_at(in_place - 1);
      const bool one = in_place + in_block == 1;
      ok = ListEndsReadBack(first.Name(), last.Name(), one) &&
           ListEndsReadBack(first.Value(), last.Value(), one);
    }
  }

  if (!ok) {
    // Merged through the text, the section may be taken over again at its
    // next merge: one that held a few merges since its last take-over has
    // earned that try again. Refused at once, one entry that cannot be held
    // (a repeated name the text gives otherwise, a text that would not read
    // back) sent every later folder's merge of the section through the text.
    if (h.merges >= kMergesBeforeRetry) retries_[path].erase(it->first);
    WriteOut(h);
    file->second.erase(it);
    return false;
  }

  // Commit: the new entries join the section and are the last merge's now.
  const std::string& marker = Marker();
  size_t added_bytes = 0;
  for (const Held::Entry& e : added) added_bytes += e.text.size();
  h.arena.Reserve(added_bytes);
  if (h.by_name_built) {
    // Marked entries of the last merge that the settling drops leave the
    // section.
    std::vector<bool> settles(h.last.Size(), false);
    for (size_t j : settled) settles[j] = true;
    for (size_t j = 0; j < h.last.Size(); ++j)
      if (h.marked[h.last.index[j]] && !settles[j]) h.Left(h.last.index[j]);
  }
  for (const Displaced& d : displaced) {
    if (d.text.empty()) continue;
    // The text written for the entry, found by its key from now on (its
    // earlier key's slot checks the text as it is now).
    h.Replace(d.index, Held::Entry{d.text, {}, d.split});
    h.marked[d.index] = HasMarker(d.text, marker);
    h.keys.Insert(HashOf(d.key), d.index);
    if (d.stays && d.from == Held::Place::kBlock && h.heads.size() == h.block.size())
      h.heads[d.pos] = h.HeadOf(d.index);
  }
  std::vector<uint32_t> leaving;  // a few
  bool from_pending = false, from_block = false;
  for (const Displaced& d : displaced) {
    if (d.stays) continue;
    leaving.push_back(d.index);
    from_pending = from_pending || d.from == Held::Place::kPending;
    from_block = from_block || d.from == Held::Place::kBlock;
  }
  if (!leaving.empty()) {
    // The entries that take a new entry's place leave theirs.
    auto leaves = [&](uint32_t index) {
      return std::find(leaving.begin(), leaving.end(), index) != leaving.end();
    };
    h.kept.erase(std::remove_if(h.kept.begin(), h.kept.end(), leaves), h.kept.end());
    moved.erase(std::remove_if(moved.begin(), moved.end(), leaves), moved.end());
    settled.erase(std::remove_if(settled.begin(), settled.end(),
                                 [&](size_t j) { return leaves(h.last.index[j]); }),
                  settled.end());
    if (from_pending) {
      KeyedEntries before = std::move(h.pending);
      h.pending.Clear();
      for (size_t j = 0; j < before.Size(); ++j)
        if (!leaves(before.index[j])) h.AddPending(before.index[j], before.Key(j));
    }
    if (from_block) {
      const bool with_heads = h.heads.size() == h.block.size();
      size_t out = 0;
      for (size_t j = 0; j < h.block.size(); ++j) {
        if (leaves(h.block[j])) continue;
        if (with_heads) h.heads[out] = h.heads[j];
        h.block[out++] = h.block[j];
      }
      h.block.resize(out);
      if (with_heads) h.heads.resize(out);
      h.block_end_keys.reset();
    }
  }
  h.kept.insert(h.kept.end(), moved.begin(), moved.end());
  for (size_t j : settled) h.AddPending(h.last.index[j], h.last.Key(j));
  h.last.Clear();
  h.last_has_runs = false;
  auto next_displaced = displaced.begin();
  for (size_t k = 0; k < added.size(); ++k) {
    const Held::Entry& e = added[k];
    if (next_displaced != displaced.end() && next_displaced->added == k) {
      // The new entry is not written; the section's entry takes its place
      // in the block, or keeps its own.
      const Displaced& d = *next_displaced++;
      if (d.stays) continue;
      h.last.Add(d.index, e.key);
      if (k > 0 && added[k - 1].key == e.key) h.last_has_runs = true;
      continue;
    }
    const uint32_t index = h.Add(e);
    h.IndexName(index, fold_);
    h.keys.Insert(source_key_hashes[static_cast<size_t>(fresh[k])], index);
    h.marked.push_back(HasMarker(e.text, marker));
    if (h.layout == EntryLayout::kKeyLines) {
      if (!h.names_by_keys) h.line_names.Insert(name_hashes[k].first);
      h.name_keys.Insert(name_hashes[k].second);
    }
    h.last.Add(index, e.key);
    if (k > 0 && added[k - 1].key == e.key) h.last_has_runs = true;
  }
  h.merged_since = true;
  ++h.merges;
  return true;
}

// Puts the held block's parts together into one sorted block (`block`),
// ready to be written; the section is let go of right after.
void SectionCache::JoinBlock(Held& h) {
  if (h.pending.Size() == 0 && h.last.Size() == 0) return;
  const Collation& collation = *h.collation;
  // The new entries in order: the pending ones sorted, the last merge's
  // among them (equal ones of the last merge stay in their order).
  bool equal = false;
  const std::vector<uint32_t> order = h.pending.Sorted(collation, equal);
  std::vector<std::pair<uint32_t, std::string_view>> joining;  // entry, key
  joining.reserve(order.size() + h.last.Size());
  for (size_t a = 0, b = 0; a < order.size() || b < h.last.Size();) {
    if (b == h.last.Size() ||
        (a < order.size() && collation.CompareKeys(h.pending.Key(order[a]), h.last.Key(b)) < 0)) {
      joining.emplace_back(h.pending.index[order[a]], h.pending.Key(order[a]));
      ++a;
    } else {
      joining.emplace_back(h.last.index[b], h.last.Key(b));
      ++b;
    }
  }
  // Each goes before the first block entry that sorts after it (none
  // compares equal to it), found from where the one before it went: by
  // steps that double, then by halves.
  // Probes that meet an entry more than once use its key computed once.
  std::string probed_keys;
  std::vector<std::pair<uint32_t, uint32_t>> probed;  // by block position
  std::string& scratch = h.scratch_key;
  auto key_at = [&](size_t pos) -> std::string_view {
    if (probed.empty()) probed.assign(h.block.size(), {UINT32_MAX, 0});
    auto& [offset, size] = probed[pos];
    if (offset == UINT32_MAX && probed_keys.size() < UINT32_MAX) {
      h.KeyInto(h.block[pos], scratch);
      offset = static_cast<uint32_t>(probed_keys.size());
      size = static_cast<uint32_t>(scratch.size());
      probed_keys += scratch;
    } else if (offset == UINT32_MAX) {
      h.KeyInto(h.block[pos], scratch);  // no room left to keep it
      return scratch;
    }
    return std::string_view(probed_keys).substr(offset, size);
  };
  // Most probes are told apart from the new key a few characters past what
  // the two have in common: the entry's first bytes mostly tell; otherwise
  // its text (or its name, when its name and directory lie apart) is read
  // that far, and its key is computed only when that does not tell either.
  auto sorts_before = [&](std::string_view key, size_t pos) {
    const Held::Head& head = h.heads[pos];
    if (const std::optional<int> c = collation.CompareKeyToPrefix(key, head.View())) return *c < 0;
    if (!head.complete) {
      const uint32_t index = h.block[pos];
      const std::optional<std::string_view> whole = h.Whole(index);
      if (const std::optional<int> c =
              collation.CompareKeyToPrefix(key, whole ? *whole : h.At(index).Name()))
        return *c < 0;
    }
    return collation.CompareKeys(key, key_at(pos)) < 0;
  };
  const size_t n = h.block.size();
  std::vector<uint32_t> joined;
  joined.reserve(n + joining.size());
  size_t from = 0;
  for (const auto& [index, key] : joining) {
    size_t lo = from, hi = n;
    for (size_t step = 1; lo < n; step *= 2) {
      const size_t probe = std::min(lo + step - 1, n - 1);
      if (sorts_before(key, probe)) {
        hi = probe;
        break;
      }
      lo = probe + 1;
    }
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (sorts_before(key, mid))
        hi = mid;
      else
        lo = mid + 1;
    }
    joined.insert(joined.end(), h.block.begin() + static_cast<ptrdiff_t>(from),
                  h.block.begin() + static_cast<ptrdiff_t>(lo));
    joined.push_back(index);
    from = lo;
  }
  joined.insert(joined.end(), h.block.begin() + static_cast<ptrdiff_t>(from), h.block.end());
  h.block = std::move(joined);
  h.heads.clear();
  h.pending.Clear();
  h.last.Clear();
  h.block_end_keys.reset();
}

// Writes the entries as the catalogue's own write operation does. Names are
// unique in a held key-line section, so each key's value is its own entry's;
// a name-and-directory list keeps each entry's own name and directory.
void SectionCache::WriteOut(Held& held) {
  if (!held.merged_since) return;
  JoinBlock(held);
  const size_t count = held.kept.size() + held.block.size();
  auto index_at = [&](size_t i) {
    return i < held.kept.size() ? held.kept[i] : held.block[i - held.kept.size()];
  };
  // The entries are asked for in order, their records and texts lying all
  // over memory (the block's in sorted order): each entry's record starts
  // loading some entries ahead of its turn, its texts half as far ahead.
  constexpr size_t kRecordAhead = 16, kTextAhead = 8;
  auto entry_at = [&](size_t i) {
    if (i + kRecordAhead < count) held.PrefetchRecord(index_at(i + kRecordAhead));
    if (i + kTextAhead < count) held.PrefetchText(index_at(i + kTextAhead));
    const Held::Parts e = held.At(index_at(i));
    return std::pair(e.Name(), e.Value());
  };
  // Names are unique in a held key-line section: each key's value is its own
  // entry's. The key is the text before the first "=" (a held key line always
  // has one, and splits there).
  if (held.layout == EntryLayout::kKeyLines) {
    // Each entry has a line of its own or none, no two entries' names match,
    // and every value reads back as written, so needs none of the quotes
    // WriteKeyLines would put around it (all checked as the section was
    // taken over and as entries joined): the section is rewritten in one
    // walk.
    // Handed over one at a time: a list of them would be as long as the
    // section once more.
    held.ini.RewriteDistinctKeys(
        held.section, count, [&](size_t i) { return entry_at(i).first; },
        [&](size_t i, std::string&) { return entry_at(i).second; });
  } else
    WriteNameDirLists(held.ini, held.section, count, entry_at);
}

void SectionCache::WriteHeld(const std::string& path) {
  auto file = held_.find(path);
  if (file == held_.end()) return;
  // Taken out first: a failure leaves nothing held twice. Each section is
  // let go as soon as it is written.
  auto sections = std::move(file->second);
  held_.erase(file);
  for (auto& [name, held] : sections) {
    WriteOut(*held);
    held.reset();
  }
}

void SectionCache::WriteAllHeld(bool give_back_last) {
  // The held sections are most of what the run keeps in memory: what one
  // file's sections held goes back before the next file's lines are written
  // and before the save builds each catalogue's text anew.
  while (!held_.empty()) {
    WriteHeld(held_.begin()->first);
    if (!held_.empty() || give_back_last) store_->Sys().ReturnFreedMemory();
  }
}

}  // namespace extmerge
