// The denoise player for Objective-C hosts (manual retain and release): plays
// a local file or a network address, optionally through the AI noise
// suppressor. Commands return at once and may come from any thread; every
// playback failure arrives as onCompleted:message: with a code other than 0
// (docs/configuration.md, "Error codes", lists the codes).
//
// Listener calls arrive on the application's main queue. The listener is not
// retained, and the runtime cannot tell the player that it was freed: clear
// it with setListener:nil before you release it. After the player's dealloc
// has begun no listener call follows.
#ifndef SDK_KELVORA_DENOISE_PLAYER_OBJC_QK_AUDIO_DENOISE_PLAYER_OBJC_H_
#define SDK_KELVORA_DENOISE_PLAYER_OBJC_QK_AUDIO_DENOISE_PLAYER_OBJC_H_

#import <Foundation/NSObject.h>

#include <stdint.h>

@class NSString;

@interface QKAudioDenoisePlayerParams : NSObject {
 @private
  NSString* source_;
  NSInteger denoiserType_;
}
// A local file path or a network address; nil counts as empty.
@property(nonatomic, copy) NSString* source;
// 0 plays the source unchanged; any other value denoises it. 1 after init.
@property(nonatomic) NSInteger denoiserType;
@end

@protocol QKAudioDenoisePlayerListener <NSObject>
@optional
- (void)onStarted;
- (void)onProgress:(int64_t)position duration:(int64_t)duration;
// nil message where the SDK's text is not valid UTF-8.
- (void)onCompleted:(int)code message:(NSString*)message;
@end

struct QKAudioDenoisePlayerObjcState;

@interface QKAudioDenoisePlayer : NSObject {
 @private
  struct QKAudioDenoisePlayerObjcState* state_;
}
// Not retained; nil clears it.
- (void)setListener:(id<QKAudioDenoisePlayerListener>)listener;
// nil params start an empty source with denoising on.
- (void)start:(QKAudioDenoisePlayerParams*)params;
- (void)stop;
- (void)pause;
- (void)resume;
// 0 to 200 (clamped); 100 at first.
- (void)setVolume:(int)volume;
- (void)seekTo:(int64_t)position;
// Milliseconds; -1 while no duration is known.
- (int64_t)getDuration;
// Always the empty string; nil counts as empty.
- (NSString*)callExperimentalAPI:(NSString*)json;
@end

#endif  // SDK_KELVORA_DENOISE_PLAYER_OBJC_QK_AUDIO_DENOISE_PLAYER_OBJC_H_
