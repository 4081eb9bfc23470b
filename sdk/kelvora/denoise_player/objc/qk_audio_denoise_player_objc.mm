// QKAudioDenoisePlayer and its params: the Objective-C front over one
// player object (IQKAudioDenoisePlayer).
#import "sdk/kelvora/denoise_player/objc/qk_audio_denoise_player_objc.h"

#import <Foundation/NSString.h>

#include <memory>
#include <mutex>
#include <string>

#import "sdk/kelvora/denoise_player/objc/qk_audio_denoise_player_listener_bridge.h"
#include "sdk/kelvora/objc/objc_strings.h"

using tamrel::kelvora::ToNSString;
using tamrel::kelvora::ToUtf8;

// The C++ state, behind one pointer: the GNU runtime may not construct C++
// instance variables.
struct QKAudioDenoisePlayerObjcState {
  // Owned; ended by QKAudioDenoisePlayerDestroy.
  tamrel::IQKAudioDenoisePlayer* player_ = nullptr;
  std::unique_ptr<tamrel::kelvora::QKAudioDenoisePlayerListenerBridge> bridge_;
  // Not retained. Held while a call reaches it, so that clearing it waits
  // for that call; recursive for a listener that changes it from a call.
  id<QKAudioDenoisePlayerListener> listener_ = nil;
  std::recursive_mutex listener_mutex_;
  // Serialises callExperimentalAPI:, whose answer lives in the player until
  // its next call.
  std::mutex api_mutex_;
};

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
  return [self initWithAudioDenoisePlayer:QKAudioDenoisePlayerCreate()];
}

- (oneway void)release {
  // See ObjcOwnerReference: a notification must not revive this object once
  // its dealloc has begun.
  if (state_ && state_->bridge_) {
    state_->bridge_->owner().ReleaseOwner(self, [QKAudioDenoisePlayer superclass]);
    return;
  }
  [super release];
}

- (void)dealloc {
  if (state_) {
    if (state_->bridge_)
      state_->bridge_->owner().Detach();
    // Clears the player's listener, waiting for a call being delivered on
    // another thread, and stops: the bridge can go after it.
    QKAudioDenoisePlayerDestroy(state_->player_);
    {
      std::lock_guard<std::recursive_mutex> lock(state_->listener_mutex_);
      state_->listener_ = nil;
    }
    state_->bridge_.reset();
    delete state_;
  }
  [super dealloc];
}

- (void)setListener:(id<QKAudioDenoisePlayerListener>)listener {
  std::lock_guard<std::recursive_mutex> lock(state_->listener_mutex_);
  state_->listener_ = listener;
}

- (void)start:(QKAudioDenoisePlayerParams*)params {
  const std::string source = ToUtf8([params source]);
  tamrel::QKAudioDenoisePlayerParams start;
  start.source = source.c_str();
  start.denoiserType = !params || [params denoiserType] != 0 ? 1 : 0;
  state_->player_->start(start);
}

- (void)stop {
  state_->player_->stop();
}

- (void)pause {
  state_->player_->pause();
}

- (void)resume {
  state_->player_->resume();
}

- (void)setVolume:(int)volume {
  state_->player_->setVolume(volume);
}

- (void)seekTo:(int64_t)position {
  state_->player_->seekTo(position);
}

- (int64_t)getDuration {
  return state_->player_->getDuration();
}

- (NSString*)callExperimentalAPI:(NSString*)json {
  std::lock_guard<std::mutex> lock(state_->api_mutex_);
  return ToNSString(state_->player_->callExperimentalAPI(ToUtf8(json).c_str()));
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

@implementation QKAudioDenoisePlayer (PlayerObject)

- (id)initWithAudioDenoisePlayer:(tamrel::IQKAudioDenoisePlayer*)player {
  if ((self = [super init])) {
    state_ = new QKAudioDenoisePlayerObjcState;
    state_->player_ = player;
    state_->bridge_ = std::make_unique<tamrel::kelvora::QKAudioDenoisePlayerListenerBridge>(self);
    state_->player_->setListener(state_->bridge_.get());
  }
  return self;
}

@end
