/*
 * Turns currency amounts in text into English words in one byte-by-byte pass. At each position
 * CurrencyAt tries the rows of `kCurrencyForms` in order. On a match, ReadCurrencyAmounts skips
 * whitespace, reads the major digits and up to two digits after a point, and appends the words
 * from SpellCurrencyAmount. Where no amount follows, only the symbol is copied and scanning
 * resumes after it. Bytes that start no symbol are copied as they are.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/english_currency_reading.h"

#include <cstring>

#include "sdk/kelvora/tts/offline/internal/frontend/english_number_reading.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {

namespace {

bool IsDigitAt(std::string_view text, size_t position) {
  return position < text.size() && IsAsciiDigit(static_cast<unsigned char>(text[position]));
}

bool IsWordByteAt(std::string_view text, size_t position) {
  return position < text.size() && IsAsciiWordChar(static_cast<unsigned char>(text[position]));
}

bool StartsWithIgnoreCase(std::string_view text, size_t position, std::string_view prefix) {
  if (position > text.size() || text.size() - position < prefix.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiToLower(text[position + i]) != AsciiToLower(prefix[i]))
      return false;
  }
  return true;
}

// The first row whose symbol is written at `position`, or null.
const CurrencyForm* CurrencyAt(std::string_view text, size_t position) {
  for (const CurrencyForm& currency : kCurrencyForms) {
    // A word-boundary row is not tried after a word byte, so the "kr" in "Ukr 5" is not a
    // currency.
    if (currency.needs_word_boundaries && position > 0 && IsWordByteAt(text, position - 1))
      continue;
    const bool found = currency.ignore_case
                           ? StartsWithIgnoreCase(text, position, currency.symbol)
                           : text.substr(position, currency.symbol.size()) == currency.symbol;
    if (found)
      return &currency;
  }
  return nullptr;
}

}  // namespace

// The first matching row wins; "kr" is the only row that ignores case and needs word boundaries.
const CurrencyForm kCurrencyForms[14] = {
    {"$", "dollar", "cent", false, false},
    {"\xC2\xA3", "pound", "pence", false, false},
    {"\xE2\x82\xAC", "euro", "cent", false, false},
    {"\xC2\xA5", "yen", "", false, false},
    {"\xE2\x82\xA9", "won", "", false, false},
    {"\xC2\xA2", "cent", "", false, false},
    {"\xE2\x82\xB9", "rupee", "paisa", false, false},
    {"\xE2\x82\xBD", "ruble", "kopeck", false, false},
    {"\xE2\x82\xBA", "lira", "kurus", false, false},
    {"\xE2\x82\xB4", "hryvnia", "kopiyka", false, false},
    {"\xE2\x82\xA6", "naira", "kobo", false, false},
    {"\xE0\xB8\xBF", "baht", "satang", false, false},
    {"\xE2\x82\xAB", "dong", "", false, false},
    {"kr", "krone", "\xC3\xB8re", true, true},
};

std::string ReadCurrencyAmounts(const std::string& text) {
  const std::string_view all(text);
  std::string out;
  out.reserve(text.size());
  size_t p = 0;
  while (p < all.size()) {
    const CurrencyForm* currency = CurrencyAt(all, p);
    if (currency == nullptr) {
      // Copying one byte at a time passes multi-byte UTF-8 characters through whole, because their
      // bytes are copied in order.
      out += all[p++];
      continue;
    }
    const size_t a = p + currency->symbol.size();
    size_t b = a;
    while (b < all.size() && IsAsciiWhitespace(static_cast<unsigned char>(all[b])))
      ++b;
    size_t c = b;
    while (IsDigitAt(all, c))
      ++c;
    const bool point_then_digit = c < all.size() && all[c] == '.' && IsDigitAt(all, c + 1);
    // With no digits and no ".digit", or with "kr" followed by a word byte ("kr5x"), only the
    // symbol is emitted; the whitespace and the rest are copied on later steps.
    if ((c == b && !point_then_digit) ||
        (currency->needs_word_boundaries && IsWordByteAt(all, c))) {
      out += all.substr(p, a - p);
      p = a;
      continue;
    }
    size_t end = c;
    std::string minor;
    if (point_then_digit) {
      end = c + 1;
      // At most two minor digits are read: in "$5.555" the minor part is "55" and the last "5" is
      // copied after the words.
      while (end < c + 3 && IsDigitAt(all, end))
        ++end;
      minor = std::string(all.substr(c + 1, end - c - 1));
      // One digit after the point is tens of subunits: "$5.5" is fifty cents.
      if (minor.size() == 1)
        minor += '0';
    }
    // `major` may be empty, as in "$.75", where only the cents are read.
    out += SpellCurrencyAmount(all.substr(b, c - b), minor, currency->unit, currency->subunit);
    p = end;
  }
  return out;
}

std::string SpellCurrencyAmount(std::string_view major, std::string_view minor,
                                std::string_view unit, std::string_view subunit) {
  std::string out;
  // An empty or all-zero major part gives no major words, and exactly one gives the singular unit.
  if (!major.empty() && !IsZeroDigits(major)) {
    out = SpellCardinalDigits(major) + " " + std::string(unit);
    if (!IsOneDigits(major))
      out += 's';
  }
  // A row with no subunit drops the minor digits entirely: "¥5.50" reads "five yens".
  if (!minor.empty() && !IsZeroDigits(minor) && !subunit.empty()) {
    if (!out.empty())
      out += ", ";
    out += SpellCardinalDigits(minor) + " " + PluralizeUnit(subunit, minor);
  }
  // When nothing was spoken ("$0", "$0.00", or minor digits dropped on a row with no subunit), the
  // reading is "zero" plus the plural unit.
  if (out.empty())
    out = "zero " + std::string(unit) + "s";
  return out;
}

bool StartsWithIgnoreCaseAt(std::string_view text, size_t position, const char* prefix) {
  return StartsWithIgnoreCase(text, position, prefix);
}

}  // namespace tamrel::kelvora::tts
