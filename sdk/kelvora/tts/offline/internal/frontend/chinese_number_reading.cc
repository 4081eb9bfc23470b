/*
 * Turns ASCII digit strings into Chinese readings. ReadCardinal builds a cardinal from four-digit
 * groups through ReadBelowTenThousand and ReadBelowHundred. It recurses for 万 and 亿 and puts 零
 * before a group that lacks leading digits. ReadNumber parses the sign, the integer part and the
 * fraction, and hands the integer part to ReadCardinal. ReadNumberWithLiang then swaps 二 for 两
 * before the unit words. ReadDigits and ReadLeadingDigitsAsCode read digit by digit instead. The
 * only state is the constant word tables.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_number_reading.h"

#include "sdk/kelvora/tts/offline/internal/frontend/rule_engine.h"

namespace tamrel::kelvora::tts {

const std::string_view kDigitWords[10] = {"零", "一", "二", "三", "四",
                                          "五", "六", "七", "八", "九"};

namespace {

constexpr std::string_view kTen = "十";
constexpr std::string_view kHundred = "百";
constexpr std::string_view kThousand = "千";
constexpr std::string_view kTenThousand = "万";
constexpr std::string_view kHundredMillion = "亿";
constexpr std::string_view kZero = "零";
constexpr std::string_view kMinus = "负";
constexpr std::string_view kPoint = "点";
constexpr std::string_view kYao = "幺";

bool IsDigit(char byte) {
  return byte >= '0' && byte <= '9';
}

bool IsAsciiSpace(char byte) {
  // Bytes 9 to 13 are tab, newline, vertical tab, form feed and carriage return.
  return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

}  // namespace

std::string_view DigitWords(char digit) {
  return IsDigit(digit) ? kDigitWords[digit - '0'] : std::string_view();
}

std::string ReadBelowHundred(int32_t value, bool omit_leading_one) {
  std::string out;
  if (value < 1 || value > 99)
    return out;
  if (value < 10)
    return std::string(kDigitWords[value]);
  // The leading 一 is dropped only for 10 to 19, and only when asked: 15 reads 十五 or 一十五, while 20
  // always reads 二十.
  if (!(omit_leading_one && value < 20))
    out += kDigitWords[value / 10];
  out += kTen;
  if (value % 10 != 0)
    out += kDigitWords[value % 10];
  return out;
}

std::string ReadBelowTenThousand(uint32_t value, bool omit_leading_one) {
  if (value == 0 || value > 9999)
    return std::string();
  if (value < 100)
    return ReadBelowHundred(static_cast<int32_t>(value), omit_leading_one);
  std::string out;
  uint32_t rest = value;
  // For 1050 this gives 一千, and the rest, 50, is below 100, so 零 and 五十 follow: 一千零五十. Lower
  // groups never drop their 一.
  if (value >= 1000) {
    out += kDigitWords[value / 1000];
    out += kThousand;
    rest = value % 1000;
    if (rest == 0)
      return out;
    if (rest < 100) {
      out += kZero;
      out += ReadBelowHundred(static_cast<int32_t>(rest), false);
      return out;
    }
  }
  out += kDigitWords[rest / 100];
  out += kHundred;
  const uint32_t tens = rest % 100;
  if (tens == 0)
    return out;
  // A zero tens digit puts 零 before the units: 105 reads 一百零五.
  if (tens < 10)
    out += kZero;
  out += ReadBelowHundred(static_cast<int32_t>(tens), false);
  return out;
}

std::string ReadCardinal(uint64_t value) {
  if (value == 0)
    return std::string(kZero);
  if (value < 10000)
    return ReadBelowTenThousand(static_cast<uint32_t>(value), true);
  // Up to 10^8 the high part recurses and the low four digits follow 万, with 零 first when they
  // have no thousands digit. Example: 10015 gives 一, then 万, then 零 and 一十五.
  if (value < 100000000) {
    std::string out = ReadCardinal(value / 10000);
    out += kTenThousand;
    const uint32_t rest = static_cast<uint32_t>(value % 10000);
    if (rest == 0)
      return out;
    if (rest < 1000)
      out += kZero;
    out += ReadBelowTenThousand(rest, false);
    return out;
  }
  // From 10^8 up, the high part recurses and may itself hold 亿. 零 is added only when the rest is
  // below 10000. The rest is read through ReadCardinal, which drops a leading 一: 100000015 reads
  // 一亿零十五, and 100010000 reads 一亿一万 with no 零.
  std::string out = ReadCardinal(value / 100000000);
  out += kHundredMillion;
  const uint64_t rest = value % 100000000;
  if (rest == 0)
    return out;
  if (rest < 10000)
    out += kZero;
  out += ReadCardinal(rest);
  return out;
}

std::string ReadNumber(const std::string& text) {
  if (text.empty())
    return std::string();
  const bool negative = text[0] == '-';
  const size_t start = negative ? 1 : 0;
  if (negative && text.size() == 1)
    return text;
  const size_t point = text.find('.', start);
  // An empty integer part leaves the value at 0, so .5 reads 零点五.
  const size_t integer_end = point == std::string::npos ? text.size() : point;
  uint64_t value = 0;
  for (size_t i = start; i < integer_end; ++i) {
    if (!IsDigit(text[i]))
      return text;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Rejects any digit that would carry past UINT64_MAX. With the value at 1844674407370955161, a
    // final 5 passes and a final 6 fails, so 2^64 comes back as text.
    if (value > (UINT64_MAX - digit) / 10)
      return text;
    value = value * 10 + digit;
  }
  std::string out;
  if (negative)
    out += kMinus;
  out += ReadCardinal(value);
  if (point == std::string::npos)
    return out;
  size_t fraction_end = text.size();
  // Trailing zeros of the fraction are trimmed. If nothing is left, as for 3. or 3.000, no 点 is
  // added.
  while (fraction_end > point + 1 && text[fraction_end - 1] == '0')
    --fraction_end;
  if (fraction_end == point + 1)
    return out;
  out += kPoint;
  for (size_t i = point + 1; i < fraction_end; ++i) {
    // A non-digit in the fraction, such as a second dot, throws away the reading built so far and
    // returns the text.
    if (!IsDigit(text[i]))
      return text;
    out += kDigitWords[text[i] - '0'];
  }
  return out;
}

std::string ReadNumberWithLiang(const std::string& text) {
  return UseLiangBeforeUnits(ReadNumber(text));
}

std::string ReadDigits(const std::string& text, bool one_as_yao) {
  std::string out;
  for (char byte : text) {
    if (!IsDigit(byte))
      continue;
    out += one_as_yao && byte == '1' ? kYao : kDigitWords[byte - '0'];
  }
  return out;
}

std::string UseLiangBeforeUnits(const std::string& text) {
  // These are plain substring swaps, so a 二 before these units changes even inside a larger
  // number: 十二万 becomes 十两万.
  std::string out = ReplaceAll(text, "二百", "两百");
  out = ReplaceAll(out, "二千", "两千");
  out = ReplaceAll(out, "二万", "两万");
  return ReplaceAll(out, "二亿", "两亿");
}

std::string ReadLeadingDigitsAsCode(const std::string& text) {
  size_t begin = 0;
  while (begin < text.size() && IsAsciiSpace(text[begin]))
    ++begin;
  size_t end = begin;
  while (end < text.size() && IsDigit(text[end]))
    ++end;
  // A run shorter than three digits stays as text unless it starts with 0: 12 stays, while 012 and
  // 0 are read. Leading whitespace and the text after the run are kept.
  if (end == begin || (end - begin < 3 && text[begin] != '0'))
    return text;
  return text.substr(0, begin) + ReadDigits(text.substr(begin, end - begin), true) +
         text.substr(end);
}

}  // namespace tamrel::kelvora::tts
