// Host sections held merged in memory between content folders.
//
// Every content folder merges into the same host sections, and a merge
// reads the whole host section and writes it back. Done through the
// catalogue text each time, a run costs (host section size) x (folders that
// touch it). Instead, after a section's first merge its merged entries are
// kept here, split the way the next merge needs them (the entries that stay
// where they are, and the sorted block at the end), together with the
// collation keys of every entry. A later merge only looks up and sorts the
// folder's own entries and re-merges the block; the section is written once
// more, when the run saves.
//
// This is only right while writing the entries and reading them back gives
// exactly the same entries (no trimming, no quote stripping, no name
// collapsing, no splitting at a comma inside a name). Each entry is checked
// for that as it joins; a section whose entries would not survive the round
// trip is written out and merged through the catalogue text, which gives
// whatever the catalogue would give. A key-line section may be taken over
// again afterwards (a few times, and again once it has held a few merges);
// otherwise it is merged through the text for the rest of the run. A new
// entry named as one of the section's is held as the text would write the
// two (one line, the first one's value).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "StringList.h"
#include "catalogue/IniDocument.h"
#include "catalogue/IniFile.h"

namespace extmerge {

// How a catalogue keeps its entries in a section.
enum class EntryLayout {
  kNameDirLists,  // "Name" and "Dir": two parallel comma-separated lists
  kKeyLines,      // one key=value line per entry
};

class SectionCache {
 public:
  // Hooks into the store so that held sections reach their documents before
  // any save, also the save after a failure.
  explicit SectionCache(CatalogueStore& store);
  ~SectionCache();
  SectionCache(const SectionCache&) = delete;
  SectionCache& operator=(const SectionCache&) = delete;

  bool Holds(const std::string& path, const std::string& section) const;
  // A section found unfit to hold: it is merged through the document.
  bool Refuses(const std::string& path, const std::string& section) const;
  // A held section that tells names apart by their keys alone (its merges'
  // sources need not fold their names).
  bool NamesByKeys(const std::string& path, const std::string& section) const;

  // Merges the source entries into the held section, if one is held. False
  // when none is held, or when the result could not be held exactly: then
  // the held entries have been written to the document and the section is no
  // longer held, and the caller merges through the document.
  // `source_hashes`: the hashes of the source's names (and of its entries'
  // keys) as the reader gave them (may be empty: then they are computed
  // here).
  bool Merge(const std::string& path, const std::string& section, TStringList& source,
             const EntryNameHashes& source_hashes = EntryNameHashes());

  // Takes over a section just merged and written through the document:
  // `merged` is what was written, its first `kept` entries the ones the merge
  // left in place and the rest the sorted block. Holds nothing when the
  // entries would not read back as written.
  void Hold(const std::string& path, const std::string& section, EntryLayout layout, TIniFile& ini,
            const TStringList& merged, int kept);

  // Takes over a section as read, before its first merge, when writing the
  // merged list once at the end gives what writing it after every merge
  // would. True when held.
  // `name_hashes`: the hashes of dst's names as the reader gave them (may be
  // empty: then they are computed here).
  bool HoldAsRead(const std::string& path, const std::string& section, EntryLayout layout,
                  TIniFile& ini, const TStringList& dst,
                  const EntryNameHashes& name_hashes = EntryNameHashes());

  // HoldAsRead of a key-line section whose key lines are all still the
  // file's own, each reading as a "name=value" piece of itself
  // (ini::EntryAsInLine), with no two names alike (by the catalogue's
  // folding or by the collation):
  // taken straight from the lines, without reading them into a list first.
  // False, with nothing held and nothing else changed, for any other
  // section: then HoldAsRead decides, which gives the same for such a one.
  // `names_repeat`, if given, tells whether it found two lines whose names
  // are alike (or whose hashes are) where every line before was an entry of
  // its own: HoldAsRead refuses such a section too.
  bool HoldKeyLinesAsRead(const std::string& path, const std::string& section, TIniFile& ini,
                          const Collation& collation, bool* names_repeat = nullptr);

  // HoldAsRead of a name-and-directory-list section whose "Name" and "Dir"
  // lines are still the file's own and whose names and directories are all
  // plain (no comma, no quote, not empty), with a directory for every name:
  // taken straight from the two lines. False, with nothing held and
  // nothing else changed, for any other section: then HoldAsRead decides,
  // which gives the same for such a one.
  bool HoldNameDirListsAsRead(const std::string& path, const std::string& section, TIniFile& ini,
                              const Collation& collation);

  // Writes the held sections of one file (or of all files) into their
  // documents and stops holding them.
  void WriteHeld(const std::string& path);
  // `give_back_last`: the memory freed by the last file's sections goes back
  // to the system as well (not worth it where what follows reuses it).
  void WriteAllHeld(bool give_back_last = true);

  // Sections held now (for tests).
  size_t HeldCount() const;

  struct Held;
  struct MarkedEntries;

 private:
  // The marked entries' room, emptied for the section about to be taken
  // over.
  MarkedEntries& MarkedScratch();
  void WriteOut(Held& held);
  void JoinBlock(Held& held);
  // The section held for the file, if any.
  const Held* Find(const std::string& path, const std::string& section) const;
  // Holds `held` from now on (its block's first bytes made ready).
  void Keep(const std::string& path, const std::string& folded_section, std::unique_ptr<Held> held);
  bool Fill(Held& held, const TStringList& list, bool as_read);
  bool CheckKeyLines(Held& held, TIniFile& ini, bool in_order,
                     const EntryNameHashes* name_hashes = nullptr);
  // The marker text, loaded once: it cannot change during a run.
  const std::string& Marker();

  CatalogueStore* store_;
  // Section and key names match as the catalogue matches them.
  IniNameFold fold_;
  std::optional<std::string> marker_;
  std::unique_ptr<MarkedEntries> marked_;
  // By path exactly as given, then by folded section name.
  std::map<std::string, std::map<std::string, std::unique_ptr<Held>>> held_;
  // Sections whose entries would not read back as written (after the tries
  // below): merged through the document for the rest of the run.
  std::map<std::string, std::unordered_set<std::string>> refused_;
  // Key-line sections left unheld after a merge through the document, to
  // be taken over afresh at their next merge: how many times so far.
  std::map<std::string, std::unordered_map<std::string, int>> retries_;
};

}  // namespace extmerge
