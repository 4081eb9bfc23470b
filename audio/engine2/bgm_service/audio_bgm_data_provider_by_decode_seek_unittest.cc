// The decode provider's seeks, seek-latency compensation, decoder errors with
// their retries, and track switches.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/bgm_service/audio_bgm_data_provider_by_decode_test_fixture.h"
#include "audio/engine2/bgm_service/audio_bgm_position_watcher_impl.h"
#include "platform/base/time/time.h"

namespace tamrel::audio {
namespace {

using test::kMs;
using test::kPath;
using test::MatchesPattern;
using test::ScopedCacheSeconds;

constexpr int64_t kBgmId = 7;  // the fixture's

class DecodeProviderSeekTest : public test::DecodeProviderTest {
 protected:
  // Steps `ms` of decoding, reading after each step everything but the last
  // 20 ms frame's worth, as a playout thread that keeps up.
  void AdvanceDraining(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 10) {
      Advance(10);
      while (provider_->ReadFrame(20)) {
      }
    }
  }

  // Steps until a 20 ms frame can be read (at most `max_ms`); null if none.
  std::shared_ptr<AudioFrame> AdvanceUntilFrame(int64_t max_ms = 5000) {
    for (int64_t t = 0; t <= max_ms; t += 10) {
      if (auto frame = provider_->ReadFrame(20))
        return frame;
      Advance(10);
    }
    return nullptr;
  }

  // Seeks on another thread, so that the request is queued for the worker
  // (the test's thread) instead of running inline.
  void SeekFromPlayoutThread(int64_t position_ms) {
    std::thread([&] { provider_->Seek(position_ms, 0); }).join();
  }
};

TEST_F(DecodeProviderSeekTest, SeeksMoveTheReadPositionOrReseekTheDecoder) {
  struct Case {
    const char* name;
    bool precise;
    int64_t target_ms;
    bool decoder_seeks;
  };
  const Case kCases[] = {
      {"inside the held bytes", false, 1500, false},
      {"backward past the held bytes", false, 100, true},
      {"forward past the written end", false, 10000, true},
      {"forward past the written end, precise", true, 10000, false},
  };
  AudioBgmPositionWatcherImpl::GetInstance()->AddBgm(kBgmId);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedCacheSeconds seconds(2);  // a 2 s ring unless precise
    script_->duration_ms = 60000;
    script_->seeks.clear();
    provider_->Release();
    MakeProvider();
    ASSERT_EQ(Preload(kPath, 0, 0, c.precise).code, 0);
    provider_->Start(10);
    Advance(300);
    ASSERT_NE(provider_->ReadFrame(1000), nullptr);
    Advance(200);  // the 2 s ring has dropped the start by now
    provider_->Seek(c.target_ms, 0);
    EXPECT_EQ(provider_->GetPositionMs(), c.target_ms);
    EXPECT_EQ(AudioBgmPositionWatcherImpl::GetInstance()->GetCurrentPosition(kBgmId), c.target_ms);
    EXPECT_EQ(script_->seeks.size(), c.decoder_seeks ? 1u : 0u);
    if (c.precise) {
      EXPECT_EQ(provider_->ReadFrame(20), nullptr);  // until the decoder gets there
    }
    auto frame = AdvanceUntilFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(MatchesPattern(frame->data(), 20 * kMs, c.target_ms * kMs));
  }
  AudioBgmPositionWatcherImpl::GetInstance()->RemoveBgm(kBgmId);
}

TEST_F(DecodeProviderSeekTest, IsEndIsFalseWhileASeekIsInFlight) {
  script_->duration_ms = 1000;
  ASSERT_EQ(Preload(kPath, 0, 0).code, 0);
  provider_->Start(10);
  Advance(200);
  ASSERT_NE(provider_->ReadFrame(1000), nullptr);
  ASSERT_TRUE(provider_->IsEnd());
  SeekFromPlayoutThread(0);
  EXPECT_FALSE(provider_->IsEnd());
  Settle();
  EXPECT_EQ(provider_->GetPositionMs(), 0);
  EXPECT_FALSE(provider_->IsEnd());
}

// The playout thread's seek waits for no decoding of the position it leaves:
// a step that fell due just before the seek came leaves it first.
TEST_F(DecodeProviderSeekTest, ADecodeStepDueAheadOfAQueuedSeekLetsItGoFirst) {
  script_->duration_ms = 60000;
  ASSERT_EQ(Preload(kPath, 0, 0).code, 0);
  provider_->Start(10);
  Advance(100);
  const int64_t decoded = script_->decode_calls.load();
  runner_.AdvanceClock(base::TimeDelta::FromMilliseconds(10));  // the next step is due
  SeekFromPlayoutThread(30000);
  runner_.RunUntilIdle();
  EXPECT_EQ(script_->decode_calls.load(), decoded);
  EXPECT_EQ(script_->seeks, std::vector<int64_t>{30000});
  auto frame = AdvanceUntilFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(MatchesPattern(frame->data(), 20 * kMs, 30000 * kMs));
}

TEST_F(DecodeProviderSeekTest, SeekBeforeAnyOpenOnlyClearsSeeking) {
  AudioBgmPositionWatcherImpl::GetInstance()->AddBgm(kBgmId);
  SeekFromPlayoutThread(500);
  Settle();
  EXPECT_EQ(AudioBgmPositionWatcherImpl::GetInstance()->GetCurrentPosition(kBgmId), 0);
  EXPECT_EQ(provider_->GetPositionMs(), 0);
  EXPECT_FALSE(provider_->IsEnd());
  AudioBgmPositionWatcherImpl::GetInstance()->RemoveBgm(kBgmId);
}

TEST_F(DecodeProviderSeekTest, CompensatesTheSeekLatencyUpTo60Ms) {
  struct Case {
    bool precise;
    int64_t age_ms;
    int64_t data_after_ms;  // when the next chunk arrives after the seek
    int64_t landing_ms;     // from a seek to 500
  };
  const Case kCases[] = {
      {false, 100, 0, 560},  // capped at 60
      {false, 30, 0, 530},  {false, 0, 0, 500},
      {false, 30, 10, 540},  // the 10 ms until data came are skipped too
      {false, 50, 10, 560},  // ... up to 60 in all
      {true, 30, 10, 530},   // precise: no gap skipped
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.precise << " " << c.age_ms << " " << c.data_after_ms);
    script_->duration_ms = 60000;
    provider_->Release();
    MakeProvider();
    ASSERT_EQ(Preload(kPath, 0, 0, c.precise).code, 0);
    provider_->Start(10);
    Advance(100);
    // A step has just run and the next falls due in 10 ms: seek as that one
    // falls due (data at once) or now (data 10 ms later).
    runner_.AdvanceClock(base::TimeDelta::FromMilliseconds(10 - c.data_after_ms));
    const int64_t now = base::TimeTicks::NowInMilliseconds();
    provider_->Seek(500, c.age_ms > 0 ? now - c.age_ms : 0);
    if (c.data_after_ms == 0)
      Settle();
    else
      Advance(c.data_after_ms);
    Advance(10);  // one more chunk: the compensation has ended
    EXPECT_EQ(provider_->GetPositionMs(), c.landing_ms);
  }
}

TEST_F(DecodeProviderSeekTest, ErrorsWaitUntilTheBufferHasDrained) {
  script_->duration_ms = 20000;
  script_->failing_from_call = 11;
  script_->failure = {-9, "stream broke"};
  ASSERT_EQ(Preload(kPath, 0, 0).code, 0);
  provider_->Start(10);
  Advance(500);  // 1 s buffered, then only errors
  EXPECT_TRUE(observer_->errors().empty());
  ASSERT_NE(provider_->ReadFrame(970), nullptr);  // 30 ms left
  Advance(100);
  EXPECT_TRUE(observer_->errors().empty());
  ASSERT_NE(provider_->ReadFrame(20), nullptr);  // 10 ms left
  Advance(10);
  ASSERT_EQ(observer_->errors().size(), 1u);
  EXPECT_EQ(observer_->errors()[0].code, -9);
  EXPECT_EQ(observer_->errors()[0].message, "stream broke");
}

TEST_F(DecodeProviderSeekTest, RetriesLongStreamsAfter1s3sAnd5s) {
  struct Case {
    const char* name;
    int64_t duration_ms;
    bool precise;
    int32_t reopen_code;
    std::vector<int64_t> reopen_at_ms;  // after the error
    int64_t reported_at_ms;             // -1: never
  };
  const Case kCases[] = {
      {"reopen works", 60000, false, 0, {1000}, -1},
      {"reopen fails", 60000, false, -7, {1000, 4000, 9000}, 9000},
      {"short stream", 20000, false, 0, {}, 0},
      {"precise", 60000, true, 0, {}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    script_ = std::make_shared<test::DecoderScript>();
    script_->duration_ms = c.duration_ms;
    script_->reopen_code = c.reopen_code;
    script_->errors[11] = {-5, "connection reset"};
    observer_ = std::make_shared<test::RecordingObserver>();
    provider_->Release();
    MakeProvider();
    ASSERT_EQ(Preload(kPath, 0, 0, c.precise).code, 0);
    provider_->Start(10);
    AdvanceDraining(110);  // the error comes with the 11th decode
    ASSERT_EQ(script_->decode_calls.load(), 11);
    std::vector<int64_t> reopens;
    int64_t reported = -1;
    for (int64_t t = 0; t <= 12000; t += 10) {
      if (script_->opens.load() > static_cast<int>(reopens.size()))
        reopens.push_back(t);
      if (reported < 0 && !observer_->errors().empty())
        reported = t;
      AdvanceDraining(10);
    }
    // Times are seen on the step after; allow one step.
    ASSERT_EQ(reopens.size(), c.reopen_at_ms.size());
    for (size_t i = 0; i < reopens.size(); ++i)
      EXPECT_NEAR(reopens[i], c.reopen_at_ms[i], 10) << i;
    EXPECT_NEAR(reported, c.reported_at_ms, c.reported_at_ms < 0 ? 0 : 10);
    if (reported >= 0) {
      EXPECT_EQ(observer_->errors()[0].code, -5);
      EXPECT_EQ(observer_->errors()[0].message, "connection reset");
    }
    if (c.reopen_code == 0 && !c.reopen_at_ms.empty()) {
      // Resumed where the buffer ended: 10 chunks of 100 ms.
      ASSERT_FALSE(script_->seeks.empty());
      EXPECT_EQ(script_->seeks.back(), 1000);
      EXPECT_EQ(provider_->GetRetryCount(), 1);
    }
  }
}

TEST_F(DecodeProviderSeekTest, ErrorsMoreThan5sApartStartTheRetriesOver) {
  struct Case {
    int64_t second_error_call;
    int64_t second_retry_after_ms;
  };
  // After the first retry (1 s), decoding resumes; the second error comes
  // 0.5 s or 5.5 s later.
  const Case kCases[] = {{11 + 50, 3000}, {11 + 550, 1000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.second_error_call);
    script_ = std::make_shared<test::DecoderScript>();
    script_->duration_ms = 600000;
    script_->errors[11] = {-5, "first"};
    script_->errors[c.second_error_call] = {-5, "second"};
    provider_->Release();
    MakeProvider();
    ASSERT_EQ(Preload(kPath, 0, 0).code, 0);
    provider_->Start(10);
    AdvanceDraining(110 + 1000);
    ASSERT_EQ(script_->opens.load(), 1);
    while (script_->decode_calls.load() < c.second_error_call)
      AdvanceDraining(10);
    int64_t waited = 0;
    while (script_->opens.load() < 2 && waited < 10000) {
      AdvanceDraining(10);
      waited += 10;
    }
    EXPECT_NEAR(waited, c.second_retry_after_ms, 10);
  }
}

TEST_F(DecodeProviderSeekTest, TrackSwitchRestartsAtThePositionOrReportsFailure) {
  script_->duration_ms = 60000;
  ASSERT_EQ(Preload(kPath, 0, 0).code, 0);
  provider_->Start(10);
  Advance(100);
  ASSERT_NE(provider_->ReadFrame(500), nullptr);

  provider_->SetMusicTrack(0);  // the current one: nothing
  EXPECT_TRUE(script_->seeks.empty());

  provider_->SetMusicTrack(1);
  ASSERT_EQ(script_->seeks.size(), 1u);
  EXPECT_EQ(script_->seeks[0], 500);
  EXPECT_EQ(provider_->GetPositionMs(), 500);
  auto frame = AdvanceUntilFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(MatchesPattern(frame->data(), 20 * kMs, 500 * kMs));

  script_->set_track_result = false;
  provider_->SetMusicTrack(2);
  Settle();
  ASSERT_EQ(observer_->errors().size(), 1u);
  EXPECT_EQ(observer_->errors()[0].code, -4010);
  EXPECT_EQ(observer_->errors()[0].message, "SetMusicTrack failed");
  const int64_t calls = script_->decode_calls.load();
  Advance(100);
  EXPECT_EQ(script_->decode_calls.load(), calls);  // decoding stopped
}

}  // namespace
}  // namespace tamrel::audio
