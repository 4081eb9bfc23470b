// QKRealtimeASRParams and QKRealtimeASRMessage: plain records.
#import "sdk/kelvora/asr/objc/qk_realtime_asr_objc.h"

#import <Foundation/NSString.h>

// GCC's synthesized setters trip its own unused-parameter warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
@implementation QKRealtimeASRParams

@synthesize sdkAppId = sdkAppId_;
@synthesize userSig = userSig_;
@synthesize voiceId = voiceId_;
@synthesize sourceLanguage = sourceLanguage_;
@synthesize enableCustomCapture = enableCustomCapture_;

- (void)dealloc {
  [sdkAppId_ release];
  [userSig_ release];
  [voiceId_ release];
  [sourceLanguage_ release];
  [super dealloc];
}

@end
#pragma GCC diagnostic pop

@implementation QKRealtimeASRMessage

@synthesize segmentId = segmentId_;
@synthesize sourceText = sourceText_;
@synthesize isCompleted = isCompleted_;
@synthesize speakerId = speakerId_;
@synthesize startTime = startTime_;
@synthesize endTime = endTime_;
@synthesize extraInfo = extraInfo_;

- (id)initWithSegmentId:(NSString*)segmentId
             sourceText:(NSString*)sourceText
            isCompleted:(BOOL)isCompleted
              speakerId:(int)speakerId
              startTime:(int)startTime
                endTime:(int)endTime
              extraInfo:(NSString*)extraInfo {
  if ((self = [super init])) {
    segmentId_ = [segmentId copy];
    sourceText_ = [sourceText copy];
    isCompleted_ = isCompleted;
    speakerId_ = speakerId;
    startTime_ = startTime;
    endTime_ = endTime;
    extraInfo_ = [extraInfo copy];
  }
  return self;
}

- (void)dealloc {
  [segmentId_ release];
  [sourceText_ release];
  [extraInfo_ release];
  [super dealloc];
}

@end
