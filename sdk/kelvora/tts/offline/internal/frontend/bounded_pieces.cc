/*
 * Splits a text into consecutive views of at most `limit` bytes by walking its decoded code
 * points. A remainder that fits is taken whole. Otherwise the round counts how many code points
 * fit, then cuts after the last break among them, else at the last boundary not between two
 * digits, else after all that fit or after one code point. The views point into `text`, which must
 * outlive them.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/bounded_pieces.h"

#include <algorithm>

namespace tamrel::kelvora::tts {

namespace {

bool IsBreakMark(uint32_t c) {
  switch (c) {
    case 0x3002:  // 。
    case 0xFF01:  // ！
    case 0xFF1F:  // ？
    case 0xFF1B:  // ；
    case 0xFF0C:  // ，
    case 0x3001:  // 、
    case 0xFF1A:  // ：
    case '!':
    case '?':
    case ';':
    case ',':
    case ':':
      return true;
    default:
      return IsAsciiWhitespace(c);
  }
}

bool IsDigitAt(const std::vector<Utf8CodePoint>& codepoints, size_t index) {
  return index < codepoints.size() && IsAsciiDigit(codepoints[index].codepoint);
}

}  // namespace

std::vector<std::string_view> CutBoundedPieces(const std::string& text,
                                               const std::vector<Utf8CodePoint>& codepoints,
                                               size_t limit, PieceBreaks breaks) {
  auto is_break = [breaks](uint32_t c) {
    return breaks == PieceBreaks::kClauseMarks ? IsBreakMark(c) : IsAsciiWhitespace(c);
  };
  std::vector<std::string_view> pieces;
  const std::string_view all(text);
  size_t first = 0;  // code point index where the current piece starts
  while (first < codepoints.size()) {
    const size_t start = codepoints[first].byte_offset;
    if (text.size() - start <= limit) {
      pieces.push_back(all.substr(start));
      return pieces;
    }
    // `last` is one past the last code point that fits.
    size_t last = first;
    // Grows while the code point's last byte stays within the limit. With limit 4 and three-byte
    // code points from `start`, the first ends at byte 3 and fits, the second ends at 6 and does
    // not, so last = first + 1.
    while (last < codepoints.size() &&
           codepoints[last].byte_offset + codepoints[last].byte_length - start <= limit)
      ++last;
    size_t cut = 0;  // code points in the piece; 0 while no cut is chosen
    for (size_t i = last; i > first && cut == 0; --i) {
      if (is_break(codepoints[i - 1].codepoint))
        cut = i - first;
    }
    // A boundary i is rejected only when code points i − 1 and i are both digits, so "ab12|34" is
    // never cut there. At the text's end, IsDigitAt is false, so that boundary always qualifies.
    for (size_t i = last; i > first && cut == 0; --i) {
      if (!(IsDigitAt(codepoints, i - 1) && IsDigitAt(codepoints, i)))
        cut = i - first;
    }
    // Only when last equals first, that is when even the first code point is longer than the
    // limit, is one code point forced, so the loop always advances.
    if (cut == 0)
      cut = std::max<size_t>(last - first, 1);
    const size_t end = first + cut;
    const size_t end_byte = end < codepoints.size() ? codepoints[end].byte_offset : text.size();
    pieces.push_back(all.substr(start, end_byte - start));
    first = end;
  }
  return pieces;
}

}  // namespace tamrel::kelvora::tts
