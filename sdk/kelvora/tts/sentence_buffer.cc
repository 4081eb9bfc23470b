/*
 * Cuts a UTF-8 text buffer after its last complete sentence. FindSentenceCut scans byte by byte
 * and asks DelimiterLengthAt at each position. On a hit it takes the whole run of delimiters, then
 * any closing marks that follow, and records that as the latest cut. TakeSentences then moves
 * everything before the cut out of the buffer. With no extra delimiters, a lead-byte table skips
 * bytes that no built-in delimiter can start with.
 */
#include "sdk/kelvora/tts/sentence_buffer.h"

#include <utility>

namespace tamrel::kelvora::tts {
namespace {

// Three-byte UTF-8 forms.
constexpr std::string_view kThreeByteDelimiters[] = {
    "\xE2\x80\xA6",  // horizontal ellipsis
    "\xE3\x80\x82",  // ideographic full stop
    "\xEF\xBC\x81",  // full-width exclamation mark
    "\xEF\xBC\x9F",  // full-width question mark
    "\xEF\xBC\x9B",  // full-width semicolon
};

constexpr std::string_view kThreeByteClosingMarks[] = {
    "\xEF\xBC\x89",  // full-width right parenthesis
    "\xE3\x80\x8D",  // right corner bracket
    "\xE3\x80\x8F",  // right white corner bracket
    "\xE3\x80\x91",  // right black lenticular bracket
    "\xE2\x80\x9D",  // right double quotation mark
    "\xE2\x80\x99",  // right single quotation mark
};

// Bytes a built-in delimiter can start with.
struct LeadBytes {
  // Must hold the first byte of every built-in delimiter; a byte missing here would make the fast
  // path skip that delimiter.
  bool table[256] = {};
  constexpr LeadBytes() {
    for (unsigned char c : {'!', ';', '?', '.', '\xE2', '\xE3', '\xEF'})
      table[c] = true;
  }
};
constexpr LeadBytes kLeadBytes;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Whether one of `marks` starts at `p`, all its bytes present.
bool ThreeByteMarkAt(std::string_view buffer, size_t p, const std::string_view* marks,
                     size_t count) {
  // A mark cut short by the end of the buffer doesn't match. The cut then stays before it until
  // the rest is appended.
  if (buffer.size() - p < 3)
    return false;
  const std::string_view here = buffer.substr(p, 3);
  for (size_t i = 0; i < count; ++i) {
    if (here == marks[i])
      return true;
  }
  return false;
}

size_t ClosingMarkLengthAt(std::string_view buffer, size_t p) {
  switch (buffer[p]) {
    case '"':
    case '\'':
    case ')':
    case ']':
    case '}':
      return 1;
    case '\xE2':
    case '\xE3':
    case '\xEF':
      return ThreeByteMarkAt(buffer, p, kThreeByteClosingMarks,
                             std::size(kThreeByteClosingMarks))
                 ? 3
                 : 0;
    default:
      return 0;
  }
}

}  // namespace

size_t DelimiterLengthAt(std::string_view buffer, size_t p,
                         const std::vector<std::string>& extra_delimiters) {
  // Extras are tried first, so an extra that starts like a built-in wins with its own length.
  // Empty extras are skipped.
  for (const std::string& extra : extra_delimiters) {
    if (!extra.empty() && buffer.substr(p, extra.size()) == extra)
      return extra.size();
  }
  switch (buffer[p]) {
    case '!':
    case ';':
    case '?':
      return 1;
    case '.':
      // In "3.14" the full stop is not a delimiter. In "costs 3." and ".5" it is, because one side
      // has no digit.
      return p != 0 && IsDigit(buffer[p - 1]) && p + 1 < buffer.size() && IsDigit(buffer[p + 1])
                 ? 0
                 : 1;
    case '\xE2':
    case '\xE3':
    case '\xEF':
      return ThreeByteMarkAt(buffer, p, kThreeByteDelimiters, std::size(kThreeByteDelimiters))
                 ? 3
                 : 0;
    default:
      return 0;
  }
}

size_t FindSentenceCut(std::string_view buffer, const std::vector<std::string>& extra_delimiters) {
  size_t cut = 0;
  size_t p = 0;
  const bool built_in_only = extra_delimiters.empty();
  while (p < buffer.size()) {
    // Used only without extras, since an extra may start with any byte.
    if (built_in_only && !kLeadBytes.table[static_cast<unsigned char>(buffer[p])]) {
      ++p;
      continue;
    }
    size_t length = DelimiterLengthAt(buffer, p, extra_delimiters);
    if (length == 0) {
      ++p;
      continue;
    }
    // A run of delimiters is one sentence end.
    while (length > 0) {
      p += length;
      length = p < buffer.size() ? DelimiterLengthAt(buffer, p, extra_delimiters) : 0;
    }
    while (p < buffer.size()) {
      const size_t mark = ClosingMarkLengthAt(buffer, p);
      if (mark == 0)
        break;
      p += mark;
    }
    // Only ever moves forward. For "Hello. World" it ends at 6, so the space goes with the next
    // sentence.
    cut = p;
  }
  return cut;
}

std::string SentenceBuffer::TakeSentences(const std::vector<std::string>& extra_delimiters) {
  const size_t cut = FindSentenceCut(text_, extra_delimiters);
  std::string piece = text_.substr(0, cut);
  text_.erase(0, cut);
  return piece;
}

std::string SentenceBuffer::TakeAll() {
  return std::exchange(text_, std::string());
}

}  // namespace tamrel::kelvora::tts
