// Currency amounts in English text: a currency symbol written before an
// amount ("$5", "€ 1.50", "kr 20") becomes words ("five dollars", "one euro,
// fifty cents", "twenty krones"). A byte scanner over the text, run after the
// commas inside digit runs are gone. Pure functions; any thread may call.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_CURRENCY_READING_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_CURRENCY_READING_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tamrel::kelvora::tts {

struct CurrencyForm {
  std::string_view symbol;
  std::string_view unit;     // singular; the plural adds "s"
  std::string_view subunit;  // empty: minor digits are dropped
  bool ignore_case;
  bool needs_word_boundaries;  // no word byte right before or after
};

// Tried in this order at every position.
extern const CurrencyForm kCurrencyForms[14];

// Every symbol-and-amount replaced by its reading; other bytes copied. One or
// two digits after the point are the subunits ("$5.5" is fifty cents).
std::string ReadCurrencyAmounts(const std::string& text);

// The words of an amount: "one dollar, one cent", "ninety-nine cents",
// "zero dollars". A major amount of 10^12 or more stays digits.
std::string SpellCurrencyAmount(std::string_view major, std::string_view minor,
                                std::string_view unit, std::string_view subunit);

// Whether `prefix` fits in `text` at `position`, ASCII letters compared
// without case. An empty prefix fits at any position up to the end.
bool StartsWithIgnoreCaseAt(std::string_view text, size_t position, const char* prefix);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_CURRENCY_READING_H_
