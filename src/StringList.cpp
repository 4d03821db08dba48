#include "StringList.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>
#include <type_traits>

#include "HashIndex.h"
#include "KeySort.h"
#include "Resources.h"

namespace extmerge {

namespace {
// Used only when no string resources can be loaded at all, so that the
// failure still says what went wrong.
constexpr std::string_view kListIndexFallback = "List index out of bounds (%d)";

size_t HashKey(std::string_view key) { return static_cast<size_t>(HashBytes(key)); }

// Open addressing with linear probing, at most half full. Entries are
// inserted in ascending index order and an equal key already present wins,
// so each key maps to its lowest index.
template <typename Slot, typename KeyOf>
void BuildTable(std::vector<Slot>& table, const std::vector<int>& indices, KeyOf key_of) {
  size_t size = 8;
  while (size < indices.size() * 2) size *= 2;
  table.assign(size, Slot{0, -1});
  const size_t mask = size - 1;
  for (int index : indices) {
    const std::string_view key = key_of(index);
    size_t hash = HashKey(key);
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    size_t at = hash & mask;
    bool present = false;
    while (table[at].index >= 0) {
      if (table[at].hash == tag && key_of(table[at].index) == key) {
        present = true;
        break;
      }
      at = (at + 1) & mask;
    }
    if (!present) table[at] = Slot{tag, index};
  }
}

// FindInTable for a key whose hash (HashKey) is known, the key itself asked
// for (`key`) only where a slot's tag matches.
template <typename Slot, typename Key, typename KeyOf>
int FindHashInTable(const std::vector<Slot>& table, size_t hash, Key key, KeyOf key_of) {
  if (table.empty()) return -1;
  const size_t mask = table.size() - 1;
  const uint32_t tag = static_cast<uint32_t>(hash >> 32);
  for (size_t at = hash & mask; table[at].index >= 0; at = (at + 1) & mask) {
    if (table[at].hash == tag && key_of(table[at].index) == key()) return table[at].index;
  }
  return -1;
}

template <typename Slot, typename KeyOf>
int FindInTable(const std::vector<Slot>& table, std::string_view key, KeyOf key_of) {
  return FindHashInTable(
      table, HashKey(key), [key] { return key; }, key_of);
}

}  // namespace

TStringList::TStringList(const Collation& collation) : collation_(&collation) {}

void TStringList::RaiseIndexError(int index) {
  std::string templ = LoadResourceText(IDS_LIST_INDEX);
  if (templ.empty()) templ = kListIndexFallback;
  throw EStringListError(FormatWithInt(templ, index));
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) RaiseIndex(index);
}

void TStringList::Invalidate() {
  entry_table_valid_ = false;
  name_table_valid_ = false;
  entry_table_.clear();
  name_table_.clear();
}

void TStringList::InvalidatePositions() {
  name_keys_.clear();
  has_name_key_.clear();
  Invalidate();
  // The entries moved: any table would be built anew at another size, so
  // the old one's memory goes now.
  std::vector<KeySlot>().swap(entry_table_);
  std::vector<KeySlot>().swap(name_table_);
}

void TStringList::Reserve(size_t count) {
  items_.reserve(count);
  meta_.reserve(count);
}

std::string_view TStringList::KeyPassing(int index, std::string& scratch) const {
  CheckIndex(index);
  const Meta& m = meta_[static_cast<size_t>(index)];
  if (m.HasKey()) return m.Key();
  collation_->KeyInto(items_[static_cast<size_t>(index)], scratch);
  return scratch;
}

std::string_view TStringList::KeyAt(size_t index) const {
  Meta& m = meta_[index];
  if (!m.HasKey()) {
    // Computed in a buffer kept between calls, then stored at its size.
    thread_local std::string scratch;
    collation_->KeyInto(items_[index], scratch);
    SetKey(m, scratch);
  }
  return m.Key();
}

void TStringList::KeepKey(int index, std::string_view key) {
  CheckIndex(index);
  Meta& m = meta_[static_cast<size_t>(index)];
  if (!m.HasKey()) SetKey(m, key);
}

void TStringList::SetKey(Meta& m, std::string_view key) const {
  if (key.size() > UINT32_MAX) throw std::length_error("entry too long");
  static const char kEmptyKey = 0;
  if (key.empty()) {
    m.key = &kEmptyKey;
  } else {
    if (!keys_) keys_ = std::make_shared<TextArena>();
    m.key = keys_->Store(key);
  }
  m.key_size = static_cast<uint32_t>(key.size());
}

void TStringList::ShareKeysOf(const TStringList& other) {
  if (&other == this) return;
  auto share = [this](const std::shared_ptr<const TextArena>& store) {
    if (!store || store == keys_) return;
    for (const std::shared_ptr<const TextArena>& kept : key_stores_)
      if (kept == store) return;
    key_stores_.push_back(store);
  };
  share(other.keys_);
  for (const std::shared_ptr<const TextArena>& store : other.key_stores_) share(store);
}

std::string_view TStringList::Store(std::string_view text) {
  if (text.empty()) return std::string_view();
  if (!own_) own_ = std::make_shared<TextArena>();
  return std::string_view(own_->Store(text), text.size());
}

void TStringList::Share(const std::shared_ptr<const void>& owner) {
  if (!owner || owner == own_) return;
  for (const std::shared_ptr<const void>& kept : shared_)
    if (kept == owner) return;
  shared_.push_back(owner);
}

void TStringList::ShareStorageOf(const TStringList& other) {
  if (&other == this) return;
  Share(other.own_);
  for (const std::shared_ptr<const void>& owner : other.shared_) Share(owner);
  ShareKeysOf(other);
}

const std::string& TStringList::NameKeyAt(size_t index) const {
  if (name_keys_.size() < items_.size()) {
    name_keys_.resize(items_.size());
    has_name_key_.resize(items_.size(), false);
  }
  if (!has_name_key_[index]) {
    // Lookup by name always splits at the first "=", whatever the reader
    // chose.
    const std::string_view text = items_[index];
    name_keys_[index] = collation_->Key(text.substr(0, text.find('=')));
    has_name_key_[index] = true;
  }
  return name_keys_[index];
}

std::string_view TStringList::Get(int index) const {
  CheckIndex(index);
  return items_[index];
}

std::string_view TStringList::KeyOf(int index) const {
  CheckIndex(index);
  return KeyAt(static_cast<size_t>(index));
}

int TStringList::SplitAt(int index) const {
  CheckIndex(index);
  return meta_[index].split;
}

size_t EntrySeparator(std::string_view text, int split) {
  if (split < 0) return text.find('=');
  const size_t pos = static_cast<size_t>(split);
  return pos < text.size() ? pos : std::string_view::npos;
}

size_t TStringList::SeparatorOf(int index) const {
  return EntrySeparator(items_[index], meta_[index].split);
}

std::string_view TStringList::NameOf(int index) const {
  CheckIndex(index);
  size_t sep = SeparatorOf(index);
  return sep == std::string::npos ? std::string_view() : items_[index].substr(0, sep);
}

std::string_view TStringList::ValueOf(int index) const {
  CheckIndex(index);
  size_t sep = SeparatorOf(index);
  return sep == std::string::npos ? std::string_view() : items_[index].substr(sep + 1);
}

size_t TStringList::LowerBound(std::string_view key) const {
  size_t lo = 0, hi = items_.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (collation_->CompareKeys(KeyAt(mid), key) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void TStringList::Add(std::string_view text, int split_at) {
  Insert(Store(text), Meta::Fresh(split_at));
}

void TStringList::AddShared(std::string_view text, const std::shared_ptr<const void>& owner,
                            int split_at) {
  Share(owner);
  Insert(text, Meta::Fresh(split_at));
}

void TStringList::AddFrom(const TStringList& other, int index) {
  other.CheckIndex(index);
  Meta meta = other.meta_[static_cast<size_t>(index)];
  if (other.collation_ != collation_)
    meta = Meta::Fresh(meta.split);
  else if (meta.HasKey())
    ShareKeysOf(other);
  // A copy: other keeps the entry, and may be let go long before this list.
  Insert(Store(other.items_[static_cast<size_t>(index)]), std::move(meta));
}

void TStringList::TakeFrom(TStringList& other, int index) {
  other.CheckIndex(index);
  const size_t at = static_cast<size_t>(index);
  Meta meta = std::move(other.meta_[at]);
  if (other.collation_ != collation_) meta = Meta::Fresh(meta.split);
  ShareStorageOf(other);
  const std::string_view text = other.items_[at];
  // What stays behind is an empty entry with no key yet.
  other.items_[at] = std::string_view();
  other.meta_[at] = Meta::Fresh(-1);
  if (at < other.has_name_key_.size()) other.has_name_key_[at] = false;
  other.Invalidate();
  Insert(text, std::move(meta));
}

void TStringList::TakeFromEnd(TStringList& other, const std::vector<bool>& stay) {
  if (sorted_ || other.collation_ != collation_ || &other == this) {
    for (size_t i = other.items_.size(); i-- > 0;)
      if (i >= stay.size() || !stay[i]) TakeFrom(other, static_cast<int>(i));
    return;
  }
  // As one TakeFrom after another, with the storage shared and the tables
  // let go once for all of them.
  ShareStorageOf(other);
  for (size_t i = other.items_.size(); i-- > 0;) {
    if (i < stay.size() && stay[i]) continue;
    items_.push_back(other.items_[i]);
    meta_.push_back(std::move(other.meta_[i]));
    other.items_[i] = std::string_view();
    other.meta_[i] = Meta::Fresh(-1);
    if (i < other.has_name_key_.size()) other.has_name_key_[i] = false;
  }
  other.Invalidate();
  Invalidate();
}

void TStringList::Insert(std::string_view text, Meta meta) {
  if (sorted_) {
    if (!meta.HasKey()) SetKey(meta, collation_->Key(text));
    size_t pos = LowerBound(meta.Key());
    // Nothing before pos sorts after text, and nothing equal precedes it:
    // pos is both the equal entry (if any) and the first entry sorting after.
    if (pos < items_.size() && KeyAt(pos) == meta.Key()) return;
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(pos), text);
    meta_.insert(meta_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(meta));
    InvalidatePositions();
  } else {
    items_.push_back(text);
    meta_.push_back(std::move(meta));
    Invalidate();
  }
}

std::vector<int> TStringList::SortedOrder() const {
  const size_t n = items_.size();
  std::vector<int> order(n);
  bool ascending = true, descending = true;
  for (size_t i = 1; i < n && (ascending || descending); ++i) {
    int c = collation_->CompareKeys(KeyAt(i - 1), KeyAt(i));
    if (c > 0) ascending = false;
    if (c < 0) descending = false;
  }
  if (ascending) {
    std::iota(order.begin(), order.end(), 0);
  } else if (descending) {
    // Runs of equal entries come last first, each in its own order, as a
    // stable sort leaves them.
    size_t out = 0;
    for (size_t end = n; end > 0;) {
      size_t start = end - 1;
      while (start > 0 && KeyAt(start - 1) == KeyAt(start)) --start;
      for (size_t i = start; i < end; ++i) order[out++] = static_cast<int>(i);
      end = start;
    }
  } else {
    std::iota(order.begin(), order.end(), 0);
    StableSortByKeys(*collation_, order, [this](int i) { return KeyAt(static_cast<size_t>(i)); });
  }
  return order;
}

void TStringList::AddAll(const TStringList& other) {
  if (&other == this) {
    TStringList copy = other;
    AddAll(std::move(copy));
    return;
  }
  AddAllFrom(other, false);
  // Only now: finding the entries' places may have computed keys of other's
  // into a store other had not made yet.
  ShareKeysOf(other);
}

void TStringList::AddAll(TStringList&& other) {
  if (&other == this) {
    AddAll(static_cast<const TStringList&>(other));
    return;
  }
  AddAllFrom(other, true);
  ShareKeysOf(other);  // as above
  // Taken over: other's records go too, not only its entries.
  other.ReleaseAll();
}

void TStringList::PlanSortedAdd(const TStringList& other, std::vector<int>& accepted,
                                std::vector<size_t>& at) const {
  // Added one by one, an entry is dropped when it equals one of this list or
  // an earlier entry of other; the survivors land at their sorted places.
  // So: keep the first of each run of equal entries of other (a stable sort
  // keeps other's order within a run), drop those this list already has,
  // and merge the two sorted sequences once.
  std::vector<int> order = other.SortedOrder();
  accepted.clear();
  at.clear();
  accepted.reserve(order.size());
  at.reserve(order.size());
  // Both walks reach keys all over memory (other's in sorted order, and
  // this list's keys lie where they were computed): each key starts loading
  // some entries ahead of its turn, its record further ahead.
  constexpr size_t kKeyAhead = 8, kRecordAhead = 16;
  auto load_ahead = [](const TStringList& list, size_t index) {
    if (index < list.meta_.size() && list.meta_[index].HasKey()) PrefetchAt(list.meta_[index].key);
  };
  size_t i = 0;
  std::optional<std::string_view> previous;
  for (size_t k = 0; k < order.size(); ++k) {
    const int j = order[k];
    if (k + kRecordAhead < order.size())
      PrefetchAt(&other.meta_[static_cast<size_t>(order[k + kRecordAhead])]);
    if (k + kKeyAhead < order.size()) load_ahead(other, static_cast<size_t>(order[k + kKeyAhead]));
    const std::string_view key = other.KeyAt(static_cast<size_t>(j));
    if (previous && *previous == key) continue;
    previous = key;
    while (i < items_.size() && collation_->CompareKeys(KeyAt(i), key) < 0) {
      load_ahead(*this, i + kKeyAhead);
      ++i;
    }
    // i is the first entry not less than the new one: equal, or after it.
    if (i < items_.size() && KeyAt(i) == key) continue;
    accepted.push_back(j);
    at.push_back(i);
  }
}

void TStringList::ReleaseAll() {
  Clear();
  std::vector<std::string_view>().swap(items_);
  std::vector<Meta>().swap(meta_);
  own_.reset();
  std::vector<std::shared_ptr<const void>>().swap(shared_);
  keys_.reset();
  std::vector<std::shared_ptr<const TextArena>>().swap(key_stores_);
}

void TStringList::AppendMerged(TStringList&& block, TStringList&& more) {
  if (sorted_ || !block.sorted_ || &block == this || &more == this || &block == &more ||
      block.collation_ != collation_ || more.collation_ != collation_) {
    block.AddAll(std::move(more));
    AddAll(std::move(block));
    return;
  }
  std::vector<int> accepted;
  std::vector<size_t> at;
  block.PlanSortedAdd(more, accepted, at);
  ShareStorageOf(block);
  ShareStorageOf(more);
  Reserve(items_.size() + block.items_.size() + accepted.size());
  auto put = [this](TStringList& from, size_t j) {
    items_.push_back(from.items_[j]);
    meta_.push_back(std::move(from.meta_[j]));
  };
  size_t i = 0;
  for (size_t k = 0; k < accepted.size(); ++k) {
    for (; i < at[k]; ++i) put(block, i);
    put(more, static_cast<size_t>(accepted[k]));
  }
  for (; i < block.items_.size(); ++i) put(block, i);
  Invalidate();
  block.ReleaseAll();
  more.ReleaseAll();
}

template <typename Other>
void TStringList::AddAllFrom(Other& other, bool take) {
  // Taken over, the texts stay where they are and their storage is shared;
  // copied otherwise (other may be let go long before this list).
  if (take) ShareStorageOf(other);
  auto item = [&](size_t j) -> std::string_view {
    return take ? other.items_[j] : Store(other.items_[j]);
  };
  auto meta_of = [&](size_t j) -> Meta {
    if (other.collation_ != collation_) return Meta::Fresh(other.meta_[j].split);
    if constexpr (std::is_const_v<Other>) {
      return other.meta_[j];
    } else {
      return take ? std::move(other.meta_[j]) : other.meta_[j];
    }
  };
  if (other.collation_ != collation_) {
    // Keys of another comparison mean nothing here.
    TStringList copy(*collation_);
    copy.items_.reserve(other.items_.size());
    for (size_t j = 0; j < other.items_.size(); ++j) {
      copy.items_.push_back(item(j));
      copy.meta_.push_back(meta_of(j));
    }
    AddAllFrom(copy, true);
    ShareKeysOf(copy);  // keys computed meanwhile lie in copy's store
    return;
  }
  if (!sorted_) {
    if (items_.empty() && take) {
      if constexpr (!std::is_const_v<Other>) {
        items_ = std::move(other.items_);
        meta_ = std::move(other.meta_);
        InvalidatePositions();
        return;
      }
    }
    items_.reserve(items_.size() + other.items_.size());
    meta_.reserve(meta_.size() + other.meta_.size());
    for (size_t j = 0; j < other.items_.size(); ++j) {
      items_.push_back(item(j));
      meta_.push_back(meta_of(j));
    }
    Invalidate();
    return;
  }
  std::vector<int> accepted;
  std::vector<size_t> at;
  PlanSortedAdd(other, accepted, at);
  if (accepted.empty()) return;

  std::vector<std::string_view> items;
  std::vector<Meta> meta;
  items.reserve(items_.size() + accepted.size());
  meta.reserve(items_.size() + accepted.size());
  size_t i = 0;
  for (size_t k = 0; k < accepted.size(); ++k) {
    for (; i < at[k]; ++i) {
      items.push_back(items_[i]);
      meta.push_back(std::move(meta_[i]));
    }
    items.push_back(item(static_cast<size_t>(accepted[k])));
    meta.push_back(meta_of(static_cast<size_t>(accepted[k])));
  }
  for (; i < items_.size(); ++i) {
    items.push_back(items_[i]);
    meta.push_back(std::move(meta_[i]));
  }
  items_ = std::move(items);
  meta_ = std::move(meta);
  InvalidatePositions();
}

void TStringList::Put(int index, std::string_view text, int split_at) {
  CheckIndex(index);
  items_[index] = Store(text);
  meta_[index] = Meta::Fresh(split_at);
  if (static_cast<size_t>(index) < has_name_key_.size()) has_name_key_[index] = false;
  sorted_ = false;
  Invalidate();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
  meta_.erase(meta_.begin() + index);
  InvalidatePositions();
}

void TStringList::Clear() {
  items_.clear();
  meta_.clear();
  // Lists that took entries over keep the storage they need themselves.
  own_.reset();
  shared_.clear();
  keys_.reset();
  key_stores_.clear();
  InvalidatePositions();
}

void TStringList::Compact(const std::vector<bool>& keep) {
  size_t out = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i < keep.size() && !keep[i]) continue;
    if (out != i) {
      items_[out] = std::move(items_[i]);
      meta_[out] = std::move(meta_[i]);
    }
    ++out;
  }
  if (out == items_.size()) return;
  items_.resize(out);
  meta_.resize(out);
  InvalidatePositions();
}

void TStringList::SortAndIgnoreDuplicates() {
  // Stable, so that entries comparing equal come out in a fixed order.
  std::vector<int> order = SortedOrder();
  std::vector<std::string_view> items;
  std::vector<Meta> meta;
  items.reserve(items_.size());
  meta.reserve(items_.size());
  for (int i : order) {
    items.push_back(items_[i]);
    meta.push_back(std::move(meta_[i]));
  }
  items_ = std::move(items);
  meta_ = std::move(meta);
  sorted_ = true;
  InvalidatePositions();
}

const std::vector<TStringList::KeySlot>& TStringList::EntryTable() const {
  if (!entry_table_valid_) {
    std::vector<int> all(items_.size());
    std::iota(all.begin(), all.end(), 0);
    BuildTable(entry_table_, all, [this](int i) { return KeyAt(static_cast<size_t>(i)); });
    entry_table_valid_ = true;
  }
  return entry_table_;
}

const std::vector<TStringList::KeySlot>& TStringList::NameTable() const {
  if (!name_table_valid_) {
    // An entry without "=" has no name to match.
    std::vector<int> named;
    named.reserve(items_.size());
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].find('=') != std::string::npos) named.push_back(static_cast<int>(i));
    BuildTable(name_table_, named,
               [this](int i) -> const std::string& { return NameKeyAt(static_cast<size_t>(i)); });
    name_table_valid_ = true;
  }
  return name_table_;
}

int TStringList::IndexOf(std::string_view text) const {
  const std::string key = collation_->Key(text);
  if (sorted_) {
    size_t pos = LowerBound(key);
    if (pos < items_.size() && KeyAt(pos) == key) return static_cast<int>(pos);
    return -1;
  }
  return FindInTable(EntryTable(), key, [this](int i) { return KeyAt(static_cast<size_t>(i)); });
}

int TStringList::IndexOfName(std::string_view name) const {
  return FindInTable(NameTable(), collation_->Key(name), [this](int i) -> const std::string& {
    return NameKeyAt(static_cast<size_t>(i));
  });
}

std::string TStringList::ValueFrom(int index, size_t name_length) const {
  if (index < 0) return std::string();
  const std::string_view text = items_[index];
  size_t from = name_length + 1;
  return from < text.size() ? std::string(text.substr(from)) : std::string();
}

std::string TStringList::Values(std::string_view name) const {
  return ValueFrom(IndexOfName(name), name.size());
}

std::string TStringList::ValuesOfNameAt(int index) const {
  CheckIndex(index);
  size_t eq = items_[index].find('=');
  if (eq == std::string::npos) return Values(std::string_view());
  int found = FindInTable(
      NameTable(), NameKeyAt(static_cast<size_t>(index)),
      [this](int i) -> const std::string& { return NameKeyAt(static_cast<size_t>(i)); });
  return ValueFrom(found, eq);
}

std::vector<int> TStringList::FirstOfEveryName(
    const std::function<void(std::string_view, std::string&)>& key_into) const {
  const size_t n = items_.size();
  std::vector<int> found(n, -1);
  auto name_of = [this](size_t i) {
    const std::string_view text = items_[i];
    return text.substr(0, text.find('='));
  };
  // The first entry of each name key wins: entries go in in ascending order.
  // A hash that matches is checked against the other name's key, computed
  // again (names that differ only in case, mostly). Keys are computed into
  // two buffers used over and over.
  HashIndex table;
  table.Reserve(n);
  std::string key, other;
  // The entry found for `hash` whose name's key is `key`, or -1. `make_key`
  // puts the key in `key`, called only where a slot's tag matches (seldom).
  auto find = [&](size_t hash, auto make_key) {
    int hit = -1;
    bool have_key = false;
    table.Find(hash, [&](uint32_t j) {
      if (!have_key) {
        make_key();
        have_key = true;
      }
      key_into(name_of(j), other);
      if (other != key) return false;
      hit = static_cast<int>(j);
      return true;
    });
    return hit;
  };
  // Every name's hash first, so that each lookup can start loading its slot
  // well before it is made: a large section's table is far larger than the
  // cache, and one lookup after another would each wait for memory.
  constexpr uint64_t kUnnamed = 0;  // also a possible hash: `named` tells
  std::vector<uint64_t> hashes(n, kUnnamed);
  std::vector<bool> named(n, false);
  bool unnamed = false;
  for (size_t i = 0; i < n; ++i) {
    const std::string_view text = items_[i];
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
      unnamed = true;
      continue;
    }
    key_into(text.substr(0, eq), key);
    hashes[i] = HashKey(key);
    named[i] = true;
  }
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) table.Prefetch(hashes[i + kAhead]);
    if (!named[i]) continue;
    int hit = find(hashes[i], [&] { key_into(name_of(i), key); });
    if (hit < 0) {
      table.Insert(hashes[i], static_cast<uint32_t>(i));
      hit = static_cast<int>(i);
    }
    found[i] = hit;
  }
  if (unnamed) {
    // An entry without "=" looks up the empty name.
    key_into(std::string_view(), key);
    const int hit = find(HashKey(key), [] {});
    for (size_t i = 0; i < n; ++i)
      if (!named[i]) found[i] = hit;
  }
  return found;
}

std::string TStringList::ValueOfNameFound(int index, int found) const {
  CheckIndex(index);
  const size_t eq = items_[index].find('=');
  return ValueFrom(found, eq == std::string::npos ? 0 : eq);
}

void TStringList::ReleaseKeys() {
  for (Meta& m : meta_) m.DropKey();
  // No entry's key lies in a store any more: the stores go (lists that took
  // keys over keep the stores they need themselves).
  keys_.reset();
  std::vector<std::shared_ptr<const TextArena>>().swap(key_stores_);
  std::vector<std::string>().swap(name_keys_);
  std::vector<bool>().swap(has_name_key_);
  ReleaseTables();
}

std::vector<bool> TStringList::FoundIn(const TStringList& other, const std::vector<bool>* keep_keys,
                                       const std::vector<uint64_t>* other_key_hashes) const {
  std::vector<bool> found(items_.size(), false);
  if (items_.empty() || other.items_.empty()) return found;
  if (other.collation_ != collation_) {
    for (size_t i = 0; i < items_.size(); ++i) found[i] = other.IndexOf(items_[i]) >= 0;
    return found;
  }
  // This list's entries by key (equal ones share a slot, all marked found
  // together), probed with each of other's keys.
  const std::vector<KeySlot>& table = EntryTable();
  if (table.empty()) return found;
  std::string scratch;
  auto key_of_other = [&](size_t j) -> std::string_view {
    if (other.meta_[j].HasKey()) return other.meta_[j].Key();
    if (keep_keys && j < keep_keys->size() && (*keep_keys)[j]) return other.KeyAt(j);
    collation_->KeyInto(other.items_[j], scratch);
    return scratch;
  };
  // Each lookup's slot starts loading a number of lookups ahead (the table
  // may be far larger than the cache, and most of other's entries are not
  // in it): the hashes on the way are kept, and a key not kept is computed
  // again only where a slot's tag matches.
  constexpr size_t kAhead = 16;
  const size_t count = other.items_.size();
  size_t ahead[kAhead];
  const bool hashes_given = other_key_hashes && other_key_hashes->size() == other.items_.size();
  auto hash_of = [&](size_t j) {
    const size_t hash =
        hashes_given ? static_cast<size_t>((*other_key_hashes)[j]) : HashKey(key_of_other(j));
    PrefetchAt(&table[hash & (table.size() - 1)]);
    return hash;
  };
  for (size_t j = 0; j < count && j < kAhead; ++j) ahead[j] = hash_of(j);
  for (size_t j = 0; j < count; ++j) {
    const size_t hash = ahead[j % kAhead];
    if (j + kAhead < count) ahead[j % kAhead] = hash_of(j + kAhead);
    const int hit = FindHashInTable(
        table, hash, [&] { return key_of_other(j); },
        [this](int i) { return KeyAt(static_cast<size_t>(i)); });
    if (hit >= 0) found[static_cast<size_t>(hit)] = true;
  }
  // The table holds the lowest index of each key: entries equal to it
  // are found exactly when it is.
  for (size_t i = 0; i < items_.size(); ++i) {
    if (found[i]) continue;
    const int first =
        FindInTable(table, KeyAt(i), [this](int k) { return KeyAt(static_cast<size_t>(k)); });
    if (first >= 0 && found[static_cast<size_t>(first)]) found[i] = true;
  }
  return found;
}

void TStringList::ReleaseKeys(const std::vector<bool>& which) {
  for (size_t i = 0; i < meta_.size() && i < which.size(); ++i)
    if (which[i]) meta_[i].DropKey();
  ReleaseTables();
}

void TStringList::ReleaseTables() {
  entry_table_valid_ = false;
  name_table_valid_ = false;
  std::vector<KeySlot>().swap(entry_table_);
  std::vector<KeySlot>().swap(name_table_);
}

}  // namespace extmerge
