// Random damage to a section's bytes for the pack loaders' robustness tests:
// one to three edits, each a byte set, a cut, a byte inserted or a bit
// flipped, at random positions. With `focus` set, half the edits land in
// the first `focus` bytes (where a large section keeps its headers).
#ifndef TESTING_TTS_SECTION_MUTATIONS_H_
#define TESTING_TTS_SECTION_MUTATIONS_H_

#include <cstddef>
#include <random>
#include <string>

namespace tamrel::kelvora::tts::test {

// Adds at most 3 bytes.
void MutateSection(std::string* bytes, std::mt19937* random, size_t focus = 0);

}  // namespace tamrel::kelvora::tts::test

#endif  // TESTING_TTS_SECTION_MUTATIONS_H_
