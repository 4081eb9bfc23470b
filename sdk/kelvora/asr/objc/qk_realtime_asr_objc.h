// The realtime recognition interface for Objective-C hosts (manual retain and
// release). One QKRealtimeASR is one recognition session; its commands return
// at once and may come from any thread.
//
// Events reach the delegates on the application's main queue (see
// qk_realtime_asr.h), one at a time, in the order the session made them. Each
// delegate gets only the methods it implements. Releasing the QKRealtimeASR
// ends its session; no event reaches a delegate after its dealloc has begun.
//
// Delegates are not retained, and the runtime cannot tell the SDK that one
// was freed: remove a delegate with removeListener: before you release it.
// A delegate added or removed inside an event takes part from the next event
// on. removeListener: called on another thread while an event is being
// delivered waits until that delivery ends; after it returns, the delegate
// gets nothing more.
#ifndef SDK_KELVORA_ASR_OBJC_QK_REALTIME_ASR_OBJC_H_
#define SDK_KELVORA_ASR_OBJC_QK_REALTIME_ASR_OBJC_H_

#import <Foundation/NSObject.h>

@class NSData, NSHashTable, NSString;

// Settings of a start; all nil / NO until set. A nil text is taken as empty.
@interface QKRealtimeASRParams : NSObject {
 @private
  NSString* sdkAppId_;
  NSString* userSig_;
  NSString* voiceId_;
  NSString* sourceLanguage_;
  BOOL enableCustomCapture_;
}
// The application's numeric id, as decimal text.
@property(nonatomic, copy) NSString* sdkAppId;
// The application's signature for that id.
@property(nonatomic, copy) NSString* userSig;
// The application's name for this recognition stream, echoed in
// onRealtimeASRStarted:.
@property(nonatomic, copy) NSString* voiceId;
// A language code; empty or nil: none is sent.
@property(nonatomic, copy) NSString* sourceLanguage;
// YES: the application supplies all audio through feedPcmData:, and the
// microphone is not opened.
@property(nonatomic) BOOL enableCustomCapture;
@end

// A recognised segment.
@interface QKRealtimeASRMessage : NSObject {
 @private
  NSString* segmentId_;
  NSString* sourceText_;
  BOOL isCompleted_;
  int speakerId_;
  int startTime_;
  int endTime_;
  NSString* extraInfo_;
}
// Interim and final texts of one sentence share it.
@property(nonatomic, readonly) NSString* segmentId;
// The text shown so far.
@property(nonatomic, readonly) NSString* sourceText;
// YES when the segment is final.
@property(nonatomic, readonly) BOOL isCompleted;
// -1 when unknown.
@property(nonatomic, readonly) int speakerId;
// Milliseconds of session audio; -1 when unknown.
@property(nonatomic, readonly) int startTime;
@property(nonatomic, readonly) int endTime;
// The service's whole reply (JSON) the segment was made from.
@property(nonatomic, readonly) NSString* extraInfo;
// Copies the three strings.
- (id)initWithSegmentId:(NSString*)segmentId
             sourceText:(NSString*)sourceText
            isCompleted:(BOOL)isCompleted
              speakerId:(int)speakerId
              startTime:(int)startTime
                endTime:(int)endTime
              extraInfo:(NSString*)extraInfo;
@end

// Strings handed to delegates are nil where the SDK's text is not valid UTF-8.
@protocol QKRealtimeASRListener <NSObject>
@optional
- (void)onRealtimeASRStarted:(NSString*)voiceId;
- (void)onReceiveRealtimeASRMessage:(QKRealtimeASRMessage*)message;
- (void)onRealtimeASRStopped;
- (void)onRealtimeASRError:(int)code errorMsg:(NSString*)errorMsg;
// 0 to 100.
- (void)onRealtimeASRVolume:(int)volume;
@end

struct QKRealtimeASRObjcState;

@interface QKRealtimeASR : NSObject {
 @private
  struct QKRealtimeASRObjcState* state_;
  NSHashTable* delegates_;
}
// nil is ignored; adding a delegate twice keeps one entry.
- (void)addListener:(id<QKRealtimeASRListener>)listener;
// nil is ignored.
- (void)removeListener:(id<QKRealtimeASRListener>)listener;
// nil params start with empty texts.
- (void)startRealtimeASR:(QKRealtimeASRParams*)params;
- (void)stopRealtimeASR;
// Interleaved signed 16-bit PCM in native byte order; an odd last byte is
// ignored. Empty data, a rate or a channel count of 0 is dropped.
- (void)feedPcmData:(NSData*)data sampleRate:(unsigned int)sampleRate channels:(unsigned int)channels;
// nil for nil; otherwise the answer of the command (the empty string).
- (NSString*)callExperimentalAPI:(NSString*)json;
@end

#endif  // SDK_KELVORA_ASR_OBJC_QK_REALTIME_ASR_OBJC_H_
