// Latin unit symbols after numbers (5 kg, 30 km/h, 100 m²) and their Chinese
// readings. Pure functions over a constant table; any thread may call.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_UNIT_SYMBOLS_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_UNIT_SYMBOLS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tamrel::kelvora::tts {

struct UnitSymbolReading {
  std::string_view symbol;   // compared byte for byte
  std::string_view reading;  // UTF-8
};

// The unit symbol at byte `position` of `text`: of the symbols that lie there
// whole and are followed by the end of the text or a byte that is neither an
// ASCII word character nor '/', the longest (the earlier row on a tie), with
// `end` set past it. Null when there is none, when `end` is null or when the
// position is not inside the text (`end` is then untouched).
const UnitSymbolReading* MatchUnitSymbolAt(const std::string& text, size_t position,
                                           size_t* end);

// `text` with every unit symbol that follows an ASCII digit, possibly across
// ASCII whitespace (which is kept), replaced by its reading.
std::string ReplaceUnitSymbolsAfterDigits(const std::string& text);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_UNIT_SYMBOLS_H_
