// A platform decorator that lets the core call a single-threaded platform
// (the in-memory fake, the fault injector) from two threads: every call goes
// through one mutex, and the core is told that it may work in parallel.
// The files it hands out go through the same mutex (a wrapped platform's
// files may call back into it); locks are only let go of by one thread.
// Also fails chosen renames, whichever thread makes them.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/Platform.h"

namespace extmerge::test {

class SerializedPlatform : public Platform {
  // Defined before its uses: they deduce its return type.
  template <typename F>
  decltype(auto) Call(F f) {
    std::lock_guard<std::mutex> hold(mutex_);
    return f();
  }

  class File : public WritableFile {
   public:
    File(SerializedPlatform& owner, std::unique_ptr<WritableFile> inner)
        : owner_(&owner), inner_(std::move(inner)) {}
    ~File() override {
      owner_->Call([&] { inner_.reset(); });
    }
    bool Append(std::string_view bytes) override {
      return owner_->Call([&] { return inner_->Append(bytes); });
    }
    bool Sync() override {
      return owner_->Call([&] { return inner_->Sync(); });
    }
    bool Close() override {
      return owner_->Call([&] { return inner_->Close(); });
    }

   private:
    SerializedPlatform* owner_;
    std::unique_ptr<WritableFile> inner_;
  };
  std::unique_ptr<WritableFile> Serialized(std::unique_ptr<WritableFile> file) {
    if (!file) return nullptr;
    return std::make_unique<File>(*this, std::move(file));
  }

 public:
  explicit SerializedPlatform(Platform& inner) : inner_(&inner) {}

  // Off: the core works as on one processor (for the runs compared with).
  bool parallel = true;
  // Renames onto these targets fail (a catalogue that cannot be replaced).
  std::set<std::string> refused_renames;

  bool MayWorkInParallel() override { return parallel; }

  std::vector<std::string> CommandParameters() override {
    return Call([&] { return inner_->CommandParameters(); });
  }
  std::string ModuleFileName() override {
    return Call([&] { return inner_->ModuleFileName(); });
  }
  void SetFailCriticalErrors() override {
    Call([&] { inner_->SetFailCriticalErrors(); });
  }
  int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t style) override {
    return Call([&] { return inner_->ShowMessageBox(text, caption, style); });
  }
  std::string LoadResString(int id) override {
    return Call([&] { return inner_->LoadResString(id); });
  }
  std::optional<std::string> ReadClassesRootDefault(const std::string& subkey) override {
    return Call([&] { return inner_->ReadClassesRootDefault(subkey); });
  }
  bool MayWriteMachineSettings() override {
    return Call([&] { return inner_->MayWriteMachineSettings(); });
  }
  CodePageInfo AnsiCodePageInfo() override {
    return Call([&] { return inner_->AnsiCodePageInfo(); });
  }
  // The collation itself must serve both threads (the fakes' collations
  // keep no state).
  const Collation& UserCollation() override {
    return Call([&]() -> const Collation& { return inner_->UserCollation(); });
  }
  std::optional<uint32_t> FileAttributesOf(const std::string& path) override {
    return Call([&] { return inner_->FileAttributesOf(path); });
  }
  std::optional<uint64_t> FileSizeOf(const std::string& path) override {
    return Call([&] { return inner_->FileSizeOf(path); });
  }
  ListStatus ListDirectory(const std::string& dir, std::vector<DirEntry>& out) override {
    return Call([&] { return inner_->ListDirectory(dir, out); });
  }
  ReadStatus ReadWholeFile(const std::string& path, std::string& out) override {
    return Call([&] { return inner_->ReadWholeFile(path, out); });
  }
  ReadStatus ReadWholeFileShared(const std::string& path, SharedFileBytes& out) override {
    return Call([&] { return inner_->ReadWholeFileShared(path, out); });
  }
  std::string ResolveWriteTarget(const std::string& path) override {
    return Call([&] { return inner_->ResolveWriteTarget(path); });
  }
  std::unique_ptr<WritableFile> CreateTempBeside(const std::string& target,
                                                 std::string& temp_path) override {
    return Serialized(Call([&] { return inner_->CreateTempBeside(target, temp_path); }));
  }
  std::unique_ptr<WritableFile> OpenForOverwrite(const std::string& path) override {
    return Serialized(Call([&] { return inner_->OpenForOverwrite(path); }));
  }
  bool RenameReplacing(const std::string& from, const std::string& to) override {
    return Call(
        [&] { return refused_renames.count(to) == 0 && inner_->RenameReplacing(from, to); });
  }
  bool RemovePath(const std::string& path) override {
    return Call([&] { return inner_->RemovePath(path); });
  }
  bool IsWritable(const std::string& path) override {
    return Call([&] { return inner_->IsWritable(path); });
  }
  std::unique_ptr<FileLock> LockPath(const std::string& path, int timeout_ms) override {
    return Call([&] { return inner_->LockPath(path, timeout_ms); });
  }
  void ReturnFreedMemory() override {
    Call([&] { inner_->ReturnFreedMemory(); });
  }
  void PrepareThreadMemory(uint64_t expected, bool grows) override {
    Call([&] { inner_->PrepareThreadMemory(expected, grows); });
  }

 private:
  Platform* inner_;
  std::mutex mutex_;
};

}  // namespace extmerge::test
