#include "support/FakePlatform.h"

#include <memory>

#include "Resources.h"
#include "platform/SystemPlatform.h"

namespace extmerge::test {

// The result is -1, 0 or 1.
int AsciiFoldCollation::Compare(std::string_view a, std::string_view b) const {
  return CompareKeys(Key(a), Key(b));
}

std::string AsciiFoldCollation::Key(std::string_view text) const {
  // Letters are folded where a character starts only: the second byte of a
  // double-byte character may be an ASCII letter's byte (詮 is 91 46, 素 is
  // 91 66), and no real comparison takes those two for equal.
  std::string key(text);
  // Steps by CharLengthAt at each position, so only bytes that begin a character are tested.
  for (size_t i = 0; i < key.size(); i += CharLengthAt(key, i))
    if (key[i] >= 'A' && key[i] <= 'Z') key[i] = static_cast<char>(key[i] + 32);
  return key;
}

int AsciiFoldCollation::CompareKeys(std::string_view ka, std::string_view kb) const {
  int c = ka.compare(kb);  // char_traits<char> compares as unsigned bytes
  // Reduces any sign to -1, 0 or 1; "a" against "b" gives -1.
  return (c > 0) - (c < 0);
}

FakePlatform::FakePlatform() = default;

void FakePlatform::AddDir(const std::string& path, uint32_t extra_attrs) {
  attrs[path] = kAttrDirectory | extra_attrs;
  std::string parent = Parent(path);
  // A path with no backslash has no parent and appears in no listing. The parent need not have
  // been added.
  if (!parent.empty()) listing_order[parent].push_back(path.substr(parent.size() + 1));
}

void FakePlatform::AddFile(const std::string& path, std::string bytes, uint32_t extra_attrs) {
  // Files always carry kAttrArchive on top of extra_attrs.
  attrs[path] = kAttrArchive | extra_attrs;
  files[path] = std::move(bytes);
  std::string parent = Parent(path);
  if (!parent.empty()) listing_order[parent].push_back(path.substr(parent.size() + 1));
}

std::string FakePlatform::Parent(const std::string& path) {
  // Everything before the last backslash, so "C:\a\b" gives "C:\a" and "C:" gives "".
  size_t pos = path.rfind('\\');
  return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

std::vector<std::string> FakePlatform::CommandParameters() { return params; }

int FakePlatform::ShowMessageBox(const std::string& text, const std::string& caption,
                                 uint32_t style) {
  messages.push_back({text, caption, style});
  // Shows nothing and always reports 1.
  return 1;
}

const Collation& SystemCollationPlatform::UserCollation() {
  static char name[] = "extmerge";
  static char* argv[] = {name, nullptr};
  // Created once, on first use. The static argv outlives it.
  static const std::unique_ptr<Platform> system = MakeSystemPlatform(1, argv);
  return system->UserCollation();
}

std::string LoadTestResource(int id) { return Utf8ToCp932(ResourceSourceText(id)); }

namespace {
// Code without a Platform loads its texts through the process-wide loader;
// in the unit tests that is the program's own string table.
[[maybe_unused]] const bool kResourcesInstalled = (SetResourceLoader(&LoadTestResource), true);
}  // namespace

std::string FakePlatform::LoadResString(int id) { return LoadTestResource(id); }

std::optional<std::string> FakePlatform::ReadClassesRootDefault(const std::string& subkey) {
  calls.push_back("reg " + subkey);
  // The hook runs after the call is recorded and before the lookup, so it can change registry in
  // the middle of a test.
  if (before_registry_read) before_registry_read(*this);
  auto it = registry.find(subkey);
  if (it == registry.end()) return std::nullopt;
  return it->second;
}

bool FakePlatform::MayWriteMachineSettings() {
  calls.push_back("probe");
  return may_write_machine;
}

std::optional<uint32_t> FakePlatform::FileAttributesOf(const std::string& path) {
  calls.push_back("attr " + path);
  auto it = attrs.find(path);
  if (it == attrs.end()) return std::nullopt;
  return it->second;
}

std::optional<uint64_t> FakePlatform::FileSizeOf(const std::string& path) {
  calls.push_back("size " + path);
  auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  return it->second.size();
}

ListStatus FakePlatform::ListDirectory(const std::string& dir, std::vector<DirEntry>& out) {
  calls.push_back("list " + dir);
  auto a = attrs.find(dir);
  // A path that is missing and a path that is a file both give kNotFound.
  if (a == attrs.end() || !(a->second & kAttrDirectory)) return ListStatus::kNotFound;
  out.clear();
  out.push_back({".", kAttrDirectory});
  out.push_back({"..", kAttrDirectory});
  for (const std::string& name : listing_order[dir])
    out.push_back({name, attrs[dir + "\\" + name]});
  return ListStatus::kOk;
}

ReadStatus FakePlatform::ReadWholeFile(const std::string& path, std::string& out) {
  calls.push_back("read " + path);
  auto a = attrs.find(path);
  if (a == attrs.end()) return ReadStatus::kNotFound;
  if (a->second & kAttrDirectory) return ReadStatus::kIsDirectory;
  out = files[path];
  return ReadStatus::kOk;
}

namespace {
// Appends go straight into the stored text, so a read sees them even before Close. Sync and Close
// always succeed.
class MemFile : public WritableFile {
 public:
  MemFile(std::string* target) : target_(target) {}
  bool Append(std::string_view bytes) override {
    target_->append(bytes);
    return true;
  }
  bool Sync() override { return true; }
  bool Close() override { return true; }

 private:
  std::string* target_;
};

class NoLock : public FileLock {};
}  // namespace

std::unique_ptr<WritableFile> FakePlatform::CreateTempBeside(const std::string& target,
                                                             std::string& temp_path) {
  // The counter is incremented first, so the first name ends in ".tmp1", and names never repeat
  // within one FakePlatform.
  temp_path = target + ".tmp" + std::to_string(++temp_counter_);
  calls.push_back("create " + temp_path);
  attrs[temp_path] = kAttrArchive;
  files[temp_path].clear();
  return std::make_unique<MemFile>(&files[temp_path]);
}

std::unique_ptr<WritableFile> FakePlatform::OpenForOverwrite(const std::string& path) {
  calls.push_back("overwrite " + path);
  // Creates or truncates without checking the parent. It resets attributes to kAttrArchive, which
  // drops read-only and hidden bits.
  attrs[path] = kAttrArchive;
  files[path].clear();
  return std::make_unique<MemFile>(&files[path]);
}

bool FakePlatform::RenameReplacing(const std::string& from, const std::string& to) {
  calls.push_back("rename " + from + " " + to);
  if (!files.count(from)) return false;
  // The target takes the source's attributes in place of its own. Neither name's listing entry is
  // updated.
  files[to] = files[from];
  attrs[to] = attrs[from];
  files.erase(from);
  attrs.erase(from);
  return true;
}

bool FakePlatform::RemovePath(const std::string& path) {
  calls.push_back("remove " + path);
  files.erase(path);
  // The result reflects only whether attrs held the path.
  return attrs.erase(path) > 0;
}

bool FakePlatform::IsWritable(const std::string& path) {
  auto it = attrs.find(path);
  // A missing path counts as writable when its parent is known, whether that parent is a file or a
  // directory.
  if (it == attrs.end()) return attrs.count(Parent(path)) > 0;
  return (it->second & (kAttrReadOnly | kAttrDirectory)) == 0;
}

std::unique_ptr<FileLock> FakePlatform::LockPath(const std::string& path, int) {
  calls.push_back("lock " + path);
  // Records the call only. It always succeeds and ignores the timeout.
  return std::make_unique<NoLock>();
}

}  // namespace extmerge::test
