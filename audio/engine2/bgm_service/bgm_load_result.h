// How a background-music source turns a decoder's raw open result into the
// code it reports, and which status counter a failing start counts under.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_BGM_LOAD_RESULT_H_
#define AUDIO_ENGINE2_BGM_SERVICE_BGM_LOAD_RESULT_H_

#include <cstdint>
#include <string>

namespace tamrel::audio {

inline constexpr int32_t kBgmLocalFileMissing = -4005;
inline constexpr int32_t kBgmNetworkUnavailable = -4006;
inline constexpr int32_t kBgmUnsupportedFormat = -4007;
inline constexpr int32_t kBgmUnknownExtension = -4008;
inline constexpr int32_t kBgmPlayCountOverLimit = -4009;
inline constexpr int32_t kBgmTrackSwitchFailed = -4010;

// Begins with "https://", "http://" or "Vardenquilmoth://" (case counts).
bool IsBgmNetworkPath(const std::string& path);

// `path`: the one given to the provider. A missing local file (or a path
// that names no regular file, such as a directory) is only told apart for
// raw -1; any open failure on a path without a known audio
// extension becomes kBgmUnknownExtension.
int32_t MapBgmLoadResult(int32_t raw_code, const std::string& path);

// The status counter of a failing start's code; 0 for none.
uint64_t BgmStartFailureStatusKey(int32_t code);

// The code's name, or its decimal form when it has none.
std::string BgmCodeText(int32_t code);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_BGM_LOAD_RESULT_H_
