// A growing array kept in chunks of a fixed power-of-two size.
//
// Elements never move as it grows: growing never copies what is there (a
// catalogue of a hundred thousand lines would otherwise be copied whole at
// every doubling, and need the old and new arrays at once), and references
// to elements stay valid. Indexing is a shift and a mask; std::deque, which
// also keeps its elements in place, divides and branches on every index,
// and the catalogue indexes its lines millions of times a run.
//
// Only for elements that are trivially copyable and destructible (records
// of a few plain fields): an element is constructed where it is added and
// never destroyed.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace extmerge {

template <typename T, size_t kChunkBits = 10>
class ChunkedVector {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  static constexpr size_t kChunk = size_t{1} << kChunkBits;

  ChunkedVector() = default;
  ChunkedVector(const ChunkedVector&) = delete;
  ChunkedVector& operator=(const ChunkedVector&) = delete;
  ChunkedVector(ChunkedVector&& other) noexcept
      : chunks_(std::move(other.chunks_)), size_(std::exchange(other.size_, 0)) {}
  ChunkedVector& operator=(ChunkedVector&& other) noexcept {
    if (this != &other) {
      Release();
      chunks_ = std::move(other.chunks_);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~ChunkedVector() { Release(); }

  T& operator[](size_t i) { return chunks_[i >> kChunkBits][i & (kChunk - 1)]; }
  const T& operator[](size_t i) const { return chunks_[i >> kChunkBits][i & (kChunk - 1)]; }
  size_t size() const { return size_; }
  T& back() { return (*this)[size_ - 1]; }

  void push_back(const T& value) {
    if ((size_ >> kChunkBits) == chunks_.size()) {
      chunks_.reserve(chunks_.size() + 1);  // so that the push cannot throw
      chunks_.push_back(NewChunk());
    }
    ::new (static_cast<void*>(&(*this)[size_])) T(value);
    ++size_;
  }

  // Index-based iteration, for range-for.
  class Iterator {
   public:
    Iterator(ChunkedVector* v, size_t i) : v_(v), i_(i) {}
    T& operator*() const { return (*v_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return i_ != o.i_; }

   private:
    ChunkedVector* v_;
    size_t i_;
  };
  Iterator begin() { return {this, 0}; }
  Iterator end() { return {this, size_}; }

 private:
  static T* NewChunk() { return std::allocator<T>().allocate(kChunk); }
  void Release() {
    for (T* chunk : chunks_) std::allocator<T>().deallocate(chunk, kChunk);
    chunks_.clear();
    size_ = 0;
  }

  std::vector<T*> chunks_;
  size_t size_ = 0;
};

}  // namespace extmerge
