#include "catalogue/IniFile.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "HashIndex.h"
#include "Resources.h"
#include "catalogue/IniDocument.h"

namespace extmerge {

namespace {

Exception WriteFailure(Platform& sys, const std::string& path) {
  return Exception(FormatWithString(sys.LoadResString(IDS_CANNOT_WRITE), path));
}

// What writing new bytes beside a file came to.
enum class TempWrite {
  kWritten,  // in full, flushed
  kFailed,   // the temporary file is gone again
  kNoTemp,   // no temporary file can be made there
};

// Writes the bytes `append` hands to the file (false when an append fails)
// in full to a temporary file beside `target`, named in `temp`, and flushes
// them.
template <typename Append>
TempWrite WriteTempBeside(Platform& sys, const std::string& target, Append append,
                          std::string& temp) {
  std::unique_ptr<WritableFile> file = sys.CreateTempBeside(target, temp);
  if (!file) return TempWrite::kNoTemp;
  bool ok = append(*file) && file->Sync();
  ok = file->Close() && ok;
  file.reset();
  if (ok) return TempWrite::kWritten;
  sys.RemovePath(temp);
  return TempWrite::kFailed;
}

// A file's new text, gathered in memory.
class TextInMemory : public WritableFile {
 public:
  bool Append(std::string_view bytes) override {
    text.append(bytes);
    return true;
  }
  bool Sync() override { return true; }
  bool Close() override { return true; }
  std::string text;
};

// Replaces the file with new bytes, which `append` hands to the file (false
// when an append fails): written in full to a temporary file beside it,
// flushed, then renamed over it, so that the file is at every moment either
// the old or the new text. Only where no temporary file can be made there is
// it rewritten in place.
template <typename Append>
void ReplaceFileWith(Platform& sys, const std::string& path, Append append) {
  if (!sys.IsWritable(path)) throw WriteFailure(sys, path);
  std::string target = sys.ResolveWriteTarget(path);
  std::string temp;
  switch (WriteTempBeside(sys, target, append, temp)) {
    case TempWrite::kWritten:
      if (sys.RenameReplacing(temp, target)) return;
      sys.RemovePath(temp);
      throw WriteFailure(sys, path);
    case TempWrite::kFailed:
      throw WriteFailure(sys, path);
    case TempWrite::kNoTemp:
      break;
  }
  // The new text is built whole before the file is cut short: it may be
  // made of the very bytes the file holds now (a mapped file's, or a
  // link's target's).
  TextInMemory held;
  if (!append(held)) throw WriteFailure(sys, path);
  std::unique_ptr<WritableFile> file = sys.OpenForOverwrite(target);
  if (!file) throw WriteFailure(sys, path);
  bool ok = file->Append(held.text) && file->Sync();
  ok = file->Close() && ok;
  if (!ok) throw WriteFailure(sys, path);
}

// The document's text appended piece by piece through a buffer, so that the
// whole text never has to be held at once. A small one: it is asked for
// when the run's memory is at its fullest, and a megabyte of it came in
// fresh pages, where a few more writes cost next to nothing.
bool AppendDocument(WritableFile& file, const IniDocument& doc) {
  constexpr size_t kBuffer = 128 << 10;
  std::string buffer;
  buffer.reserve(kBuffer);
  bool ok = true;
  doc.Render([&](std::string_view piece) {
    if (!ok) return;
    if (buffer.size() + piece.size() > kBuffer) {
      ok = buffer.empty() || file.Append(buffer);
      buffer.clear();
      if (ok && piece.size() > kBuffer) {
        ok = file.Append(piece);
        return;
      }
    }
    buffer.append(piece);
  });
  return ok && (buffer.empty() || file.Append(buffer));
}

// Whether the document's text is `bytes`, found without building it.
bool RendersAs(const IniDocument& doc, std::string_view bytes) {
  size_t at = 0;
  // Stops at the first difference (a merged host's is near its start).
  const bool same = doc.RenderWhile([&](std::string_view piece) {
    if (piece.size() > bytes.size() - at || bytes.substr(at, piece.size()) != piece) return false;
    at += piece.size();
    return true;
  });
  return same && at == bytes.size();
}

// The list's own "set name=value" (a non-empty value replaces the first
// entry of that name in place or appends; an empty one deletes that entry).
void SetValue(TStringList& list, const std::string& name, const std::string& value) {
  int i = list.IndexOfName(name);
  if (!value.empty()) {
    std::string text = name + "=" + value;
    if (i < 0)
      list.Add(std::move(text));
    else
      list.Put(i, std::move(text));
  } else if (i >= 0) {
    list.Delete(i);
  }
}

}  // namespace

CatalogueStore::CatalogueStore(Platform& platform) : platform_(&platform) {}
CatalogueStore::~CatalogueStore() { DiscardPrepared(); }

IniDocument& CatalogueStore::Open(const std::string& path) {
  if (last_doc_ != nullptr && path == last_path_) return *last_doc_;
  auto it = docs_.find(path);
  if (it != docs_.end()) {
    last_path_ = path;
    last_doc_ = it->second.get();
    return *last_doc_;
  }
  // A catalogue this run holds the update lock of may be read as the
  // platform likes best (mapped, where it can be): only a run holding that
  // lock changes the file, and only by putting a new file in its place. Any
  // other is copied, for whatever others do to it meanwhile.
  SharedFileBytes bytes;
  const bool locked = locked_paths_.count(path) != 0;
  ReadStatus status;
  if (locked) {
    status = platform_->ReadWholeFileShared(path, bytes);
  } else {
    std::string copy;
    status = platform_->ReadWholeFile(path, copy);
    bytes = SharedFileBytes::Copied(std::move(copy));
  }
  switch (status) {
    case ReadStatus::kOk:
      break;
    case ReadStatus::kNotFound:
      bytes = SharedFileBytes();
      break;
    case ReadStatus::kIsDirectory:
    case ReadStatus::kFailed:
      // Taking an unreadable catalogue for an empty one would later write
      // the merge over the real one: that is a failure, not an empty file.
      throw Exception(FormatWithString(platform_->LoadResString(IDS_CANNOT_READ), path));
  }
  // A catalogue this large brings sections of thousands of entries, each
  // sorted and searched: the comparison may prepare while it is parsed.
  constexpr size_t kLargeCatalogue = 512 * 1024;
  if (bytes.bytes.size() >= kLargeCatalogue) platform_->UserCollation().ExpectManyComparisons();
  auto doc = std::make_unique<IniDocument>(std::move(bytes), AnsiCodePage());
  return *docs_.emplace(path, std::move(doc)).first->second;
}

void CatalogueStore::Close(const std::string& path) {
  auto it = docs_.find(path);
  if (it == docs_.end() || it->second->Modified() || locked_paths_.count(path) != 0) return;
  last_doc_ = nullptr;
  docs_.erase(it);
}

bool CatalogueStore::TakeOver(CatalogueStore& other) {
  for (const auto& entry : other.docs_)
    if (docs_.count(entry.first) != 0) return false;
  for (const auto& entry : other.locks_)
    if (locks_.count(entry.first) != 0) return false;
  docs_.merge(other.docs_);
  locks_.merge(other.locks_);
  locked_paths_.merge(other.locked_paths_);
  prepared_.merge(other.prepared_);
  last_doc_ = nullptr;
  other.last_doc_ = nullptr;
  return true;
}

void CatalogueStore::TakeLocksOf(CatalogueStore& other) {
  locks_.merge(other.locks_);
  locked_paths_.merge(other.locked_paths_);
  busy_.merge(other.busy_);
}

void CatalogueStore::SaveAll() { Save(false); }

void CatalogueStore::SaveAllAndClose() { Save(true); }

namespace {
// Writes one document back if its text changed; the failure to write it, if
// any. With `close` its text is streamed to the file, never held whole
// beside the document, which is let go of right after.
std::optional<Exception> SaveDocument(Platform& platform, const std::string& path, IniDocument& doc,
                                      bool close) {
  if (!doc.Modified()) return std::nullopt;
  try {
    if (close) {
      if (!RendersAs(doc, doc.SavedBytes()))
        ReplaceFileWith(platform, path,
                        [&](WritableFile& file) { return AppendDocument(file, doc); });
      doc.MarkUnchanged();
    } else {
      std::string bytes = doc.Bytes();
      if (bytes == doc.SavedBytes()) {
        doc.MarkUnchanged();
      } else {
        ReplaceFileWith(platform, path, [&](WritableFile& file) { return file.Append(bytes); });
        doc.MarkSaved(std::move(bytes));
      }
    }
  } catch (const Exception& e) {
    return e;
  }
  return std::nullopt;
}
}  // namespace

void CatalogueStore::PrepareSave() {
  if (before_save_) before_save_();
  for (const auto& [path, doc] : docs_) {
    DiscardPrepared(path);
    std::string temp;
    try {
      // As the save would write it: only a changed text, only through a
      // temporary file.
      if (!doc->Modified() || RendersAs(*doc, doc->SavedBytes()) || !platform_->IsWritable(path))
        continue;
      std::string target = platform_->ResolveWriteTarget(path);
      const IniDocument& text = *doc;
      if (WriteTempBeside(
              *platform_, target, [&](WritableFile& file) { return AppendDocument(file, text); },
              temp) == TempWrite::kWritten)
        prepared_[path] = Prepared{temp, std::move(target), doc.get(), doc->Changes()};
    } catch (...) {
      // Left to the save, which meets the same and reports it.
      if (!temp.empty()) platform_->RemovePath(temp);
    }
  }
}

const CatalogueStore::Prepared* CatalogueStore::PreparedFor(const std::string& path,
                                                            const IniDocument& doc) const {
  auto it = prepared_.find(path);
  if (it == prepared_.end() || it->second.doc != &doc || it->second.changes != doc.Changes() ||
      !doc.Modified())
    return nullptr;
  return &it->second;
}

void CatalogueStore::DiscardPrepared() {
  for (const auto& [path, prepared] : prepared_) platform_->RemovePath(prepared.temp);
  prepared_.clear();
}

void CatalogueStore::DiscardPrepared(const std::string& path) {
  auto it = prepared_.find(path);
  if (it == prepared_.end()) return;
  platform_->RemovePath(it->second.temp);
  prepared_.erase(it);
}

void CatalogueStore::Save(bool close) {
  if (before_save_) before_save_();
  struct Job {
    std::map<std::string, std::unique_ptr<IniDocument>>::iterator it;
    bool done = false;  // saved, or found unchanged
    std::optional<Exception> failure;
    std::exception_ptr fault;            // anything else that ended its save
    const Prepared* prepared = nullptr;  // its new text, written ahead
    bool renamed = false;                // that text is now the file
  };
  std::vector<Job> jobs;
  size_t changed = 0;
  for (auto it = docs_.begin(); it != docs_.end(); ++it) {
    // Text written ahead is streamed text: taken only by the save that
    // streams its text and lets go of the document.
    jobs.push_back(Job{it, false, std::nullopt, nullptr,
                       close ? PreparedFor(it->first, *it->second) : nullptr, false});
    changed += it->second->Modified();
  }
  // Anything else that ends a save is kept for after the other saves (side
  // by side) or ends the saves there (one after the other).
  auto save = [&](Job& job) {
    try {
      if (job.prepared) {
        // What the save would write is on disk already: it only takes the
        // file's place. Where it cannot, the save writes it all again.
        job.renamed = platform_->RenameReplacing(job.prepared->temp, job.prepared->target);
        if (job.renamed) {
          job.it->second->MarkUnchanged();
          job.done = true;
          job.it->second.reset();
          return;
        }
      }
      job.failure = SaveDocument(*platform_, job.it->first, *job.it->second, close);
      job.done = !job.failure;
      // Let go of where it was saved, also on the thread that saved it.
      if (close && job.done) job.it->second.reset();
    } catch (...) {
      job.fault = std::current_exception();
    }
  };
  // Two changed catalogues (the host's two, at the end of a run) are written
  // side by side: each is streamed out, flushed to disk and renamed into
  // place on its own, and neither waits for the other's disk flush. Each
  // file is still replaced atomically; the failure reported is the first
  // in path order, as when they are written one after the other.
  bool side_by_side = false;
  if (changed >= 2 && platform_->MayWorkInParallel()) {
    size_t first = 0;
    while (!jobs[first].it->second->Modified()) ++first;
    std::thread other;
    try {
      other = std::thread([&save, &job = jobs[first]] { save(job); });
      side_by_side = true;
    } catch (const std::system_error&) {
      // No thread: one after the other.
    }
    if (side_by_side) {
      for (size_t j = 0; j < jobs.size(); ++j)
        if (j != first) save(jobs[j]);
      other.join();
    }
  }
  if (!side_by_side) {
    for (Job& job : jobs) {
      save(job);
      if (job.fault) break;
    }
  }
  last_doc_ = nullptr;
  // Text written ahead that took a file's place is gone from where it was
  // written; any other is not wanted any more.
  for (Job& job : jobs)
    if (job.renamed) prepared_.erase(job.it->first);
  DiscardPrepared();
  std::optional<Exception> first_failure;
  std::exception_ptr first_fault;
  for (Job& job : jobs) {
    if (job.fault && !first_fault) first_fault = job.fault;
    if (job.failure && !first_failure) first_failure = job.failure;
    if (close && job.done) docs_.erase(job.it);
  }
  // Anything else first, as it would have left the saves one after the
  // other at once.
  if (first_fault) std::rethrow_exception(first_fault);
  if (first_failure) throw *first_failure;
}

TIniFile::TIniFile(CatalogueStore& store, std::string path)
    : store_(&store), path_(std::move(path)) {}

IniDocument& TIniFile::Doc() { return store_->Open(path_); }

bool TIniFile::SectionExists(const std::string& section) { return Doc().HasSection(section); }

bool TIniFile::Writable() {
  IniDocument& doc = Doc();
  if (!doc.writable) doc.writable = store_->Sys().IsWritable(path_);
  return *doc.writable;
}

void TIniFile::ReadSections(TStringList& list) {
  list.Clear();
  for (std::string& name : Doc().SectionNames()) list.Add(std::move(name));
}

void TIniFile::ReadSection(const std::string& section, TStringList& list) {
  list.Clear();
  for (std::string& name : Doc().KeyNames(section)) list.Add(std::move(name));
}

std::vector<std::string_view> TIniFile::SectionKeyViews(const std::string& section) {
  return Doc().KeyNameViews(section);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) {
  std::optional<std::string> value = Doc().Value(section, key);
  return value ? std::move(*value) : def;
}

std::string_view TIniFile::ReadStringView(const std::string& section, const std::string& key) {
  return Doc().ValueView(section, key).value_or(std::string_view());
}

size_t TIniFile::KeyLineCount(const std::string& section) { return Doc().KeyLineCount(section); }

namespace {
// An entry of the list as ReadSectionValues makes it: name "=" value.
std::string EntryText(std::string_view name, std::string_view value) {
  std::string text;
  text.reserve(name.size() + 1 + value.size());
  text.append(name).append("=").append(value);
  return text;
}

// ReadSectionValues into an empty unsorted list (every read of a section for
// a merge), in one pass over the document's lines with nothing kept per
// line but the entry itself: a section may have a hundred thousand.
//
// The same result as SetValue for each pair in turn: the names that compare
// equal (the list's own comparison: the same collation key) form a class,
// and each class has at most one live entry, the one its last change left.
// Entries go straight into the list; those a later empty value removes are
// taken out at the end.
void ReadValuesIntoEmpty(const IniDocument& doc, const std::string& section, size_t count,
                         TStringList& list, EntryNameHashes* hashes) {
  if (count == 0) return;
  const Collation& collation = list.Collator();
  // Classes by the hash of the names' keys, checked against the key of the
  // class's first name (computed again then): a key kept per name would be
  // as large as the section once more.
  HashIndex classes;
  classes.Reserve(count);
  std::vector<std::string_view> class_name;  // by class: its first name
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> live;  // by class: its entry's position, or kNone
  std::vector<bool> keep;
  class_name.reserve(count);
  live.reserve(count);
  keep.reserve(count);
  // An entry whose line reads "name=value" exactly as the file has it
  // (no blanks, no quotes: nearly all) is not copied: the list keeps the
  // file's bytes instead, which the document holds anyway.
  const std::shared_ptr<const void> bytes = doc.BytesAsRead();
  auto as_in_file = [&](std::string_view name, std::string_view value) {
    if (value.data() != name.data() + name.size() + 1 || name.data()[name.size()] != '=')
      return std::string_view();
    const std::string_view line(name.data(), name.size() + 1 + value.size());
    return doc.IsAsRead(line) ? line : std::string_view();
  };
  // Keys are computed into two buffers used over and over.
  std::string key, first_key;
  list.Reserve(count);
  if (hashes) {
    hashes->folded.reserve(count);
    hashes->keyed.reserve(count);
  }
  auto take = [&](std::string_view name, std::string_view value, uint64_t name_hash) {
    collation.KeyInto(name, key);
    const uint64_t hash = HashBytes(key);
    uint32_t cls = kNone;
    classes.Find(hash, [&](uint32_t c) {
      collation.KeyInto(class_name[c], first_key);
      if (first_key != key) return false;
      cls = c;
      return true;
    });
    if (cls == kNone) {
      cls = static_cast<uint32_t>(class_name.size());
      class_name.push_back(name);
      live.push_back(kNone);
      classes.Insert(hash, cls);
    }
    uint32_t& pos = live[cls];
    if (!value.empty()) {
      if (pos == kNone) {
        pos = static_cast<uint32_t>(list.Count());
        if (const std::string_view line = as_in_file(name, value); !line.empty())
          list.AddShared(line, bytes);
        else
          list.Add(EntryText(name, value));
        keep.push_back(true);
        if (hashes) {
          hashes->folded.push_back(name_hash);
          hashes->keyed.push_back(hash);
        }
      } else {
        // The entry takes this spelling of the name (of the same key).
        list.Put(static_cast<int>(pos), EntryText(name, value));
        if (hashes) hashes->folded[pos] = name_hash;
      }
    } else if (pos != kNone) {
      keep[pos] = false;
      pos = kNone;
    }
  };
  if (hashes) {
    doc.ForEachKeyValueHashed(section, take);
  } else {
    doc.ForEachKeyValue(
        section, [&](std::string_view name, std::string_view value) { take(name, value, 0); });
  }
  list.Compact(keep);
  if (hashes) {
    size_t to = 0;
    for (size_t from = 0; from < keep.size(); ++from) {
      if (!keep[from]) continue;
      hashes->folded[to] = hashes->folded[from];
      hashes->keyed[to] = hashes->keyed[from];
      ++to;
    }
    hashes->folded.resize(to);
    hashes->keyed.resize(to);
  }
}

// ReadValuesIntoEmpty for a section whose key lines are all still the file's
// own, when each reads as "name=value" just as the file has it
// (ini::EntryAsInLine) and no two names are alike, by the document's folding or by the
// list's collation: every line is then an entry of its own, lent from the
// file's bytes, in file order, and finding that out needs none of the
// bookkeeping of repeated names. False, with the list empty as it came and
// the hashes untouched, for any other section.
bool ReadSimpleValuesIntoEmpty(const IniDocument& doc, const std::string& section,
                               TStringList& list, EntryNameHashes* hashes) {
  const Collation& collation = list.Collator();
  const IniNameFold& fold = doc.NameFold();
  // The entries go into the list as they are found (a list of them beside
  // it first would be as long again): a section that turns out otherwise
  // leaves the list as empty as it came.
  const std::shared_ptr<const void> bytes = doc.BytesAsRead();
  std::vector<uint64_t> folded_hashes, keyed_hashes;
  std::string folded, key, name_key;
  // Asked for: each entry's key, computed with its name's (a name's key
  // mostly begins its entry's), its hash, and for some the key itself.
  const std::function<bool(std::string_view)>* keep_key_if =
      hashes != nullptr && hashes->keep_key_if ? &hashes->keep_key_if : nullptr;
  std::vector<uint64_t> entry_keyed;
  std::vector<bool> key_kept;
  // Names folded alike have one key: the keys alone tell alike names.
  const bool by_keys =
      hashes != nullptr && hashes->names_by_keys && collation.IgnoresCatalogueCase();
  bool simple = true;
  size_t at_most = 0;
  const bool as_read = doc.ForEachKeyLineAsRead(section, at_most, [&](std::string_view line) {
    if (list.Count() == 0) {
      list.Reserve(at_most);
      if (!by_keys) folded_hashes.reserve(at_most);
      keyed_hashes.reserve(at_most);
      if (keep_key_if != nullptr) {
        entry_keyed.reserve(at_most);
        key_kept.reserve(at_most);
      }
    }
    size_t name_size = 0;
    const std::optional<std::string_view> text = ini::EntryAsInLine(line, name_size);
    if (!text || static_cast<size_t>(list.Count()) >= UINT32_MAX - 1) return simple = false;
    const std::string_view name = text->substr(0, name_size);
    // Where its name ends is known: never looked for again.
    list.AddShared(*text, bytes, static_cast<int>(name_size));
    if (!by_keys) {
      fold.Into(name, folded);
      folded_hashes.push_back(HashBytes(folded));
    }
    if (keep_key_if == nullptr) {
      collation.KeyInto(name, key);
      keyed_hashes.push_back(HashBytes(key));
      return true;
    }
    keyed_hashes.push_back(
        HashBytes(collation.KeyIntoWithPrefixKey(*text, name_size, key, name_key)));
    entry_keyed.push_back(HashBytes(key));
    const bool kept = (*keep_key_if)(*text);
    key_kept.push_back(kept);
    if (kept) list.KeepKey(list.Count() - 1, key);
    return true;
  });
  // Alike names, looked for once all hashes are known: two names whose
  // hashes meet are taken for alike (the other way then tells).
  if (!as_read || !simple || (!by_keys && !AllDistinct(folded_hashes)) ||
      !AllDistinct(keyed_hashes)) {
    list.Clear();
    return false;
  }
  if (hashes && by_keys) {
    hashes->folded = std::move(keyed_hashes);
    hashes->folded_by_keys = true;
  } else if (hashes) {
    hashes->folded = std::move(folded_hashes);
    hashes->keyed = std::move(keyed_hashes);
  }
  if (hashes) {
    hashes->folded_apart = true;
    hashes->entry_keyed = std::move(entry_keyed);
    hashes->key_kept = std::move(key_kept);
  }
  return true;
}
}  // namespace

void TIniFile::ReadSectionValues(const std::string& section, TStringList& list,
                                 EntryNameHashes* hashes) {
  const IniDocument& doc = Doc();
  if (hashes) {
    std::function<bool(std::string_view)> keep_key_if = std::move(hashes->keep_key_if);
    const bool names_by_keys = hashes->names_by_keys;
    *hashes = EntryNameHashes();
    hashes->keep_key_if = std::move(keep_key_if);
    hashes->names_by_keys = names_by_keys;
  }
  if (list.Count() == 0 && !list.Sorted()) {
    if (ReadSimpleValuesIntoEmpty(doc, section, list, hashes)) return;
    // Classes and positions are numbered in 32 bits.
    if (const size_t count = doc.KeyLineCount(section); count < UINT32_MAX) {
      ReadValuesIntoEmpty(doc, section, count, list, hashes);
      return;
    }
  }
  const std::vector<std::pair<std::string_view, std::string_view>> pairs =
      doc.KeyValueViews(section);
  if (pairs.empty()) return;
  if (list.Sorted()) {
    for (const auto& [name, value] : pairs) SetValue(list, std::string(name), std::string(value));
    return;
  }

  // The same result as SetValue for each pair in turn, without asking the
  // list for a name after every change. Entries are numbered by position:
  // the list's entries 0..m-1, then the appended ones m, m+1, ... in order;
  // deleting never reorders them. The names that compare equal (the list's
  // own comparison) form one class; IndexOfName finds a class's lowest live
  // position. A change only ever removes or replaces that lowest position,
  // or appends when the class has none left, so each class is a queue.
  // Names of one class are exactly those with the same collation key.
  const int m = list.Count();
  const Collation& collation = list.Collator();
  // Classes by the hash of the names' keys, checked against the key of the
  // class's first name (computed again then): a section may be large, and a
  // key kept per name would be as large as the section once more.
  if (pairs.size() >= UINT32_MAX) {
    // Beyond the index's numbering: one change at a time.
    for (const auto& [name, value] : pairs) SetValue(list, std::string(name), std::string(value));
    return;
  }
  HashIndex classes;
  std::vector<size_t> class_first;  // by class: its first pair
  std::vector<size_t> pair_class(pairs.size());
  // Keys are computed into two buffers used over and over.
  std::string key, first_key;
  auto find_class = [&](std::string_view wanted, size_t hash) {
    size_t cls = SIZE_MAX;
    classes.Find(hash, [&](uint32_t c) {
      collation.KeyInto(pairs[class_first[c]].first, first_key);
      if (first_key != wanted) return false;
      cls = c;
      return true;
    });
    return cls;
  };
  auto hash_of = [](std::string_view key) { return static_cast<size_t>(HashBytes(key)); };
  for (size_t p = 0; p < pairs.size(); ++p) {
    collation.KeyInto(pairs[p].first, key);
    const size_t hash = hash_of(key);
    size_t cls = find_class(key, hash);
    if (cls == SIZE_MAX) {
      cls = class_first.size();
      class_first.push_back(p);
      classes.Insert(hash, static_cast<uint32_t>(cls));
    }
    pair_class[p] = cls;
  }

  struct Queue {
    std::vector<size_t> positions;
    size_t head = 0;
  };
  std::vector<Queue> queues(class_first.size());
  for (int j = 0; j < m; ++j) {
    const std::string_view text = list.Get(j);
    size_t eq = text.find('=');
    if (eq == std::string::npos) continue;  // no name: never found by name
    collation.KeyInto(std::string_view(text).substr(0, eq), key);
    const size_t cls = find_class(key, hash_of(key));
    if (cls != SIZE_MAX) queues[cls].positions.push_back(static_cast<size_t>(j));
  }

  std::vector<std::optional<std::string>> replaced(static_cast<size_t>(m));
  std::vector<bool> removed(static_cast<size_t>(m), false);
  std::vector<std::string> appended;
  std::vector<bool> appended_removed;
  bool any_removed = false;
  for (size_t p = 0; p < pairs.size(); ++p) {
    const auto& [name, value] = pairs[p];
    Queue& q = queues[pair_class[p]];
    bool found = q.head < q.positions.size();
    size_t pos = found ? q.positions[q.head] : 0;
    if (!value.empty()) {
      std::string text = EntryText(name, value);
      if (!found) {
        q.positions.push_back(static_cast<size_t>(m) + appended.size());
        appended.push_back(std::move(text));
        appended_removed.push_back(false);
      } else if (pos < static_cast<size_t>(m)) {
        replaced[pos] = std::move(text);
      } else {
        appended[pos - static_cast<size_t>(m)] = std::move(text);
      }
    } else if (found) {
      ++q.head;
      if (pos < static_cast<size_t>(m)) {
        removed[pos] = true;
        any_removed = true;
      } else {
        appended_removed[pos - static_cast<size_t>(m)] = true;
      }
    }
  }

  if (any_removed) {
    // Rebuild once: the kept entries (as replaced), then the appended ones.
    std::vector<std::pair<std::string, int>> kept;
    kept.reserve(static_cast<size_t>(m));
    for (int j = 0; j < m; ++j) {
      if (removed[static_cast<size_t>(j)]) continue;
      if (replaced[static_cast<size_t>(j)])
        kept.emplace_back(std::move(*replaced[static_cast<size_t>(j)]), -1);
      else
        kept.emplace_back(list.Get(j), list.SplitAt(j));
    }
    list.Clear();
    for (auto& [text, split] : kept) list.Add(std::move(text), split);
  } else {
    for (int j = 0; j < m; ++j)
      if (replaced[static_cast<size_t>(j)])
        list.Put(j, std::move(*replaced[static_cast<size_t>(j)]));
  }
  for (size_t a = 0; a < appended.size(); ++a)
    if (!appended_removed[a]) list.Add(std::move(appended[a]));
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           std::string_view value) {
  // Asked once, at the first change: that is where the system's own write
  // would have failed. Nothing is changed in memory when it cannot be saved.
  if (!Writable()) throw WriteFailure(store_->Sys(), path_);
  Doc().Write(section, key, value);
}

std::optional<std::string_view> TIniFile::LineAsRead(const std::string& section,
                                                     const std::string& key) {
  return Doc().LineAsRead(section, key);
}

bool TIniFile::IsAsRead(std::string_view text) { return Doc().IsAsRead(text); }

void TIniFile::RewriteKey(const std::string& section, std::string_view key,
                          std::string_view value) {
  // A file that cannot be written: the delete is ignored, and the write
  // fails with nothing changed.
  if (!Writable()) throw WriteFailure(store_->Sys(), path_);
  Doc().RemoveThenWrite(section, key, value);
}

void TIniFile::RewriteDistinctKeys(
    const std::string& section,
    const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  if (pairs.empty()) return;
  if (!Writable()) throw WriteFailure(store_->Sys(), path_);
  Doc().RewriteDistinctKeys(section, pairs);
}

void TIniFile::RewriteDistinctKeys(
    const std::string& section, size_t count,
    const std::function<std::string_view(size_t)>& name_at,
    const std::function<std::string_view(size_t, std::string&)>& value_at) {
  if (count == 0) return;
  if (!Writable()) throw WriteFailure(store_->Sys(), path_);
  Doc().RewriteDistinctKeys(section, count, name_at, value_at);
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key) {
  if (!Writable()) return;  // a failed delete is ignored: nothing changes
  Doc().Remove(section, key);
}

}  // namespace extmerge
