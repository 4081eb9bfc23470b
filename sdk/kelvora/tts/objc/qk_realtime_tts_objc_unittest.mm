// The Objective-C synthesis front on GNUstep: argument conversions, the
// events handed to the listener, and the lifetime of the object and its
// bridge. The pipeline runs over scripted engines under virtual time.
#import "sdk/kelvora/tts/objc/qk_realtime_tts_objc.h"

#import <Foundation/NSAutoreleasePool.h>
#import <Foundation/NSData.h>
#import <Foundation/NSString.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#import "sdk/kelvora/tts/objc/qk_realtime_tts_objc_init.h"
#include "sdk/kelvora/tts/objc/qk_realtime_tts_test_object.h"
#include "platform/base/bind.h"
#include "platform/host/app_main_queue.h"
#include "sdk/kelvora/tts/realtime_tts_pipeline_test.h"
#include "tamrel_base/main_queue.h"
#include "testing/base/run_until_idle.h"
#include "testing/objc/gnustep_debug_allocation.h"

using Events = std::vector<std::string>;

namespace {

std::string Text(NSString* text) {
  return text ? [text UTF8String] : "(nil)";
}

}  // namespace

// Writes every event it gets into a journal kept outside it.
@interface RecordingListener : NSObject <QKRealtimeTTSListener> {
  Events* journal_;
}
- (id)initWithJournal:(Events*)journal;
@end

@implementation RecordingListener
- (id)initWithJournal:(Events*)journal {
  if ((self = [super init]))
    journal_ = journal;
  return self;
}
- (void)onStarted {
  journal_->push_back("started");
}
- (void)onPlaybackProgress:(NSString*)textId textSlice:(NSString*)textSlice {
  journal_->push_back("progress " + Text(textId) + " " + Text(textSlice));
}
- (void)onSynthesizedAudioFrame:(QKSynthesizeAudioFrame*)frame {
  const NSData* pcm = [frame pcmData];
  journal_->push_back("frame " + Text([frame textId]) + " " + Text([frame textSlice]) + " " +
                      std::to_string([frame pcmDataSize]) + " " +
                      (pcm ? std::to_string([pcm length]) : "nil") + " " +
                      std::to_string([frame sampleRate]) + "/" +
                      std::to_string([frame channelCount]) + "/" +
                      std::to_string([frame bitWidth]) + " " + std::to_string([frame progress]));
}
- (void)onCompleted:(int)code msg:(NSString*)msg {
  journal_->push_back("completed " + std::to_string(code) + " " + Text(msg));
}
@end

// Implements only the completion.
@interface CompletionOnlyListener : NSObject <QKRealtimeTTSListener> {
  Events* journal_;
}
- (id)initWithJournal:(Events*)journal;
@end

@implementation CompletionOnlyListener
- (id)initWithJournal:(Events*)journal {
  if ((self = [super init]))
    journal_ = journal;
  return self;
}
- (void)onCompleted:(int)code msg:(NSString*)msg {
  journal_->push_back("only completed " + std::to_string(code) + " " + Text(msg));
}
@end

// Counts the frames it gets and its own deallocs, outside it.
@interface CountingListener : NSObject <QKRealtimeTTSListener> {
  std::atomic<int>* frames_;
  std::atomic<int>* deallocs_;
}
- (id)initWithFrames:(std::atomic<int>*)frames deallocs:(std::atomic<int>*)deallocs;
@end

@implementation CountingListener
- (id)initWithFrames:(std::atomic<int>*)frames deallocs:(std::atomic<int>*)deallocs {
  if ((self = [super init])) {
    frames_ = frames;
    deallocs_ = deallocs;
  }
  return self;
}
- (void)dealloc {
  ++*deallocs_;
  [super dealloc];
}
- (void)onSynthesizedAudioFrame:(QKSynthesizeAudioFrame*)frame {
  if ([frame pcmDataSize] > 0)
    ++*frames_;
}
@end

namespace tamrel::kelvora::tts::test {
namespace {

QKRealtimeTTSParams* ObjcParams(NSInteger mode, NSInteger output_mode, bool credential) {
  QKRealtimeTTSParams* params = [[[QKRealtimeTTSParams alloc] init] autorelease];
  [params setMode:mode];
  [params setAudioOutputMode:output_mode];
  [params setVoiceName:@"voice-a"];
  if (credential) {
    QKRealtimeTTSOnlineCredential* online =
        [[[QKRealtimeTTSOnlineCredential alloc] init] autorelease];
    // No number: the runs' key metrics stay collected.
    [online setAppId:@"app-1"];
    [online setUserId:@"user-1"];
    [online setUserSig:@"sig-1"];
    [params setOnline:online];
  }
  return params;
}

class RealtimeTTSObjcTest : public RealtimeTTSPipelineTest {
 protected:
  static void SetUpTestSuite() {
    RealtimeTTSPipelineTest::SetUpTestSuite();
    GSDebugAllocationActive(YES);
  }

  void SetUp() override {
    RealtimeTTSPipelineTest::SetUp();
    objc_pool_ = [[NSAutoreleasePool alloc] init];
    tts_ =
        [[QKRealtimeTTS alloc] initWithRealtimeTTS:tamrel::test::MakeRealtimeTTS(pipeline_)];
  }
  void TearDown() override {
    [tts_ release];
    Settle();
    [objc_pool_ drain];
    RealtimeTTSPipelineTest::TearDown();
  }

  // Starts an online run whose engine accepts, and submits one request; its
  // turn.
  int64_t StartOnline(QKRealtimeTTSParams* params) {
    EXPECT_EQ([tts_ start:params], 0);
    Settle();
    online()->AnswerInit(0);
    EXPECT_EQ([tts_ appendText:@"t" text:@"One." isEnd:NO], 0);
    Settle();
    return online()->requests().at(0).turn_id;
  }

  static OnlineAudioChunk Chunk(int64_t turn, const std::string& text_id, size_t samples) {
    OnlineAudioChunk chunk;
    chunk.turn_id = turn;
    chunk.text_id = text_id;
    chunk.text_slice = "slice-" + text_id;
    chunk.progress = 0.5;
    chunk.pcm.assign(samples, 1000);
    chunk.sample_rate = 16000;
    chunk.channels = 1;
    return chunk;
  }

  // Runs the SDK main queue alone: what it posts to the application's main
  // queue stays queued there.
  static void RunSdkQueueOnly() {
    ASSERT_TRUE(base::test::RunUntilIdle(MainQueue()->GetTaskRunner()));
  }

  Events Take() {
    Settle();
    return std::exchange(journal_, {});
  }

  NSAutoreleasePool* objc_pool_ = nil;
  QKRealtimeTTS* tts_ = nil;
  Events journal_;
};

TEST_F(RealtimeTTSObjcTest, ConvertsTheArgumentsOfEachCommand) {
  // nil parameters: 2, and the pipeline is not asked.
  size_t from = log_->count();
  EXPECT_EQ([tts_ start:nil], 2);
  EXPECT_EQ(LinesWith("[kelvora-tts-api]Start", from), 0u);

  struct Case {
    NSInteger mode;
    NSInteger output_mode;
    bool credential;
    int result;
    const char* logged;  // the pipeline's start line
    size_t online_engines;
    size_t offline_engines;
  } cases[] = {
      {7, 3, true, 0, "mode=0 voiceName=voice-a audioOutputMode=0", 1, 0},
      {-1, -1, true, 0, "mode=0 voiceName=voice-a audioOutputMode=0", 1, 0},
      {2, 2, true, 0, "mode=2 voiceName=voice-a audioOutputMode=2", 1, 1},
      // Without a credential online needs, offline does not.
      {0, 1, false, 2, "mode=0 voiceName=voice-a audioOutputMode=1", 0, 0},
      {1, 1, false, 0, "mode=1 voiceName=voice-a audioOutputMode=1", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    const size_t online_before = online_count();
    const size_t offline_before = offline_count();
    from = log_->count();
    EXPECT_EQ([tts_ start:ObjcParams(c.mode, c.output_mode, c.credential)], c.result);
    Settle();
    EXPECT_EQ(LinesWith(std::string("[kelvora-tts-api]Start sdkVersion="), from), 1u);
    EXPECT_EQ(LinesWith(c.logged, from), 1u);
    EXPECT_EQ(online_count() - online_before, c.online_engines);
    EXPECT_EQ(offline_count() - offline_before, c.offline_engines);
    EXPECT_EQ([tts_ stop], 0);
    Settle();
  }
  // The credential's texts reach the online engine (the application id as
  // a number: the end-to-end test).
  const OnlineTTSInitParams init = online()->init_params().at(0);
  EXPECT_EQ(init.userid, "user-1");
  EXPECT_EQ(init.usersig, "sig-1");
  EXPECT_EQ(init.voice_name, "voice-a");

  // The commands in a run: nil texts are empty.
  StartOnline(ObjcParams(0, 1, true));
  EXPECT_EQ([tts_ pause], 3);
  EXPECT_EQ([tts_ resume], 3);
  EXPECT_EQ([tts_ appendText:nil text:nil isEnd:NO], 2);
  EXPECT_EQ([tts_ setSpeed:0.4f], 2);
  EXPECT_EQ([tts_ setSpeed:1.5f], 0);
  EXPECT_EQ([tts_ setVolume:50.0f], 0);
  EXPECT_EQ([tts_ clear], 0);
  EXPECT_TRUE([[tts_ callExperimentalAPI:nil] isEqualToString:@""]);
  from = log_->count();
  EXPECT_TRUE([[tts_ callExperimentalAPI:@"{\"api\":\"unknown\",\"params\":{}}"]
      isEqualToString:@""]);
  Settle();
  EXPECT_GE(LinesWith("unknown", from), 1u);
  EXPECT_EQ([tts_ appendText:nil text:nil isEnd:YES], 0);
  EXPECT_EQ([tts_ stop], 0);

  // Without a pipeline: 1 from every command but setListener:, "" from the
  // experimental call, and still 2 for nil parameters.
  const std::shared_ptr<RealtimeTTSPipeline> none;
  QKRealtimeTTS* empty =
      [[QKRealtimeTTS alloc] initWithRealtimeTTS:tamrel::test::MakeRealtimeTTS(none)];
  EXPECT_EQ([empty setListener:nil], 0);
  EXPECT_EQ([empty start:nil], 2);
  const int answers[] = {[empty start:ObjcParams(1, 1, false)],
                         [empty stop],
                         [empty pause],
                         [empty resume],
                         [empty clear],
                         [empty appendText:@"t" text:@"One." isEnd:YES],
                         [empty setVolume:50.0f],
                         [empty setSpeed:1.0f]};
  for (int answer : answers)
    EXPECT_EQ(answer, 1);
  EXPECT_TRUE([[empty callExperimentalAPI:@"{}"] isEqualToString:@""]);
  [empty release];
}

TEST_F(RealtimeTTSObjcTest, SendsEachEventTheListenerImplements) {
  RecordingListener* all = [[[RecordingListener alloc] initWithJournal:&journal_] autorelease];
  EXPECT_EQ([tts_ setListener:all], 0);
  // Not retained by the object.
  EXPECT_EQ([all retainCount], 1u);

  // Output mode 2: a frame and the progress of its playing.
  int64_t turn = StartOnline(ObjcParams(0, 2, true));
  online()->Chunk(Chunk(turn, "a", 160));
  Settle();
  pipeline_->PullAudio(20);
  EXPECT_EQ(Take(), (Events{"started", "progress a slice-a",
                            "frame a slice-a 320 320 16000/1/16 0.500000"}));

  // A listener with the completion alone gets only that.
  CompletionOnlyListener* only =
      [[[CompletionOnlyListener alloc] initWithJournal:&journal_] autorelease];
  [tts_ setListener:only];
  online()->Chunk(Chunk(turn, "b", 160));
  pipeline_->PullAudio(20);
  EXPECT_EQ([tts_ stop], 0);
  EXPECT_EQ(Take(), Events{"only completed 0 stopped"});

  // No listener: nothing.
  [tts_ setListener:nil];
  StartOnline(ObjcParams(0, 1, true));
  [tts_ stop];
  EXPECT_EQ(Take(), Events{});

  // A frame without samples.
  [tts_ setListener:all];
  turn = StartOnline(ObjcParams(0, 1, true));
  online()->Chunk(Chunk(turn, "e", 0));
  EXPECT_EQ(Take(), (Events{"started", "frame e slice-e 0 nil 16000/1/16 0.500000"}));
}

TEST_F(RealtimeTTSObjcTest, ReleasingTheObjectDropsQueuedEventsAndFreesEverything) {
  const int objects = GSDebugAllocationCount([QKRealtimeTTS class]);
  RecordingListener* listener =
      [[[RecordingListener alloc] initWithJournal:&journal_] autorelease];
  [tts_ setListener:listener];
  const int64_t turn = StartOnline(ObjcParams(0, 1, true));
  EXPECT_EQ(Take(), Events{"started"});

  // Frames queued on the application's main queue.
  online()->Chunk(Chunk(turn, "a", 160));
  online()->Chunk(Chunk(turn, "e", 0));
  RunSdkQueueOnly();
  EXPECT_TRUE(journal_.empty());

  [tts_ release];
  tts_ = nil;
  EXPECT_EQ(Take(), Events{});
  EXPECT_EQ(GSDebugAllocationCount([QKRealtimeTTS class]), objects - 1);
  EXPECT_EQ(GSDebugAllocationCount([QKSynthesizeAudioFrame class]), 0);
  // The run goes on: a new start is refused until it is stopped, and its
  // completion reaches no one.
  EXPECT_EQ(pipeline_->Start(Params(0)), 1);
  pipeline_->Stop();
  EXPECT_EQ(Take(), Events{});
  EXPECT_EQ(pipeline_->Start(Params(0)), 0);
}

// Real SDK and application main queues, no virtual time: objects released
// on the test thread while the application's queue delivers their frames.
class RealtimeTTSObjcThreadsTest : public ::tamrel::test::StorageFolderTest {
 protected:
  static void SetUpTestSuite() {
    InitializeTamrelBase(TamrelBaseConfig());
    GSDebugAllocationActive(YES);
  }

  void TearDown() override {
    DrainQueues();
    ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
    StorageFolderTest::TearDown();
  }

  static void DrainQueues() {
    ASSERT_TRUE(base::test::RunUntilIdle(MainQueue()->GetTaskRunner()));
    std::promise<void> ran;
    host::AppMainQueue::Post(base::BindOnce([](std::promise<void>* p) { p->set_value(); }, &ran));
    ran.get_future().wait();
  }

  ::tamrel::test::ScopedLogSinkCapture log_;
  DumpWriter dump_writer_;
};

TEST_F(RealtimeTTSObjcThreadsTest, ReleasesWhileFramesAreDeliveredEndCleanly) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  const int objects = GSDebugAllocationCount([QKRealtimeTTS class]);
  constexpr int kRounds = 100;
  std::atomic<int> frames{0};
  std::atomic<int> deallocs{0};
  std::vector<CountingListener*> kept;
  for (int round = 0; round < kRounds; ++round) {
    std::shared_ptr<FakeOnlineEngine> engine;
    RealtimeTTSPipelineDependencies dependencies;
    dependencies.dump_writer = &dump_writer_;
    dependencies.engines.make_online = [&engine](std::weak_ptr<OnlineTTSPipelineListener> l) {
      engine = std::make_shared<FakeOnlineEngine>(std::move(l));
      return engine;
    };
    std::shared_ptr<RealtimeTTSPipeline> pipeline =
        RealtimeTTSPipeline::Create(std::move(dependencies));
    QKRealtimeTTS* tts =
        [[QKRealtimeTTS alloc] initWithRealtimeTTS:tamrel::test::MakeRealtimeTTS(pipeline)];
    pipeline.reset();
    CountingListener* listener = [[CountingListener alloc] initWithFrames:&frames
                                                                 deallocs:&deallocs];
    [tts setListener:listener];
    ASSERT_EQ([tts start:ObjcParams(0, 1, true)], 0);
    ASSERT_TRUE(base::test::RunUntilIdle(MainQueue()->GetTaskRunner()));
    ASSERT_TRUE(engine);
    engine->AnswerInit(0);
    ASSERT_TRUE(base::test::RunUntilIdle(MainQueue()->GetTaskRunner()));
    ASSERT_EQ([tts appendText:@"t" text:@"One." isEnd:NO], 0);
    ASSERT_TRUE(base::test::RunUntilIdle(MainQueue()->GetTaskRunner()));
    const int64_t turn = engine->requests().at(0).turn_id;
    // The frames are on the application's queue when the release comes.
    for (int i = 0; i < 5; ++i) {
      OnlineAudioChunk chunk;
      chunk.turn_id = turn;
      chunk.text_id = "t";
      chunk.pcm.assign(160, 1000);
      chunk.sample_rate = 16000;
      chunk.channels = 1;
      engine->Chunk(chunk);
    }
    // Every other round by the rule: the listener goes first, and is
    // released at once.
    if (round % 2 == 0) {
      [tts setListener:nil];
      [listener release];
    } else {
      kept.push_back(listener);
    }
    [tts stop];
    [tts release];
  }
  DrainQueues();
  EXPECT_EQ(GSDebugAllocationCount([QKRealtimeTTS class]), objects);
  EXPECT_EQ(deallocs.load(), kRounds / 2);
  for (CountingListener* listener : kept)
    [listener release];
  EXPECT_EQ(deallocs.load(), kRounds);
  EXPECT_LE(frames.load(), 5 * kRounds);
  [pool drain];
}

}  // namespace
}  // namespace tamrel::kelvora::tts::test
