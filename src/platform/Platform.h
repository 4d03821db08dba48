// What the tool asks of the operating system, and nothing more.
//
// The core talks to the system only through this interface; it never sees
// the system's own headers. Implementations: platform/win32 (the real
// Windows calls), platform/posix (stand-ins for Linux) and the in-memory fake
// of the unit tests. Method names deliberately differ from the Windows API
// names: <windows.h> defines many of those as macros (MessageBox,
// GetFileAttributes, CompareString, DeleteFile, LoadString ...), which would
// silently rename our methods in any file that includes it.
//
// Every string is bytes in the ANSI code page (932). Paths are Windows paths
// with "\" separators; the posix layer maps them where they touch the disk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Sysutil.h"

namespace extmerge {

// File attribute bits, with the values Windows uses.
enum FileAttribute : uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrNormal = 0x80,
};

struct DirEntry {
  std::string name;
  uint32_t attributes = 0;
};

enum class ListStatus { kOk, kNotFound, kFailed };
enum class ReadStatus { kOk, kNotFound, kIsDirectory, kFailed };

// The user-locale comparison of entries and names: case ignored, nothing else
// ignored (kana type and width stay significant). Negative, zero or positive;
// only zero means equal. Must be a consistent total order, because lookups
// use sorted indexes built with it.
//
// Keys serve the lists that compare the same texts many times: a key is
// computed once per text, and then
//   Key(a) == Key(b) (byte for byte) exactly when Compare(a, b) == 0, so
//   keys may be hashed for equality lookups, and
//   CompareKeys(Key(a), Key(b)) has the sign of Compare(a, b), at a fraction
//   of its cost.
class Collation {
 public:
  virtual ~Collation() = default;
  virtual int Compare(std::string_view a, std::string_view b) const = 0;
  virtual std::string Key(std::string_view text) const = 0;
  // Whether two names the catalogue takes for one key (letters that differ
  // only in case: ASCII, full-width Latin, Greek, Cyrillic) always compare
  // equal, as a collation that ignores case does: their keys then tell
  // such names alike as well. False where that is not known.
  virtual bool IgnoresCatalogueCase() const { return false; }
  // Key(text) into out (replaced), reusing out's room: for callers that
  // compute many keys and keep them elsewhere.
  virtual void KeyInto(std::string_view text, std::string& out) const { out = Key(text); }
  // KeyInto(text, out), telling as well where in out Key(text.substr(0,
  // prefix)) ends, when that key is out's own beginning (a name's key in its
  // entry's, say); npos when it is not, or not known to be: the caller then
  // computes it.
  virtual size_t KeyIntoTellingPrefix(std::string_view text, size_t /*prefix*/,
                                      std::string& out) const {
    KeyInto(text, out);
    return std::string_view::npos;
  }
  // KeyInto(text, out) and the key of text's first `prefix` bytes: a view
  // into out where it is out's own beginning, else computed into
  // `prefix_out`.
  std::string_view KeyIntoWithPrefixKey(std::string_view text, size_t prefix, std::string& out,
                                        std::string& prefix_out) const {
    const size_t size = KeyIntoTellingPrefix(text, prefix, out);
    if (size != std::string_view::npos) return std::string_view(out).substr(0, size);
    KeyInto(text.substr(0, prefix), prefix_out);
    return prefix_out;
  }
  virtual int CompareKeys(std::string_view ka, std::string_view kb) const = 0;
  // The sign of CompareKeys(key, Key(t)) for every text t that begins with
  // `prefix`, when the collation can tell it cheaply from the prefix alone;
  // nullopt when it cannot. For a key compared once with each of many texts
  // (the probes of a binary search), whose keys are then seldom needed.
  virtual std::optional<int> CompareKeyToPrefix(std::string_view /*key*/,
                                                std::string_view /*prefix*/) const {
    return std::nullopt;
  }
  // The first-level weights of the key's characters 4 * group to
  // 4 * group + 3 as one number, 16 bits each, the first character highest:
  // each weight above 0, and 0 past the key's end. Two keys whose numbers
  // are the same for every group before this one order as their numbers for
  // this group order, where those differ; where they are the same and hold
  // the key's end, the keys are equal to the first level and only
  // CompareKeys orders them. False when the collation cannot weigh a
  // character of the group (or not yet): the caller compares the keys.
  virtual bool GroupWeights(std::string_view /*key*/, size_t /*group*/, uint64_t& /*out*/) const {
    return false;
  }
  // A hint that many comparisons are coming (a large catalogue is being
  // read): a collation may get ready for them meanwhile. Answers never
  // change because of it.
  virtual void ExpectManyComparisons() const {}
};

// A file being written. Each call reports success; after a failure the
// writer is only closed.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual bool Append(std::string_view bytes) = 0;
  virtual bool Sync() = 0;  // data on stable storage
  virtual bool Close() = 0;
};

// An exclusive lock held until the object is destroyed.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // --- process ---
  // The command-line parameters after the program's own name, up to (not
  // including) the first one that comes out empty.
  virtual std::vector<std::string> CommandParameters() = 0;
  // Full path of the running program file as the system reports it.
  virtual std::string ModuleFileName() = 0;
  // Critical-error boxes off: such failures come back as ordinary errors.
  virtual void SetFailCriticalErrors() = 0;
  // One message box; returns the button that closed it.
  virtual int ShowMessageBox(const std::string& text, const std::string& caption,
                             uint32_t style) = 0;
  // A string resource of the program, in the ANSI code page.
  virtual std::string LoadResString(int id) = 0;

  // --- registry ---
  // Default value of HKEY_CLASSES_ROOT\<subkey>, whole; nullopt when the key
  // or its default value is missing or unreadable.
  virtual std::optional<std::string> ReadClassesRootDefault(const std::string& subkey) = 0;
  // May this user change machine-wide settings?
  virtual bool MayWriteMachineSettings() = 0;

  // --- text ---
  virtual CodePageInfo AnsiCodePageInfo() = 0;
  virtual const Collation& UserCollation() = 0;

  // --- file system ---
  // nullopt when the path does not exist or cannot be queried.
  virtual std::optional<uint32_t> FileAttributesOf(const std::string& path) = 0;
  // The size of the file at `path` in bytes; nullopt when it is not a file
  // or cannot be queried (or the platform does not tell).
  virtual std::optional<uint64_t> FileSizeOf(const std::string& /*path*/) { return std::nullopt; }
  // Entries of a directory, "." and ".." and other dot names included, in
  // the order the system lists them.
  virtual ListStatus ListDirectory(const std::string& dir, std::vector<DirEntry>& out) = 0;
  // What ListDirectory(dir) would return, without the entries: a platform
  // may then skip asking for each entry's attributes (a run asks this of
  // every content folder).
  virtual ListStatus ProbeDirectory(const std::string& dir) {
    std::vector<DirEntry> entries;
    return ListDirectory(dir, entries);
  }
  virtual ReadStatus ReadWholeFile(const std::string& path, std::string& out) = 0;
  // The same, for bytes that are only ever read. A platform may map the
  // file: a large catalogue is then neither copied nor given fresh memory.
  virtual ReadStatus ReadWholeFileShared(const std::string& path, SharedFileBytes& out) {
    std::string text;
    const ReadStatus status = ReadWholeFile(path, text);
    out = SharedFileBytes::Copied(std::move(text));
    return status;
  }

  // The file that writing to `path` really changes (a symbolic link is
  // written through to its target).
  virtual std::string ResolveWriteTarget(const std::string& path) = 0;
  // A new, empty temporary file in the directory of `target`, carrying the
  // target's permission bits. Its path goes to temp_path. nullptr when none
  // can be made there. Its name is the target's name followed by
  // ".extmerge-", anything unique and ".tmp" (a leading "." is allowed), a
  // name the host never reads; a run that holds the target's update lock
  // removes such files that a killed run left behind.
  virtual std::unique_ptr<WritableFile> CreateTempBeside(const std::string& target,
                                                         std::string& temp_path) = 0;
  // Truncates and rewrites a file in place (fallback when no temporary file
  // can be made beside it).
  virtual std::unique_ptr<WritableFile> OpenForOverwrite(const std::string& path) = 0;
  // Atomically puts `from` in place of `to`, durably.
  virtual bool RenameReplacing(const std::string& from, const std::string& to) = 0;
  virtual bool RemovePath(const std::string& path) = 0;
  // Can the file at `path` be written (it exists and is not read-only, or it
  // does not exist and its directory does)? A cheap check before writing.
  virtual bool IsWritable(const std::string& path) = 0;
  // An exclusive lock tied to `path` (not to the file object, so it survives
  // the file being replaced by a rename). Waits at most timeout_ms; nullptr
  // when it cannot be had.
  virtual std::unique_ptr<FileLock> LockPath(const std::string& path, int timeout_ms) = 0;

  // --- work ---
  // May the core call this platform (and its collation) from two threads at
  // once, with a second processor to run them? Lets the two host catalogues
  // be merged side by side.
  virtual bool MayWorkInParallel() { return false; }

  // --- memory ---
  // Hands memory the program has freed back to the system, after a large
  // working set is let go and before large new texts are built; otherwise
  // the allocator keeps the freed pages and the new texts take fresh ones.
  virtual void ReturnFreedMemory() {}
  // Readies the allocator for a working set of about `expected` bytes that
  // the calling thread is about to build (more, as long as it `grows`):
  // quicker to build. Where the thread fills less than that, the peak may
  // grow by a few megabytes.
  virtual void PrepareThreadMemory(uint64_t /*expected*/, bool /*grows*/) {}
};

}  // namespace extmerge
