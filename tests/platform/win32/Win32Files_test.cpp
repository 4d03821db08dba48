// The Windows layer's file system calls on real files in a private
// temporary directory.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/SystemPlatform.h"
#include "support/Text.h"

namespace extmerge {
namespace {

using test::J;

// The test's own way to long paths, independent of the layer under test:
// "\\?\" and the UTF-16 of an absolute ANSI path.
std::wstring Long(const std::string& path) {
  // The first call, given no buffer, returns only the UTF-16 length, and the second call fills a
  // buffer of exactly that size. The input must be absolute, because paths behind "\\?\" are not
  // normalized.
  int n = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
  return L"\\\\?\\" + wide;
}

// Removes a directory tree the test made (clearing read-only bits first),
// paths of any length included.
void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW data;
  // The pattern lists every entry, including "." and "..". Those two are skipped so the recursion
  // never climbs back up.
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = dir + L"\\" + name;
      // Cleared first because read-only files, which several tests create, cannot be deleted.
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // Subdirectories are emptied before they are removed. Return values are ignored, so
        // cleanup never fails a test.
        RemoveTree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  // Also reached when the search found nothing, so an empty or missing dir ends the same way.
  RemoveDirectoryW(dir.c_str());
}

class Win32FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With no buffer, the first call returns the size including the terminator. The second returns
    // the length without it, so resize drops the NUL. The result ends in a backslash.
    DWORD n = GetTempPathA(0, nullptr);
    std::string tmp(n, '\0');
    tmp.resize(GetTempPathA(n, tmp.data()));
    // The process id plus a per-process counter gives each test in a run a directory of its own.
    static int counter = 0;
    dir_ = tmp + "extmerge-test-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(counter++);
    // A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr)) << dir_;
  }
  // Uses the long form so that trees deeper than MAX_PATH, built by Win32LongPathTest, are removed
  // too.
  void TearDown() override { RemoveTree(Long(dir_)); }

  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }

  // Writes through the system calls directly, not the layer under test, so setup does not depend
  // on the code being checked. A nonzero attrs is applied after the handle is closed.
  void Write(const std::string& name, const std::string& bytes, DWORD attrs = 0) {
    HANDLE h = CreateFileA(Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(h);
    if (attrs) {
      ASSERT_TRUE(SetFileAttributesA(Path(name).c_str(), attrs));
    }
  }

  // Uses EXPECT, not ASSERT: a failed read is recorded, the result is still returned, and the test
  // goes on to report further mismatches.
  std::string Read(const std::string& name) {
    std::string out;
    EXPECT_EQ(platform_->ReadWholeFile(Path(name), out), ReadStatus::kOk) << name;
    return out;
  }

  std::vector<std::string> Names(const std::string& dir) {
    std::vector<DirEntry> entries;
    EXPECT_EQ(platform_->ListDirectory(dir, entries), ListStatus::kOk) << dir;
    std::vector<std::string> names;
    for (const DirEntry& e : entries) names.push_back(e.name);
    return names;
  }

  // A handle held open without any sharing, as another program might.
  HANDLE HoldExclusively(const std::string& name) {
    // With a share mode of 0, every other open of the file fails until CloseHandle.
    return CreateFileA(Path(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  // Built with no arguments, and fresh for each test.
  std::unique_ptr<Platform> platform_ = MakeSystemPlatform(0, nullptr);
  std::string dir_;
};

TEST_F(Win32FilesTest, ListsInSystemOrderWithDotNames) {
  // With letters folded to upper case, "_x" sorts after "zeta" because '_' is 0x5F and 'Z' is
  // 0x5A. "10" comes before "9" because names compare by byte, not by number.
  for (const char* name : {"zeta", "_x", "Alpha", "beta", "10", "9", ".hidden"}) Write(name, "x");
  ASSERT_TRUE(CreateDirectoryA(Path("Sub").c_str(), nullptr));
  std::vector<DirEntry> entries;
  ASSERT_EQ(platform_->ListDirectory(dir_, entries), ListStatus::kOk);
  std::vector<std::string> names;
  for (const DirEntry& e : entries) {
    names.push_back(e.name);
    // Only ".", ".." and the one directory made here may carry the directory bit.
    EXPECT_EQ((e.attributes & kAttrDirectory) != 0,
              e.name == "." || e.name == ".." || e.name == "Sub")
        << e.name;
  }
  // Sorted by name with letters folded to upper case, as NTFS lists them.
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", ".hidden", "10", "9", "Alpha", "beta",
                                             "Sub", "zeta", "_x"}));
  // A trailing separator is accepted as well.
  EXPECT_EQ(Names(dir_ + "\\").size(), names.size());
}

TEST_F(Win32FilesTest, DoubleByteNamesWithBackslashTrailByte) {
  // The second byte of 表 is 0x5C, the byte of "\": it must never be taken
  // for a separator.
  const std::string hyo = J("表");
  // A missing file named 表 in an existing directory can be made.
  EXPECT_TRUE(platform_->IsWritable(Path(hyo)));
  // Made directly, so the layer only has to list, read and probe inside it.
  ASSERT_TRUE(CreateDirectoryA(Path(hyo).c_str(), nullptr));
  Write(hyo + "\\" + J("素材.dat"), "data");
  EXPECT_EQ(Names(Path(hyo)), (std::vector<std::string>{".", "..", J("素材.dat")}));
  EXPECT_EQ(Read(hyo + "\\" + J("素材.dat")), "data");
  // The parent of the missing name must be the whole 表 directory.
  EXPECT_TRUE(platform_->IsWritable(Path(hyo + "\\" + J("新規"))));
}

TEST_F(Win32FilesTest, ListingAMissingDirectory) {
  std::vector<DirEntry> entries;
  EXPECT_EQ(platform_->ListDirectory(Path("missing"), entries), ListStatus::kNotFound);
  // A missing intermediate directory must also give kNotFound.
  EXPECT_EQ(platform_->ListDirectory(Path("missing\\deeper"), entries), ListStatus::kNotFound);
  // A failed listing must not add entries.
  EXPECT_TRUE(entries.empty());
}

TEST_F(Win32FilesTest, ReadsWholeFilesAndReportsWhyNot) {
  std::string big;
  // Each record holds an embedded NUL and high bytes, so a read that stops at NUL or changes bytes
  // fails the comparison. The loop goes past 200 KiB.
  for (int i = 0; big.size() < 200 * 1024; ++i)
    big += std::string("line\0\x81\x40", 7) + std::to_string(i);
  Write("big.dat", big);
  // A zero-length file must still give kOk with empty output.
  Write("empty.dat", "");
  EXPECT_EQ(Read("big.dat"), big);
  EXPECT_EQ(Read("empty.dat"), "");

  std::string out = "stale";
  EXPECT_EQ(platform_->ReadWholeFile(Path("missing.dat"), out), ReadStatus::kNotFound);
  EXPECT_EQ(platform_->ReadWholeFile(Path("nodir\\missing.dat"), out), ReadStatus::kNotFound);
  // A directory passed as a file is told apart from a missing one.
  EXPECT_EQ(platform_->ReadWholeFile(dir_, out), ReadStatus::kIsDirectory);

  // Held open by another for writing with read sharing: still readable.
  HANDLE shared = CreateFileA(Path("big.dat").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(shared, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Read("big.dat"), big);
  CloseHandle(shared);
  // Held open without sharing: a failure, not "missing".
  HANDLE held = HoldExclusively("big.dat");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // A sharing violation gives kFailed, so callers can tell a held file from a missing one.
  EXPECT_EQ(platform_->ReadWholeFile(Path("big.dat"), out), ReadStatus::kFailed);
  CloseHandle(held);
}

TEST_F(Win32FilesTest, AttributesAndWritability) {
  Write("plain.dat", "x");
  Write("readonly.dat", "x", FILE_ATTRIBUTE_READONLY);
  Write("held.dat", "x");
  ASSERT_TRUE(CreateDirectoryA(Path("Sub").c_str(), nullptr));

  // The value_or defaults make a missing result fail: 0 lacks the wanted bit, and kAttrReadOnly
  // has the bit that must be absent.
  EXPECT_EQ(platform_->FileAttributesOf(Path("readonly.dat")).value_or(0) & kAttrReadOnly,
            kAttrReadOnly);
  EXPECT_EQ(platform_->FileAttributesOf(Path("plain.dat")).value_or(kAttrReadOnly) & kAttrReadOnly,
            0u);
  EXPECT_NE(platform_->FileAttributesOf(Path("Sub")).value_or(0) & kAttrDirectory, 0u);
  EXPECT_FALSE(platform_->FileAttributesOf(Path("missing.dat")).has_value());
  EXPECT_EQ(platform_->FileSizeOf(Path("plain.dat")), 1u);
  // Only files have a size. A directory gives none, just as a missing path does.
  EXPECT_FALSE(platform_->FileSizeOf(Path("Sub")).has_value());
  EXPECT_FALSE(platform_->FileSizeOf(Path("missing.dat")).has_value());

  EXPECT_TRUE(platform_->IsWritable(Path("plain.dat")));
  EXPECT_FALSE(platform_->IsWritable(Path("readonly.dat")));
  EXPECT_FALSE(platform_->IsWritable(Path("Sub")));
  // A missing file counts as writable only when its directory exists.
  EXPECT_TRUE(platform_->IsWritable(Path("missing.dat")));
  EXPECT_FALSE(platform_->IsWritable(Path("nodir\\missing.dat")));
  HANDLE held = HoldExclusively("held.dat");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(platform_->IsWritable(Path("held.dat")));
  CloseHandle(held);
  // The same probe succeeds once the exclusive handle is closed.
  EXPECT_TRUE(platform_->IsWritable(Path("held.dat")));
  EXPECT_EQ(Read("held.dat"), "x");  // the probe wrote nothing
}

TEST_F(Win32FilesTest, TempBesideThenRenameReplacesAndKeepsAttributes) {
  Write("Template.dat", "old contents, longer than the new ones", FILE_ATTRIBUTE_HIDDEN);
  // A plain file resolves to itself.
  const std::string target = platform_->ResolveWriteTarget(Path("Template.dat"));
  EXPECT_EQ(target, Path("Template.dat"));

  std::string temp;
  std::unique_ptr<WritableFile> f = platform_->CreateTempBeside(target, temp);
  ASSERT_NE(f, nullptr);
  // rfind from position 0 tests a prefix. The name must start with the target plus ".extmerge-"
  // and end in ".tmp".
  EXPECT_EQ(temp.rfind(target + ".extmerge-", 0), 0u) << temp;
  EXPECT_EQ(temp.substr(temp.size() - 4), ".tmp");
  // A second one at the same time gets its own name.
  std::string temp2;
  std::unique_ptr<WritableFile> f2 = platform_->CreateTempBeside(target, temp2);
  ASSERT_NE(f2, nullptr);
  EXPECT_NE(temp2, temp);
  ASSERT_TRUE(f2->Close());
  // The second temp is removed so the final listing holds Template.dat alone.
  ASSERT_TRUE(platform_->RemovePath(temp2));

  // The old text is longer, so any tail left behind would show in the read below.
  ASSERT_TRUE(f->Append(std::string("new\0", 4)));
  ASSERT_TRUE(f->Append(J("追加素材")));
  ASSERT_TRUE(f->Sync());
  ASSERT_TRUE(f->Close());
  // The file is closed before the rename, which must succeed over the existing hidden file.
  ASSERT_TRUE(platform_->RenameReplacing(temp, target));

  EXPECT_EQ(Read("Template.dat"), std::string("new\0", 4) + J("追加素材"));
  // The hidden bit survives even though the temp was made without it.
  EXPECT_NE(platform_->FileAttributesOf(target).value_or(0) & kAttrHidden, 0u);
  // No temp file is left behind.
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{".", "..", "Template.dat"}));
}

TEST_F(Win32FilesTest, ReadOnlyTargetIsNeitherReplacedNorOverwritten) {
  Write("Template.dat", "kept", FILE_ATTRIBUTE_READONLY);
  Write("new.tmp", "replacement");
  // Both calls must fail and leave both files untouched.
  EXPECT_FALSE(platform_->RenameReplacing(Path("new.tmp"), Path("Template.dat")));
  EXPECT_EQ(platform_->OpenForOverwrite(Path("Template.dat")), nullptr);
  EXPECT_EQ(Read("Template.dat"), "kept");
  EXPECT_EQ(Read("new.tmp"), "replacement");
}

TEST_F(Win32FilesTest, OverwriteTruncatesOrCreates) {
  // The longer hidden file checks truncation, and "fresh.dat" checks creation.
  Write("hidden.dat", "a much longer old text", FILE_ATTRIBUTE_HIDDEN);
  for (const char* name : {"hidden.dat", "fresh.dat"}) {
    std::unique_ptr<WritableFile> f = platform_->OpenForOverwrite(Path(name));
    ASSERT_NE(f, nullptr) << name;
    ASSERT_TRUE(f->Append("short"));
    ASSERT_TRUE(f->Close());
    EXPECT_EQ(Read(name), "short");
  }
  // A missing directory gives null instead of creating one.
  EXPECT_EQ(platform_->OpenForOverwrite(Path("nodir\\x.dat")), nullptr);
}

TEST_F(Win32FilesTest, RemovePath) {
  Write("gone.dat", "x");
  EXPECT_TRUE(platform_->RemovePath(Path("gone.dat")));
  EXPECT_FALSE(platform_->FileAttributesOf(Path("gone.dat")).has_value());
  // Removing the same path again reports false.
  EXPECT_FALSE(platform_->RemovePath(Path("gone.dat")));
}

TEST_F(Win32FilesTest, LockIsExclusiveAndLeavesNoSidecar) {
  Write("Template.dat", "x");
  const std::string path = Path("Template.dat");
  std::unique_ptr<FileLock> first = platform_->LockPath(path, 0);
  ASSERT_NE(first, nullptr);
  DWORD start = GetTickCount();
  EXPECT_EQ(platform_->LockPath(path, 100), nullptr);
  // The tick difference is unsigned, so a wraparound between readings still gives the elapsed
  // time. 90 instead of 100 allows for timer granularity.
  EXPECT_GE(GetTickCount() - start, 90u);  // it waited before giving up
  // The lock belongs to the path: replacing the file does not release it.
  Write("other.tmp", "y");
  ASSERT_TRUE(platform_->RenameReplacing(Path("other.tmp"), path));
  // Still held after the replace.
  EXPECT_EQ(platform_->LockPath(path, 0), nullptr);
  first.reset();
  std::unique_ptr<FileLock> again = platform_->LockPath(path, 0);
  EXPECT_NE(again, nullptr);
  again.reset();
  // Once released, no ".lock" file is left beside the target.
  EXPECT_FALSE(platform_->FileAttributesOf(path + ".lock").has_value());
  EXPECT_EQ(platform_->LockPath(Path("nodir\\x.dat"), 1000), nullptr);
}

// Paths beyond MAX_PATH: a tree some 330 bytes deep, made with the wide
// functions, with a double-byte name whose second byte is that of "\".
class Win32LongPathTest : public Win32FilesTest {
 protected:
  void SetUp() override {
    Win32FilesTest::SetUp();
    deep_ = dir_;
    for (int i = 0; i < 5; ++i) {
      // Five components of more than 60 bytes each, with a different letter at each level, so that
      // no two levels share a name.
      names_.push_back(J("表") + std::string(60, static_cast<char>('a' + i)));
      deep_ += "\\" + names_.back();
      // The wide prefixed form reaches depths the ANSI calls cannot. The streamed size shows the
      // depth at which creation failed.
      ASSERT_TRUE(CreateDirectoryW(Long(deep_).c_str(), nullptr)) << deep_.size();
    }
    ASSERT_GT(deep_.size(), 300u);
    file_ = deep_ + "\\Template.dat";
    WriteLong(file_, "old contents");
  }

  // The same as Write, but through Long so it reaches paths of any length. Static because it uses
  // only its arguments.
  static void WriteLong(const std::string& path, const std::string& bytes, DWORD attrs = 0) {
    HANDLE h = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(h);
    if (attrs) {
      ASSERT_TRUE(SetFileAttributesW(Long(path).c_str(), attrs));
    }
  }

  // Takes a full path, not a name under dir_.
  std::string ReadAt(const std::string& path) {
    std::string out;
    EXPECT_EQ(platform_->ReadWholeFile(path, out), ReadStatus::kOk) << path;
    return out;
  }

  std::vector<std::string> names_;  // of the directories from dir_ down to deep_
  // The deepest directory, whose path is over 300 bytes.
  std::string deep_;
  // A file of "old contents" written in SetUp.
  std::string file_;
};

TEST_F(Win32LongPathTest, AttributesListingAndReading) {
  WriteLong(deep_ + "\\" + J("追加素材.dat"), "x", FILE_ATTRIBUTE_HIDDEN);
  EXPECT_NE(platform_->FileAttributesOf(deep_).value_or(0) & kAttrDirectory, 0u);
  EXPECT_NE(platform_->FileAttributesOf(deep_ + "\\" + J("追加素材.dat")).value_or(0) & kAttrHidden,
            0u);
  EXPECT_FALSE(platform_->FileAttributesOf(deep_ + "\\missing.dat").has_value());

  // Names come back in the ANSI code page, as the ANSI functions give them.
  EXPECT_EQ(Names(deep_), (std::vector<std::string>{".", "..", "Template.dat", J("追加素材.dat")}));
  // A trailing separator on a long path lists the same four entries.
  EXPECT_EQ(Names(deep_ + "\\").size(), 4u);
  std::vector<DirEntry> entries;
  EXPECT_EQ(platform_->ListDirectory(deep_ + "\\missing", entries), ListStatus::kNotFound);

  EXPECT_EQ(ReadAt(file_), "old contents");
  std::string out;
  EXPECT_EQ(platform_->ReadWholeFile(deep_, out), ReadStatus::kIsDirectory);
  EXPECT_EQ(platform_->ReadWholeFile(deep_ + "\\missing.dat", out), ReadStatus::kNotFound);
  // A missing intermediate directory gives kNotFound.
  EXPECT_EQ(platform_->ReadWholeFile(deep_ + "\\nodir\\missing.dat", out), ReadStatus::kNotFound);
}

TEST_F(Win32LongPathTest, SpellingsTheSystemAcceptsForShortPaths) {
  // "/" as a separator, "." and "..", and a path relative to the current
  // directory name the same file as they would in a short path.
  std::string slashes = dir_;
  std::string dots = dir_;
  std::string relative = ".";
  for (size_t i = 0; i < names_.size(); ++i) {
    slashes += "/" + names_[i];
    relative += "\\" + names_[i];
    // ...\d3\.\..\d3\d4
    dots += "\\" + names_[i] + (i == 3 ? "\\.\\..\\" + names_[i] : "");
  }
  slashes += "/Template.dat";
  dots += "\\Template.dat";
  relative += "\\Template.dat";
  for (const std::string& path : {slashes, dots, relative})
    ASSERT_GE(path.size(), size_t{MAX_PATH});

  EXPECT_EQ(ReadAt(slashes), "old contents");
  EXPECT_EQ(ReadAt(dots), "old contents");
  // Saved so it can be restored. Otherwise later tests would run from a directory that TearDown
  // removes.
  std::string cwd(GetCurrentDirectoryA(0, nullptr), '\0');
  cwd.resize(GetCurrentDirectoryA(static_cast<DWORD>(cwd.size()), cwd.data()));
  ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
  EXPECT_EQ(ReadAt(relative), "old contents");
  // Reached even when the read fails, since EXPECT does not stop the test.
  SetCurrentDirectoryA(cwd.c_str());
}

TEST_F(Win32LongPathTest, PathsAroundTheLimitOfTheAnsiFunctions) {
  // Both sides of the switch from the ANSI to the wide functions.
  for (size_t size : {size_t{MAX_PATH} - 1, size_t{MAX_PATH}, size_t{MAX_PATH} + 1}) {
    // The 1 leaves room for the separator. With a 40-byte dir_ and size 260, the name is 219 'n's:
    // 40+1+219 = 260.
    const std::string path = dir_ + "\\" + std::string(size - dir_.size() - 1, 'n');
    ASSERT_EQ(path.size(), size);
    WriteLong(path, "at " + std::to_string(size));
    // The value_or(kAttrDirectory) default makes a missing file fail the check.
    EXPECT_EQ(platform_->FileAttributesOf(path).value_or(kAttrDirectory) & kAttrDirectory, 0u);
    EXPECT_EQ(ReadAt(path), "at " + std::to_string(size));
    // Removal must work at each length too.
    EXPECT_TRUE(platform_->RemovePath(path)) << size;
  }
}

TEST_F(Win32LongPathTest, SavingReplacesAtomicallyAndKeepsAttributes) {
  // Hidden, so the replace below can be checked to keep it.
  ASSERT_TRUE(SetFileAttributesW(Long(file_).c_str(), FILE_ATTRIBUTE_HIDDEN));
  const std::string target = platform_->ResolveWriteTarget(file_);
  EXPECT_EQ(target, file_);
  EXPECT_TRUE(platform_->IsWritable(target));
  EXPECT_TRUE(platform_->IsWritable(deep_ + "\\new.dat"));
  EXPECT_FALSE(platform_->IsWritable(deep_ + "\\nodir\\new.dat"));

  std::unique_ptr<FileLock> lock = platform_->LockPath(target, 0);
  ASSERT_NE(lock, nullptr);
  // While the lock is held, a ".lock" entry exists beside the target.
  EXPECT_NE(platform_->FileAttributesOf(target + ".lock"), std::nullopt);
  EXPECT_EQ(platform_->LockPath(target, 0), nullptr);

  std::string temp;
  std::unique_ptr<WritableFile> f = platform_->CreateTempBeside(target, temp);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(temp.rfind(target + ".extmerge-", 0), 0u) << temp;
  ASSERT_TRUE(f->Append(J("追加素材")));
  ASSERT_TRUE(f->Close());
  ASSERT_TRUE(platform_->RenameReplacing(temp, target));
  EXPECT_EQ(ReadAt(target), J("追加素材"));
  EXPECT_NE(platform_->FileAttributesOf(target).value_or(0) & kAttrHidden, 0u);

  // Overwriting while this test still holds the lock must succeed.
  std::unique_ptr<WritableFile> over = platform_->OpenForOverwrite(target);
  ASSERT_NE(over, nullptr);
  ASSERT_TRUE(over->Append("short"));
  ASSERT_TRUE(over->Close());
  EXPECT_EQ(ReadAt(target), "short");

  // Released first, so the ".lock" entry is gone from the listing.
  lock.reset();
  EXPECT_EQ(Names(deep_), (std::vector<std::string>{".", "..", "Template.dat"}));
  EXPECT_TRUE(platform_->RemovePath(target));
  EXPECT_FALSE(platform_->FileAttributesOf(target).has_value());
  // A second removal reports false here too.
  EXPECT_FALSE(platform_->RemovePath(target));
}

}  // namespace
}  // namespace extmerge
