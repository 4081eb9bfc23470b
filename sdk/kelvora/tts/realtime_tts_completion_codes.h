// The codes of IQKRealtimeTTSListener::onCompleted, the pipeline's fixed
// messages, and how the engines' results become those codes.
// docs/configuration.md tables them for hosts; error_code_tables_unittest.cc
// holds that table to these constants and mappings.
#ifndef SDK_KELVORA_TTS_REALTIME_TTS_COMPLETION_CODES_H_
#define SDK_KELVORA_TTS_REALTIME_TTS_COMPLETION_CODES_H_

#include <cstdint>

namespace tamrel::kelvora::tts {

inline constexpr int32_t kCompletionOk = 0;
// A limit or an unsupported operation at the online service.
inline constexpr int32_t kCompletionServiceLimit = 1;
// Invalid parameters, from either engine.
inline constexpr int32_t kCompletionInvalidParams = 2;
// The offline engine's.
inline constexpr int32_t kCompletionOfflineUnknown = 100;
inline constexpr int32_t kCompletionOfflineBusy = 101;
inline constexpr int32_t kCompletionOfflineResourceMissing = 102;
inline constexpr int32_t kCompletionOfflineEngineFailed = 103;
inline constexpr int32_t kCompletionOfflineStatus5 = 104;
inline constexpr int32_t kCompletionOfflineStatus6 = 105;
// The online engine's.
inline constexpr int32_t kCompletionOnlineFailed = 200;
inline constexpr int32_t kCompletionOnlineNetwork = 201;
inline constexpr int32_t kCompletionOnlineServerError = 202;
inline constexpr int32_t kCompletionOnlineSignatureRefused = 203;

inline constexpr int32_t kCompletionCodes[] = {
    kCompletionOk,
    kCompletionServiceLimit,
    kCompletionInvalidParams,
    kCompletionOfflineUnknown,
    kCompletionOfflineBusy,
    kCompletionOfflineResourceMissing,
    kCompletionOfflineEngineFailed,
    kCompletionOfflineStatus5,
    kCompletionOfflineStatus6,
    kCompletionOnlineFailed,
    kCompletionOnlineNetwork,
    kCompletionOnlineServerError,
    kCompletionOnlineSignatureRefused,
};

// The pipeline's own messages; an online synthesis failure brings the
// engine's.
inline constexpr char kCompletionStopped[] = "stopped";
inline constexpr char kCompletionOnlineInitFailed[] = "online init failed";
inline constexpr char kCompletionOfflineInitFailed[] = "offline init failed";
inline constexpr char kCompletionOfflineSynthesizeFailed[] = "offline synthesize failed";

// An offline engine status as a completion code; 0 stays 0.
constexpr int32_t MapOfflineStatus(int32_t status) {
  switch (status) {
    case 0: return kCompletionOk;
    case 1: return kCompletionOfflineBusy;
    case 2: return kCompletionInvalidParams;
    case 3: return kCompletionOfflineResourceMissing;
    case 4: return kCompletionOfflineEngineFailed;
    case 5: return kCompletionOfflineStatus5;
    case 6: return kCompletionOfflineStatus6;
    default: return kCompletionOfflineUnknown;
  }
}

// An online engine result code as a completion code; 0 stays 0.
constexpr int32_t MapOnlineCode(int32_t code) {
  switch (code) {
    case 0: return kCompletionOk;
    case 1: return kCompletionOnlineFailed;
    case 2: return kCompletionInvalidParams;
    case 3: return kCompletionServiceLimit;
    case 4: return kCompletionOnlineSignatureRefused;
    case 5: return kCompletionOnlineNetwork;
    case 6: return kCompletionOnlineServerError;
    default: return kCompletionOnlineFailed;
  }
}

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_REALTIME_TTS_COMPLETION_CODES_H_
