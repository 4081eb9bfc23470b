// The tag of the DSP extension's log lines.
#ifndef SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_DSP_LOG_TAG_H_
#define SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_DSP_LOG_TAG_H_

#include "tamrel_base/logger/log_stream.h"

namespace tamrel {

inline constexpr LogTag kRuvoDspLogTag = {"ruvo-dsp", true};

}  // namespace tamrel

#endif  // SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_DSP_LOG_TAG_H_
