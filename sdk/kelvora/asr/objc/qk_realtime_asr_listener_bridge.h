// The session's listener behind a QKRealtimeASR: turns the session's events
// into Objective-C messages to its QKRealtimeASR, which hands them to the
// delegates.
//
// The back-reference is an ObjcOwnerReference: QKRealtimeASR's release and
// dealloc clear it, and each event retains the owner until the event ends.
// Events run on the application's main queue, each in an autorelease pool
// of its own.
#ifndef SDK_KELVORA_ASR_OBJC_QK_REALTIME_ASR_LISTENER_BRIDGE_H_
#define SDK_KELVORA_ASR_OBJC_QK_REALTIME_ASR_LISTENER_BRIDGE_H_

#import "sdk/kelvora/asr/objc/qk_realtime_asr_objc.h"

#include <cstdint>
#include <string>

#include "sdk/kelvora/asr/qk_realtime_asr_impl.h"
#include "sdk/kelvora/asr/realtime_asr_message.h"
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

@interface QKRealtimeASR (SessionDependencies)
// A session made with `dependencies` (production forms where null or empty).
- (id)initWithSessionDependencies:(const tamrel::kelvora::RealtimeASRDependencies*)dependencies;
@end

namespace tamrel {

class QKRealtimeASRListenerBridge final : public kelvora::RealtimeASRListener {
 public:
  explicit QKRealtimeASRListenerBridge(QKRealtimeASR* owner);
  QKRealtimeASRListenerBridge(const QKRealtimeASRListenerBridge&) = delete;
  QKRealtimeASRListenerBridge& operator=(const QKRealtimeASRListenerBridge&) = delete;

  kelvora::ObjcOwnerReference& owner() { return owner_; }

  // kelvora::RealtimeASRListener, on the application's main queue:
  void OnStarted(const std::string& voice_id) override;
  void OnMessage(const kelvora::RealtimeASRMessage& message) override;
  void OnStopped() override;
  void OnError(int32_t code, const std::string& message) override;
  void OnVolume(int32_t level) override;

 private:
  // The owner with a reference for the caller, when it is still there and
  // responds to `selector`; nil otherwise.
  QKRealtimeASR* RetainOwner(SEL selector);

  kelvora::ObjcOwnerReference owner_;
};

}  // namespace tamrel

#endif  // SDK_KELVORA_ASR_OBJC_QK_REALTIME_ASR_LISTENER_BRIDGE_H_
