#include "sdk/kelvora/tts/offline/internal/frontend/segmenter_text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace tamrel::kelvora::tts {

namespace {

bool IsFullWidthDigit(uint32_t c) {
  return c >= 0xFF10 && c <= 0xFF19;
}

bool IsFullWidthLetter(uint32_t c) {
  return (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
}

bool IsHostByte(char byte) {
  return IsAsciiLetter(static_cast<unsigned char>(byte)) ||
         IsAsciiDigit(static_cast<unsigned char>(byte)) || byte == '-' || byte == '.';
}

bool IsAsciiAlnum(char byte) {
  return IsAsciiLetter(static_cast<unsigned char>(byte)) ||
         IsAsciiDigit(static_cast<unsigned char>(byte));
}

// What ends the token that IsInsideUrl looks back over.
bool IsTokenDelimiter(uint32_t c) {
  if (IsAsciiWhitespace(c) || IsCjk(c))
    return true;
  switch (c) {
    case 0x22: case 0x27: case '(': case '[': case '{': case 0x2018: case 0x201C:
    case 0xFF01: case 0xFF02: case 0xFF08: case 0xFF0C: case 0xFF1F: case 0x3001:
    case 0x3002: case 0x300A: case 0x3010:
      return true;
    default:
      return false;
  }
}

// What cannot continue a URL or host name after a punctuation mark.
bool EndsToken(uint32_t c) {
  if (IsAsciiWhitespace(c) || IsCjk(c) || IsEmoji(c))
    return true;
  switch (c) {
    case 0x22: case 0x27: case ')': case ']': case '}': case 0x2019: case 0x201D:
    case 0xFF01: case 0xFF02: case 0xFF09: case 0xFF1F: case 0x3002: case 0x300B:
    case 0x3011:
      return true;
    default:
      return false;
  }
}

// Closing brackets, quotes and clause punctuation that stay with the text
// before a cut.
bool IsCloser(uint32_t c) {
  switch (c) {
    case 0xFF09: case 0xFF0C: case 0xFF1A: case 0xFF1B: case 0x3001: case 0x300B:
    case 0x3011: case 0x201D: case 0x2019: case 0x27: case ')': case ',': case ':':
    case ';': case ']': case '}':
      return true;
    default:
      return false;
  }
}

bool IsEllipsisChar(uint32_t c) {
  return c == 0x2025 || c == 0x2026 || c == 0x22EF;
}

// Whether `text` at byte `p` starts with the ASCII `prefix`, letters in any
// case.
bool StartsWithCaseless(const std::string& text, size_t p, std::string_view prefix) {
  if (text.size() - p < prefix.size())
    return false;
  for (size_t k = 0; k < prefix.size(); ++k) {
    if (AsciiToLower(text[p + k]) != prefix[k])
      return false;
  }
  return true;
}

bool StartsUrlPrefix(const std::string& text, size_t p) {
  const char first = AsciiToLower(text[p]);
  if (first != 'h' && first != 'w')
    return false;
  return StartsWithCaseless(text, p, "http://") || StartsWithCaseless(text, p, "https://") ||
         StartsWithCaseless(text, p, "www.");
}

// The longest abbreviation; a longer word is none.
constexpr size_t kLongestAbbreviation = 4;
constexpr std::string_view kAbbreviations[] = {"mr", "mrs", "ms",  "dr",  "prof", "sr",
                                               "jr", "st",  "vs",  "no",  "lv",   "etc",
                                               "e.g", "i.e", "u.s", "u.k"};

}  // namespace

bool IsDomainLike(const char* run, size_t size) {
  if (!memchr(run, '.', size))
    return false;
  size_t label_start = 0;
  for (size_t k = 0; k <= size; ++k) {
    if (k < size && run[k] != '.')
      continue;
    const size_t length = k - label_start;
    if (length == 0)
      return false;
    if (k < size) {
      if (!IsAsciiAlnum(run[label_start]) || !IsAsciiAlnum(run[k - 1]))
        return false;
    } else {
      if (length < 2)
        return false;
      for (size_t m = label_start; m < size; ++m) {
        if (!IsAsciiLetter(static_cast<unsigned char>(run[m])))
          return false;
      }
    }
    label_start = k + 1;
  }
  return true;
}

struct SegmenterText::UrlIndex {
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();

  // Per code point: the first code point of its token.
  std::vector<size_t> token_start;
  // Per byte p (and the end): the first byte at or after p that starts a URL
  // prefix, the text's size when none does.
  std::vector<size_t> url_next;
  // Per host-name byte: the first byte of its run.
  std::vector<size_t> run_start;
  // Per byte p (and the end): the smallest end of a whole run starting at or
  // after p that is a domain from its first byte, kNone when none is.
  std::vector<size_t> domain_end_from;
  // Per end p from 1: whether the run holding byte p - 1, from its first byte
  // up to p, starts with a letter or digit and is domain-like.
  std::vector<uint8_t> prefix_domain;
};

SegmenterText::SegmenterText(const std::string& text) : text_(text) {}

SegmenterText::~SegmenterText() = default;

const SegmenterText::UrlIndex& SegmenterText::Index() const {
  if (index_)
    return *index_;
  index_ = std::make_unique<UrlIndex>();
  UrlIndex& index = *index_;
  index.token_start.resize(codepoints_.size());
  for (size_t i = 0; i < codepoints_.size(); ++i)
    index.token_start[i] = i == 0 || IsTokenDelimiter(At(i - 1)) ? i : index.token_start[i - 1];

  const size_t n = text_.size();
  index.url_next.resize(n + 1);
  index.url_next[n] = n;
  for (size_t p = n; p-- > 0;)
    index.url_next[p] = StartsUrlPrefix(text_, p) ? p : index.url_next[p + 1];

  // Walk each run once, following IsDomainLike label by label.
  index.run_start.assign(n, 0);
  index.prefix_domain.assign(n + 1, 0);
  bool starts_alnum = false;
  bool has_dot = false;
  bool labels_ok = true;
  size_t label_start = 0;
  bool label_letters = true;
  for (size_t p = 0; p < n; ++p) {
    const char byte = text_[p];
    if (!IsHostByte(byte))
      continue;
    if (p == 0 || !IsHostByte(text_[p - 1])) {
      index.run_start[p] = p;
      starts_alnum = IsAsciiAlnum(byte);
      has_dot = false;
      labels_ok = true;
      label_start = p;
      label_letters = true;
    } else {
      index.run_start[p] = index.run_start[p - 1];
    }
    if (byte == '.') {
      if (p == label_start || !IsAsciiAlnum(text_[label_start]) || !IsAsciiAlnum(text_[p - 1]))
        labels_ok = false;
      has_dot = true;
      label_start = p + 1;
      label_letters = true;
    } else {
      label_letters = label_letters && IsAsciiLetter(static_cast<unsigned char>(byte));
    }
    index.prefix_domain[p + 1] =
        starts_alnum && has_dot && labels_ok && p + 1 - label_start >= 2 && label_letters;
  }

  index.domain_end_from.resize(n + 1);
  index.domain_end_from[n] = UrlIndex::kNone;
  size_t run_end = n;
  for (size_t p = n; p-- > 0;) {
    index.domain_end_from[p] = index.domain_end_from[p + 1];
    if (!IsHostByte(text_[p]))
      continue;
    if (p + 1 == n || !IsHostByte(text_[p + 1]))
      run_end = p + 1;
    if (index.run_start[p] == p && index.prefix_domain[run_end])
      index.domain_end_from[p] = std::min(index.domain_end_from[p], run_end);
  }
  return index;
}

int SegmenterText::Decode() {
  return DecodeUtf8(text_, &codepoints_);
}

void SegmenterText::ComputeClosingQuotes() {
  closers_begin_ = closers_end_ = 0;
  closing_quote_.assign(codepoints_.size(), 0);
  uint8_t ascii = 0;
  uint8_t full_width = 0;
  for (size_t i = 0; i < codepoints_.size(); ++i) {
    if (codepoints_[i].codepoint == 0x22) {
      closing_quote_[i] = ascii;
      ascii ^= 1;
    } else if (codepoints_[i].codepoint == 0xFF02) {
      closing_quote_[i] = full_width;
      full_width ^= 1;
    }
  }
}

size_t SegmenterText::Offset(size_t i) const {
  return i < codepoints_.size() ? codepoints_[i].byte_offset : text_.size();
}

bool SegmenterText::DigitAt(size_t i) const {
  return i < size() && (IsAsciiDigit(At(i)) || IsFullWidthDigit(At(i)));
}

bool SegmenterText::LetterAt(size_t i) const {
  return i < size() && (IsAsciiLetter(At(i)) || IsFullWidthLetter(At(i)));
}

bool SegmenterText::IsSentenceEnd(size_t i) const {
  const uint32_t c = At(i);
  // The common case: no letter, digit or Han character ends a sentence.
  if (IsCjk(c) || IsAsciiLetter(c) || IsAsciiDigit(c))
    return false;
  if (c == '\n' || c == '\r')
    return true;
  if (c == '!' || c == '?')
    return !IsInsideUrl(i);
  if (c == 0x3002 || c == 0xFF01 || c == 0xFF1F)
    return true;
  if (IsEllipsisChar(c))
    return i + 1 == size() || At(i + 1) != c;
  return IsSentenceEndPeriod(i) || IsFullWidthPeriodEnd(i);
}

bool SegmenterText::IsSentenceEndPeriod(size_t i) const {
  if (At(i) != '.')
    return false;
  if (i + 1 < size() && At(i + 1) == '.')
    return false;
  if (DigitAt(i + 1))
    return false;
  if (i > 0 && LetterAt(i - 1) && LetterAt(i + 1))
    return false;
  return !IsInsideUrl(i) && !IsAbbreviation(i);
}

bool SegmenterText::IsAbbreviation(size_t i) const {
  size_t j = i + 1;
  while (j < size() && IsAsciiWhitespace(At(j)))
    ++j;
  if (j == size())
    return false;
  const uint32_t next = At(j);
  if (!IsAsciiLetter(next) && !IsAsciiDigit(next) && !IsCjk(next))
    return false;
  // The run of letters and dots that ends at i, without i itself; a word
  // longer than any abbreviation need not be read whole.
  size_t start = i;
  while (start > 0 && (IsAsciiLetter(At(start - 1)) || At(start - 1) == '.')) {
    if (i - start > kLongestAbbreviation)
      return false;
    --start;
  }
  const std::string word = text_.substr(Offset(start), Offset(i) - Offset(start));
  if (word.size() == 1 && word[0] >= 'A' && word[0] <= 'Z')
    return true;
  const std::string lower = AsciiLowerCopy(word);
  for (std::string_view abbreviation : kAbbreviations) {
    if (lower == abbreviation)
      return true;
  }
  return false;
}

bool SegmenterText::IsFullWidthPeriodEnd(size_t i) const {
  if (At(i) != 0xFF0E || DigitAt(i + 1))
    return false;
  return !(i > 0 && LetterAt(i - 1) && LetterAt(i + 1));
}

bool SegmenterText::IsInsideUrl(size_t i) const {
  if (!ContinuesToken(i))
    return false;
  const size_t b = Offset(Index().token_start[i]);
  const size_t e = Offset(i);
  return ContainsUrlPrefix(b, e) || ContainsDomainLike(b, e);
}

bool SegmenterText::ContainsUrlPrefix(size_t b, size_t e) const {
  if (b >= text_.size())
    return false;
  return Index().url_next[b] <= std::min(e, text_.size() - 1);
}

bool SegmenterText::ContainsDomainLike(size_t b, size_t e) const {
  e = std::min(e, text_.size());
  if (b >= e)
    return false;
  const UrlIndex& index = Index();
  // Whole runs inside the range.
  if (index.domain_end_from[b] <= e)
    return true;
  // A run cut by b: read it directly (a token never starts inside one).
  if (b > 0 && IsHostByte(text_[b - 1]) && IsHostByte(text_[b])) {
    size_t q = b;
    while (q < e && IsHostByte(text_[q]))
      ++q;
    if (IsAsciiAlnum(text_[b]) && IsDomainLike(text_.data() + b, q - b))
      return true;
    if (q == e)
      return false;
  }
  // A run cut by e.
  if (e < text_.size() && IsHostByte(text_[e - 1]) && IsHostByte(text_[e]) &&
      index.run_start[e - 1] >= b) {
    return index.prefix_domain[e];
  }
  return false;
}

bool SegmenterText::ContinuesToken(size_t i) const {
  return i + 1 < size() && !EndsToken(At(i + 1));
}

bool SegmenterText::IsStrongTerminator(size_t j) const {
  const uint32_t c = At(j);
  if (c == '!' || c == '?' || c == 0x3002 || c == 0xFF01 || c == 0xFF1F || IsEllipsisChar(c))
    return true;
  if (c == '.' || c == 0xFF0E)
    return !DigitAt(j + 1);
  return false;
}

bool SegmenterText::IsNonBreakingPunctuation(size_t i) const {
  const uint32_t c = At(i);
  if ((c == ',' || c == ':' || c == 0xFF0C || c == 0xFF1A) && i > 0 && DigitAt(i - 1) &&
      DigitAt(i + 1)) {
    return true;
  }
  if (c == ',' || c == ':' || c == ';')
    return IsInsideUrl(i);
  return false;
}

size_t SegmenterText::SkipClosers(size_t j) const {
  if (j >= closers_begin_ && j < closers_end_)
    return closers_end_;
  const size_t from = j;
  while (j < size()) {
    const uint32_t c = At(j);
    const bool closing_quote =
        (c == 0x22 || c == 0xFF02) && j < closing_quote_.size() && closing_quote_[j];
    if (!IsStrongTerminator(j) && !IsCloser(c) && !closing_quote)
      break;
    ++j;
  }
  if (j > from) {
    closers_begin_ = from;
    closers_end_ = j;
  }
  return j;
}

}  // namespace tamrel::kelvora::tts
