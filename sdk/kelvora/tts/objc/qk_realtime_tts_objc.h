// The realtime speech synthesis interface for Objective-C hosts (manual
// retain and release). One QKRealtimeTTS is one synthesis object, as made by
// QKRealtimeTTSCreate (see qk_realtime_tts.h for runs, results and events):
// start it online or offline, append text as it arrives and receive the
// audio played, as frames, or both. Its methods may be called from any
// thread; start: waits at most 3 s for the run to be accepted or refused.
//
// Events reach the listener on the application's main queue, one at a time,
// in the order they were raised; the listener gets only the methods it
// implements. Releasing the QKRealtimeTTS does not stop a running synthesis
// (call stop first to get its completion); no event reaches the listener
// after the object's dealloc has begun.
//
// The listener is not retained, and the runtime cannot tell the SDK that it
// was freed: call setListener:nil before you release it. The listener is
// retained for each call it gets, so a call already under way when
// setListener: replaces it ends normally.
#ifndef SDK_KELVORA_TTS_OBJC_QK_REALTIME_TTS_OBJC_H_
#define SDK_KELVORA_TTS_OBJC_QK_REALTIME_TTS_OBJC_H_

#import <Foundation/NSObject.h>

@class NSData, NSString;

// The credential of online synthesis; a nil text is taken as empty.
@interface QKRealtimeTTSOnlineCredential : NSObject {
 @private
  NSString* appId_;
  NSString* userId_;
  NSString* userSig_;
}
// The application's numeric id, as decimal text.
@property(nonatomic, copy) NSString* appId;
@property(nonatomic, copy) NSString* userId;
// The application's signature for that user.
@property(nonatomic, copy) NSString* userSig;
@end

// Settings of a start: mode 0, no credential, no voice, output mode 0 until
// set.
@interface QKRealtimeTTSParams : NSObject {
 @private
  NSInteger mode_;
  QKRealtimeTTSOnlineCredential* online_;
  NSString* voiceName_;
  NSInteger audioOutputMode_;
}
// 0 online, 1 offline, 2 both engines; other values start in mode 0.
@property(nonatomic) NSInteger mode;
// Needed by the online modes.
@property(nonatomic, retain) QKRealtimeTTSOnlineCredential* online;
@property(nonatomic, copy) NSString* voiceName;
// 0 the SDK plays the audio, 1 the audio only reaches the listener as
// frames, 2 both; other values give 0.
@property(nonatomic) NSInteger audioOutputMode;
@end

// One block of synthesised audio.
@interface QKSynthesizeAudioFrame : NSObject {
 @private
  NSData* pcmData_;
  unsigned int pcmDataSize_;
  unsigned int sampleRate_;
  unsigned int channelCount_;
  unsigned int bitWidth_;
  NSString* textId_;
  NSString* textSlice_;
  double progress_;
}
// Interleaved samples in native byte order; nil when the frame holds none.
@property(nonatomic, retain) NSData* pcmData;
// Bytes.
@property(nonatomic) unsigned int pcmDataSize;
@property(nonatomic) unsigned int sampleRate;
@property(nonatomic) unsigned int channelCount;
// Bits per sample: 16.
@property(nonatomic) unsigned int bitWidth;
// The text id given to appendText:text:isEnd:.
@property(nonatomic, copy) NSString* textId;
// The part of the text this audio speaks; empty when the engine gives none.
@property(nonatomic, copy) NSString* textSlice;
@property(nonatomic) double progress;
@end

// Strings handed to the listener are nil where the SDK's text is not valid
// UTF-8.
@protocol QKRealtimeTTSListener <NSObject>
@optional
- (void)onStarted;
// A frame of this text started playing.
- (void)onPlaybackProgress:(NSString*)textId textSlice:(NSString*)textSlice;
- (void)onSynthesizedAudioFrame:(QKSynthesizeAudioFrame*)frame;
// The run ended: 0 with "" when everything was synthesised (and played),
// 0 with "stopped" after stop, else an error code and message
// (docs/configuration.md, "Error codes").
- (void)onCompleted:(int)code msg:(NSString*)msg;
@end

struct QKRealtimeTTSObjcState;

// Results: 0 success, 1 wrong state (or no synthesis behind the object),
// 2 invalid argument, 3 not supported.
@interface QKRealtimeTTS : NSObject {
 @private
  struct QKRealtimeTTSObjcState* state_;
  id<QKRealtimeTTSListener> listener_;  // not retained
}
// nil stops delivery. Always 0.
- (int)setListener:(id<QKRealtimeTTSListener>)listener;
// 0 accepted, 1 already running or no answer within 3 s, 2 nil or invalid
// parameters (no voice name; an online mode without its credential).
- (int)start:(QKRealtimeTTSParams*)params;
- (int)stop;
// Not supported: 3.
- (int)pause;
- (int)resume;
// Drops the text and audio not yet played; the run goes on.
- (int)clear;
// 0 accepted, 1 not running or after the end, 2 empty text without isEnd.
// A nil text id or text is taken as empty.
- (int)appendText:(NSString*)textId text:(NSString*)text isEnd:(BOOL)isEnd;
// Percent, 0 to 150.
- (int)setVolume:(float)volume;
// 0.5 to 3.0, else 2.
- (int)setSpeed:(float)speed;
// {"api": name, "params": {...}}; the answer (the empty string).
- (NSString*)callExperimentalAPI:(NSString*)json;
@end

#endif  // SDK_KELVORA_TTS_OBJC_QK_REALTIME_TTS_OBJC_H_
