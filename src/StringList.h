// The entry list: an ordered list of strings, normally name "=" value.
//
// Every comparison (whole-entry lookup, name lookup, sorting, sorted
// insertion) is the user-locale comparison of the Collation given at
// construction, made on the collation's keys: each entry's key is computed
// once, sorting compares keys, and lookups on an unsorted list go through
// hash tables of the keys built lazily, so a lookup costs O(1) instead of a
// linear scan, with exactly the linear scan's answer (the lowest index among
// equal entries).
//
// The texts are kept in arenas, not one string each: a list may hold a whole
// large section, and a string per entry costs its record and an allocation
// on top of the bytes. A text never moves once stored, so entries that go
// from one list to another (taken over, not copied) keep their bytes where
// they are: the receiving list shares the giving list's storage.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Sysutil.h"
#include "TextArena.h"
#include "platform/Platform.h"

namespace extmerge {

// Where an entry's name ends: the separating "=" the reader chose (`split`,
// a byte offset, or -1 for the first "="); npos when there is none.
size_t EntrySeparator(std::string_view text, int split);

class TStringList {
 public:
  explicit TStringList(const Collation& collation);

  const Collation& Collator() const { return *collation_; }
  int Count() const { return static_cast<int>(items_.size()); }

  // Raises EStringListError ("list index out of range (%d)") outside 0..Count-1.
  // The view stays valid until the list is cleared or destroyed (or, for an
  // entry taken over by another list, as long as that list keeps it).
  std::string_view Get(int index) const;
  // Raises the error Get raises for an index outside the list.
  [[noreturn]] static void RaiseIndexError(int index);
  // Where the reader split this entry into name and value: the byte offset
  // of the separating "=", or -1 for "at the first =".
  int SplitAt(int index) const;
  // The collation key of the whole entry (computed once, then kept). The
  // view is valid until the entry changes.
  std::string_view KeyOf(int index) const;
  // The entry's key without keeping it: the kept one if there is one, else
  // computed into `scratch`.
  std::string_view KeyPassing(int index, std::string& scratch) const;
  // Name part: text before the separating "=" (empty when there is none).
  // Valid as long as Get's view.
  std::string_view NameOf(int index) const;
  // Value part: text after the separating "=" (empty when there is none).
  std::string_view ValueOf(int index) const;

  // Appends, or inserts in sorted order when the list is sorted (and then
  // ignores an entry equal to one already present). The text is copied.
  void Add(std::string_view text, int split_at = -1);
  // The same without copying the text: `owner` keeps the bytes it points at
  // alive and unchanged, and the list keeps `owner`.
  void AddShared(std::string_view text, const std::shared_ptr<const void>& owner,
                 int split_at = -1);
  // Add(other.Get(index), other.SplitAt(index)), keeping the keys other has
  // already computed for the entry.
  void AddFrom(const TStringList& other, int index);
  // AddFrom, moving the entry's text and key out of other instead of
  // copying them: other keeps an empty entry at index, for the caller to
  // remove.
  void TakeFrom(TStringList& other, int index);
  // TakeFrom for each entry of other that is not to stay (stay[i] false),
  // from other's last entry to its first.
  void TakeFromEnd(TStringList& other, const std::vector<bool>& stay);
  // Adds every entry of `other` (with its split position), in other's order,
  // with exactly the result of calling Add for each one in turn. On a sorted
  // list this costs O((n + m) log) rather than one vector insertion per
  // entry.
  void AddAll(const TStringList& other);
  // The same, taking other's entries over instead of copying them; other is
  // left empty.
  void AddAll(TStringList&& other);
  // On an unsorted list: appends what block would hold after
  // block.AddAll(more) (block sorted), the entries moved, without building
  // that list first. block and more are left empty.
  void AppendMerged(TStringList&& block, TStringList&& more);
  // Room for `count` entries in all, so that filling a list of known size
  // does not copy its records while it grows.
  void Reserve(size_t count);
  // Replaces the entry at index (EStringListError outside the list). The
  // list is no longer treated as sorted afterwards.
  void Put(int index, std::string_view text, int split_at = -1);
  // Raises EStringListError outside 0..Count-1; later entries move down.
  void Delete(int index);
  void Clear();

  // For each entry of this list: whether `other` has an entry equal to it,
  // as other.IndexOf(Get(i)) >= 0 tells. The keys of other's entries are
  // computed in passing, not kept (other may be a whole large section that
  // is asked this once), except for the entries j with keep_keys[j] true,
  // which keep theirs for what comes next.
  // `other_key_hashes` (if given for all of other's entries): the hashes
  // of other's keys (HashBytes), known beforehand: a key not kept is then
  // computed only where its hash meets one of this list's.
  std::vector<bool> FoundIn(const TStringList& other, const std::vector<bool>* keep_keys = nullptr,
                            const std::vector<uint64_t>* other_key_hashes = nullptr) const;
  // First (lowest-index) entry equal to the whole text, or -1.
  int IndexOf(std::string_view text) const;
  // First entry whose name (text before its first "=") equals name, or -1.
  // An entry without "=" never matches.
  int IndexOfName(std::string_view name) const;
  // The found entry's text from byte position len(name)+2 on (1-based), or
  // the empty text when there is no such entry.
  std::string Values(std::string_view name) const;
  // Values of the name of the entry at index (its text before the first
  // "=", or the empty name when it has none), found by the key it already
  // has.
  std::string ValuesOfNameAt(int index) const;

  // For every entry at once, the first entry whose name has the same key
  // as its name, or -1; key_into(name, out) puts a name's key in out. With
  // the collation's key (Collator().KeyInto) that is the entry whose value
  // ValuesOfNameAt gives. Only a hash table is kept meanwhile, not a name
  // key per entry (the writer of a large section asks this for every entry).
  std::vector<int> FirstOfEveryName(
      const std::function<void(std::string_view, std::string&)>& key_into) const;
  // The value that entry `found` (from FirstOfEveryName) gives the name of
  // the entry at index, as Values reads it.
  std::string ValueOfNameFound(int index, int found) const;
  // Keeps `key` as the entry's key, which the caller computed for its text
  // with the list's collation (unless the entry has one already).
  void KeepKey(int index, std::string_view key);
  // Lets go of the entries' keys (computed again if asked for): a list that
  // is only written from now on does not need them.
  void ReleaseKeys();
  // The same for the entries i with which[i] true.
  void ReleaseKeys(const std::vector<bool>& which);
  // Lets go of the lookup tables (built again if asked for).
  void ReleaseTables();

  // Sorts ascending (stable: entries that compare equal keep their relative
  // order), then keeps the list sorted with duplicates ignored.
  void SortAndIgnoreDuplicates();
  bool Sorted() const { return sorted_; }

  // Removes every entry for which keep[i] is false, in one pass; the others
  // keep their order. Entries beyond the end of keep are kept.
  void Compact(const std::vector<bool>& keep);

  // Copies of all entries, in order.
  std::vector<std::string> Texts() const {
    return std::vector<std::string>(items_.begin(), items_.end());
  }

 private:
  // What travels with each entry besides its text: where the reader split
  // it, and its key, computed on first use and reset whenever the entry's
  // text changes. 16 bytes: a list may hold a whole large section. The key's
  // bytes lie in a key store (an arena: one allocation per many keys, where
  // a large section's sort would otherwise allocate and free one per
  // entry); a list keeps every store its entries' keys lie in, as it keeps
  // the storage of their texts. A key is never 4 GiB: it is at most a few
  // bytes per byte of an entry read from one file. The name keys are kept
  // apart (name_keys_): only the writer of a finished list looks entries up
  // by name, and a slot for them in every record would cost each list a
  // string per entry.
  struct Meta {
    int split = -1;
    uint32_t key_size = 0;
    const char* key = nullptr;  // nullptr: not computed yet

    bool HasKey() const { return key != nullptr; }
    std::string_view Key() const { return std::string_view(key, key_size); }
    void DropKey() {
      key = nullptr;
      key_size = 0;
    }
    static Meta Fresh(int split_at) {
      Meta m;
      m.split = split_at;
      return m;
    }
  };
  // A hash table of entry indices by key: the lowest index of each key.
  // 8 bytes: the high half of the key's hash (checked before the key itself)
  // and the entry.
  struct KeySlot {
    uint32_t hash;
    int index;  // -1: empty
  };

  // Lookup tables are stale (any change); name keys are stale (entries
  // moved to other positions).
  void Invalidate();
  void InvalidatePositions();
  void Insert(std::string_view text, Meta meta);
  // A copy of text in this list's own arena.
  std::string_view Store(std::string_view text);
  // Keeps other's texts alive as long as this list: its entries' views are
  // about to move here.
  void ShareStorageOf(const TStringList& other);
  // Keeps the stores of other's keys alive as long as this list: records
  // of its entries, keys and all, are about to be copied or moved here.
  void ShareKeysOf(const TStringList& other);
  // Stores `key` as m's key, in this list's own key store.
  void SetKey(Meta& m, std::string_view key) const;
  void Share(const std::shared_ptr<const void>& owner);
  // Which entries of `other` a sorted list's AddAll takes, and where:
  // accepted[k] goes in before this list's entry at[k].
  void PlanSortedAdd(const TStringList& other, std::vector<int>& accepted,
                     std::vector<size_t>& at) const;
  // Lets go of the entries and of their records.
  void ReleaseAll();
  // Shared by both AddAll: `take` moves other's entries out.
  template <typename Other>
  void AddAllFrom(Other& other, bool take);
  [[noreturn]] void RaiseIndex(int index) const { RaiseIndexError(index); }
  void CheckIndex(int index) const;
  size_t SeparatorOf(int index) const;
  std::string_view KeyAt(size_t index) const;
  const std::string& NameKeyAt(size_t index) const;
  // Sorted lists: the position of the first entry whose key is not less
  // than key.
  size_t LowerBound(std::string_view key) const;
  // Entry indices in stable sorted order of the keys (an already ascending
  // or descending list is recognised in one pass).
  std::vector<int> SortedOrder() const;
  const std::vector<KeySlot>& EntryTable() const;
  const std::vector<KeySlot>& NameTable() const;
  // The value of Values for a name of name_length bytes found at index.
  std::string ValueFrom(int index, size_t name_length) const;

  const Collation* collation_;
  // Views into own_ or into the storage kept in shared_.
  std::vector<std::string_view> items_;
  // Where Add copies texts to (a copy of the list shares it and may add to
  // it too: stored texts never move).
  std::shared_ptr<TextArena> own_;
  // Storage of texts this list did not copy (taken from other lists, or
  // lent by their owner); a handful at most.
  std::vector<std::shared_ptr<const void>> shared_;
  mutable std::vector<Meta> meta_;
  // Where this list stores the keys it computes, and the stores of keys
  // that came with entries from other lists.
  mutable std::shared_ptr<TextArena> keys_;
  std::vector<std::shared_ptr<const TextArena>> key_stores_;
  // Name keys by position, filled on first use (an empty slot with a false
  // flag is not computed yet).
  mutable std::vector<std::string> name_keys_;
  mutable std::vector<bool> has_name_key_;
  bool sorted_ = false;
  mutable bool entry_table_valid_ = false;
  mutable bool name_table_valid_ = false;
  // Every entry by its key.
  mutable std::vector<KeySlot> entry_table_;
  // The entries that have a "=", by the key of their name.
  mutable std::vector<KeySlot> name_table_;
};

}  // namespace extmerge
