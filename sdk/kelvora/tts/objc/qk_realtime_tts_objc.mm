// QKRealtimeTTS: the Objective-C front over one realtime synthesis pipeline.
#import "sdk/kelvora/tts/objc/qk_realtime_tts_objc.h"

#import <Foundation/NSString.h>

#include <memory>
#include <string>

#import "sdk/kelvora/tts/objc/qk_realtime_tts_listener_bridge.h"
#include "sdk/kelvora/objc/objc_strings.h"
#include "sdk/kelvora/tts/qk_realtime_tts_wrapper.h"

using tamrel::kelvora::ToNSString;
using tamrel::kelvora::ToUtf8;
using tamrel::kelvora::tts::RealtimeTTSParams;
using tamrel::kelvora::tts::RealtimeTTSPipeline;

// The C++ state, behind one pointer: the GNU runtime may not construct C++
// instance variables.
struct QKRealtimeTTSObjcState {
  std::shared_ptr<RealtimeTTSPipeline> pipeline_;
  std::shared_ptr<tamrel::QKRealtimeTTSListenerBridge> bridge_;
};

namespace {

constexpr int kNoPipeline = RealtimeTTSPipeline::kRefused;

RealtimeTTSParams ConvertParams(QKRealtimeTTSParams* params) {
  RealtimeTTSParams converted;
  const NSInteger mode = [params mode];
  converted.mode = mode == 0 || mode == 1 || mode == 2 ? static_cast<int32_t>(mode) : 0;
  const NSUInteger output_mode = static_cast<NSUInteger>([params audioOutputMode]);
  converted.audioOutputMode = output_mode < 3 ? static_cast<int32_t>(output_mode) : 0;
  if (QKRealtimeTTSOnlineCredential* online = [params online]) {
    converted.appId = ToUtf8([online appId]);
    converted.userId = ToUtf8([online userId]);
    converted.userSig = ToUtf8([online userSig]);
  }
  converted.voiceName = ToUtf8([params voiceName]);
  return converted;
}

}  // namespace

@interface QKRealtimeTTS ()
- (id<QKRealtimeTTSListener>)retainListenerFor:(SEL)selector;
@end

@implementation QKRealtimeTTS

- (id)init {
  const std::shared_ptr<RealtimeTTSPipeline> pipeline =
      RealtimeTTSPipeline::Create(tamrel::kelvora::tts::ProductionDependencies());
  return [self initWithPipeline:&pipeline];
}

- (oneway void)release {
  // See ObjcOwnerReference: an event must not revive this object once its
  // last reference is gone.
  if (state_ && state_->bridge_)
    state_->bridge_->owner().ReleaseOwner(self, [QKRealtimeTTS superclass]);
  else
    [super release];
}

- (void)dealloc {
  if (state_) {
    if (state_->bridge_)
      state_->bridge_->owner().Detach();
    // A running synthesis goes on; its events find no bridge.
    state_->pipeline_.reset();
    state_->bridge_.reset();
    delete state_;
  }
  [super dealloc];
}

- (int)setListener:(id<QKRealtimeTTSListener>)listener {
  @synchronized(self) {
    listener_ = listener;
  }
  return 0;
}

- (int)start:(QKRealtimeTTSParams*)params {
  if (!params)
    return RealtimeTTSPipeline::kInvalidParam;
  return state_->pipeline_ ? state_->pipeline_->Start(ConvertParams(params)) : kNoPipeline;
}

- (int)stop {
  return state_->pipeline_ ? state_->pipeline_->Stop() : kNoPipeline;
}

- (int)pause {
  return state_->pipeline_ ? state_->pipeline_->Pause() : kNoPipeline;
}

- (int)resume {
  return state_->pipeline_ ? state_->pipeline_->Resume() : kNoPipeline;
}

- (int)clear {
  return state_->pipeline_ ? state_->pipeline_->Clear() : kNoPipeline;
}

- (int)appendText:(NSString*)textId text:(NSString*)text isEnd:(BOOL)isEnd {
  return state_->pipeline_
             ? state_->pipeline_->AppendText(ToUtf8(textId), ToUtf8(text), isEnd == YES)
             : kNoPipeline;
}

- (int)setVolume:(float)volume {
  return state_->pipeline_ ? state_->pipeline_->SetVolume(volume) : kNoPipeline;
}

- (int)setSpeed:(float)speed {
  return state_->pipeline_ ? state_->pipeline_->SetSpeed(speed) : kNoPipeline;
}

- (NSString*)callExperimentalAPI:(NSString*)json {
  if (!state_->pipeline_)
    return @"";
  return ToNSString(state_->pipeline_->CallExperimentalAPI(ToUtf8(json)));
}

- (id<QKRealtimeTTSListener>)retainListenerFor:(SEL)selector {
  id<QKRealtimeTTSListener> listener;
  @synchronized(self) {
    listener = [listener_ retain];
  }
  if (listener && ![listener respondsToSelector:selector]) {
    [listener release];
    return nil;
  }
  return listener;
}

@end

@implementation QKRealtimeTTS (Pipeline)

- (id)initWithPipeline:(const std::shared_ptr<RealtimeTTSPipeline>*)pipeline {
  if ((self = [super init])) {
    state_ = new QKRealtimeTTSObjcState;
    state_->pipeline_ = *pipeline;
    state_->bridge_ = std::make_shared<tamrel::QKRealtimeTTSListenerBridge>(self);
    if (state_->pipeline_)
      state_->pipeline_->SetListener(state_->bridge_);
  }
  return self;
}

@end

@implementation QKRealtimeTTS (ListenerDispatch)

- (void)onStarted {
  if (id<QKRealtimeTTSListener> listener = [self retainListenerFor:@selector(onStarted)]) {
    [listener onStarted];
    [listener release];
  }
}

- (void)onPlaybackProgress:(NSString*)textId textSlice:(NSString*)textSlice {
  if (id<QKRealtimeTTSListener> listener =
          [self retainListenerFor:@selector(onPlaybackProgress:textSlice:)]) {
    [listener onPlaybackProgress:textId textSlice:textSlice];
    [listener release];
  }
}

- (void)onSynthesizedAudioFrame:(QKSynthesizeAudioFrame*)frame {
  if (id<QKRealtimeTTSListener> listener =
          [self retainListenerFor:@selector(onSynthesizedAudioFrame:)]) {
    [listener onSynthesizedAudioFrame:frame];
    [listener release];
  }
}

- (void)onCompleted:(int)code msg:(NSString*)msg {
  if (id<QKRealtimeTTSListener> listener = [self retainListenerFor:@selector(onCompleted:msg:)]) {
    [listener onCompleted:code msg:msg];
    [listener release];
  }
}

@end
