// A small hand-written English pack for the English G2P and the frontend
// built on it: letter names for every letter but 'j' (so words holding a
// 'j' cannot be spelled), a CMU table of common words and suffix-rule
// stems, a user word, homographs of each part of speech with both defaults,
// verb and noun cue words, and a model that reads any word holding a 'q' as
// twenty ZH and gives nothing for every other word.
#ifndef TESTING_TTS_ENGLISH_FIXTURE_PACK_H_
#define TESTING_TTS_ENGLISH_FIXTURE_PACK_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "testing/tts/english_pack_writer.h"

namespace tamrel::kelvora::tts::test {

// Vocabulary indexes of space-separated ARPAbet symbols.
std::vector<uint16_t> EnglishPhonemeIds(std::string_view symbols);

// The tables above; made once, copied per call.
EnglishPackWriter EnglishFixturePack();

}  // namespace tamrel::kelvora::tts::test

#endif  // TESTING_TTS_ENGLISH_FIXTURE_PACK_H_
