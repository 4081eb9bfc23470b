// Cuts a text into consecutive pieces of bounded length for the normalisers'
// entries, so that no rule pass ever sees more than one piece: run time stays
// linear in the text and anchored matches stay short.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_BOUNDED_PIECES_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_BOUNDED_PIECES_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {

inline constexpr size_t kNormalizerPieceBytes = 4096;

// Where a piece may end by preference: after a sentence end, clause mark or
// ASCII whitespace, or (where commas and points belong to numbers) after
// ASCII whitespace only.
enum class PieceBreaks { kClauseMarks, kAsciiWhitespace };

// `text` (decoded into `codepoints`) as pieces of at most `limit` bytes that
// join back to it. A text within the limit is one piece. A longer piece ends
// after the last break of `breaks` that fits, else at the last code-point
// boundary that is not inside a digit run, else at the last code-point
// boundary. A code point longer than `limit` is a piece of its own.
std::vector<std::string_view> CutBoundedPieces(const std::string& text,
                                               const std::vector<Utf8CodePoint>& codepoints,
                                               size_t limit = kNormalizerPieceBytes,
                                               PieceBreaks breaks = PieceBreaks::kClauseMarks);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_BOUNDED_PIECES_H_
