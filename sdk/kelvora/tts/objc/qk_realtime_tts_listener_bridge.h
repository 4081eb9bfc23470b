// The synthesis object's listener behind a QKRealtimeTTS: turns the public
// listener calls of its IQKRealtimeTTS into Objective-C messages to its
// QKRealtimeTTS, which hands them to its listener.
//
// The back-reference is an ObjcOwnerReference: QKRealtimeTTS's release and
// dealloc clear it, and each event retains the owner until the event ends.
// Events run on the application's main queue, each in an autorelease pool
// of its own. The bridge outlives every call it gets: QKRealtimeTTSDestroy
// waits for an event being delivered on another thread, and an owner freed
// by its own event's release touches the bridge no more.
#ifndef SDK_KELVORA_TTS_OBJC_QK_REALTIME_TTS_LISTENER_BRIDGE_H_
#define SDK_KELVORA_TTS_OBJC_QK_REALTIME_TTS_LISTENER_BRIDGE_H_

#import "sdk/kelvora/tts/objc/qk_realtime_tts_objc.h"
#import "sdk/kelvora/tts/objc/qk_realtime_tts_objc_init.h"

#include "sdk/kelvora/objc/objc_owner_reference.h"
#include "sdk/kelvora/tts/qk_realtime_tts.h"

// What the bridge sends: each method hands its event to the listener when
// the listener implements it.
@interface QKRealtimeTTS (ListenerDispatch)
- (void)onStarted;
- (void)onPlaybackProgress:(NSString*)textId textSlice:(NSString*)textSlice;
- (void)onSynthesizedAudioFrame:(QKSynthesizeAudioFrame*)frame;
- (void)onCompleted:(int)code msg:(NSString*)msg;
@end

namespace tamrel::kelvora {

class QKRealtimeTTSListenerBridge final : public IQKRealtimeTTSListener {
 public:
  explicit QKRealtimeTTSListenerBridge(QKRealtimeTTS* owner) : owner_(owner) {}
  QKRealtimeTTSListenerBridge(const QKRealtimeTTSListenerBridge&) = delete;
  QKRealtimeTTSListenerBridge& operator=(const QKRealtimeTTSListenerBridge&) = delete;

  ObjcOwnerReference& owner() { return owner_; }

  // IQKRealtimeTTSListener, on the application's main queue:
  void onStarted() override;
  void onPlaybackProgress(const char* textId, const char* textSlice) override;
  void onSynthesizedAudioFrame(tamrel::QKSynthesizeAudioFrame* frame) override;
  void onCompleted(int code, const char* msg) override;

 private:
  ObjcOwnerReference owner_;
};

}  // namespace tamrel::kelvora

#endif  // SDK_KELVORA_TTS_OBJC_QK_REALTIME_TTS_LISTENER_BRIDGE_H_
