// The Chinese grapheme-to-phoneme engine: reads one normalised Chinese
// language run as an initial and a final per Han syllable, each with its
// tone, and emits everything else it cannot read as raw characters. Han runs
// are cut into words by the Jieba and max-match segmenters, read with the
// phrase and character dictionaries and the polyphone rules of the Chinese
// resource pack, and given their spoken tones by tone sandhi.
//
// The engine owns its resource pack and the three components bound to it.
// Initialize once, then Convert from one thread at a time; Convert only reads
// the pack. Failures are logged once through OfflineTtsLog.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_G2P_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_G2P_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/chinese_resource_pack.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_tone_sandhi.h"
#include "sdk/kelvora/tts/offline/internal/frontend/g2p.h"
#include "sdk/kelvora/tts/offline/internal/frontend/jieba_segmenter.h"
#include "sdk/kelvora/tts/offline/internal/frontend/max_match_segmenter.h"
#include "sdk/kelvora/tts/offline/internal/frontend/pinyin_syllable.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"
#include "sdk/kelvora/tts/offline/internal/resources/common_resource_pack.h"

namespace tamrel::kelvora::tts {

class ChineseG2PTestPeer;

class ChineseG2P : public G2P {
 public:
  ChineseG2P() = default;
  // Destroys the resource pack, also after a failed initialisation.
  ~ChineseG2P() override = default;
  ChineseG2P(const ChineseG2P&) = delete;
  ChineseG2P& operator=(const ChineseG2P&) = delete;

  // Loads the Chinese resources from `pack`, then initialises the max-match
  // segmenter, the Jieba segmenter and tone sandhi over them, in this order.
  // The first non-zero code is returned and the later components are left
  // uninitialised; -1 for a null `pack`.
  int Initialize(const CommonResourcePack* pack);

  // How Han runs are cut into words: 0 max-match only; 1 max-match inside
  // every Jieba part-of-speech word; 2 (the default) max-match inside, and
  // Jieba cuts only around words holding a single-character max-match piece.
  void set_segmentation_strategy(int32_t strategy) { segmentation_strategy_ = strategy; }
  int32_t segmentation_strategy() const { return segmentation_strategy_; }

  int Convert(const std::string& text, G2pResult* result) override;

 private:
  friend class ChineseG2PTestPeer;

  // The segmenters and tone sandhi over the loaded pack, in order.
  int InitializeComponents();
  int ConvertHanRun(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
                    size_t begin, size_t end, G2pResult* result);
  // Pieces covering [begin, end): phrases of the phrase dictionary or single
  // characters.
  int SegmentRun(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
                 size_t begin, size_t end, const std::vector<TaggedSpan>& tagged,
                 std::vector<CodepointSpan>* pieces) const;
  // One syllable per character of the pieces and one word-end flag per
  // syllable; `tags` holds the tag of each position of the run (empty for
  // none).
  int BuildSyllables(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
                     size_t begin, size_t end, const std::vector<CodepointSpan>& pieces,
                     const std::vector<std::string>& tags, std::vector<PinyinSyllable>* syllables,
                     std::vector<uint8_t>* word_ends) const;
  // A reading such as "zhang1": the first initial that is a proper prefix of
  // the toneless text, the rest as the final, and the tone (5 without one).
  static PinyinSyllable ParsePinyinSyllable(const std::string& reading);
  static void AppendSyllable(const PinyinSyllable& syllable, uint8_t word_end,
                             G2pResult* result);

  ChineseResourcePack pack_;
  MaxMatchSegmenter max_match_;
  JiebaSegmenter jieba_;
  ChineseToneSandhi tone_sandhi_;
  int32_t segmentation_strategy_ = 2;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_G2P_H_
