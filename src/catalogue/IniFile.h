// The catalogue (INI) layer.
//
// Catalogue files are parsed once into memory and shared by every handle on
// the same path through a CatalogueStore; changes are kept in memory and
// written back by the store (atomically, only when the bytes changed).
// Reading behaves like the Windows profile functions for catalogue files;
// unlike them nothing is ever cut at a buffer size, and every byte an
// operation does not change stays as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "StringList.h"
#include "platform/Platform.h"

namespace extmerge {

class IniDocument;  // parsed file, defined in IniDocument.h

// Owns the parsed catalogue files of one run, keyed by path exactly as given.
class CatalogueStore {
 public:
  explicit CatalogueStore(Platform& platform);
  ~CatalogueStore();
  CatalogueStore(const CatalogueStore&) = delete;
  CatalogueStore& operator=(const CatalogueStore&) = delete;

  Platform& Sys() { return *platform_; }
  // The document for a path, read from disk on first use.
  IniDocument& Open(const std::string& path);
  // Lets go of a document that has not been changed and is not guarded for
  // an update (a content folder's catalogue, once merged): a later Open
  // reads the file again.
  void Close(const std::string& path);
  // SaveAll, letting go of each document once it is on disk (saved, or
  // found unchanged): for the end of a run, so that one catalogue's new text
  // is not built while every other catalogue is still held. A document that
  // could not be saved stays, for a later attempt.
  void SaveAllAndClose();
  // Writes every changed document back. Raises the write failure ("%s に
  // 書き込めません") of the first document that cannot be saved, after trying
  // all of them.
  void SaveAll();

  // Writes each changed document's new text to a temporary file beside its
  // target and flushes it to disk, ahead of SaveAllAndClose, which then only
  // renames it into place (unless the document changed again meanwhile).
  // Nothing is replaced here, and nothing is raised: whatever cannot be
  // prepared is written by the save, which reports it. For a store whose
  // merges end before another's: its own writing then need not wait.
  void PrepareSave();

  // Called first by every SaveAll: lets a writer that holds changes back in
  // memory hand them to the documents (also for the save after a failure).
  void SetBeforeSave(std::function<void()> fn) { before_save_ = std::move(fn); }

  // Guards a catalogue this run rewrites (a host catalogue) against other
  // runs, from before its first read until ReleaseLocks, so that two runs
  // never both read the old file and the later save loses the earlier one's
  // entries. Taken once per file; waits at most kLockWaitMs, then raises the
  // lock failure ("%s は他のプログラムが使用中のため書き込めません") naming
  // the path as given.
  void LockForUpdate(const std::string& path);
  // Called before this store waits for a lock (true) and after, whether it
  // got it or not (false): lets two stores that merge side by side take
  // their locks in the order a single store takes them.
  void SetAroundLock(std::function<void(bool before)> fn) { around_lock_ = std::move(fn); }
  // Lets the other runs go on; called after the final save.
  void ReleaseLocks() {
    locked_paths_.clear();
    locks_.clear();
  }

  // Takes over the documents and locks of another store, which is left
  // empty; false, with neither store changed, when both hold one file.
  // Lets catalogues merged apart be saved together.
  bool TakeOver(CatalogueStore& other);
  // Takes over only the other store's locks, and the locks it waited for in
  // vain: a run that starts its merges over keeps what it had, and does not
  // wait for a busy catalogue twice.
  void TakeLocksOf(CatalogueStore& other);
  bool Empty() const { return docs_.empty() && locks_.empty(); }
  static constexpr int kLockWaitMs = 10000;

 private:
  void Save(bool close);
  // A document's text written ahead (PrepareSave), by path.
  struct Prepared {
    std::string temp;    // the flushed temporary file
    std::string target;  // what it replaces
    const IniDocument* doc = nullptr;
    uint64_t changes = 0;  // the document's changes when it was written
  };
  // The prepared text of the document at `path`, if it is still its text.
  const Prepared* PreparedFor(const std::string& path, const IniDocument& doc) const;
  // Removes the temporary files of prepared texts not taken (all of them,
  // or the one of `path`).
  void DiscardPrepared();
  void DiscardPrepared(const std::string& path);

  Platform* platform_;
  std::function<void()> before_save_;
  std::function<void(bool before)> around_lock_;
  // Declared before the documents: released only after they are gone.
  std::map<std::string, std::unique_ptr<FileLock>> locks_;
  // The paths, as given, whose files' locks are in locks_.
  std::set<std::string> locked_paths_;
  // Files whose lock another run held through a whole wait.
  std::set<std::string> busy_;
  std::map<std::string, std::unique_ptr<IniDocument>> docs_;
  std::map<std::string, Prepared> prepared_;
  // The document Open gave last (every write of a merge opens its file
  // again); reset whenever a document is let go.
  std::string last_path_;
  IniDocument* last_doc_ = nullptr;
};

// How a handle is going to use its file. kUpdate is for a file the run
// rewrites: the handle takes the file's update lock in the store on creation.
// Sources stay unlocked: they may be on read-only media.
enum class IniAccess { kRead, kUpdate };

// The hashes of the names of the entries a section's values were read into,
// by entry: of the name folded as the catalogue matches names (HashBytes of
// IniNameFold), and of the name's key in the list's collation (HashBytes of
// Collation::Key). Whoever needs them next need not fold and key every name
// again.
struct EntryNameHashes {
  std::vector<uint64_t> folded;
  std::vector<uint64_t> keyed;
  // Every entry's name is its text before its first "=", as it is (no
  // blanks at its ends), and no two folded hashes are the same: no two
  // names fold alike. The reader straight from the lines tells so.
  bool folded_apart = false;
  // Set by the caller before reading: names may be told alike by their
  // keys' hashes, where the collation ignores case (names folded alike then
  // have one key; Collation::IgnoresCatalogueCase). The reader straight
  // from the lines then folds nothing and gives the names' keys' hashes as
  // `folded`, and says so (`folded_by_keys`); `keyed` is left empty.
  bool names_by_keys = false;
  bool folded_by_keys = false;
  // Set by the caller before reading, to have the reader straight from the
  // lines (which computes each entry's key along with its name's) give
  // every entry's key's hash (`entry_keyed`) and whether keep_key_if held
  // for it (`key_kept`): those entries keep their keys in the list. Both
  // are left empty where the section is read otherwise.
  std::function<bool(std::string_view)> keep_key_if;
  std::vector<uint64_t> entry_keyed;
  std::vector<bool> key_kept;
  // Given for every one of `count` entries (the reader gives them only on
  // its way for an empty list)?
  bool Cover(size_t count) const {
    return folded.size() == count && (folded_by_keys || keyed.size() == count);
  }
  // Entry i's name's key's hash (Cover: given for every entry).
  uint64_t NameKeyHash(size_t i) const { return folded_by_keys ? folded[i] : keyed[i]; }
};

// An INI handle: the operations the merge performs on one catalogue file.
// Creating one does not touch the file (apart from an update lock).
class TIniFile {
 public:
  TIniFile(CatalogueStore& store, std::string path);
  TIniFile(CatalogueStore& store, std::string path, IniAccess access)
      : TIniFile(store, std::move(path)) {
    if (access == IniAccess::kUpdate) store.LockForUpdate(path_);
  }

  const std::string& FileName() const { return path_; }
  Platform& Sys() const { return store_->Sys(); }

  bool SectionExists(const std::string& section);
  // Whether writes to the file can succeed: asked of the system once, as the
  // first write asks it.
  bool Writable();
  // Section names in file order (list emptied first).
  void ReadSections(TStringList& list);
  // Key names of a section in file order (list emptied first).
  void ReadSection(const std::string& section, TStringList& list);
  // The same names as views into the catalogue's text, valid until it is
  // next written.
  std::vector<std::string_view> SectionKeyViews(const std::string& section);
  // The key's value, or def when the section or key is absent.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def = std::string());
  // The key's value as a view into the catalogue's text, valid until it is
  // next written; empty when the section or key is absent.
  std::string_view ReadStringView(const std::string& section, const std::string& key);
  // How many key lines the section has (0 when there is no such section).
  size_t KeyLineCount(const std::string& section);
  // For each key: a non-empty value sets name=value (replacing an entry of
  // that name in place), an empty value removes an entry of that name. The
  // list is not emptied first. `hashes`, when given and the list was empty,
  // gets the hashes of the entries' names (left empty otherwise).
  void ReadSectionValues(const std::string& section, TStringList& list,
                         EntryNameHashes* hashes = nullptr);
  // Raises the write failure when the file cannot be written.
  void WriteString(const std::string& section, const std::string& key, std::string_view value);
  // The document, read on first use (for IniDocument::ForEachKeyLineAsRead).
  const IniDocument& Document() { return Doc(); }
  // The key's line as read from the file (see IniDocument::LineAsRead).
  std::optional<std::string_view> LineAsRead(const std::string& section, const std::string& key);
  // Whether text lies within the file's bytes as read (see
  // IniDocument::BytesAsRead).
  bool IsAsRead(std::string_view text);
  // Failures are ignored.
  void DeleteKey(const std::string& section, const std::string& key);
  // DeleteKey, then WriteString: the key's line goes after the section's
  // other keys.
  void RewriteKey(const std::string& section, std::string_view key, std::string_view value);
  // RewriteKey for each pair in turn, for keys that have at most one line
  // each in the section and no two of which match (see
  // IniDocument::RewriteDistinctKeys).
  void RewriteDistinctKeys(const std::string& section,
                           const std::vector<std::pair<std::string_view, std::string_view>>& pairs);
  // The same for `count` keys given one at a time (see
  // IniDocument::RewriteDistinctKeys).
  void RewriteDistinctKeys(const std::string& section, size_t count,
                           const std::function<std::string_view(size_t)>& name_at,
                           const std::function<std::string_view(size_t, std::string&)>& value_at);

 private:
  IniDocument& Doc();
  CatalogueStore* store_;
  std::string path_;
};

}  // namespace extmerge
