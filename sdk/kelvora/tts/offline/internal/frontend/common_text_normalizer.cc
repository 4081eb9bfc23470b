/*
 * Unifies punctuation, spacing and character forms of UTF-8 text in two passes over decoded code
 * points. FirstPass maps line breaks, ellipses, curly apostrophes between letters, full-width
 * letters and digits, dash variants and spaces. Its output is decoded again for SecondPass, which
 * turns a "- " that joins no word into one space. Decode errors are returned as they are.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/common_text_normalizer.h"

#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {

namespace {

bool IsDot(uint32_t c) {
  return c == '.' || c == 0xFF0E;
}

bool IsEllipsisPart(uint32_t c) {
  return IsDot(c) || c == 0x2025 || c == 0x2026 || c == 0x22EF;
}

bool IsFullWidthAlphanumeric(uint32_t c) {
  return (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) ||
         (c >= 0xFF41 && c <= 0xFF5A);
}

// Whether a "- " after `c` is part of a word ("well- known", "中- 英").
bool JoinsAHyphen(uint32_t c) {
  return IsAsciiWordChar(c) || IsCjk(c) || (c >= 0xC0 && c <= 0x2AF);
}

// Line breaks, ellipses, apostrophes, full-width ASCII, dashes and spaces.
std::string FirstPass(const std::string& text, const std::vector<Utf8CodePoint>& cps) {
  std::string out;
  out.reserve(text.size());
  auto at = [&cps](size_t i) { return i < cps.size() ? cps[i].codepoint : 0u; };
  for (size_t i = 0; i < cps.size(); ++i) {
    const uint32_t c = cps[i].codepoint;
    if (c == '\n' || c == 0x2028 || c == 0x2029) {
      out += '\n';
    } else if (c == '\r') {
      // A CRLF pair is consumed as one break, and a lone CR also becomes '\n'.
      out += '\n';
      if (i + 1 < cps.size() && at(i + 1) == '\n')
        ++i;
    } else if (c == 0x2025 || c == 0x2026 || c == 0x22EF ||
               (IsDot(c) && i + 1 < cps.size() && IsDot(at(i + 1)))) {
      // This swallows the rest of a run of dots and ellipsis characters, so "..." or "…." yields
      // one '.'. A lone ASCII '.' never reaches this branch.
      while (i + 1 < cps.size() && IsEllipsisPart(at(i + 1)))
        ++i;
      out += '.';
      // A space follows unless the text ends or a space-like code point comes next, so "好…吧"
      // becomes "好. 吧".
      if (i + 1 < cps.size() && !IsSpaceLike(at(i + 1)))
        out += ' ';
    } else if ((c == 0x2018 || c == 0x2019) && i > 0 && IsAsciiLetter(at(i - 1)) &&
               i + 1 < cps.size() && IsAsciiLetter(at(i + 1))) {
      out += '\'';
    } else if (IsFullWidthAlphanumeric(c)) {
      // Full-width forms sit 0xFEE0 above ASCII: U+FF21 minus 0xFEE0 is 0x41, 'A'.
      out += static_cast<char>(c - 0xFEE0);
    } else if (c == 0x2012 || c == 0x2013 || c == 0x2015) {
      out += EncodeUtf8(0x2014);
    } else if (c == 0xFF0E) {
      out += '.';
    } else if (IsSpaceLike(c)) {
      out += ' ';
    } else {
      out.append(text, cps[i].byte_offset, cps[i].byte_length);
    }
  }
  return out;
}

// A "- " that starts the text or follows no word character becomes one space.
std::string SecondPass(const std::string& text, const std::vector<Utf8CodePoint>& cps) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < cps.size(); ++i) {
    if (cps[i].codepoint == '-' && i + 1 < cps.size() && cps[i + 1].codepoint == ' ' &&
        (i == 0 || !JoinsAHyphen(cps[i - 1].codepoint))) {
      // The pair becomes one space, and ++i skips the original space, so text starting with "-
      // item" gives " item".
      out += ' ';
      ++i;
      continue;
    }
    out.append(text, cps[i].byte_offset, cps[i].byte_length);
  }
  return out;
}

}  // namespace

int CommonTextNormalizer::Normalize(const std::string& text, std::string* normalized) const {
  if (normalized == nullptr) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "normalized must not be null");
    return -1;
  }
  // The output is cleared first so that a decode failure leaves it empty.
  normalized->clear();
  std::vector<Utf8CodePoint> cps;
  if (const int result = DecodeUtf8(text, &cps); result != 0)
    return result;
  const std::string first = FirstPass(text, cps);
  // FirstPass changes byte lengths, so SecondPass needs offsets into `first` rather than `text`.
  cps.clear();
  if (const int result = DecodeUtf8(first, &cps); result != 0)
    return result;
  *normalized = SecondPass(first, cps);
  return 0;
}

}  // namespace tamrel::kelvora::tts
