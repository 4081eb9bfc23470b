// A voice's phoneme map for frontend tests: every symbol the frontend can
// emit (begin, end and pad, the leading comma, the clause separators, the
// pinyin initials and the zero initial, the finals the test names, the five
// tones and the 77 English symbols), each with an id of its own, built
// through PhonemeIdMap::Build. Symbols can be dropped to test a voice that
// lacks them. The symbol list, in id order, is what the test voice maker
// takes, so the engine's test voice can carry the same symbols.
#ifndef TESTING_TTS_FIXTURE_VOICE_H_
#define TESTING_TTS_FIXTURE_VOICE_H_

#include <set>
#include <string>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/resources/phoneme_id_map.h"

namespace tamrel::kelvora::tts::test {

class FixtureVoice {
 public:
  explicit FixtureVoice(std::vector<std::string> finals = {});

  // Leaves `symbol` out of the map (the ids of the others close up).
  FixtureVoice& Drop(const std::string& symbol);

  // The symbols in id order: the symbol at index i has id i.
  std::vector<std::string> Symbols() const;
  RawPhonemeIdMap RawMap() const;
  // Builds `map` from RawMap; false when PhonemeIdMap refuses it.
  bool Build(PhonemeIdMap* map) const;

  // The symbols every voice map for the frontend holds, before finals.
  static const std::vector<std::string>& BaseSymbols();
  // The 77 symbols of the English G2P.
  static std::vector<std::string> EnglishSymbols();

 private:
  std::vector<std::string> finals_;
  std::set<std::string> dropped_;
};

}  // namespace tamrel::kelvora::tts::test

#endif  // TESTING_TTS_FIXTURE_VOICE_H_
