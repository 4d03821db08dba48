// The posix comparison: the weight table answers exactly as the collator
// for any two code page 932 texts (and the keys compare as the texts, and
// so do the weights that keys are sorted by).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/posix/IcuCollation.h"

using namespace extmerge;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // First byte: where the two texts part.
  const size_t cut = std::min<size_t>(data[0], size - 1);
  const std::string_view a(reinterpret_cast<const char*>(data + 1), cut);
  const std::string_view b(reinterpret_cast<const char*>(data + 1 + cut), size - 1 - cut);
  static const posix::IcuCollation weights("ja", true, 0), collator("ja", false);
  fuzz::Check(weights.HasWeightTable(), "the weight table is built");
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  const int expected = sign(collator.Compare(a, b));
  fuzz::Check(sign(weights.Compare(a, b)) == expected, "the table orders as the collator");
  fuzz::Check(sign(weights.CompareKeys(weights.Key(a), weights.Key(b))) == expected,
              "keys order as the texts");
  const std::string key_a = weights.Key(a);
  for (size_t cut = 0; cut <= b.size(); ++cut) {
    const std::optional<int> told = weights.CompareKeyToPrefix(key_a, b.substr(0, cut));
    fuzz::Check(!told || sign(*told) == expected, "a beginning of a text tells its order right");
  }
  // Sorting by groups of weights: the first group whose weights differ
  // orders the keys as the texts.
  const std::string key_b = weights.Key(b);
  for (size_t group = 0;; ++group) {
    uint64_t wa, wb;
    if (!weights.GroupWeights(key_a, group, wa) || !weights.GroupWeights(key_b, group, wb)) break;
    if (wa != wb) {
      fuzz::Check((wa < wb ? -1 : 1) == expected, "weights of a group order as the texts");
      break;
    }
    if ((wa & 0xFFFF) == 0) break;  // both ended, equal to the first level
  }
  return 0;
}
