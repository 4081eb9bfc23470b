// QKRealtimeTTSOnlineCredential, QKRealtimeTTSParams and
// QKSynthesizeAudioFrame: plain records.
#import "sdk/kelvora/tts/objc/qk_realtime_tts_objc.h"

#import <Foundation/NSData.h>
#import <Foundation/NSString.h>

// GCC's synthesized setters trip its own unused-parameter warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
@implementation QKRealtimeTTSOnlineCredential

@synthesize appId = appId_;
@synthesize userId = userId_;
@synthesize userSig = userSig_;

- (void)dealloc {
  [appId_ release];
  [userId_ release];
  [userSig_ release];
  [super dealloc];
}

@end

@implementation QKRealtimeTTSParams

@synthesize mode = mode_;
@synthesize online = online_;
@synthesize voiceName = voiceName_;
@synthesize audioOutputMode = audioOutputMode_;

- (id)init {
  if ((self = [super init])) {
    mode_ = 0;
    online_ = nil;
    voiceName_ = nil;
    audioOutputMode_ = 0;
  }
  return self;
}

- (void)dealloc {
  [online_ release];
  [voiceName_ release];
  [super dealloc];
}

@end

@implementation QKSynthesizeAudioFrame

@synthesize pcmData = pcmData_;
@synthesize pcmDataSize = pcmDataSize_;
@synthesize sampleRate = sampleRate_;
@synthesize channelCount = channelCount_;
@synthesize bitWidth = bitWidth_;
@synthesize textId = textId_;
@synthesize textSlice = textSlice_;
@synthesize progress = progress_;

- (void)dealloc {
  [pcmData_ release];
  [textId_ release];
  [textSlice_ release];
  [super dealloc];
}

@end
#pragma GCC diagnostic pop
