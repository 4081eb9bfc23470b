// How a QKRealtimeTTS is made over a given synthesis object (the SDK's own
// init uses QKRealtimeTTSCreate). Declares no public C++ type: files that
// name the Objective-C records inside namespace tamrel can import it.
#ifndef SDK_KELVORA_TTS_OBJC_QK_REALTIME_TTS_OBJC_INIT_H_
#define SDK_KELVORA_TTS_OBJC_QK_REALTIME_TTS_OBJC_INIT_H_

#import "sdk/kelvora/tts/objc/qk_realtime_tts_objc.h"

namespace tamrel {
class IQKRealtimeTTS;
}  // namespace tamrel

@interface QKRealtimeTTS (SynthesisObject)
// Takes over `tts` and ends it with QKRealtimeTTSDestroy. Over null, every
// command but setListener: answers 1.
- (id)initWithRealtimeTTS:(tamrel::IQKRealtimeTTS*)tts;
@end

#endif  // SDK_KELVORA_TTS_OBJC_QK_REALTIME_TTS_OBJC_INIT_H_
