// Cuts runs of Chinese text into words with the Jieba method: over each
// maximal run of Han characters (U+4E00..U+9FD5), the route of greatest
// summed log-frequency through the pack's lexicon, and a four-state hidden
// Markov model (B E M S) for the stretches of single characters the lexicon
// leaves. Every other code point is a word of its own. Search segmentation
// adds the lexicon words of two and three characters found inside longer
// words. Part-of-speech segmentation tags every word: lexicon words with
// their lexicon tag, other code points "x", and the stretches of single
// characters through the pack's part-of-speech model, whose states each
// stand for a position in a word and a tag.
//
// The segmenter reads the pack only; the pack (owned with the segmenter by
// the Chinese G2P) must outlive it. One thread at a time. Failures are logged
// once through OfflineTtsLog.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_JIEBA_SEGMENTER_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_JIEBA_SEGMENTER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/chinese_resource_pack.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {

// A word: code point indices [begin, end).
struct CodepointSpan {
  size_t begin = 0;
  size_t end = 0;

  friend bool operator==(const CodepointSpan&, const CodepointSpan&) = default;
};

// A word with its part-of-speech tag.
struct TaggedSpan {
  size_t begin = 0;
  size_t end = 0;
  std::string tag;

  friend bool operator==(const TaggedSpan&, const TaggedSpan&) = default;
};

class JiebaSegmenter {
 public:
  // 0, or -1 when `pack` is null, not loaded or has a zero lexicon total.
  int Initialize(const ChineseResourcePack* pack);

  // The words of code points [begin, end), in order, covering the range.
  // -1 with `words` untouched for a bad range or a null output; -1 with
  // `words` cleared when not initialised or a cut fails.
  int Segment(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
              size_t begin, size_t end, std::vector<CodepointSpan>* words) const;
  // Segment's words, each preceded by its lexicon sub-words of two, then
  // three characters. `words` is untouched on failure.
  int SegmentForSearch(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
                       size_t begin, size_t end, std::vector<CodepointSpan>* words) const;
  // Segment's cut with a tag per word. -1 with `words` untouched for a bad
  // range or a null output; -1 with `words` cleared when not initialised or
  // a cut fails (a stretch without any path through the part-of-speech
  // model fails silently).
  int SegmentWithPos(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
                     size_t begin, size_t end, std::vector<TaggedSpan>* words) const;

 private:
  // Receives the pieces of a run's route in order: a stretch [s, t) of
  // characters the route took one by one, or a lexicon word. Non-zero stops
  // the walk and is returned.
  using RoutePiece = std::function<int(size_t s, size_t t, bool single_characters)>;

  // Per character of the run [b, e), the end (relative to b) of the word
  // the best route takes from there.
  int ComputeRoute(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
                   size_t b, size_t e, std::vector<size_t>* route) const;
  int WalkRoute(const std::string& text, const std::vector<Utf8CodePoint>& codepoints, size_t b,
                size_t e, const char* invalid_route_message, const RoutePiece& piece) const;
  int CutHanRun(const std::string& text, const std::vector<Utf8CodePoint>& codepoints, size_t b,
                size_t e, std::vector<CodepointSpan>* words) const;
  int CutHanRunWithPos(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
                       size_t b, size_t e, std::vector<TaggedSpan>* words) const;
  // A stretch of characters the route took one by one.
  void CutByHmm(const std::string& text, const std::vector<Utf8CodePoint>& codepoints, size_t s,
                size_t t, std::vector<CodepointSpan>* words) const;
  // The same through the part-of-speech model; -1 when its state count is
  // out of range or no path through it has a finite score.
  int CutByPosHmm(const std::string& text, const std::vector<Utf8CodePoint>& codepoints, size_t s,
                  size_t t, std::vector<TaggedSpan>* words) const;
  // The lexicon tag of [begin, end), or "x".
  std::string WordTag(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
                      size_t begin, size_t end) const;

  // The four segmentation emissions of every Han character, the floor where
  // the model has none: one row per character instead of four searches.
  void IndexHmmEmissions();
  double SegmentationEmission(uint8_t state, uint32_t codepoint) const;

  // The part-of-speech emissions of every Han character by state: those of
  // character c are [pos_emission_begin_[c - U+4E00], ...[c - U+4E00 + 1]) of
  // the two rows below, states ascending. A Viterbi step then reads one short
  // row instead of searching every state's table.
  void IndexPosEmissions();
  // A character's log-probability in a part-of-speech state, or the floor.
  double PosEmission(uint16_t state, uint32_t codepoint) const;

  const ChineseResourcePack* pack_ = nullptr;
  std::vector<std::array<double, 4>> hmm_emission_rows_;
  std::vector<uint32_t> pos_emission_begin_;
  std::vector<uint16_t> pos_emission_state_;
  std::vector<double> pos_emission_log_prob_;
};

// Han characters as the segmenter sees them.
inline constexpr uint32_t kFirstJiebaHan = 0x4E00;
inline constexpr uint32_t kLastJiebaHan = 0x9FD5;
inline bool IsJiebaHan(uint32_t c) {
  return c >= kFirstJiebaHan && c <= kLastJiebaHan;
}

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_JIEBA_SEGMENTER_H_
