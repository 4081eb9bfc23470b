// How a QKRealtimeASR is made over a given recognition object (the SDK's own
// init uses QKRealtimeASRCreate). Declares no public C++ type: files that
// name the Objective-C records inside namespace tamrel can import it.
#ifndef SDK_KELVORA_ASR_OBJC_QK_REALTIME_ASR_OBJC_INIT_H_
#define SDK_KELVORA_ASR_OBJC_QK_REALTIME_ASR_OBJC_INIT_H_

#import "sdk/kelvora/asr/objc/qk_realtime_asr_objc.h"

namespace tamrel {
class IQKRealtimeASR;
}  // namespace tamrel

@interface QKRealtimeASR (RecognitionObject)
// Takes over `asr` and ends it with QKRealtimeASRDestroy.
- (id)initWithRealtimeASR:(tamrel::IQKRealtimeASR*)asr;
@end

#endif  // SDK_KELVORA_ASR_OBJC_QK_REALTIME_ASR_OBJC_INIT_H_
