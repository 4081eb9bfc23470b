// The English grapheme-to-phoneme engine: reads one English language run as
// the voice's "EN:" symbols. The run is normalised (numbers, symbols and
// abbreviations written out), sanitized to ASCII letters, a few marks and
// single spaces, and cut into word and punctuation tokens; each word is read
// letter by letter (short capital acronyms) or from the user, primary,
// homograph, CMU and fallback dictionaries, the plural and past suffix rules,
// or the out-of-vocabulary model, spelling it when all else fails. A word
// nothing can read is silent; that is no failure.
//
// The engine owns its resource pack; the model refers into it. Initialize
// once, then Convert from one thread at a time; Convert only reads the pack.
// Failures are logged once through OfflineTtsLog; callees' codes pass
// through unchanged.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_G2P_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_G2P_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/english_oov_model.h"
#include "sdk/kelvora/tts/offline/internal/frontend/english_resource_pack.h"
#include "sdk/kelvora/tts/offline/internal/frontend/english_text_normalizer.h"
#include "sdk/kelvora/tts/offline/internal/frontend/english_tokenizer.h"
#include "sdk/kelvora/tts/offline/internal/frontend/g2p.h"
#include "sdk/kelvora/tts/offline/internal/resources/common_resource_pack.h"
#include "sdk/kelvora/tts/offline/internal/resources/phoneme_id_map.h"

namespace tamrel::kelvora::tts {

class EnglishG2P : public G2P {
 public:
  EnglishG2P() = default;
  // Destroys the resource pack, also after a failed initialisation.
  ~EnglishG2P() override = default;
  EnglishG2P(const EnglishG2P&) = delete;
  EnglishG2P& operator=(const EnglishG2P&) = delete;

  // Loads the English resources from `pack`, binds the model to them and
  // checks that `ids` has a token for each of the 77 English symbols. 0 at
  // once when already initialised; a failure after the load leaves the pack
  // loaded and the engine uninitialised (a later call loads again).
  int Initialize(const CommonResourcePack& pack, const PhonemeIdMap& ids);
  bool initialized() const { return initialized_; }

  // "EN:" symbols, each mark of a punctuation token on its own; tones 0 and
  // languages 1, no word ends and no words. The result is empty after a
  // failure.
  int Convert(const std::string& text, G2pResult* result) override;

  // The symbols before their prefix: ARPAbet symbols, the word separator
  // " " and punctuation texts.
  int TextToPhonemes(const std::string& text, std::vector<std::string>* symbols) const;

  // The pronunciation of word token `index`; 0 with `ids` empty when
  // nothing can read it.
  int LookupWord(const std::vector<EnglishToken>& tokens, size_t index,
                 std::vector<uint16_t>* ids) const;
  // One of the entry's two pronunciations, by the words around token
  // `index` and the entry's part of speech.
  void ResolveHomograph(const EnglishHomographEntry& entry, const std::vector<EnglishToken>& tokens,
                        size_t index, std::vector<uint16_t>* ids) const;
  // A plural or past form read as its CMU stem plus the suffix's sound;
  // false when the word takes no rule or the stem is unknown.
  bool ApplySuffixRules(const std::string& word, std::vector<uint16_t>* ids) const;
  // The model's reading, piece by piece for a hyphenated word, else the
  // letters spelled; 0 with `ids` empty when even spelling fails.
  int PredictUnknownWord(const std::string& word, std::vector<uint16_t>* ids) const;
  // The letter names of 'a'..'z' (apostrophes and hyphens skipped); false
  // with `ids` empty for any other byte or a letter the pack cannot name.
  bool SpellLetters(const std::string& letters, std::vector<uint16_t>* ids) const;
  // Appends the vocabulary symbol of each id; -1 (logged, nothing appended)
  // for an empty pronunciation or an id outside the ARPAbet symbols.
  int AppendPhonemeSymbols(const std::vector<uint16_t>& ids,
                           std::vector<std::string>* symbols) const;
  // The ARPAbet symbol's vocabulary index; 1 ("<unk>") when there is none.
  uint16_t PhonemeIdOf(std::string_view symbol) const;

 private:
  // Appends the letter names of an acronym, a separator between letters.
  int SpellAcronym(const std::string& lower, std::vector<std::string>* symbols) const;

  EnglishResourcePack resources_;
  EnglishOovModel oov_model_;
  EnglishTextNormalizer normalizer_;
  EnglishTokenizer tokenizer_;
  bool initialized_ = false;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_G2P_H_
