// The CMU section made from Debian festlex-cmu's dictionary by
// cmu_pack_section.py (at build time, in the build tree), with each
// kept word's pronunciations as the source gives them: the oracle of the
// English pack's CMU lookups and the data of its benchmark.
#ifndef TESTING_TTS_CMU_SECTION_FIXTURE_H_
#define TESTING_TTS_CMU_SECTION_FIXTURE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tamrel::kelvora::tts::test {

struct CmuSectionFixture {
  std::string section;  // the section's bytes
  // Every kept word, ascending, with its first pronunciation's phoneme ids.
  std::vector<std::pair<std::string, std::vector<uint16_t>>> first_pronunciations;
  // The same words' pronunciations, all of them in source order.
  std::vector<std::vector<std::vector<uint16_t>>> pronunciations;
};

// Reads the converted section; false when it is missing or bad, or was
// converted into another phoneme vocabulary than kEnglishPhonemeVocabulary.
bool ReadCmuSection(CmuSectionFixture* out);

}  // namespace tamrel::kelvora::tts::test

#endif  // TESTING_TTS_CMU_SECTION_FIXTURE_H_
