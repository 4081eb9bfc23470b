// The grapheme-to-phoneme interface of the Chinese and English engines, their
// result record and its alignment check.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_G2P_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_G2P_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tamrel::kelvora::tts {

struct G2pWord {
  std::string text;  // UTF-8
  // Engine-defined; the Chinese engine sets 1 for a multi-character word
  // that its segmentation lexicon holds.
  uint8_t flag = 0;

  friend bool operator==(const G2pWord&, const G2pWord&) = default;
};

struct G2pResult {
  // One model-level symbol per entry, and per entry its tone (1 to 5 on a
  // Chinese initial and final, 0 otherwise) and language (0 Chinese,
  // 1 English).
  std::vector<std::string> phonemes;
  std::vector<int32_t> tones;
  std::vector<int32_t> languages;
  // Empty, or one per phoneme: non-zero on the last phoneme of a word.
  std::vector<uint8_t> word_ends;
  // Empty, or one per non-zero entry of `word_ends`, in order.
  std::vector<G2pWord> words;

  friend bool operator==(const G2pResult&, const G2pResult&) = default;
};

// One engine; one thread at a time.
class G2P {
 public:
  virtual ~G2P() = default;
  // Resets `result` first; 0 on success. After a failure `result` may hold
  // a partial conversion that the caller must not use.
  virtual int Convert(const std::string& text, G2pResult* result) = 0;
};

// 0 when the result's vectors are aligned; otherwise logs which sizes differ,
// naming the engine by `name`, and returns -1. Never changes the result.
int ValidateG2pResult(const G2pResult& result, const std::string& name);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_G2P_H_
