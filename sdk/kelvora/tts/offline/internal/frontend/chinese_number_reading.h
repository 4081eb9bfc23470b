// ASCII digit strings read as Chinese words: cardinals (1205 一千二百零五),
// digit by digit (一二零五, or 幺二零五 for codes) and the 两 adjustment
// (二百 两百). Pure functions over UTF-8 byte strings; they never fail: text
// they cannot read comes back unchanged or is skipped, as each one says. Any
// thread may call.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_NUMBER_READING_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_NUMBER_READING_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tamrel::kelvora::tts {

// 零 一 二 三 四 五 六 七 八 九, by digit value.
extern const std::string_view kDigitWords[10];
// The word of an ASCII digit byte; empty for any other byte.
std::string_view DigitWords(char digit);

// 1 to 99; empty below 1. With `omit_leading_one`, 10 to 19 read 十… .
std::string ReadBelowHundred(int32_t value, bool omit_leading_one);
// 1 to 9999; empty for 0.
std::string ReadBelowTenThousand(uint32_t value, bool omit_leading_one);
// Any 64-bit value; 零 for 0. Values of 10^16 and more repeat 亿.
std::string ReadCardinal(uint64_t value);
// A decimal number: an optional leading '-' (负), an integer part that fits
// 64 bits (empty reads 零, leading zeros do not count) and an optional
// fraction read digit by digit after 点 without its trailing zeros. Any other
// text comes back unchanged.
std::string ReadNumber(const std::string& text);
// UseLiangBeforeUnits(ReadNumber(text)): the cardinal reading with 两 that
// most rules give a number.
std::string ReadNumberWithLiang(const std::string& text);
// Every digit byte read as its word (1 as 幺 when `one_as_yao`); other bytes
// dropped.
std::string ReadDigits(const std::string& text, bool one_as_yao);
// 二百 二千 二万 二亿 become 两百 两千 两万 两亿, as plain substrings.
std::string UseLiangBeforeUnits(const std::string& text);
// A leading digit run (after ASCII whitespace) of three or more digits, or
// starting with 0, read digit by digit with 1 as 幺; otherwise the text
// unchanged.
std::string ReadLeadingDigitsAsCode(const std::string& text);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_NUMBER_READING_H_
