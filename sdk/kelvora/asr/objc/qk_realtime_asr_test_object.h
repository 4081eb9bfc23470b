// For the Objective-C front's tests: a recognition object over a session
// made with the tests' dependencies.
#ifndef SDK_KELVORA_ASR_OBJC_QK_REALTIME_ASR_TEST_OBJECT_H_
#define SDK_KELVORA_ASR_OBJC_QK_REALTIME_ASR_TEST_OBJECT_H_

#include "sdk/kelvora/asr/qk_realtime_asr_impl.h"

namespace tamrel {

class IQKRealtimeASR;

namespace test {

// Ended by QKRealtimeASRDestroy.
IQKRealtimeASR* MakeRealtimeASR(const kelvora::RealtimeASRDependencies& dependencies);

}  // namespace test
}  // namespace tamrel

#endif  // SDK_KELVORA_ASR_OBJC_QK_REALTIME_ASR_TEST_OBJECT_H_
