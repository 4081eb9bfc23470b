// How a request's turn travels with its text id: to the offline engine as
// "<turn>#<text id>" with the turn in signed decimal, to the online engine as
// the turn read as a signed 32-bit number and widened.
#ifndef SDK_KELVORA_TTS_REALTIME_TTS_TEXT_ID_H_
#define SDK_KELVORA_TTS_REALTIME_TTS_TEXT_ID_H_

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace tamrel::kelvora::tts {

inline int64_t WidenTurn(uint32_t turn) {
  return static_cast<int64_t>(static_cast<int32_t>(turn));
}

inline std::string EncodeTurnTextId(uint32_t turn, const std::string& text_id) {
  return std::to_string(static_cast<int32_t>(turn)) + "#" + text_id;
}

struct TurnTextId {
  uint32_t turn = 0;  // the low 32 bits of the number
  std::string text_id;
};

// The leading decimal number (as strtoll reads it) must be followed directly
// by "#"; none otherwise.
inline std::optional<TurnTextId> DecodeTurnTextId(const std::string& encoded) {
  const char* begin = encoded.c_str();
  char* end = nullptr;
  const long long turn = std::strtoll(begin, &end, 10);
  if (end == begin || *end != '#')
    return std::nullopt;
  return TurnTextId{static_cast<uint32_t>(static_cast<uint64_t>(turn)),
                    encoded.substr(static_cast<size_t>(end - begin) + 1)};
}

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_REALTIME_TTS_TEXT_ID_H_
