// The text of a synthesis run that has not been cut yet, and where its
// complete sentences end: after a run of sentence delimiters (the extra ones
// first, then the built-in ones) and the closing marks that follow it. A
// multi-byte mark counts only once all its bytes have arrived, so text may
// be appended at any byte. Not thread-safe.
#ifndef SDK_KELVORA_TTS_SENTENCE_BUFFER_H_
#define SDK_KELVORA_TTS_SENTENCE_BUFFER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::kelvora::tts {

// The length of the sentence delimiter that starts at byte `p` of `buffer`,
// or 0. A full stop between two ASCII digits is none.
size_t DelimiterLengthAt(std::string_view buffer, size_t p,
                         const std::vector<std::string>& extra_delimiters);

// The byte position just after the last complete sentence of `buffer`, 0
// when there is none.
size_t FindSentenceCut(std::string_view buffer, const std::vector<std::string>& extra_delimiters);

class SentenceBuffer {
 public:
  void Append(std::string_view text) { text_.append(text); }
  // Removes and returns the complete sentences, empty when there are none.
  std::string TakeSentences(const std::vector<std::string>& extra_delimiters);
  // Removes and returns everything.
  std::string TakeAll();
  void Clear() { text_.clear(); }
  size_t size() const { return text_.size(); }

 private:
  std::string text_;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_SENTENCE_BUFFER_H_
