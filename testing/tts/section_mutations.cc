/*
 * Applies one to three random edits to a section's bytes, drawing every choice from the caller's
 * generator, so a fixed seed repeats the same damage.
 */
#include "testing/tts/section_mutations.h"

#include <algorithm>

namespace tamrel::kelvora::tts::test {

void MutateSection(std::string* bytes, std::mt19937* random, size_t focus) {
  auto pick = [random](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(*random);
  };
  // Stops early once a cut leaves no bytes, because every edit needs a position inside them.
  for (size_t edits = 1 + pick(3); edits > 0 && !bytes->empty(); --edits) {
    const size_t range = focus != 0 && pick(2) ? std::min(bytes->size(), focus) : bytes->size();
    const size_t at = pick(range);
    switch (pick(4)) {
      case 0:
        (*bytes)[at] = static_cast<char>(pick(256));
        break;
      case 1:
        // Cuts everything from `at` on; at 0 the section becomes empty and the loop ends.
        bytes->resize(at);
        break;
      case 2:
        bytes->insert(at, 1, static_cast<char>(pick(256)));
        break;
      default:
        (*bytes)[at] = static_cast<char>((*bytes)[at] ^ (1 << pick(8)));
    }
  }
}

}  // namespace tamrel::kelvora::tts::test
