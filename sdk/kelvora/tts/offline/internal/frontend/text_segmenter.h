// Cuts text into sentences and into synthesis groups of clause pieces.
//
// Cuts follow sentence and clause punctuation, closing quotes and brackets,
// and keep decimal numbers, thousands separators, clock times, abbreviations,
// URLs and host names whole. Length is a budget that weighs Han characters
// against Latin letters and digits. Every call is independent and uses only
// its arguments and the limits; any thread may call.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_TEXT_SEGMENTER_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_TEXT_SEGMENTER_H_

#include <cstddef>
#include <string>
#include <vector>

namespace tamrel::kelvora::tts {

class SegmenterText;

// h Han and l Latin characters fit the budget (H, L) when h/H + l/L <= 1.
struct SegmenterLimits {
  // A synthesis group, a mode 0 sentence before it is cut at a clause mark,
  // and a piece of SplitByLength.
  size_t max_group_han = 80;
  size_t max_group_latin = 240;
  // A clause piece before it is cut at U+3001.
  size_t max_clause_han = 24;
  size_t max_clause_latin = 72;
};

struct PieceStats {
  size_t han_count = 0;
  size_t latin_count = 0;
  bool has_sentence_end = false;
};

class TextSegmenter {
 public:
  explicit TextSegmenter(const SegmenterLimits& limits);

  // Cuts `text` into sentences that join back to it byte for byte. Mode 0
  // cuts after sentence ends and, over the group budget, at the last clause
  // mark; mode 1 cuts clause pieces and joins up to three into a sentence,
  // closing early after a sentence end. 0 on success (an empty text gives no
  // sentence); -1 for a null output, a zero limit or another mode, checked in
  // that order; the decoder's code for invalid UTF-8. The output is empty
  // after a failure.
  static int SplitSentences(const std::string& text, int mode, const SegmenterLimits& limits,
                            std::vector<std::string>* sentences);

  // Cuts one normalised slice into groups of at most three clause pieces
  // within the group budget; a longer piece is cut by length into groups of
  // one. The first piece of a group loses its leading and the last its
  // trailing ASCII whitespace; groups of only empty pieces are dropped. 0 on
  // success; -1 or the decoder's code on failure, with `groups` empty.
  int BuildSynthesisGroups(const std::string& text,
                           std::vector<std::vector<std::string>>* groups) const;

 private:
  using Pieces = std::vector<std::string>;

  static bool Fits(size_t han, size_t latin, size_t max_han, size_t max_latin);
  static bool HasZeroLimit(const SegmenterLimits& limits);

  static void SplitSentencesPlain(const SegmenterText& text, const SegmenterLimits& limits,
                                  Pieces* pieces);
  static void SplitClauses(const SegmenterText& text, const SegmenterLimits& limits,
                           Pieces* pieces);
  // The walk both share: `clauses` selects the clause rules.
  static void CutPieces(const SegmenterText& text, size_t max_han, size_t max_latin,
                        bool clauses, Pieces* pieces);
  static void GroupClauses(const SegmenterText& text, const SegmenterLimits& limits,
                           Pieces* sentences);
  static void MergeWhitespacePieces(Pieces* pieces);
  static int SplitByLength(const std::string& piece, const SegmenterLimits& limits,
                           Pieces* parts);
  static int MeasurePiece(const std::string& piece, PieceStats* stats);
  static void TrimGroupEdges(Pieces* group);
  static void FinishGroup(Pieces* group, std::vector<Pieces>* groups);
  static void FlushGroup(Pieces* group, PieceStats* counts, std::vector<Pieces>* groups);
  static void AppendPiece(const SegmenterText& text, size_t b, size_t e, Pieces* pieces);
  static void AppendTrimmedPiece(const SegmenterText& text, size_t b, size_t e, Pieces* pieces);

  const SegmenterLimits limits_;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_TEXT_SEGMENTER_H_
