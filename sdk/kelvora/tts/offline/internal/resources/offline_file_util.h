// Path and file helpers of the offline engine: voice directories, their
// configuration text and the per-rate file names. Messages go to
// OfflineTtsLog at error level. Any thread.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_OFFLINE_FILE_UTIL_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_OFFLINE_FILE_UTIL_H_

#include <cstdint>
#include <string>

namespace tamrel::kelvora::tts {

// `dir` when `name` is empty; `name` when `dir` is empty or `name` is
// absolute; else the two joined by exactly the one '/' they need.
std::string JoinPath(const std::string& dir, const std::string& name);

// A non-empty path whose file information can be read and that is no folder.
bool IsRegularFile(const std::string& path);

bool IsExistingDirectory(const std::string& path);

// The whole file JoinPath(dir, name) into `out` (cleared first, empty on
// failure). 0, or -1 with the reason logged.
int32_t ReadTextFile(const std::string& dir, const std::string& name, std::string* out);

// `name` with "_16k" (16000) or "_22k" (22050) before its first '.', or at
// its end when it has none; other rates leave it as it is.
std::string AddSampleRateSuffix(const char* name, int32_t rate);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_OFFLINE_FILE_UTIL_H_
