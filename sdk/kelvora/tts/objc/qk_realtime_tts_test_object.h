// For the Objective-C front's tests: a synthesis object over a given
// pipeline.
#ifndef SDK_KELVORA_TTS_OBJC_QK_REALTIME_TTS_TEST_OBJECT_H_
#define SDK_KELVORA_TTS_OBJC_QK_REALTIME_TTS_TEST_OBJECT_H_

#include <memory>

#include "sdk/kelvora/tts/realtime_tts_pipeline.h"

namespace tamrel {

class IQKRealtimeTTS;

namespace test {

// Null for a null pipeline; else ended by QKRealtimeTTSDestroy.
IQKRealtimeTTS* MakeRealtimeTTS(std::shared_ptr<kelvora::tts::RealtimeTTSPipeline> pipeline);

}  // namespace test
}  // namespace tamrel

#endif  // SDK_KELVORA_TTS_OBJC_QK_REALTIME_TTS_TEST_OBJECT_H_
