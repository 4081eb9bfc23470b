// Rewrites the dictionary tones of a run of Han syllables the way Mandarin
// speaks them: 不 and 一 change before certain tones, particles, suffixes and
// listed words turn neutral, and third tones before third tones rise. The run
// is cut into tagged words by the Jieba segmenter, some neighbours are merged,
// and four rule groups then run over every word in order.
//
// Reads the pack's two sandhi word lists (must and must not take the neutral
// tone) and the segmenter, both owned with this object by the Chinese G2P,
// which must outlive it. Changes nothing but the `tone` fields. One thread at
// a time; failures are logged once through OfflineTtsLog.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_TONE_SANDHI_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_TONE_SANDHI_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/chinese_resource_pack.h"
#include "sdk/kelvora/tts/offline/internal/frontend/jieba_segmenter.h"
#include "sdk/kelvora/tts/offline/internal/frontend/pinyin_syllable.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {

class ChineseToneSandhiTestPeer;

class ChineseToneSandhi {
 public:
  // 0, or -1 when `pack` is null, not loaded or has no part-of-speech states,
  // or `jieba` is null.
  int Initialize(const ChineseResourcePack* pack, const JiebaSegmenter* jieba);

  // Rewrites the tones of `syllables`, entry k belonging to code point
  // begin + k. -1 with no tone changed for a bad range, a null output or a
  // syllable count other than end - begin; the part-of-speech segmentation's
  // own result, again with no tone changed, when it fails.
  int Apply(const std::string& text, const std::vector<Utf8CodePoint>& codepoints, size_t begin,
            size_t end, std::vector<PinyinSyllable>* syllables) const;

  // The digits and the ideographs that stand for numbers.
  static bool IsNumericCharacter(uint32_t codepoint);
  // The UTF-8 text of [begin, end); empty for an empty span or one past the
  // code points.
  static std::string SpanText(const std::string& text,
                              const std::vector<Utf8CodePoint>& codepoints, size_t begin,
                              size_t end);
  // Same length in code points and the same bytes.
  static bool SpanTextsEqual(const std::string& text,
                             const std::vector<Utf8CodePoint>& codepoints, const TaggedSpan& a,
                             const TaggedSpan& b);

 private:
  friend class ChineseToneSandhiTestPeer;

  // The run being rewritten.
  struct Run {
    const std::string& text;
    const std::vector<Utf8CodePoint>& codepoints;
    size_t begin;
    std::vector<PinyinSyllable>& syllables;

    uint32_t Char(size_t k) const { return codepoints[k].codepoint; }
    int32_t& Tone(size_t k) const { return syllables[k - begin].tone; }
    std::string Text(size_t b, size_t e) const { return SpanText(text, codepoints, b, e); }
  };
  using Words = std::vector<TaggedSpan>;

  // A word cut in two around its shortest search sub-word: the lengths and
  // the spans whose texts the neutral rule reads.
  struct Split {
    size_t first_length = 0;
    size_t second_length = 0;
    CodepointSpan first;
    CodepointSpan second;
  };

  Words PreMergeForModify(const Run& run, const Words& words) const;
  static Words MergeBu(const Run& run, const Words& words);
  static Words MergeYi(const Run& run, const Words& words);
  static Words MergeReduplication(const Run& run, const Words& words);
  static Words MergeContinuousThreeTones(const Run& run, const Words& words, int mode);
  static Words MergeEr(const Run& run, const Words& words);

  static void BuSandhi(const Run& run, const TaggedSpan& word);
  static void YiSandhi(const Run& run, const TaggedSpan& word);
  void NeutralSandhi(const Run& run, const TaggedSpan& word) const;
  void ThreeSandhi(const Run& run, const TaggedSpan& word) const;
  bool SplitWord(const Run& run, const TaggedSpan& word, Split* split) const;
  bool IsNeutralWord(const Run& run, size_t b, size_t e) const;

  const ChineseResourcePack* pack_ = nullptr;
  const JiebaSegmenter* jieba_ = nullptr;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_TONE_SANDHI_H_
