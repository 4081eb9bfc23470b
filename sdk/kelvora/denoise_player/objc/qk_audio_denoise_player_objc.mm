// QKAudioDenoisePlayer and its params: the Objective-C front over one
// denoise player pipeline.
#import "sdk/kelvora/denoise_player/objc/qk_audio_denoise_player_objc.h"

#import <Foundation/NSString.h>

#include <memory>
#include <mutex>
#include <string>

#import "sdk/kelvora/denoise_player/objc/qk_audio_denoise_player_listener_bridge.h"

using tamrel::kelvora::player::AudioDenoisePlayerPipeline;

// The C++ state, behind one pointer: the GNU runtime may not construct C++
// instance variables.
struct QKAudioDenoisePlayerObjcState {
  std::shared_ptr<AudioDenoisePlayerPipeline> pipeline_;
  std::shared_ptr<tamrel::QKAudioDenoisePlayerListenerBridge> bridge_;
  // Not retained. Held while a call reaches it, so that clearing it waits
  // for that call; recursive for a listener that changes it from a call.
  id<QKAudioDenoisePlayerListener> listener_ = nil;
  std::recursive_mutex listener_mutex_;
};

namespace {

std::string ToUtf8(NSString* text) {
  const char* utf8 = text ? [text UTF8String] : nullptr;
  return utf8 ? std::string(utf8) : std::string();
}

}  // namespace

// GCC's synthesized setters trip its own unused-parameter warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
@implementation QKAudioDenoisePlayerParams

@synthesize source = source_;
@synthesize denoiserType = denoiserType_;

- (id)init {
  if ((self = [super init]))
    denoiserType_ = 1;
  return self;
}

- (void)dealloc {
  [source_ release];
  [super dealloc];
}

@end
#pragma GCC diagnostic pop

@implementation QKAudioDenoisePlayer

- (id)init {
  return [self initWithPipelineOptions:AudioDenoisePlayerPipeline::Options()];
}

- (oneway void)release {
  // See ObjcOwnerReference: a notification must not revive this object once
  // its dealloc has begun.
  if (state_ && state_->bridge_) {
    std::shared_ptr<tamrel::QKAudioDenoisePlayerListenerBridge> bridge = state_->bridge_;
    bridge->owner().ReleaseOwner(self, [QKAudioDenoisePlayer superclass]);
    return;
  }
  [super release];
}

- (void)dealloc {
  if (state_) {
    if (state_->bridge_)
      state_->bridge_->owner().Detach();
    if (state_->pipeline_) {
      state_->pipeline_->SetListener({});
      state_->pipeline_->Stop();
    }
    {
      std::lock_guard<std::recursive_mutex> lock(state_->listener_mutex_);
      state_->listener_ = nil;
    }
    state_->bridge_.reset();
    state_->pipeline_.reset();
    delete state_;
  }
  [super dealloc];
}

- (void)setListener:(id<QKAudioDenoisePlayerListener>)listener {
  std::lock_guard<std::recursive_mutex> lock(state_->listener_mutex_);
  state_->listener_ = listener;
}

- (void)start:(QKAudioDenoisePlayerParams*)params {
  if (!params) {
    state_->pipeline_->Start({"", 1});
    return;
  }
  state_->pipeline_->Start({ToUtf8([params source]), [params denoiserType] != 0 ? 1 : 0});
}

- (void)stop {
  state_->pipeline_->Stop();
}

- (void)pause {
  state_->pipeline_->Pause();
}

- (void)resume {
  state_->pipeline_->Resume();
}

- (void)setVolume:(int)volume {
  state_->pipeline_->SetVolume(volume);
}

- (void)seekTo:(int64_t)position {
  state_->pipeline_->SeekTo(position);
}

- (int64_t)getDuration {
  return state_->pipeline_->GetDuration();
}

- (NSString*)callExperimentalAPI:(NSString*)json {
  const std::string result = state_->pipeline_->CallExperimentalAPI(ToUtf8(json));
  return [NSString stringWithUTF8String:result.c_str()];
}

@end

@implementation QKAudioDenoisePlayer (ListenerDispatch)

- (void)onStarted {
  std::lock_guard<std::recursive_mutex> lock(state_->listener_mutex_);
  id<QKAudioDenoisePlayerListener> listener = state_->listener_;
  if ([listener respondsToSelector:@selector(onStarted)])
    [listener onStarted];
}

- (void)onProgress:(int64_t)position duration:(int64_t)duration {
  std::lock_guard<std::recursive_mutex> lock(state_->listener_mutex_);
  id<QKAudioDenoisePlayerListener> listener = state_->listener_;
  if ([listener respondsToSelector:@selector(onProgress:duration:)])
    [listener onProgress:position duration:duration];
}

- (void)onCompleted:(int)code message:(NSString*)message {
  std::lock_guard<std::recursive_mutex> lock(state_->listener_mutex_);
  id<QKAudioDenoisePlayerListener> listener = state_->listener_;
  if ([listener respondsToSelector:@selector(onCompleted:message:)])
    [listener onCompleted:code message:message];
}

@end

@implementation QKAudioDenoisePlayer (PipelineOptions)

- (id)initWithPipelineOptions:(const AudioDenoisePlayerPipeline::Options&)options {
  if ((self = [super init])) {
    state_ = new QKAudioDenoisePlayerObjcState;
    state_->pipeline_ = AudioDenoisePlayerPipeline::Create(options);
    state_->bridge_ = std::make_shared<tamrel::QKAudioDenoisePlayerListenerBridge>(self);
    state_->pipeline_->SetListener(state_->bridge_);
  }
  return self;
}

- (std::shared_ptr<AudioDenoisePlayerPipeline>)pipeline {
  return state_->pipeline_;
}

@end
