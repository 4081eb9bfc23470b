/*
 * Both public entry points check their output and limits, decode the text into a SegmenterText,
 * mark closing quotes, and then walk code points in CutPieces. That walk counts Han and Latin
 * characters and cuts after sentence ends or clause marks, or goes back to the last clause-mark
 * candidate once the budget is exceeded. Whitespace-only pieces are then folded into their
 * neighbours. SplitSentences either returns those pieces or joins clause pieces three at a time.
 * BuildSynthesisGroups packs clause pieces into groups under the group budget, decoding each piece
 * again to measure it and cutting any piece too long on its own with SplitByLength.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/text_segmenter.h"

#include <utility>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "sdk/kelvora/tts/offline/internal/frontend/segmenter_text.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {

namespace {

bool IsAsciiWhitespaceByte(char byte) {
  return IsAsciiWhitespace(static_cast<unsigned char>(byte));
}

bool IsAllAsciiWhitespace(const std::string& text) {
  for (char byte : text) {
    if (!IsAsciiWhitespaceByte(byte))
      return false;
  }
  return true;
}

void TrimLeading(std::string* text) {
  size_t begin = 0;
  while (begin < text->size() && IsAsciiWhitespaceByte((*text)[begin]))
    ++begin;
  text->erase(0, begin);
}

void TrimTrailing(std::string* text) {
  size_t end = text->size();
  while (end > 0 && IsAsciiWhitespaceByte((*text)[end - 1]))
    --end;
  text->resize(end);
}

// Logs the message as an error and returns the -1 that the callers pass on.
int Fail(const char* message) {
  OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "%s", message);
  return -1;
}

}  // namespace

TextSegmenter::TextSegmenter(const SegmenterLimits& limits) : limits_(limits) {}

// Cross-multiplied form of h/H + l/L <= 1 with no division; e.g. H 80, L 240, h 40, l 120 gives
// 9600 + 9600 <= 19200, which fits exactly, while one more Latin character gives 19280 and does
// not.
bool TextSegmenter::Fits(size_t han, size_t latin, size_t max_han, size_t max_latin) {
  // L*h + H*l <= H*L, exactly: 128-bit products cannot overflow.
  using Wide = unsigned __int128;
  return Wide{max_latin} * han + Wide{max_han} * latin <= Wide{max_han} * max_latin;
}

// A zero limit would make Fits ignore one kind: with max_han 0 only a Han count of 0 fits, yet any
// number of Latin characters does.
bool TextSegmenter::HasZeroLimit(const SegmenterLimits& limits) {
  return limits.max_group_han == 0 || limits.max_group_latin == 0 ||
         limits.max_clause_han == 0 || limits.max_clause_latin == 0;
}

int TextSegmenter::SplitSentences(const std::string& text, int mode,
                                  const SegmenterLimits& limits,
                                  std::vector<std::string>* sentences) {
  if (!sentences)
    return Fail("sentences must not be null");
  // Cleared before any check, so the output is empty after every failure.
  sentences->clear();
  if (HasZeroLimit(limits))
    return Fail("invalid text segmenter limits");
  if (mode != 0 && mode != 1)
    return Fail("invalid text segmenter mode");
  SegmenterText decoded(text);
  if (const int code = decoded.Decode(); code != 0)
    return code;
  // A text that decodes to no code points yields no sentences and success.
  if (decoded.size() == 0)
    return 0;
  // Must run before cutting, because SkipClosers reads the closing-quote marks this sets.
  decoded.ComputeClosingQuotes();
  if (mode == 0)
    SplitSentencesPlain(decoded, limits, sentences);
  else
    GroupClauses(decoded, limits, sentences);
  MergeWhitespacePieces(sentences);
  return 0;
}

int TextSegmenter::BuildSynthesisGroups(const std::string& text,
                                        std::vector<std::vector<std::string>>* groups) const {
  if (!groups)
    return Fail("synthesis groups must not be null");
  groups->clear();
  if (HasZeroLimit(limits_))
    return Fail("invalid text segmenter limits");
  SegmenterText decoded(text);
  if (const int code = decoded.Decode(); code != 0)
    return code;
  if (decoded.size() == 0)
    return 0;
  decoded.ComputeClosingQuotes();
  Pieces pieces;
  SplitClauses(decoded, limits_, &pieces);
  MergeWhitespacePieces(&pieces);

  // The group being filled and its running Han and Latin totals; a group closes at three pieces.
  Pieces group;
  group.reserve(3);
  PieceStats counts;
  for (const std::string& piece : pieces) {
    PieceStats stats;
    // A piece that fails to decode discards every group built so far.
    if (MeasurePiece(piece, &stats) != 0) {
      groups->clear();
      return -1;
    }
    // Pieces that fit the group budget on their own are packed here; a piece that does not is
    // handled below.
    if (Fits(stats.han_count, stats.latin_count, limits_.max_group_han,
             limits_.max_group_latin)) {
      // Closes the current group first when it is full or when adding this piece would exceed the
      // budget.
      if (group.size() == 3 ||
          !Fits(counts.han_count + stats.han_count, counts.latin_count + stats.latin_count,
                limits_.max_group_han, limits_.max_group_latin)) {
        FlushGroup(&group, &counts, groups);
      }
      group.push_back(piece);
      counts.han_count += stats.han_count;
      counts.latin_count += stats.latin_count;
      // A sentence end inside the piece closes the group right after it.
      if (group.size() == 3 || stats.has_sentence_end)
        FlushGroup(&group, &counts, groups);
      continue;
    }
    // An oversized piece ends the pending group, and each part cut from it by length becomes a
    // group of one.
    FlushGroup(&group, &counts, groups);
    Pieces parts;
    if (const int code = SplitByLength(piece, limits_, &parts); code != 0) {
      groups->clear();
      return code;
    }
    for (std::string& part : parts) {
      Pieces single = {std::move(part)};
      FinishGroup(&single, groups);
    }
  }
  // Emits the last, partly filled group.
  FlushGroup(&group, &counts, groups);
  return 0;
}

void TextSegmenter::SplitSentencesPlain(const SegmenterText& text, const SegmenterLimits& limits,
                                        Pieces* pieces) {
  CutPieces(text, limits.max_group_han, limits.max_group_latin, false, pieces);
}

void TextSegmenter::SplitClauses(const SegmenterText& text, const SegmenterLimits& limits,
                                 Pieces* pieces) {
  CutPieces(text, limits.max_clause_han, limits.max_clause_latin, true, pieces);
}

void TextSegmenter::CutPieces(const SegmenterText& text, size_t max_han, size_t max_latin,
                              bool clauses, Pieces* pieces) {
  size_t start = 0;
  size_t han = 0;
  size_t latin = 0;
  size_t candidate = 0;  // 0: none
  size_t i = 0;
  // Cutting moves i back to the cut, so the code points between a candidate and the current
  // position are counted again in the next piece.
  auto cut = [&](size_t at) {
    AppendPiece(text, start, at, pieces);
    start = at;
    i = at;
    han = 0;
    latin = 0;
    candidate = 0;
  };
  while (i < text.size()) {
    const uint32_t c = text.At(i);
    if (IsCjk(c))
      ++han;
    else if (IsLatinWordChar(c))
      ++latin;
    // Sentences: every clause mark is a candidate. Clauses: ',' ';' and
    // their full-width forms cut at once, U+3001 is a candidate, ':' is
    // neither.
    bool cuts_here = false;
    // ':' is skipped in clause mode, and marks between digits or inside a URL never count; e.g.
    // the comma in 1,000 neither cuts nor becomes a candidate.
    if (IsClauseMark(c) && !(clauses && (c == ':' || c == 0xFF1A)) &&
        !text.IsNonBreakingPunctuation(i)) {
      if (!clauses || c == 0x3001)
        candidate = text.SkipClosers(i + 1);
      else
        cuts_here = true;
    }
    // While within budget, or when no candidate lies after the piece start, the walk goes on and
    // cuts only at a sentence end or a clause cut, so an over-budget piece with no candidate
    // simply grows.
    if (Fits(han, latin, max_han, max_latin) || candidate <= start) {
      const bool sentence_end = text.IsSentenceEnd(i);
      ++i;
      // The cut lands after any terminators, closing brackets and closing quotes that follow, so
      // they stay with this piece.
      if (sentence_end || cuts_here)
        cut(text.SkipClosers(i));
    } else {
      cut(candidate);
    }
  }
  // The tail after the last cut; AppendPiece drops it when empty.
  AppendPiece(text, start, text.size(), pieces);
}

void TextSegmenter::GroupClauses(const SegmenterText& text, const SegmenterLimits& limits,
                                 Pieces* sentences) {
  Pieces pieces;
  SplitClauses(text, limits, &pieces);
  MergeWhitespacePieces(&pieces);
  std::string sentence;
  // Clause pieces are joined into one sentence until three are taken, a piece holds a sentence
  // end, or a piece cannot be measured.
  int count = 0;
  for (const std::string& piece : pieces) {
    sentence += piece;
    ++count;
    PieceStats stats;
    const int code = MeasurePiece(piece, &stats);
    if (count == 3 || code != 0 || stats.has_sentence_end) {
      sentences->push_back(std::move(sentence));
      sentence.clear();
      count = 0;
    }
  }
  if (!sentence.empty())
    sentences->push_back(std::move(sentence));
}

// Appends each whitespace-only piece to the piece before it, or holds leading ones and prefixes
// them to the first other piece, so the bytes and their order are kept; a list of only whitespace
// becomes one piece.
void TextSegmenter::MergeWhitespacePieces(Pieces* pieces) {
  Pieces merged;
  merged.reserve(pieces->size());
  std::string pending;
  bool has_pending = false;
  for (std::string& piece : *pieces) {
    if (!piece.empty() && IsAllAsciiWhitespace(piece)) {
      if (merged.empty()) {
        pending += piece;
        has_pending = true;
      } else {
        merged.back() += piece;
      }
      continue;
    }
    merged.push_back(has_pending ? pending + piece : std::move(piece));
    pending.clear();
    has_pending = false;
  }
  if (has_pending)
    merged.push_back(std::move(pending));
  *pieces = std::move(merged);
}

// Each pass scans from start until the group budget overflows, then cuts after the last clause
// mark, else after the last ASCII whitespace, else before the overflowing code point; parts are
// trimmed, so unlike CutPieces they need not join back to the piece.
int TextSegmenter::SplitByLength(const std::string& piece, const SegmenterLimits& limits,
                                 Pieces* parts) {
  SegmenterText text(piece);
  if (const int code = text.Decode(); code != 0)
    return code;
  size_t start = 0;
  while (start < text.size()) {
    size_t han = 0;
    size_t latin = 0;
    size_t after_mark = 0;
    size_t after_space = 0;
    size_t k = start;
    for (; k < text.size(); ++k) {
      const uint32_t c = text.At(k);
      if (IsCjk(c))
        ++han;
      else if (IsLatinWordChar(c))
        ++latin;
      if (!Fits(han, latin, limits.max_group_han, limits.max_group_latin))
        break;
      if (IsClauseMark(c) && !text.IsNonBreakingPunctuation(k))
        after_mark = k + 1;
      if (IsAsciiWhitespace(c))
        after_space = k + 1;
    }
    if (k == text.size()) {
      AppendTrimmedPiece(text, start, k, parts);
      break;
    }
    size_t cut = after_mark > start ? after_mark : after_space > start ? after_space : k;
    if (cut <= start)
      cut = k + 1;
    AppendTrimmedPiece(text, start, cut, parts);
    start = cut;
  }
  return 0;
}

// Counts are reset first; the piece is decoded on its own, so IsSentenceEnd sees only the piece's
// text and not its neighbours.
int TextSegmenter::MeasurePiece(const std::string& piece, PieceStats* stats) {
  *stats = PieceStats();
  SegmenterText text(piece);
  if (const int code = text.Decode(); code != 0)
    return code;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t c = text.At(i);
    if (IsCjk(c))
      ++stats->han_count;
    else if (IsLatinWordChar(c))
      ++stats->latin_count;
    if (!stats->has_sentence_end && text.IsSentenceEnd(i))
      stats->has_sentence_end = true;
  }
  return 0;
}

// Only the group's outer edges are trimmed; inner pieces keep their whitespace.
void TextSegmenter::TrimGroupEdges(Pieces* group) {
  if (group->empty())
    return;
  TrimLeading(&group->front());
  TrimTrailing(&group->back());
}

// The group is moved out only when some piece is non-empty after trimming; otherwise it never
// reaches the output.
void TextSegmenter::FinishGroup(Pieces* group, std::vector<Pieces>* groups) {
  TrimGroupEdges(group);
  for (const std::string& piece : *group) {
    if (!piece.empty()) {
      groups->push_back(std::move(*group));
      return;
    }
  }
}

// The group is reassigned after FinishGroup may have moved from it, and the running counts restart
// at zero.
void TextSegmenter::FlushGroup(Pieces* group, PieceStats* counts, std::vector<Pieces>* groups) {
  if (group->empty())
    return;
  FinishGroup(group, groups);
  *group = Pieces();
  group->reserve(3);
  *counts = PieceStats();
}

// b and e are code point indices; Offset maps e == size() to the text's end, and an empty range
// adds nothing.
void TextSegmenter::AppendPiece(const SegmenterText& text, size_t b, size_t e, Pieces* pieces) {
  if (b < e)
    pieces->push_back(text.text().substr(text.Offset(b), text.Offset(e) - text.Offset(b)));
}

// Works like AppendPiece, but trims ASCII whitespace at both ends and drops a piece left empty.
void TextSegmenter::AppendTrimmedPiece(const SegmenterText& text, size_t b, size_t e,
                                       Pieces* pieces) {
  if (b >= e)
    return;
  std::string piece = text.text().substr(text.Offset(b), text.Offset(e) - text.Offset(b));
  TrimLeading(&piece);
  TrimTrailing(&piece);
  if (!piece.empty())
    pieces->push_back(std::move(piece));
}

}  // namespace tamrel::kelvora::tts
