// The Objective-C denoise player on GNUstep over the real chain: argument
// conversions, the listener's optional methods, and the lifetime of the
// player, its C++ state and its listener.
#import "sdk/kelvora/denoise_player/objc/qk_audio_denoise_player_objc.h"

#import <Foundation/NSAutoreleasePool.h>
#import <Foundation/NSString.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#import "sdk/kelvora/denoise_player/objc/qk_audio_denoise_player_objc_init.h"
#include "sdk/kelvora/denoise_player/objc/qk_audio_denoise_player_test_object.h"
#include "sdk/kelvora/denoise_player/test/denoise_player_chain_test.h"

// Writes every call it gets into a journal kept outside it; counts its
// deallocs.
@interface JournalListener : NSObject <QKAudioDenoisePlayerListener> {
 @protected
  std::vector<std::string>* journal_;
  int* deallocs_;
}
- (id)initWithJournal:(std::vector<std::string>*)journal deallocs:(int*)deallocs;
@end

@implementation JournalListener
- (id)initWithJournal:(std::vector<std::string>*)journal deallocs:(int*)deallocs {
  if ((self = [super init])) {
    journal_ = journal;
    deallocs_ = deallocs;
  }
  return self;
}
- (void)dealloc {
  if (deallocs_)
    ++*deallocs_;
  [super dealloc];
}
- (void)onStarted {
  journal_->push_back("started");
}
- (void)onProgress:(int64_t)position duration:(int64_t)duration {
  journal_->push_back("progress " + std::to_string(position) + " " + std::to_string(duration));
}
- (void)onCompleted:(int)code message:(NSString*)message {
  journal_->push_back("completed " + std::to_string(code) + " " + [message UTF8String]);
}
@end

// Implements onCompleted:message: alone.
@interface CompletionListener : NSObject <QKAudioDenoisePlayerListener> {
  std::vector<std::string>* journal_;
}
- (id)initWithJournal:(std::vector<std::string>*)journal;
@end

@implementation CompletionListener
- (id)initWithJournal:(std::vector<std::string>*)journal {
  if ((self = [super init]))
    journal_ = journal;
  return self;
}
- (void)onCompleted:(int)code message:(NSString*)message {
  journal_->push_back("completed " + std::to_string(code) + " " + [message UTF8String]);
}
@end

namespace tamrel::kelvora::player {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class DenoisePlayerObjcTest : public test::DenoisePlayerChainTest {
 protected:
  void SetUp() override {
    DenoisePlayerChainTest::SetUp();
    pool_ = [[NSAutoreleasePool alloc] init];
    scripted_ = true;
    script_->duration_ms = 10000;
  }
  void TearDown() override {
    DenoisePlayerChainTest::TearDown();
    [pool_ drain];
  }

  // The caller owns it; `pipeline`, when given, is set to its pipeline.
  QKAudioDenoisePlayer* NewPlayer(std::weak_ptr<AudioDenoisePlayerPipeline>* pipeline = nullptr) {
    return [[QKAudioDenoisePlayer alloc]
        initWithAudioDenoisePlayer:tamrel::test::MakeAudioDenoisePlayer(MakeOptions(), pipeline)];
  }
  std::vector<std::string> Journal() {
    std::vector<std::string> lines;
    lines.swap(journal_);
    return lines;
  }
  // Starts `player` on the song and plays until it has started and its
  // progress waits on the application's queue.
  void StartAndLeaveProgressQueued(QKAudioDenoisePlayer* player) {
    QKAudioDenoisePlayerParams* params = [[[QKAudioDenoisePlayerParams alloc] init] autorelease];
    [params setSource:@"/music/song.mp3"];
    [player start:params];
    Tick();
    EXPECT_THAT(Journal(), Contains("started"));
    TickQuietly(40);
  }

  NSAutoreleasePool* pool_ = nil;
  std::vector<std::string> journal_;
};

TEST_F(DenoisePlayerObjcTest, ParamsAndStartsConvertAsDocumented) {
  QKAudioDenoisePlayerParams* params = [[[QKAudioDenoisePlayerParams alloc] init] autorelease];
  EXPECT_EQ([params denoiserType], 1);
  EXPECT_EQ([params source], nil);
  NSMutableString* source = [NSMutableString stringWithString:@"/music/a.mp3"];
  [params setSource:source];
  [source appendString:@".changed"];
  EXPECT_TRUE([[params source] isEqualToString:@"/music/a.mp3"]);

  QKAudioDenoisePlayer* player = NewPlayer();
  JournalListener* listener =
      [[[JournalListener alloc] initWithJournal:&journal_ deallocs:nullptr] autorelease];
  [player setListener:listener];
  // nil params: an empty source; it fails.
  script_->factory_code = -1;
  [player start:nil];
  Settle();
  EXPECT_THAT(Journal(), ElementsAre(StartsWith("completed 4 ")));
  EXPECT_TRUE([[player callExperimentalAPI:nil] isEqualToString:@""]);
  EXPECT_TRUE([[player callExperimentalAPI:@"{}"] isEqualToString:@""]);
  [player setListener:nil];
  [player release];
  Settle();
}

TEST_F(DenoisePlayerObjcTest, AListenerGetsOnlyWhatItImplements) {
  script_->duration_ms = 1000;
  QKAudioDenoisePlayer* player = NewPlayer();
  CompletionListener* listener =
      [[[CompletionListener alloc] initWithJournal:&journal_] autorelease];
  [player setListener:listener];
  QKAudioDenoisePlayerParams* params = [[[QKAudioDenoisePlayerParams alloc] init] autorelease];
  [params setSource:@"/music/song.mp3"];
  [player start:params];
  for (int i = 0; i < 150 && journal_.empty(); ++i)
    Tick();
  [player stop];
  Settle();
  EXPECT_THAT(Journal(), ElementsAre("completed 0 "));
  [player setVolume:50];
  [player seekTo:100];
  EXPECT_EQ([player getDuration], 1000);
  [player setListener:nil];
  [player release];
  Settle();
}

TEST_F(DenoisePlayerObjcTest, ReleasingAPlayingPlayerStopsItSilentlyAndFreesItsState) {
  int deallocs = 0;
  JournalListener* listener =
      [[JournalListener alloc] initWithJournal:&journal_ deallocs:&deallocs];
  std::weak_ptr<AudioDenoisePlayerPipeline> pipeline;
  QKAudioDenoisePlayer* player = NewPlayer(&pipeline);
  [player setListener:listener];
  // Progress waits on the application's queue when the player goes.
  StartAndLeaveProgressQueued(player);
  [player release];
  EXPECT_GT(app_->RunUntilIdle(), 0u);
  for (int i = 0; i < 10; ++i)
    Tick();
  EXPECT_THAT(Journal(), IsEmpty());
  EXPECT_EQ(TrackCount(), tracks_before_);
  // The player's state went with it.
  EXPECT_TRUE(pipeline.expired());
  EXPECT_EQ(deallocs, 0);
  [listener release];
  EXPECT_EQ(deallocs, 1);
}

// The listener is not retained; cleared before its release, it hears
// nothing more, also of what was already queued.
TEST_F(DenoisePlayerObjcTest, AListenerClearedBeforeItsReleaseHearsNothingMore) {
  int deallocs = 0;
  JournalListener* listener =
      [[JournalListener alloc] initWithJournal:&journal_ deallocs:&deallocs];
  QKAudioDenoisePlayer* player = NewPlayer();
  const NSUInteger retained = [listener retainCount];
  [player setListener:listener];
  EXPECT_EQ([listener retainCount], retained);
  StartAndLeaveProgressQueued(player);
  [player setListener:nil];
  [listener release];
  EXPECT_EQ(deallocs, 1);
  EXPECT_GT(app_->RunUntilIdle(), 0u);
  [player stop];
  Settle();
  EXPECT_THAT(Journal(), IsEmpty());
  [player release];
  Settle();
}

}  // namespace
}  // namespace tamrel::kelvora::player
