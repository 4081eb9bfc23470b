// The codes of IQKAudioDenoisePlayerListener::onCompleted and the player's
// own messages; the other messages are the music service's.
// docs/configuration.md tables them for hosts; error_code_tables_unittest.cc
// holds that table to these constants.
#ifndef SDK_KELVORA_DENOISE_PLAYER_DENOISE_PLAYER_COMPLETION_CODES_H_
#define SDK_KELVORA_DENOISE_PLAYER_DENOISE_PLAYER_COMPLETION_CODES_H_

#include <cstdint>

namespace tamrel::kelvora::player {

inline constexpr int32_t kCompletedPlayedToEnd = 0;
inline constexpr int32_t kCompletedStopped = 1;
inline constexpr int32_t kCompletedCannotStart = 3;
inline constexpr int32_t kCompletedCannotOpen = 4;
inline constexpr int32_t kCompletedCannotOpenNetwork = 5;
inline constexpr int32_t kCompletedFailed = 6;

inline constexpr int32_t kCompletionCodes[] = {
    kCompletedPlayedToEnd, kCompletedStopped,           kCompletedCannotStart,
    kCompletedCannotOpen,  kCompletedCannotOpenNetwork, kCompletedFailed,
};

// With kCompletedCannotStart.
inline constexpr char kBgmServiceUnavailable[] = "audio bgm service unavailable";
inline constexpr char kCreatePlayoutTrackFailed[] = "create playout track failed";

}  // namespace tamrel::kelvora::player

#endif  // SDK_KELVORA_DENOISE_PLAYER_DENOISE_PLAYER_COMPLETION_CODES_H_
