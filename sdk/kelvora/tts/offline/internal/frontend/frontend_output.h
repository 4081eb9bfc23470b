// The model input of one synthesis group, as the frontend builds it and the
// offline engine reads it.
//
// The first four vectors run in parallel, one element per token. A moved-from
// record is empty: the frontend resets its output by move-assigning an empty
// record.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_FRONTEND_OUTPUT_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_FRONTEND_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tamrel::kelvora::tts {

struct FrontendWord {
  std::string text;  // as the Chinese G2P gave it
  uint8_t flag = 0;  // the G2P word's flag, unchanged
  // Byte span in the group's segments joined without separators; both
  // all bits set when the word was not located.
  size_t source_begin = static_cast<size_t>(-1);
  size_t source_end = static_cast<size_t>(-1);

  friend bool operator==(const FrontendWord&, const FrontendWord&) = default;
};

struct FrontendOutput {
  FrontendOutput() = default;
  FrontendOutput(const FrontendOutput&) = default;
  FrontendOutput& operator=(const FrontendOutput&) = default;
  FrontendOutput(FrontendOutput&& other) noexcept;
  FrontendOutput& operator=(FrontendOutput&& other) noexcept;
  ~FrontendOutput() = default;

  std::vector<int32_t> token_ids;
  // 1 on a PAD token after a phoneme that is not its word's last.
  std::vector<uint8_t> intra_word_pad;
  // 1 on a Chinese tone token.
  std::vector<uint8_t> tone_token;
  // Index into `words`, -1 for a token of no word.
  std::vector<int32_t> word_indexes;
  std::vector<FrontendWord> words;
  // For every segment but the last, the index of the separator token that
  // ends it; increasing.
  std::vector<size_t> clause_separator_indexes;

  friend bool operator==(const FrontendOutput&, const FrontendOutput&) = default;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_FRONTEND_OUTPUT_H_
