// The Objective-C recognition front on GNUstep: argument conversions, the
// dispatch to delegates, and the lifetime of the object, its bridge and its
// delegates. Sessions run over a fake WebSocket client.
#import "sdk/kelvora/asr/objc/qk_realtime_asr_objc.h"

#import <Foundation/NSAutoreleasePool.h>
#import <Foundation/NSData.h>
#import <Foundation/NSString.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#import "sdk/kelvora/asr/objc/qk_realtime_asr_objc_init.h"
#include "sdk/kelvora/asr/objc/qk_realtime_asr_test_object.h"
#include "platform/base/bind.h"
#include "platform/host/app_main_queue.h"
#include "tamrel_base/dump/dump_writer.h"
#include "tamrel_base/init/tamrel_base_init.h"
#include "tamrel_base/log_setting/log_setting.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/service_registry.h"
#include "testing/audio/audio_engine_test.h"
#include "testing/base/run_until_idle.h"
#include "testing/objc/gnustep_debug_allocation.h"
#include "testing/speech/fake_websockets_client.h"
#include "testing/speech/speech_test_clock.h"
#include "testing/tamrel/log_sink_capture.h"

// Writes "name event" for every event into a journal kept outside it.
@interface RecordingDelegate : NSObject <QKRealtimeASRListener> {
  const char* name_;
  std::vector<std::string>* journal_;
  int* deallocs_;
  // Removed from it in its first event, when set.
  QKRealtimeASR* leaveOnEvent_;
  // Released in its first volume event, when set.
  QKRealtimeASR* releaseOnVolume_;
}
- (id)initWithName:(const char*)name journal:(std::vector<std::string>*)journal;
- (void)countDeallocsIn:(int*)deallocs;
- (void)leaveOnEvent:(QKRealtimeASR*)asr;
- (void)releaseOnVolume:(QKRealtimeASR*)asr;
@end

@implementation RecordingDelegate
- (id)initWithName:(const char*)name journal:(std::vector<std::string>*)journal {
  if ((self = [super init])) {
    name_ = name;
    journal_ = journal;
  }
  return self;
}
- (void)countDeallocsIn:(int*)deallocs {
  deallocs_ = deallocs;
}
- (void)leaveOnEvent:(QKRealtimeASR*)asr {
  leaveOnEvent_ = asr;
}
- (void)releaseOnVolume:(QKRealtimeASR*)asr {
  releaseOnVolume_ = asr;
}
- (void)dealloc {
  if (deallocs_)
    ++*deallocs_;
  [super dealloc];
}
- (void)add:(const std::string&)event {
  journal_->push_back(std::string(name_) + " " + event);
  if (leaveOnEvent_) {
    [leaveOnEvent_ removeListener:self];
    leaveOnEvent_ = nil;
  }
}
- (void)onRealtimeASRStarted:(NSString*)voiceId {
  [self add:std::string("started '") + [voiceId UTF8String] + "'"];
}
- (void)onReceiveRealtimeASRMessage:(QKRealtimeASRMessage*)m {
  [self add:std::string("message ") + [[m segmentId] UTF8String] + " '" +
            [[m sourceText] UTF8String] + "' " + ([m isCompleted] ? "final" : "interim") + " s" +
            std::to_string([m speakerId]) + " " + std::to_string([m startTime]) + ".." +
            std::to_string([m endTime]) + " " + [[m extraInfo] UTF8String]];
}
- (void)onRealtimeASRStopped {
  [self add:"stopped"];
}
- (void)onRealtimeASRError:(int)code errorMsg:(NSString*)errorMsg {
  [self add:"error " + std::to_string(code) + " " + [errorMsg UTF8String]];
}
- (void)onRealtimeASRVolume:(int)volume {
  [self add:"volume " + std::to_string(volume)];
  if (releaseOnVolume_) {
    QKRealtimeASR* asr = releaseOnVolume_;
    releaseOnVolume_ = nil;
    [asr release];
  }
}
@end

// Implements only the stopped event.
@interface StoppedOnlyDelegate : NSObject <QKRealtimeASRListener> {
  std::vector<std::string>* journal_;
}
- (id)initWithJournal:(std::vector<std::string>*)journal;
@end

@implementation StoppedOnlyDelegate
- (id)initWithJournal:(std::vector<std::string>*)journal {
  if ((self = [super init]))
    journal_ = journal;
  return self;
}
- (void)onRealtimeASRStopped {
  journal_->push_back("c stopped");
}
@end

// Volume events a delegate heard, and those that came after `closed` was
// set; kept outside it, any thread.
struct VolumeCount {
  std::atomic<bool> closed{false};
  std::atomic<int> volumes{0};
  std::atomic<int> late{0};
};

@interface CountingDelegate : NSObject <QKRealtimeASRListener> {
  VolumeCount* count_;
}
- (id)initWithCount:(VolumeCount*)count;
@end

@implementation CountingDelegate
- (id)initWithCount:(VolumeCount*)count {
  if ((self = [super init]))
    count_ = count;
  return self;
}
- (void)onRealtimeASRVolume:(int)volume {
  (void)volume;
  if (count_->closed.load())
    ++count_->late;
  ++count_->volumes;
}
@end

namespace tamrel {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;
using testing::UnorderedElementsAre;

// An id that is no number: the sessions' key metrics stay collected.
constexpr char kAppId[] = "app-1";

// 20 ms of a 16 kHz mono tone, as bytes.
NSData* ToneFrame() {
  int16_t frame[320];
  for (size_t i = 0; i < 320; ++i)
    frame[i] = static_cast<int16_t>(i % 16 < 8 ? 8000 : -8000);
  return [NSData dataWithBytes:frame length:sizeof(frame)];
}

NSString* ToNSString(const char* text) {
  return text ? [NSString stringWithUTF8String:text] : nil;
}

QKRealtimeASRParams* Params(const char* app_id, const char* sig, const char* voice,
                            const char* language, BOOL custom_capture) {
  QKRealtimeASRParams* params = [[[QKRealtimeASRParams alloc] init] autorelease];
  [params setSdkAppId:ToNSString(app_id)];
  [params setUserSig:ToNSString(sig)];
  [params setVoiceId:ToNSString(voice)];
  [params setSourceLanguage:ToNSString(language)];
  [params setEnableCustomCapture:custom_capture];
  return params;
}

// A front over a session of the fake client factory, denoise off and text
// shown whole at once; the caller owns it.
QKRealtimeASR* MakeAsr(test::FakeWebsocketsClientFactory& clients, DumpWriter* dump_writer,
                       ServiceRegistry* registry = nullptr) {
  kelvora::RealtimeASRDependencies dependencies;
  dependencies.make_client = clients.AsMaker();
  dependencies.dump_writer = dump_writer;
  dependencies.registry = registry;
  QKRealtimeASR* asr =
      [[QKRealtimeASR alloc] initWithRealtimeASR:test::MakeRealtimeASR(dependencies)];
  NSString* answer = [asr callExperimentalAPI:@"{\"api\":\"setExtraParams\",\"params\":{"
                                              @"\"clientDenoiseStrategy\":0,"
                                              @"\"clientTypingStepIntervalMs\":0}}"];
  EXPECT_TRUE([answer isEqualToString:@""]);
  return asr;
}

class RealtimeAsrObjcTest : public test::StorageFolderTest {
 protected:
  static void SetUpTestSuite() {
    InitializeTamrelBase(TamrelBaseConfig());
    GSDebugAllocationActive(YES);
  }

  void SetUp() override {
    StorageFolderTest::SetUp();
    pool_ = [[NSAutoreleasePool alloc] init];
    clock_.Watch(LogSetting::GetInstance()->GetLoggingTaskRunner());
    asr_ = MakeAsr(clients_, &dump_writer_);
  }
  void TearDown() override {
    [asr_ release];
    clock_.RunUntilIdle();
    // The dump writer's own tasks run on the low-priority queue.
    ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
    [pool_ drain];
    StorageFolderTest::TearDown();
  }

  RecordingDelegate* NewDelegate(const char* name) {
    RecordingDelegate* delegate =
        [[[RecordingDelegate alloc] initWithName:name journal:&journal_] autorelease];
    return delegate;
  }
  void StartCustom() {
    [asr_ startRealtimeASR:Params(kAppId, "sig", "voice-1", "en", YES)];
    clock_.RunUntilIdle();
  }
  void Connect() {
    clients_.last()->RaiseConnected();
    clock_.RunUntilIdle();
  }
  void Feed(NSData* data) {
    [asr_ feedPcmData:data sampleRate:16000 channels:1];
    clock_.RunUntilIdle();
  }
  void Reply(const std::string& text) {
    clients_.last()->RaiseMessage(text);
    clock_.RunUntilIdle();
  }
  std::vector<std::string> Events() {
    clock_.RunUntilIdle();
    std::vector<std::string> events;
    events.swap(journal_);
    return events;
  }
  // Binary frames the session sent, joined.
  std::string SentAudio() {
    std::string audio;
    for (const auto& client : clients_.clients()) {
      for (const test::FakeWebsocketsClient::Sent& sent : client->sent()) {
        if (sent.kind == kWebsocketBinary)
          audio += sent.bytes;
      }
    }
    return audio;
  }
  // Runs the SDK main queue alone: what it posts to the application's main
  // queue stays queued there.
  static void RunSdkQueueOnly() {
    ASSERT_TRUE(base::test::RunUntilIdle(MainQueue()->GetTaskRunner()));
  }

  NSAutoreleasePool* pool_ = nil;
  test::SpeechTestClock clock_;
  test::ScopedLogSinkCapture log_;
  DumpWriter dump_writer_;
  test::FakeWebsocketsClientFactory clients_;
  std::vector<std::string> journal_;
  QKRealtimeASR* asr_ = nil;
};

TEST_F(RealtimeAsrObjcTest, ConvertsTheArgumentsOfEachCommand) {
  // A registry of its own: a start without custom capture opens the
  // library's own capture there.
  ServiceRegistry registry;
  struct Case {
    bool nil_params;
    const char* app_id;
    const char* sig;
    const char* voice;
    const char* language;
    BOOL custom;
    const char* logged;
  } cases[] = {
      {true, nullptr, nullptr, nullptr, nullptr, NO,
       "sdk_app_id: user_sig_len:0 voice_id: source_language: enable_custom_capture:false"},
      {false, nullptr, nullptr, nullptr, nullptr, YES,
       "sdk_app_id: user_sig_len:0 voice_id: source_language: enable_custom_capture:true"},
      {false, kAppId, "sig", "voice-1", "en", NO,
       "sdk_app_id:app-1 user_sig_len:3 voice_id:voice-1 source_language:en "
       "enable_custom_capture:false"},
  };
  for (const Case& c : cases) {
    const size_t from = log_.count();
    QKRealtimeASR* asr = MakeAsr(clients_, &dump_writer_, &registry);
    [asr startRealtimeASR:c.nil_params ? nil
                                       : Params(c.app_id, c.sig, c.voice, c.language, c.custom)];
    clock_.RunUntilIdle();
    EXPECT_THAT(log_.LinesContaining(std::string("[kelvora-asr]Start ") + c.logged, from),
                SizeIs(1))
        << c.logged;
    const std::optional<WebsocketConnectParams> request = clients_.last()->request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, std::string("/asr/v2/") + (c.app_id ? c.app_id : ""));
    [asr release];
    clock_.RunUntilIdle();
  }

  // nil JSON: nil, and the session is not asked; any other text: "".
  size_t from = log_.count();
  EXPECT_EQ([asr_ callExperimentalAPI:nil], nil);
  clock_.RunUntilIdle();
  EXPECT_THAT(log_.LinesContaining("[kelvora-asr]callExperimentalAPI", from), IsEmpty());
  EXPECT_TRUE([[asr_ callExperimentalAPI:@"{\"api\":\"unknown\",\"params\":{}}"]
      isEqualToString:@""]);
  clock_.RunUntilIdle();
  EXPECT_THAT(log_.LinesContaining("[kelvora-asr]callExperimentalAPI unknown api: unknown", from),
              SizeIs(1));

  // Fed bytes become whole samples: 641 bytes are 320 samples, 1 byte or
  // nil none.
  RecordingDelegate* a = NewDelegate("a");
  [asr_ addListener:a];
  StartCustom();
  Connect();
  Events();
  std::vector<int16_t> ramp(321);
  for (size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = static_cast<int16_t>(static_cast<int>(i) * 97 - 15000);
  Feed([NSData dataWithBytes:ramp.data() length:1]);
  Feed(nil);
  EXPECT_THAT(Events(), IsEmpty());
  Feed([NSData dataWithBytes:ramp.data() length:641]);
  EXPECT_THAT(Events(), ElementsAre(testing::StartsWith("a volume ")));
  [asr_ stopRealtimeASR];
  clock_.RunUntilIdle();
  EXPECT_EQ(SentAudio(), std::string(reinterpret_cast<const char*>(ramp.data()), 640));
}

TEST_F(RealtimeAsrObjcTest, SendsEachEventToTheDelegatesThatImplementIt) {
  RecordingDelegate* a = NewDelegate("a");
  RecordingDelegate* b = NewDelegate("b");
  StoppedOnlyDelegate* c = [[[StoppedOnlyDelegate alloc] initWithJournal:&journal_] autorelease];
  // Leaves inside the first event it gets.
  RecordingDelegate* d = NewDelegate("d");
  [d leaveOnEvent:asr_];
  [asr_ addListener:nil];
  [asr_ removeListener:nil];
  [asr_ addListener:a];
  [asr_ addListener:a];
  [asr_ addListener:b];
  [asr_ addListener:c];
  [asr_ addListener:d];

  StartCustom();
  Connect();
  EXPECT_THAT(Events(), UnorderedElementsAre("a started 'voice-1'", "b started 'voice-1'",
                                             "d started 'voice-1'"));
  // The volume as an int: above 0 for a tone, 0 for silence.
  Feed(ToneFrame());
  const std::vector<std::string> loud = Events();
  ASSERT_THAT(loud, UnorderedElementsAre(testing::StartsWith("a volume "),
                                         testing::StartsWith("b volume ")));
  EXPECT_GT(std::stoi(loud[0].substr(std::strlen("a volume "))), 0);
  EXPECT_EQ(loud[0].substr(2), loud[1].substr(2));
  Feed([NSMutableData dataWithLength:640]);
  EXPECT_THAT(Events(), UnorderedElementsAre("a volume 0", "b volume 0"));

  const std::string reply =
      R"({"code":0,"result":{"index":0,"slice_type":2,"voice_text_str":"kept"}})";
  Reply(reply);
  EXPECT_THAT(Events(), UnorderedElementsAre("a message 0 'kept' final s-1 -1..-1 " + reply,
                                             "b message 0 'kept' final s-1 -1..-1 " + reply));
  [asr_ removeListener:b];
  Reply(R"({"code":4001,"message":"denied"})");
  EXPECT_THAT(Events(), ElementsAre("a error 4001 denied"));
  StartCustom();
  [asr_ stopRealtimeASR];
  EXPECT_THAT(Events(), UnorderedElementsAre("a stopped", "c stopped"));
}

TEST_F(RealtimeAsrObjcTest, ReleasingTheObjectDropsQueuedEventsAndFreesEverything) {
  const int objects = GSDebugAllocationCount([QKRealtimeASR class]);
  RecordingDelegate* a = NewDelegate("a");
  [asr_ addListener:a];
  StartCustom();
  Connect();
  EXPECT_THAT(Events(), ElementsAre("a started 'voice-1'"));

  // Volume, message and error events queued on the application's main queue.
  [asr_ feedPcmData:ToneFrame() sampleRate:16000 channels:1];
  RunSdkQueueOnly();
  clients_.last()->RaiseMessage(R"({"code":0,"result":{"index":0,"slice_type":2,)"
                                R"("voice_text_str":"queued"}})");
  RunSdkQueueOnly();
  clients_.last()->RaiseMessage(R"({"code":4001,"message":"denied"})");
  RunSdkQueueOnly();
  EXPECT_TRUE(journal_.empty());

  [asr_ release];
  asr_ = nil;
  EXPECT_THAT(Events(), IsEmpty());
  EXPECT_EQ(GSDebugAllocationCount([QKRealtimeASR class]), objects - 1);
  EXPECT_EQ(GSDebugAllocationCount([QKRealtimeASRMessage class]), 0);
}

TEST_F(RealtimeAsrObjcTest, ReleasedInsideAnEventTheObjectLastsUntilTheEventEnds) {
  const int objects = GSDebugAllocationCount([QKRealtimeASR class]);
  RecordingDelegate* a = NewDelegate("a");
  RecordingDelegate* b = NewDelegate("b");
  [asr_ addListener:a];
  [asr_ addListener:b];
  StartCustom();
  Connect();
  Events();
  // The application's only reference goes in the first of three queued
  // volume events; the other delegate still gets that one.
  QKRealtimeASR* asr = asr_;
  asr_ = nil;
  [a releaseOnVolume:asr];
  for (int i = 0; i < 3; ++i) {
    [asr feedPcmData:ToneFrame() sampleRate:16000 channels:1];
    RunSdkQueueOnly();
  }
  EXPECT_THAT(Events(), UnorderedElementsAre(testing::StartsWith("a volume "),
                                             testing::StartsWith("b volume ")));
  EXPECT_EQ(GSDebugAllocationCount([QKRealtimeASR class]), objects - 1);
}

TEST_F(RealtimeAsrObjcTest, ADelegateRemovedBeforeItsReleaseHearsNothingMore) {
  int deallocs = 0;
  RecordingDelegate* a = NewDelegate("a");
  RecordingDelegate* b = [[RecordingDelegate alloc] initWithName:"b" journal:&journal_];
  [b countDeallocsIn:&deallocs];
  [asr_ addListener:a];
  [asr_ addListener:b];
  // Not retained by the object.
  EXPECT_EQ([b retainCount], 1u);
  StartCustom();
  Connect();
  EXPECT_THAT(Events(), UnorderedElementsAre("a started 'voice-1'", "b started 'voice-1'"));
  [asr_ removeListener:b];
  [b release];
  EXPECT_EQ(deallocs, 1);
  Feed([NSMutableData dataWithLength:640]);
  EXPECT_THAT(Events(), ElementsAre("a volume 0"));
}

// Real SDK and application main queues, no virtual time: the object released
// on the test thread while the application's queue delivers its events.
class RealtimeAsrObjcThreadsTest : public test::StorageFolderTest {
 protected:
  static void SetUpTestSuite() { InitializeTamrelBase(TamrelBaseConfig()); }

  void TearDown() override {
    ASSERT_TRUE(base::test::RunUntilIdle(MainQueue()->GetTaskRunner()));
    std::promise<void> ran;
    host::AppMainQueue::Post(base::BindOnce([](std::promise<void>* p) { p->set_value(); }, &ran));
    ran.get_future().wait();
    ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
    StorageFolderTest::TearDown();
  }

  test::ScopedLogSinkCapture log_;
  DumpWriter dump_writer_;
  test::FakeWebsocketsClientFactory clients_;
};

TEST_F(RealtimeAsrObjcThreadsTest, ReleasesWhileEventsAreDeliveredEndCleanly) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSData* frame = ToneFrame();
  std::deque<VolumeCount> counts;
  std::vector<CountingDelegate*> delegates;
  for (int round = 0; round < 200; ++round) {
    QKRealtimeASR* asr = MakeAsr(clients_, &dump_writer_);
    CountingDelegate* delegate = [[CountingDelegate alloc] initWithCount:&counts.emplace_back()];
    delegates.push_back(delegate);
    [asr addListener:delegate];
    [asr startRealtimeASR:Params(kAppId, "sig", "voice", "", YES)];
    ASSERT_TRUE(base::test::RunUntilIdle(MainQueue()->GetTaskRunner()));
    // The events are on the application's queue when the release comes.
    for (int i = 0; i < 5; ++i)
      [asr feedPcmData:frame sampleRate:16000 channels:1];
    ASSERT_TRUE(base::test::RunUntilIdle(MainQueue()->GetTaskRunner()));
    // Every other round by the rule: removed first, then nothing more.
    const bool removed = round % 2 == 0;
    if (removed)
      [asr removeListener:delegate];
    [asr release];
    if (removed)
      counts.back().closed = true;
  }
  ASSERT_TRUE(base::test::RunUntilIdle(MainQueue()->GetTaskRunner()));
  std::promise<void> ran;
  host::AppMainQueue::Post(base::BindOnce([](std::promise<void>* p) { p->set_value(); }, &ran));
  ran.get_future().wait();
  int late = 0;
  for (const VolumeCount& count : counts)
    late += count.late.load();
  for (CountingDelegate* delegate : delegates)
    [delegate release];
  EXPECT_EQ(late, 0);
  [pool drain];
}

}  // namespace
}  // namespace tamrel
