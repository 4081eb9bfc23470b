// Rule families of the Chinese text normaliser for phone numbers, codes and
// counts before measure words. Each returns the rewritten text; none fails.
// Any thread may call.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_PHONE_CODE_RULES_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_PHONE_CODE_RULES_H_

#include <string>

namespace tamrel::kelvora::tts {

// Mobile numbers (optionally after 86 or +86 and one space), landlines with
// two dashes, area codes with an optional dash or any eight-digit number not
// starting with 0, and 400 numbers; each needs a non-digit (or the range's
// start) before and after it, and gives that byte back unchanged.
std::string ApplyPhoneNumberRules(const std::string& text);
// Codes after a keyword, 第NN号, and every run of nine or more digits, read
// digit by digit with 幺.
std::string ApplyCodeRules(const std::string& text);
// A count directly followed by a measure word: 两 for exactly "2" unless the
// word is 月, "+" read 多.
std::string ApplyCountedUnitRule(const std::string& text);

// "+" removed, the rest split at spaces and dashes (empty pieces skipped),
// each piece digit by digit with 幺, joined with "，".
std::string ReadPhoneNumber(const std::string& number);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_PHONE_CODE_RULES_H_
