#include "TextArena.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace extmerge {
namespace {

// Texts of every size class (tiny, chunk-filling, longer than a chunk's
// share, longer than a chunk), stored with and without a reservation ahead:
// every stored text must still read back after all the others went in, and
// a reservation must not cost a stored text its place, whether it was
// copied or handed over.
TEST(TextArena, StoredTextsStayPutAcrossChunksAndReservations) {
  TextArena arena;
  std::vector<std::pair<const char*, std::string>> stored;
  const size_t sizes[] = {1, 7, 100, 3000, 4096, 5000, 9000, 70000, 2, 65536, 40000};
  int round = 0;
  for (int pass = 0; pass < 40; ++pass) {
    if (pass % 3 == 0) arena.Reserve(static_cast<size_t>(pass) * 517);
    for (size_t size : sizes) {
      std::string text(size + static_cast<size_t>(pass), static_cast<char>('a' + round++ % 26));
      text.front() = '<';
      text.back() = '>';
      // Every other text is handed over (a long one is then kept as it is).
      const char* at = round % 2 == 0 ? arena.Store(text) : arena.Take(std::string(text));
      ASSERT_NE(at, nullptr);
      stored.emplace_back(at, std::move(text));
    }
  }
  for (const auto& [at, text] : stored) ASSERT_EQ(std::string(at, text.size()), text);
  EXPECT_EQ(arena.Store(""), nullptr);
  EXPECT_EQ(arena.Take(std::string()), nullptr);
}

}  // namespace
}  // namespace extmerge
