// Online synthesis end to end through the Objective-C front: a QKRealtimeTTS
// with the production engines against the loopback synthesis service, which
// speaks with espeak-ng and opusenc over TLS verified with the test CA. The
// frames handed to the listener are compared with opusdec's decoding of the
// streams the service sent.
#import "sdk/kelvora/tts/objc/qk_realtime_tts_objc.h"

#import <Foundation/NSAutoreleasePool.h>
#import <Foundation/NSData.h>
#import <Foundation/NSString.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sdk/kelvora/tts/realtime_tts_peer_test.h"
#include "testing/speech/opus_reference.h"

namespace {

// What the listener heard: the events, and the frames' samples joined.
struct Heard {
  std::vector<std::string> events;
  std::vector<std::string> formats;  // "rate/channels/bits" of each frame
  std::string pcm;
};

}  // namespace

@interface EndToEndListener : NSObject <QKRealtimeTTSListener> {
  Heard* heard_;
}
- (id)initWithRecord:(Heard*)heard;
@end

@implementation EndToEndListener
- (id)initWithRecord:(Heard*)heard {
  if ((self = [super init]))
    heard_ = heard;
  return self;
}
- (void)onStarted {
  heard_->events.push_back("started");
}
- (void)onSynthesizedAudioFrame:(QKSynthesizeAudioFrame*)frame {
  if (![frame isKindOfClass:[QKSynthesizeAudioFrame class]]) {
    heard_->events.push_back("foreign frame");
    return;
  }
  heard_->formats.push_back(std::to_string([frame sampleRate]) + "/" +
                            std::to_string([frame channelCount]) + "/" +
                            std::to_string([frame bitWidth]));
  if (NSData* pcm = [frame pcmData])
    heard_->pcm.append(static_cast<const char*>([pcm bytes]), [pcm length]);
}
- (void)onCompleted:(int)code msg:(NSString*)msg {
  heard_->events.push_back("completed " + std::to_string(code) + " '" + [msg UTF8String] + "'");
}
@end

namespace tamrel::kelvora::tts::test {
namespace {

class RealtimeTTSObjcEndToEndTest : public RealtimeTTSPeerTest {
 protected:
  bool RunUntilEvent(const Heard& heard, const std::string& event) {
    return clock_->RunUntil(
        [&] { return std::count(heard.events.begin(), heard.events.end(), event) > 0; },
        base::TimeDelta::FromSeconds(60));
  }
};

TEST_F(RealtimeTTSObjcEndToEndTest, HandsTheServicesSpeechToTheListener) {
  ASSERT_TRUE(peer());
  const size_t requests_before = peer()->ReadRecord().size();
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  Heard heard;
  EndToEndListener* listener = [[EndToEndListener alloc] initWithRecord:&heard];
  QKRealtimeTTS* tts = [[QKRealtimeTTS alloc] init];
  [tts setListener:listener];

  QKRealtimeTTSParams* params = [[QKRealtimeTTSParams alloc] init];
  QKRealtimeTTSOnlineCredential* online = [[QKRealtimeTTSOnlineCredential alloc] init];
  [online setAppId:@"1400000001"];
  [online setUserId:@"user-objc"];
  [online setUserSig:@"sig-objc"];
  [params setOnline:online];
  [online release];
  [params setVoiceName:@"voice-objc"];
  [params setAudioOutputMode:1];
  ASSERT_EQ([tts start:params], 0);
  [params release];
  ASSERT_TRUE(RunUntilEvent(heard, "started"));
  EXPECT_EQ([tts appendText:@"a" text:@"Hello world." isEnd:NO], 0);
  EXPECT_EQ([tts appendText:@"b" text:@" How are you today?" isEnd:YES], 0);
  ASSERT_TRUE(RunUntilEvent(heard, "completed 0 ''"));

  EXPECT_EQ(heard.events, (std::vector<std::string>{"started", "completed 0 ''"}));
  ASSERT_FALSE(heard.formats.empty());
  EXPECT_EQ(std::count(heard.formats.begin(), heard.formats.end(), "48000/1/16"),
            static_cast<long>(heard.formats.size()));
  // The frames hold every decoded sample of the service's streams.
  const std::vector<::tamrel::test::TtsPeerRequest> record = peer()->ReadRecord();
  ASSERT_EQ(record.size(), requests_before + 2);
  size_t decoded = 0;
  for (size_t i = requests_before; i < record.size(); ++i) {
    EXPECT_EQ(record[i].outcome, "complete");
    EXPECT_NE(record[i].body.find(R"("SdkAppId":1400000001)"), std::string::npos);
    EXPECT_NE(record[i].body.find(R"("UserID":"user-objc")"), std::string::npos);
    decoded += ::tamrel::test::OpusdecPcm(folder(), record[i].audio_file).size();
  }
  EXPECT_GT(decoded, 0u);
  EXPECT_EQ(heard.pcm.size(), decoded * 2);

  [tts setListener:nil];
  [tts release];
  [listener release];
  [pool drain];
}

}  // namespace
}  // namespace tamrel::kelvora::tts::test
