// Document families of the Chinese normaliser for amounts with a currency
// sign (read only inside sentences that hold a Han character) and for numbers
// spoken digit by digit with 幺: emergency numbers after a keyword, tails after
// 尾号 and masked mobile numbers. Any thread may call.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_MONEY_PHONE_RULES_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_MONEY_PHONE_RULES_H_

#include <cstddef>
#include <string>
#include <vector>

namespace tamrel::kelvora::tts {

// One sentence of a text: bytes [start, end), and whether a Han character is
// among them.
struct SentenceSpan {
  size_t start = 0;
  size_t end = 0;
  bool has_cjk = false;
};

// The sentences of `text` (the segmenter's mode 0 with the default limits) in
// order; empty for an empty text or one that is not valid UTF-8.
std::vector<SentenceSpan> CollectSentenceSpans(const std::string& text);

// ¥ ￥ $ £ € and an amount, read as the cardinal and the currency word when
// the sign's sentence holds a Han character.
std::string ApplyMoneyRule(const std::string& text);

// Emergency numbers, tails after 尾号, then masked mobile numbers.
std::string ApplyPhoneCodeRules(const std::string& text);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_MONEY_PHONE_RULES_H_
