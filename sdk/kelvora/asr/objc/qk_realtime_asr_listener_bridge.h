// The recognition object's listener behind a QKRealtimeASR: turns the public
// listener calls of its IQKRealtimeASR into Objective-C messages to its
// QKRealtimeASR, which hands them to the delegates.
//
// The back-reference is an ObjcOwnerReference: QKRealtimeASR's release and
// dealloc clear it, and each event retains the owner until the event ends.
// Events run on the application's main queue, each in an autorelease pool
// of its own. The bridge outlives every call it gets: QKRealtimeASRDestroy
// waits for an event being delivered on another thread, and an owner freed
// by its own event's release touches the bridge no more.
#ifndef SDK_KELVORA_ASR_OBJC_QK_REALTIME_ASR_LISTENER_BRIDGE_H_
#define SDK_KELVORA_ASR_OBJC_QK_REALTIME_ASR_LISTENER_BRIDGE_H_

#import "sdk/kelvora/asr/objc/qk_realtime_asr_objc.h"
#import "sdk/kelvora/asr/objc/qk_realtime_asr_objc_init.h"

#include <cstdint>

#include "sdk/kelvora/asr/qk_realtime_asr.h"
#include "sdk/kelvora/objc/objc_owner_reference.h"

@class NSNumber;

// What the bridge sends: each method hands its event to every delegate that
// implements it.
@interface QKRealtimeASR (ListenerDispatch)
- (void)onRealtimeASRStarted:(NSString*)voiceId;
- (void)onReceiveRealtimeASRMessage:(QKRealtimeASRMessage*)message;
- (void)onRealtimeASRStopped;
- (void)onRealtimeASRError:(int)code errorMsg:(NSString*)errorMsg;
// Delegates get the int.
- (void)onRealtimeASRVolume:(NSNumber*)volume;
@end

namespace tamrel::kelvora {

class QKRealtimeASRListenerBridge final : public IQKRealtimeASRListener {
 public:
  explicit QKRealtimeASRListenerBridge(QKRealtimeASR* owner);
  QKRealtimeASRListenerBridge(const QKRealtimeASRListenerBridge&) = delete;
  QKRealtimeASRListenerBridge& operator=(const QKRealtimeASRListenerBridge&) = delete;

  ObjcOwnerReference& owner() { return owner_; }

  // IQKRealtimeASRListener, on the application's main queue:
  void onRealtimeASRStarted(const char* voiceId) override;
  void onReceiveRealtimeASRMessage(const tamrel::QKRealtimeASRMessage* message) override;
  void onRealtimeASRStopped() override;
  void onRealtimeASRError(int32_t code, const char* message) override;
  void onRealtimeASRVolume(int32_t level) override;

 private:
  // The owner with a reference for the caller, when it is still there and
  // responds to `selector`; nil otherwise.
  QKRealtimeASR* RetainOwner(SEL selector);

  ObjcOwnerReference owner_;
};

}  // namespace tamrel::kelvora

#endif  // SDK_KELVORA_ASR_OBJC_QK_REALTIME_ASR_LISTENER_BRIDGE_H_
