// The pipeline's listener behind a QKRealtimeTTS: turns the pipeline's
// events into Objective-C messages to its QKRealtimeTTS, which hands them to
// its listener.
//
// The back-reference is an ObjcOwnerReference: QKRealtimeTTS's release and
// dealloc clear it, and each event retains the owner until the event ends.
// Events run on the application's main queue, each in an autorelease pool
// of its own.
#ifndef SDK_KELVORA_TTS_OBJC_QK_REALTIME_TTS_LISTENER_BRIDGE_H_
#define SDK_KELVORA_TTS_OBJC_QK_REALTIME_TTS_LISTENER_BRIDGE_H_

#import "sdk/kelvora/tts/objc/qk_realtime_tts_objc.h"

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/kelvora/objc/objc_owner_reference.h"
#include "sdk/kelvora/tts/realtime_tts_listener.h"
#include "sdk/kelvora/tts/realtime_tts_pipeline.h"

// What the bridge sends: each method hands its event to the listener when
// the listener implements it.
@interface QKRealtimeTTS (ListenerDispatch)
- (void)onStarted;
- (void)onPlaybackProgress:(NSString*)textId textSlice:(NSString*)textSlice;
- (void)onSynthesizedAudioFrame:(QKSynthesizeAudioFrame*)frame;
- (void)onCompleted:(int)code msg:(NSString*)msg;
@end

@interface QKRealtimeTTS (Pipeline)
// An object over `*pipeline`; over an empty one, every command but
// setListener: answers 1.
- (id)initWithPipeline:(const std::shared_ptr<tamrel::kelvora::tts::RealtimeTTSPipeline>*)pipeline;
@end

namespace tamrel {

class QKRealtimeTTSListenerBridge final : public kelvora::tts::RealtimeTTSListener {
 public:
  explicit QKRealtimeTTSListenerBridge(QKRealtimeTTS* owner) : owner_(owner) {}
  QKRealtimeTTSListenerBridge(const QKRealtimeTTSListenerBridge&) = delete;
  QKRealtimeTTSListenerBridge& operator=(const QKRealtimeTTSListenerBridge&) = delete;

  kelvora::ObjcOwnerReference& owner() { return owner_; }

  // kelvora::tts::RealtimeTTSListener, on the application's main queue:
  void OnStarted() override;
  void OnPlaybackProgress(const std::string& textId, const std::string& textSlice) override;
  void OnSynthesizedAudioFrame(const kelvora::tts::SynthesizedAudioFrame& frame) override;
  void OnCompleted(int32_t code, const std::string& msg) override;

 private:
  kelvora::ObjcOwnerReference owner_;
};

}  // namespace tamrel

#endif  // SDK_KELVORA_TTS_OBJC_QK_REALTIME_TTS_LISTENER_BRIDGE_H_
