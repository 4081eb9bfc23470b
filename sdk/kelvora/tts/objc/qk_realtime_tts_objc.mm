// QKRealtimeTTS: the Objective-C front over one synthesis object
// (IQKRealtimeTTS).
#import "sdk/kelvora/tts/objc/qk_realtime_tts_objc.h"

#import <Foundation/NSString.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#import "sdk/kelvora/tts/objc/qk_realtime_tts_listener_bridge.h"
#include "sdk/kelvora/objc/objc_strings.h"

using tamrel::kelvora::ToNSString;
using tamrel::kelvora::ToUtf8;

// The C++ state, behind one pointer: the GNU runtime may not construct C++
// instance variables.
struct QKRealtimeTTSObjcState {
  tamrel::IQKRealtimeTTS* tts_ = nullptr;  // owned; ended by QKRealtimeTTSDestroy
  std::unique_ptr<tamrel::kelvora::QKRealtimeTTSListenerBridge> bridge_;
  // Serialises callExperimentalAPI:, whose answer lives in the object until
  // its next call.
  std::mutex api_mutex_;
};

namespace {

// The results of IQKRealtimeTTS.
constexpr int kWrongState = 1;
constexpr int kInvalidParam = 2;

// The texts of a start, kept for the call.
struct StartTexts {
  std::string app_id;
  std::string user_id;
  std::string user_sig;
  std::string voice_name;
};

tamrel::QKRealtimeTTSParams ConvertParams(QKRealtimeTTSParams* params, StartTexts& texts) {
  tamrel::QKRealtimeTTSParams converted;
  const NSInteger mode = [params mode];
  converted.mode = mode == 0 || mode == 1 || mode == 2 ? static_cast<int32_t>(mode) : 0;
  const NSUInteger output_mode = static_cast<NSUInteger>([params audioOutputMode]);
  converted.audioOutputMode = output_mode < 3 ? static_cast<int32_t>(output_mode) : 0;
  if (QKRealtimeTTSOnlineCredential* online = [params online]) {
    texts.app_id = ToUtf8([online appId]);
    texts.user_id = ToUtf8([online userId]);
    texts.user_sig = ToUtf8([online userSig]);
  }
  texts.voice_name = ToUtf8([params voiceName]);
  converted.appId = texts.app_id.c_str();
  converted.userId = texts.user_id.c_str();
  converted.userSig = texts.user_sig.c_str();
  converted.voiceName = texts.voice_name.c_str();
  return converted;
}

}  // namespace

@interface QKRealtimeTTS ()
- (id<QKRealtimeTTSListener>)retainListenerFor:(SEL)selector;
@end

@implementation QKRealtimeTTS

- (id)init {
  return [self initWithRealtimeTTS:QKRealtimeTTSCreate()];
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
    // A running synthesis goes on; its events find no bridge. Waits for an
    // event being delivered on another thread: the bridge can go after it.
    QKRealtimeTTSDestroy(state_->tts_);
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
    return kInvalidParam;
  if (!state_->tts_)
    return kWrongState;
  StartTexts texts;
  return state_->tts_->Start(ConvertParams(params, texts));
}

- (int)stop {
  return state_->tts_ ? state_->tts_->Stop() : kWrongState;
}

- (int)pause {
  return state_->tts_ ? state_->tts_->Pause() : kWrongState;
}

- (int)resume {
  return state_->tts_ ? state_->tts_->Resume() : kWrongState;
}

- (int)clear {
  return state_->tts_ ? state_->tts_->Clear() : kWrongState;
}

- (int)appendText:(NSString*)textId text:(NSString*)text isEnd:(BOOL)isEnd {
  return state_->tts_ ? state_->tts_->AppendText(ToUtf8(textId).c_str(), ToUtf8(text).c_str(),
                                                isEnd == YES)
                      : kWrongState;
}

- (int)setVolume:(float)volume {
  return state_->tts_ ? state_->tts_->SetVolume(volume) : kWrongState;
}

- (int)setSpeed:(float)speed {
  return state_->tts_ ? state_->tts_->SetSpeed(speed) : kWrongState;
}

- (NSString*)callExperimentalAPI:(NSString*)json {
  if (!state_->tts_)
    return @"";
  std::lock_guard<std::mutex> lock(state_->api_mutex_);
  return ToNSString(state_->tts_->CallExperimentalAPI(ToUtf8(json).c_str()));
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

@implementation QKRealtimeTTS (SynthesisObject)

- (id)initWithRealtimeTTS:(tamrel::IQKRealtimeTTS*)tts {
  if ((self = [super init])) {
    state_ = new QKRealtimeTTSObjcState;
    state_->tts_ = tts;
    state_->bridge_ = std::make_unique<tamrel::kelvora::QKRealtimeTTSListenerBridge>(self);
    if (state_->tts_)
      state_->tts_->SetListener(state_->bridge_.get());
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
