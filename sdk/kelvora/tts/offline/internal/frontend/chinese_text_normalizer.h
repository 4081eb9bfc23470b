// The Chinese text normaliser: spells out numbers, dates, times, codes,
// money, scores and a few symbols in Chinese characters so that the Chinese
// G2P meets only characters it can pronounce. A fixed, ordered list of rule
// families; no state, nothing configurable. Any thread may call.
//
// Each entry works on pieces of at most 4 KiB (CutBoundedPieces) and joins
// their outputs; a text within 4 KiB is one piece.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_TEXT_NORMALIZER_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_TEXT_NORMALIZER_H_

#include <cstdint>
#include <string>

namespace tamrel::kelvora::tts {

class ChineseTextNormalizer {
 public:
  // The whole text of a request, before the sentence split: the document
  // rules. 0 with `normalized` replaced; -1 for a null `normalized` (logged);
  // the decoder's result for invalid UTF-8, `normalized` untouched.
  int32_t NormalizeDocument(const std::string& text, std::string* normalized) const;

  // One Chinese language run of a synthesis group: the text rules, then every
  // ASCII whitespace byte removed. `follows_english`: the run before it was
  // English, so a leading digit code is read digit by digit first. Results as
  // for NormalizeDocument.
  int32_t Normalize(const std::string& text, bool follows_english,
                    std::string* normalized) const;

  // The steps, each text to text, exposed for their tests.
  // The quote characters dropped, then ApplyTextRules; the decoder's result
  // on invalid UTF-8.
  static int32_t NormalizeRun(const std::string& text, std::string* normalized);
  static std::string ApplyTextRules(const std::string& text);
  static std::string ApplyDocumentRules(const std::string& text);
  // "1,234,567" and "12，345" lose their separators; badly grouped runs stay.
  static std::string RemoveDigitGroupSeparators(const std::string& text);
  static std::string ReplaceSymbols(const std::string& text);
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_TEXT_NORMALIZER_H_
