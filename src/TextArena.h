// Append-only storage for many small texts: one allocation per 64 KiB chunk
// instead of one per text, and a stored text never moves, so pointers to it
// stay valid until the arena is destroyed (or replaced by a fresh one).
#pragma once

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace extmerge {

class TextArena {
 public:
  // A copy of the bytes; nullptr for none.
  const char* Store(std::string_view bytes) {
    const size_t size = bytes.size();
    if (size == 0) return nullptr;
    char* at;
    if (size > kChunk / 8) {
      // A long text gets a block of its own: the current chunk's free room
      // stays usable.
      large_.push_back(std::make_unique<char[]>(size));
      at = large_.back().get();
    } else {
      if (chunks_.empty() || used_ + size > kChunk) {
        chunks_.push_back(std::make_unique<char[]>(kChunk));
        used_ = 0;
      }
      at = chunks_.back().get() + used_;
      used_ += size;
    }
    std::memcpy(at, bytes.data(), size);
    return at;
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<std::unique_ptr<char[]>> large_;
  size_t used_ = 0;
};

}  // namespace extmerge
