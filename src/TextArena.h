// Append-only storage for many small texts: one allocation per chunk instead
// of one per text, and a stored text never moves, so pointers to it stay
// valid until the arena is destroyed (or replaced by a fresh one).
//
// Many arenas live at once (one per held section), most of them holding a
// few kilobytes: chunks start small and double up to 64 KiB, and a caller
// that knows how much it is about to store can ask for a chunk of exactly
// that size, so that no arena keeps a mostly empty chunk.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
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
    if (size > kChunk / 8 && size > room()) {
      // A long text gets a block of its own: the current chunk's free room
      // stays usable.
      large_.push_back(std::make_unique_for_overwrite<char[]>(size));
      at = large_.back().get();
    } else {
      if (size > room()) {
        NewChunk(std::max(size, next_chunk_));
        next_chunk_ = std::min(next_chunk_ * 2, kChunk);
      }
      at = chunks_.back().get() + used_;
      used_ += size;
    }
    std::memcpy(at, bytes.data(), size);
    return at;
  }

  // The same for a text built to be stored: a long one, which would get a
  // block of its own anyway, is kept as it is (its bytes never move)
  // instead of being copied once more.
  const char* Take(std::string&& text) {
    if (text.size() <= kChunk / 8) return Store(text);
    taken_.push_back(std::make_unique<std::string>(std::move(text)));
    return taken_.back()->data();
  }

  // Makes room for `bytes` more bytes in the current chunk: texts stored
  // next, up to that many bytes, share one chunk of just that size.
  void Reserve(size_t bytes) {
    if (bytes > room()) NewChunk(bytes);
  }

 private:
  static constexpr size_t kMinChunk = 4 * 1024;
  static constexpr size_t kChunk = 64 * 1024;
  size_t room() const { return capacity_ - used_; }
  void NewChunk(size_t size) {
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    capacity_ = size;
    used_ = 0;
  }
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<std::unique_ptr<char[]>> large_;
  std::vector<std::unique_ptr<std::string>> taken_;
  size_t capacity_ = 0;
  size_t used_ = 0;
  size_t next_chunk_ = kMinChunk;
};

}  // namespace extmerge
