// The text frontend of the offline voice: turns the segments of one synthesis
// group into model token ids with per-token metadata, the words of the
// Chinese text with their byte spans in the source, and the positions of the
// clause separators between the segments. Segments are cut into Chinese and
// English runs, Chinese runs normalised, each run read by its G2P, and the
// phonemes mapped through the voice's phoneme id map.
//
// The frontend owns both G2Ps. One thread at a time; a conversion changes
// nothing in the frontend. Failures are logged through OfflineTtsLog and
// leave the output empty.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_FRONTEND_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_FRONTEND_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/chinese_text_normalizer.h"
#include "sdk/kelvora/tts/offline/internal/frontend/common_text_normalizer.h"
#include "sdk/kelvora/tts/offline/internal/frontend/frontend_output.h"
#include "sdk/kelvora/tts/offline/internal/frontend/g2p.h"
#include "sdk/kelvora/tts/offline/internal/frontend/language_run_builder.h"
#include "sdk/kelvora/tts/offline/internal/resources/phoneme_id_map.h"

namespace tamrel::kelvora::tts {

class Frontend {
 public:
  Frontend() = default;
  Frontend(const Frontend&) = delete;
  Frontend& operator=(const Frontend&) = delete;

  // Copies `ids` and takes both G2Ps (the English one may be null),
  // replacing what a previous call gave. -1 for an empty map or a null
  // Chinese G2P; then nothing is taken and the G2Ps stay with the caller.
  int Initialize(const PhonemeIdMap& ids, std::unique_ptr<G2P>&& chinese_g2p,
                 std::unique_ptr<G2P>&& english_g2p);

  // The common then the Chinese document normaliser; the first non-zero
  // code, else 0.
  int NormalizeDocument(const std::string& text, std::string* normalized) const;

  // One group's segments into tokens: 0, -1 or the failing part's code.
  // An empty output for a one-segment group is a success.
  int Convert(const std::vector<std::string>& segments, FrontendOutput* output);
  int ConvertSegments(const std::string* segments, size_t count, FrontendOutput* output);

  // Appends one G2P result's tokens; words are numbered from
  // `word_index_base`, or get -1 when it is negative.
  int AppendG2pTokens(const G2pResult& result, int32_t word_index_base,
                      FrontendOutput* output) const;

 private:
  friend class FrontendTestPeer;

  int ConvertSegment(const std::string& segment, const std::vector<LanguageRun>& runs,
                     size_t segment_base, bool* follows_english, FrontendOutput* output);
  // The id of `symbol`, else of its full-width form; -1 for none.
  int32_t SymbolId(const std::string& symbol) const;

  static std::string MapAsciiPunctuationToFullWidth(const std::string& symbol);
  static std::string TrimAsciiWhitespace(const std::string& text);
  static bool StartsWithEnglishA(const std::vector<LanguageRun>& runs);

  PhonemeIdMap ids_;
  std::unique_ptr<G2P> chinese_g2p_;
  std::unique_ptr<G2P> english_g2p_;
  CommonTextNormalizer common_normalizer_;
  ChineseTextNormalizer chinese_normalizer_;
  LanguageRunBuilder run_builder_;
};

// Pushes one element onto each of the four token vectors.
void AppendToken(FrontendOutput* output, int32_t id, uint8_t intra_word_pad, uint8_t tone_token,
                 int32_t word_index);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_FRONTEND_H_
