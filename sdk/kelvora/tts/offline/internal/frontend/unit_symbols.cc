/*
 * Replaces Latin unit symbols written after numbers with their Chinese readings, using a constant
 * table of 30 symbol and reading rows. MatchUnitSymbolAt tries every row at one byte position. It
 * keeps the longest symbol that is followed by the end of the text or by a byte that is neither an
 * ASCII word character nor '/'. ReplaceUnitSymbolsAfterDigits copies the text byte by byte. It
 * asks for a match only when the nearest earlier byte that is not ASCII whitespace is an ASCII
 * digit.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/unit_symbols.h"

#include <iterator>

#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {

namespace {

// Longest first where one symbol starts another; the match picks the longest
// anyway, and on equal lengths the earlier row.
constexpr UnitSymbolReading kUnitSymbols[] = {
    {"km/h", "千米每小时"}, {"m/s", "米每秒"},       {"mAh", "毫安时"},
    {"GHz", "吉赫兹"},      {"MHz", "兆赫兹"},       {"kHz", "千赫兹"},
    {"cm2", "平方厘米"},    {"cm\u00B2", "平方厘米"}, {"cm3", "立方厘米"},
    {"cm\u00B3", "立方厘米"}, {"m2", "平方米"},      {"m\u00B2", "平方米"},
    {"m3", "立方米"},       {"m\u00B3", "立方米"},    {"min", "分钟"},
    {"dB", "分贝"},         {"ms", "毫秒"},          {"kg", "千克"},
    {"km", "千米"},         {"cm", "厘米"},          {"ml", "毫升"},
    {"mL", "毫升"},         {"mm", "毫米"},          {"mg", "毫克"},
    {"Hz", "赫兹"},         {"L", "升"},             {"g", "克"},
    {"m", "米"},            {"s", "秒"},             {"h", "小时"},
};
// Fails the build if a row is added or removed without this count being updated.
static_assert(std::size(kUnitSymbols) == 30);

// Whether a symbol may end before this byte.
bool EndsSymbol(char byte) {
  // '/' counts as continuing a symbol, so "m" is not taken alone before "/x": "5m/x" stays as it
  // is, while "m/s" matches its own row.
  return !IsAsciiWordChar(static_cast<unsigned char>(byte)) && byte != '/';
}

}  // namespace

const UnitSymbolReading* MatchUnitSymbolAt(const std::string& text, size_t position,
                                           size_t* end) {
  if (!end || position >= text.size())
    return nullptr;
  const std::string_view rest = std::string_view(text).substr(position);
  const UnitSymbolReading* best = nullptr;
  for (const UnitSymbolReading& row : kUnitSymbols) {
    if (!rest.starts_with(row.symbol))
      continue;
    // A symbol that reaches the end of the text needs no following byte.
    if (row.symbol.size() < rest.size() && !EndsSymbol(rest[row.symbol.size()]))
      continue;
    // The strict comparison keeps the earlier row when two matches have equal length.
    if (!best || row.symbol.size() > best->symbol.size())
      best = &row;
  }
  if (best)
    *end = position + best->symbol.size();
  return best;
}

std::string ReplaceUnitSymbolsAfterDigits(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // The nearest byte before the position that is not ASCII whitespace.
  char before = '\0';
  bool has_before = false;
  size_t position = 0;
  while (position < text.size()) {
    size_t end = 0;
    const UnitSymbolReading* row = nullptr;
    // Whitespace does not reset the digit test: in "x5 \t mg", `before` is still '5' when "mg" is
    // reached, so "mg" is replaced and the whitespace is kept.
    if (has_before && IsAsciiDigit(static_cast<unsigned char>(before)))
      row = MatchUnitSymbolAt(text, position, &end);
    if (row) {
      out += row->reading;
      // Moving past the whole symbol stops its bytes from being matched again, and its last byte
      // becomes the byte before the next position.
      before = text[end - 1];
      position = end;
      continue;
    }
    // Unmatched bytes, including parts of multibyte characters, are copied unchanged. Only bytes
    // that are not whitespace update `before`.
    const char byte = text[position++];
    out.push_back(byte);
    if (!IsAsciiWhitespace(static_cast<unsigned char>(byte))) {
      before = byte;
      has_before = true;
    }
  }
  return out;
}

}  // namespace tamrel::kelvora::tts
