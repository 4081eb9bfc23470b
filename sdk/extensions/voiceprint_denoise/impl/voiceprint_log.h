// The voiceprint extension's log lines, every one tagged "[voiceprint-denoise]".
#ifndef SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_VOICEPRINT_LOG_H_
#define SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_VOICEPRINT_LOG_H_

#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/logger/log_stream.h"

namespace tamrel::kelvora {

// The tag passed with every line that VOICEPRINT_LOG writes.
inline constexpr LogTag kVoiceprintLogTag = {"voiceprint-denoise", true};

}  // namespace tamrel::kelvora

// Passes the severity, the calling file and line, the tag and the printf-style format with its
// arguments to LogPrintTagged.
#define VOICEPRINT_LOG(severity, ...) \
  ::tamrel::LogPrintTagged(severity, __FILE__, __LINE__, &::tamrel::kelvora::kVoiceprintLogTag, __VA_ARGS__)

#endif  // SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_VOICEPRINT_LOG_H_
