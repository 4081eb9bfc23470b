// Recognition end to end through the Objective-C front: a QKRealtimeASR with
// the real WebSocket client, against the loopback recognition service in its
// recognising mode, which decides the sentence from the audio it received.
// Timers run on virtual time; the network moves on its own.
#import "sdk/kelvora/asr/objc/qk_realtime_asr_objc.h"

#import <Foundation/NSAutoreleasePool.h>
#import <Foundation/NSData.h>
#import <Foundation/NSString.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host/host_paths.h"
#include "tamrel_base/init/tamrel_base_init.h"
#include "tamrel_base/log_setting/log_setting.h"
#include "tamrel_base/main_queue.h"
#include "testing/base/run_until_idle.h"
#include "testing/dsp/spoken_sentence.h"
#include "testing/speech/asr_peer.h"
#include "testing/speech/peer_test.h"
#include "testing/speech/speech_test_clock.h"

namespace {

struct Heard {
  std::vector<std::string> events;
  // Completed texts, in order.
  std::vector<std::string> completed;
  // Messages that were no QKRealtimeASRMessage.
  int foreign = 0;
};

}  // namespace

// What the application's delegate heard; volumes are left out.
@interface EndToEndDelegate : NSObject <QKRealtimeASRListener> {
  Heard* heard_;
}
- (id)initWithRecord:(Heard*)heard;
@end

@implementation EndToEndDelegate
- (id)initWithRecord:(Heard*)heard {
  if ((self = [super init]))
    heard_ = heard;
  return self;
}
- (void)onRealtimeASRStarted:(NSString*)voiceId {
  heard_->events.push_back(std::string("started ") + [voiceId UTF8String]);
}
- (void)onReceiveRealtimeASRMessage:(QKRealtimeASRMessage*)message {
  if (![message isKindOfClass:[QKRealtimeASRMessage class]]) {
    ++heard_->foreign;
    return;
  }
  if ([message isCompleted])
    heard_->completed.push_back([[message sourceText] UTF8String]);
}
- (void)onRealtimeASRStopped {
  heard_->events.push_back("stopped");
}
- (void)onRealtimeASRError:(int)code errorMsg:(NSString*)errorMsg {
  heard_->events.push_back("error " + std::to_string(code) + " " + [errorMsg UTF8String]);
}
@end

namespace tamrel {
namespace {

constexpr char kSentence[] = "Please open the door.";
constexpr char kDistractor[] = "How are you doing?";
constexpr char kVoiceId[] = "voice-objc";
constexpr int kRate = 16000;
constexpr size_t kPiece = kRate / 50;  // 20 ms

class RealtimeAsrObjcEndToEndTest : public test::PeerTest<test::AsrPeer> {
 protected:
  static void SetUpTestSuite() {
    PeerTest::SetUpTestSuite();
    InitializeTamrelBase(TamrelBaseConfig());
  }

  void SetUp() override {
    PeerTest::SetUp();
    pool_ = [[NSAutoreleasePool alloc] init];
    clock_.Watch(LogSetting::GetInstance()->GetLoggingTaskRunner());
    host::StorageDirectories::Set({dir_.Append("documents").value(),
                                   dir_.Append("caches").value(),
                                   dir_.Append("defaults").value()});
  }

  void TearDown() override {
    clock_.RunUntilIdle();
    ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
    host::StorageDirectories::Set({});
    [pool_ drain];
    PeerTest::TearDown();
  }

  bool RunUntilEvent(const Heard& heard, const std::string& event) {
    return clock_.RunUntil(
        [&] { return std::count(heard.events.begin(), heard.events.end(), event) > 0; },
        base::TimeDelta::FromSeconds(60));
  }

  NSAutoreleasePool* pool_ = nil;
  test::SpeechTestClock clock_;
};

TEST_F(RealtimeAsrObjcEndToEndTest, RecognisesASpokenSentenceFedAsData) {
  base::Value::Dict script;
  script.Set("replies", "recognise");
  base::Value::List sentences;
  sentences.Append(kSentence);
  sentences.Append(kDistractor);
  script.Set("sentences", std::move(sentences));
  StartPeer(script);
  peer_->HandToSdk();

  std::vector<int16_t> pcm = test::SpokenSentence(kSentence, kRate, 1);
  ASSERT_FALSE(pcm.empty());
  // 800 ms of silence after the speech, and whole pieces.
  pcm.resize(((pcm.size() + kRate * 8 / 10) / kPiece + 1) * kPiece, 0);

  Heard heard;
  EndToEndDelegate* delegate = [[EndToEndDelegate alloc] initWithRecord:&heard];
  QKRealtimeASR* asr = [[QKRealtimeASR alloc] init];
  [asr addListener:delegate];
  EXPECT_TRUE([[asr callExperimentalAPI:@"{\"api\":\"setExtraParams\",\"params\":"
                                        @"{\"clientDenoiseStrategy\":0}}"] isEqualToString:@""]);
  QKRealtimeASRParams* params = [[QKRealtimeASRParams alloc] init];
  [params setSdkAppId:@"app-objc"];
  [params setUserSig:@"sig"];
  [params setVoiceId:[NSString stringWithUTF8String:kVoiceId]];
  [params setSourceLanguage:@"en"];
  [params setEnableCustomCapture:YES];
  [asr startRealtimeASR:params];
  [params release];
  ASSERT_TRUE(RunUntilEvent(heard, std::string("started ") + kVoiceId));

  for (size_t at = 0; at < pcm.size(); at += kPiece) {
    NSAutoreleasePool* piece_pool = [[NSAutoreleasePool alloc] init];
    [asr feedPcmData:[NSData dataWithBytes:pcm.data() + at length:kPiece * 2]
          sampleRate:kRate
            channels:1];
    clock_.AdvanceMs(20);
    [piece_pool drain];
  }
  [asr stopRealtimeASR];
  ASSERT_TRUE(RunUntilEvent(heard, "stopped"));

  EXPECT_EQ(heard.events,
            (std::vector<std::string>{std::string("started ") + kVoiceId, "stopped"}));
  EXPECT_EQ(heard.completed, std::vector<std::string>{kSentence});
  EXPECT_EQ(heard.foreign, 0);
  const std::vector<test::AsrPeerConnection> record = peer_->ReadRecord();
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0].pcm.size(), pcm.size() * 2);

  [asr removeListener:delegate];
  [asr release];
  [delegate release];
}

}  // namespace
}  // namespace tamrel
