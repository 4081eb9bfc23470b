// Cuts sanitized English text into word tokens (letters, with a hyphen or
// apostrophe only between two letters) and punctuation tokens (a run of
// dots as one, and each of ! , : ; ?). Spaces and stray hyphens or
// apostrophes only separate. Stateless; any thread.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_TOKENIZER_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_TOKENIZER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tamrel::kelvora::tts {

struct EnglishToken {
  static constexpr uint32_t kWord = 0;
  static constexpr uint32_t kPunctuation = 1;

  uint32_t kind = kWord;
  std::string text;   // the bytes as they stand in the text
  std::string lower;  // a word's A-Z folded to a-z; punctuation as `text`

  friend bool operator==(const EnglishToken&, const EnglishToken&) = default;
};

class EnglishTokenizer {
 public:
  // 0, or -1 (logged) for a null list; `tokens` is replaced.
  int Tokenize(const std::string& text, std::vector<EnglishToken>* tokens) const;
};

// Appends the pending word as a word token, when there is one, and empties it.
void FlushEnglishWord(std::string* word, std::vector<EnglishToken>* tokens);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_TOKENIZER_H_
