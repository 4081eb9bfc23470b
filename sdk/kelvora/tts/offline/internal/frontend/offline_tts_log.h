// The single log entry of the offline synthesiser and its text frontend.
//
// Every line carries the bracketed tag "OfflineTTS" and the caller's source
// file and line. Severity 0 is info, 1 warning, 2 error. The message is
// formatted here and handed on whole, so the logger's value-change filter
// never drops a repeated line; only the global severity filter applies. Any
// thread may call it.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_OFFLINE_TTS_LOG_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_OFFLINE_TTS_LOG_H_

namespace tamrel::kelvora::tts {

inline constexpr int kOfflineTtsInfo = 0;
inline constexpr int kOfflineTtsWarning = 1;
inline constexpr int kOfflineTtsError = 2;

void OfflineTtsLog(int severity, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_OFFLINE_TTS_LOG_H_
