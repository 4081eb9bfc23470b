/*
 * Drives a track from the engine's factory through its writes, reads, cache limits, force loading,
 * format changes, reentrant callbacks and a two-thread stress run, then checks the health monitor
 * and slicing buffer on their own. Frames come from a 48 kHz stereo ramp whose first sample marks
 * which frame a read returned. Log lines are captured per test and matched by substring.
 * `AdvanceMs` moves the clock that paces the throttled health reports.
 */
#include "audio/engine2/audio_frame_list_track.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/audio/audio_engine_test.h"
#include "testing/audio/audio_test_frames.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

using testing::HasSubstr;

// `ms` of 48 kHz stereo whose instant i holds (first + i) on both channels.
std::shared_ptr<AudioFrame> Stereo48(int ms, int16_t first = 1, uint32_t timestamp = 0) {
  // 48 instants per ms, two interleaved channels each: 20 ms gives 1920 samples, or 3840 bytes.
  std::vector<int16_t> samples(static_cast<size_t>(ms) * 48 * 2);
  for (size_t i = 0; i < samples.size() / 2; ++i)
    samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(first + i);
  return std::make_shared<AudioFrame>(tamrel::test::PcmFrame(samples, 48000, 2, timestamp));
}

// The left channel of the first instant, enough to tell ramps started at different values apart.
int16_t FirstSample(const std::shared_ptr<AudioFrame>& frame) {
  return reinterpret_cast<const int16_t*>(frame->data())[0];
}

// Calls are recorded under a mutex, but the hook runs after the mutex is released, so a hook that
// reenters the track and triggers another call does not block on it.
class RecordingSink : public AudioTrackSink {
 public:
  void OnTrackDataWritten(const std::string& id, int32_t list_ms, bool first) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.emplace_back(id, list_ms, first);
    }
    if (on_written)
      on_written();
  }
  std::vector<std::tuple<std::string, int32_t, bool>> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::function<void()> on_written;

 private:
  std::mutex mutex_;
  std::vector<std::tuple<std::string, int32_t, bool>> calls_;
};

// Not locked: only used from the test thread.
class RecordingListener : public AudioTrackWriterListener {
 public:
  void OnTrackDataRequested(const std::string& /*id*/, int32_t ms) override {
    requests.push_back(ms);
    if (on_requested)
      on_requested();
  }
  std::vector<int32_t> requests;
  std::function<void()> on_requested;
};

class AudioFrameListTrackTest : public tamrel::test::AudioEngineTest {
 protected:
  std::shared_ptr<AudioTrack> track_ = CreateAudioTrack(kExternalPlayout, "t1");
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>();
  tamrel::test::ScopedLogSinkCapture log_;

  bool Logged(const std::string& text) const { return log_.HasLineContaining(text); }
};

TEST_F(AudioFrameListTrackTest, WritesAreCutListedAndAnnounced) {
  track_->SetSink(sink_);
  // 30 ms at 48 kHz stereo is 30 * 48 * 2 * 2 = 5760 bytes, the count returned. Cached duration
  // counts all 30 ms, but the sink heard only of the whole 20 ms frame; the 10 ms remainder
  // completes a second frame on the next write.
  EXPECT_EQ(track_->WriteFrame(Stereo48(30)), 5760);
  EXPECT_EQ(track_->GetCachedDurationMs(), 30);
  track_->WriteFrame(Stereo48(10));
  EXPECT_EQ(track_->GetCachedDurationMs(), 40);
  using Call = std::tuple<std::string, int32_t, bool>;
  EXPECT_THAT(sink_->calls(), testing::ElementsAre(Call{"t1", 20, true}, Call{"t1", 40, false}));
  EXPECT_TRUE(track_->HasNotifiedSink());
  track_->WriteFrame(Stereo48(5));  // completes no frame: no call
  EXPECT_EQ(sink_->calls().size(), 2u);
  // A null frame writes nothing and returns 0.
  EXPECT_EQ(track_->WriteFrame(nullptr), 0);
  // Clear starts the "first" over and empties everything.
  track_->Clear();
  EXPECT_FALSE(track_->HasNotifiedSink());
  EXPECT_EQ(track_->GetCachedDurationMs(), 0);
  track_->WriteFrame(Stereo48(20));
  // After Clear the next completed frame is again announced as the first.
  EXPECT_EQ(sink_->calls().back(), (Call{"t1", 20, true}));
  EXPECT_EQ(track_->Query(), 0);
}

TEST_F(AudioFrameListTrackTest, OverflowKeepsTheNewestFramesAndIsReported) {
  track_->SetMaxCacheMs(100);
  std::vector<int16_t> firsts;
  for (int frame = 0; frame < 10; ++frame)
    track_->WriteFrame(Stereo48(20, static_cast<int16_t>(1000 * frame)));
  // Ten 20 ms frames against a 100 ms cap: the oldest five, with first samples 0 to 4000, were
  // dropped.
  EXPECT_EQ(track_->GetCachedDurationMs(), 100);
  // Min cache is 0, so reads drain the list until it is empty.
  while (auto frame = track_->ReadFrame(20))
    firsts.push_back(FirstSample(frame));
  EXPECT_EQ(firsts, (std::vector<int16_t>{5000, 6000, 7000, 8000, 9000}));
  EXPECT_TRUE(Logged("AudioTrack(ExternalPlayout) track id(t1) track health:"));
  // The first overflow is reported at once.
  EXPECT_TRUE(Logged("total overflow duration(ms):20, max overflow duration(ms):20, max "
                     "cache size(ms):100"));
  // The report waits 10 s before it speaks again.
  const size_t reports = log_.count();
  for (int frame = 0; frame < 10; ++frame)
    track_->WriteFrame(Stereo48(20));
  // These ten writes fill the drained list to 100 ms and overflow five times, but inside 10 s
  // nothing is logged.
  EXPECT_EQ(log_.count(), reports);
  AdvanceMs(10001);
  track_->WriteFrame(Stereo48(20));
  // 5 overflows in the first loop, 5 in the second and this one, each 20 ms: 5*20 + 5*20 + 20 =
  // 220.
  EXPECT_THAT(log_.last(), HasSubstr("total overflow duration(ms):220"));
}

TEST_F(AudioFrameListTrackTest, ReadsFollowTheEdgeCasesOfTheCache) {
  struct Case {
    const char* name;
    std::function<void(AudioTrack&)> check;
  };
  // Each case gets a fresh kVoicePublish track whose id is the case name, so its log lines can be
  // told apart below.
  const Case kCases[] = {
      {"min cache floor",
       [](AudioTrack& track) {
         track.SetMinCacheMs(60);
         for (int f = 0; f < 3; ++f)
           track.WriteFrame(Stereo48(20, static_cast<int16_t>(100 * f)));
         // 60 ms listed; taking 20 would leave 40, under the 60 ms floor.
         EXPECT_EQ(track.ReadFrame(20), nullptr);
         track.WriteFrame(Stereo48(20, 300));
         // With 80 ms listed the read leaves exactly 60, so the oldest frame comes out.
         auto frame = track.ReadFrame(20);
         ASSERT_NE(frame, nullptr);
         EXPECT_EQ(FirstSample(frame), 0);
         EXPECT_EQ(track.ReadFrame(20), nullptr);
       }},
      {"two halves of a frame",
       [](AudioTrack& track) {
         track.WriteFrame(Stereo48(20, 1, 777));
         auto first = track.ReadFrame(10);
         auto second = track.ReadFrame(10);
         ASSERT_NE(first, nullptr);
         ASSERT_NE(second, nullptr);
         // 10 ms is 480 instants * 2 channels * 2 bytes; the second half starts at 1 + 480 = 481.
         EXPECT_EQ(first->size(), 1920u);
         EXPECT_EQ(FirstSample(first), 1);
         EXPECT_EQ(FirstSample(second), 481);
         EXPECT_EQ(first->timestamp(), 0u);
         EXPECT_EQ(second->timestamp(), 0u);
         EXPECT_EQ(track.ReadFrame(10), nullptr);
       }},
      {"read converted to 16 kHz mono",
       [](AudioTrack& track) {
         track.WriteFrame(Stereo48(20, 1, 4321));
         auto frame = track.ReadFrame(AudioFormat{16000, 1, kAudioFormatPcm16}, 20);
         ASSERT_NE(frame, nullptr);
         // 20 ms at 16 kHz mono is 320 samples, 640 bytes; the converted read keeps the written
         // timestamp.
         EXPECT_EQ(frame->size(), 640u);
         EXPECT_EQ(frame->sample_rate(), 16000);
         EXPECT_EQ(frame->channels(), 1);
         EXPECT_EQ(frame->timestamp(), 4321u);
         track.WriteFrame(Stereo48(20, 1, 4341));
         EXPECT_EQ(track.ReadFrame(AudioFormat{48000, 2, kAudioFormatPcm16}, 20)->size(), 3840u);
       }},
      {"max cache clamps and lowers force loading",
       [](AudioTrack& track) {
         track.SetMaxCacheMs(5);
         for (int f = 0; f < 3; ++f)
           track.WriteFrame(Stereo48(20));
         // The log below shows the 5 ms cap raised to 20, so one frame stays.
         EXPECT_EQ(track.GetCachedDurationMs(), 20);
       }},
      {"a new format drops the cache",
       [](AudioTrack& track) {
         track.WriteFrame(Stereo48(60));
         auto mono16 = std::make_shared<AudioFrame>(
             tamrel::test::PcmFrame(std::vector<int16_t>(320, 9), 16000, 1));
         track.WriteFrame(mono16);
         // The 60 ms of 48 kHz stereo were dropped; 320 mono samples at 16 kHz are 20 ms.
         EXPECT_EQ(track.GetCachedDurationMs(), 20);
         EXPECT_EQ(track.ReadFrame(20)->sample_rate(), 16000);
       }},
      {"volume and peak on the way out",
       [](AudioTrack& track) {
         track.WriteFrame(Stereo48(20, 1000));
         track.WriteFrame(Stereo48(20, 1000));
         // A 960-instant ramp from 1000 peaks at 1000 + 959 = 1959.
         EXPECT_EQ(track.ReadFrame(20)->peak_level(), 1959);
         track.SetVolume(0);
         EXPECT_EQ(track.GetVolume(), 0);
         auto silent = track.ReadFrame(20);
         // Volume 0 zeroes all 1920 samples of a 20 ms frame.
         EXPECT_EQ(tamrel::test::PcmSamples(*silent), std::vector<int16_t>(1920, 0));
         // The first call reports the earlier read's 1959; the call right after it gets 0.
         EXPECT_EQ(track.GetPeakLevel(), 1959);
         EXPECT_EQ(track.GetPeakLevel(), 0);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto track = CreateAudioTrack(kVoicePublish, c.name);
    c.check(*track);
  }
  EXPECT_TRUE(Logged("[audio_log][audio-track]"));
  EXPECT_TRUE(Logged("Set track max cache clamps and lowers force loading max cache ms: 20 force "
                     "loading ms: 0"));
  EXPECT_TRUE(Logged("[a new format drops the cache]Reset audio track since sample rate or "
                     "channels has changed: 48000:2 -> 16000:1"));
  EXPECT_TRUE(Logged("[min cache floor]create track, type is VoicePublish"));
}

TEST_F(AudioFrameListTrackTest, ForceLoadingWaitsThenPlaysDown) {
  track_->SetListener(listener_);
  track_->SetForceLoadingMs(100);
  EXPECT_TRUE(Logged("Set track t1 force loading ms: 100 final loading ms: 100"));
  // Below 100 ms every read returns nothing and asks the listener for data once.
  for (int f = 0; f < 4; ++f) {
    track_->WriteFrame(Stereo48(20, static_cast<int16_t>(f)));
    EXPECT_EQ(track_->ReadFrame(20), nullptr) << f;
  }
  EXPECT_EQ(listener_->requests.size(), 4u);  // asked while loading
  track_->WriteFrame(Stereo48(20, 4));       // 100 ms now
  for (int f = 0; f < 5; ++f) {
    auto frame = track_->ReadFrame(20);
    ASSERT_NE(frame, nullptr) << f;
    EXPECT_EQ(FirstSample(frame), f);
  }
  // The read that found exactly 20 ms put the track back into loading.
  track_->WriteFrame(Stereo48(20));
  EXPECT_EQ(track_->ReadFrame(20), nullptr);

  // Force loading above the new max comes down to max - 20.
  track_->SetForceLoadingMs(200);
  track_->SetMaxCacheMs(100);
  // Force loading 200 is cut to the new max of 100 minus 20.
  EXPECT_TRUE(Logged("Set track t1 max cache ms: 100 force loading ms: 80"));
  // No data request when the cache has no room for the read.
  listener_->requests.clear();
  // Five frames fill the 100 ms cap, so the read leaves no room to request more.
  for (int f = 0; f < 5; ++f)
    track_->WriteFrame(Stereo48(20));
  track_->ReadFrame(20);
  EXPECT_TRUE(listener_->requests.empty());
}

TEST_F(AudioFrameListTrackTest, FactoryMakesTracksForTheListedTypesOnly) {
  // Type 12 and above, negative types, 7 and 10 get no track.
  for (int type : {0, 1, 2, 3, 4, 5, 6, 8, 9, 11})
    EXPECT_NE(CreateAudioTrack(type, "x"), nullptr) << type;
  for (int type : {7, 10, 12, -1})
    EXPECT_EQ(CreateAudioTrack(type, "x"), nullptr) << type;
  EXPECT_EQ(AudioTrackTypeToString(11), "kAecReference");
  EXPECT_EQ(AudioTrackTypeToString(2), "kSystemLoopbackPlayout");
  EXPECT_EQ(AudioTrackTypeToString(12), "Unspecified");
  EXPECT_EQ(track_->GetType(), kExternalPlayout);
  EXPECT_EQ(track_->GetId(), "t1");
  EXPECT_EQ(track_->AsAudioTrack(), track_);
  // The two shared pointers have different types, so their AudioTrackWriter views are compared as
  // raw pointers.
  EXPECT_EQ(static_cast<AudioTrackWriter*>(track_->AsTrackWriter().get()),
            static_cast<AudioTrackWriter*>(track_.get()));
}

// The sink and the listener call back into the track from inside their
// calls: nothing deadlocks.
TEST_F(AudioFrameListTrackTest, CallbacksMayCallBackIntoTheTrack) {
  track_->SetSink(sink_);
  track_->SetListener(listener_);
  int reentered = 0;
  sink_->on_written = [&] {
    // Each nested write calls the sink again; the counter ends that recursion after three
    // reentries.
    if (reentered++ > 2)
      return;
    track_->GetCachedDurationMs();
    track_->ReadFrame(20);
    track_->WriteFrame(Stereo48(20));
  };
  listener_->on_requested = [&] {
    track_->GetCachedDurationMs();
    // Stops asking for writes after three requests so the listener does not loop forever.
    if (listener_->requests.size() < 3)
      track_->WriteFrame(Stereo48(20));
  };
  track_->WriteFrame(Stereo48(20));
  EXPECT_NE(track_->ReadFrame(20), nullptr);
  EXPECT_GE(reentered, 2);
}

// A producer and a consumer thread pass 10^5 numbered frames: none lost,
// none out of order.
TEST_F(AudioFrameListTrackTest, ProducerAndConsumerThreadsKeepEveryFrameInOrder) {
  // Each frame is 20 ms of 8 kHz mono: 160 samples, 320 bytes.
  constexpr int kFrames = 100000;
  auto track = CreateAudioTrack(kExternalPlayout, "stress");
  std::atomic<bool> failed{false};
  std::thread producer([&] {
    std::vector<int16_t> samples(160);  // 20 ms at 8 kHz mono
    for (int n = 0; n < kFrames && !failed.load(); ++n) {
      // The producer waits while more than 1000 ms are cached, so the cache never runs far ahead
      // of the consumer.
      while (track->GetCachedDurationMs() > 1000 && !failed.load())
        std::this_thread::yield();
      for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(n * 7 + static_cast<int>(i));
      // The frame number is split into its low 15 bits and the rest so both fit positive int16
      // values.
      samples[0] = static_cast<int16_t>(n & 0x7FFF);
      samples[1] = static_cast<int16_t>(n >> 15);
      track->WriteFrame(std::make_shared<AudioFrame>(tamrel::test::PcmFrame(samples, 8000, 1)));
    }
  });
  int received = 0;
  while (received < kFrames && !failed.load()) {
    auto frame = track->ReadFrame(20);
    if (!frame) {
      std::this_thread::yield();
      continue;
    }
    const auto* s = reinterpret_cast<const int16_t*>(frame->data());
    // For n = 40000, s[0] = 40000 & 0x7FFF = 7232 and s[1] = 1, and 7232 + (1 << 15) = 40000.
    const int n = s[0] + (s[1] << 15);
    bool ok = frame->size() == 320 && n == received;
    for (int i = 2; ok && i < 160; ++i)
      ok = s[i] == static_cast<int16_t>(n * 7 + i);
    if (!ok) {
      ADD_FAILURE() << "frame " << received << " came as " << n;
      // Ends both loops at the first bad frame rather than flooding the report.
      failed = true;
    }
    ++received;
  }
  producer.join();
  EXPECT_EQ(received, kFrames);
}

TEST_F(AudioFrameListTrackTest, HealthMonitorCountsStarvationAndLateReads) {
  AudioTrackHealthMonitor monitor(kVoicePublish, "h");
  monitor.OnFrameRead(nullptr, 20);
  monitor.OnFrameRead(nullptr, 20);
  EXPECT_EQ(monitor.state(), AudioTrackHealthMonitor::kStarving);
  EXPECT_EQ(monitor.health(), -2);
  // The logged line still carries the first starving read's figures, health -1 and 20 ms, while
  // the counter reached -2.
  EXPECT_THAT(log_.last(), HasSubstr("AudioTrack(VoicePublish) track id(h) track health:-1, "
                                     "total work duration(ms):20, total hunger duration(ms):20, "
                                     "max hunger duration(ms):20"));
  auto frame = Stereo48(20);
  monitor.OnFrameWritten(frame);
  // A write that drops nothing ends the starvation.
  EXPECT_EQ(monitor.state(), AudioTrackHealthMonitor::kNormal);
  EXPECT_EQ(monitor.health(), 0);
  AdvanceMs(80);  // a read 80 ms after the write: late
  // 80 ms after its write, the read counts as abnormal without leaving the normal state.
  monitor.OnFrameRead(frame, 20);
  EXPECT_EQ(monitor.state(), AudioTrackHealthMonitor::kNormal);
  EXPECT_EQ(monitor.abnormal_reads(), 1);
  EXPECT_EQ(monitor.cache_ms(), 0);
  monitor.SetMaxCacheMs(40);
  for (int f = 0; f < 3; ++f)
    monitor.OnFrameWritten(Stereo48(20));
  // Three 20 ms writes against a 40 ms cap.
  EXPECT_EQ(monitor.state(), AudioTrackHealthMonitor::kOverflowing);
  EXPECT_EQ(monitor.health(), 1);
  monitor.Reset();
  EXPECT_EQ(monitor.state(), AudioTrackHealthMonitor::kNormal);
  EXPECT_EQ(monitor.cache_ms(), 0);
  EXPECT_EQ(monitor.abnormal_reads(), 1);  // totals stay
}

TEST_F(AudioFrameListTrackTest, SlicingBufferHoldsAtMost40Ms) {
  AudioSlicingBuffer buffer;
  EXPECT_EQ(buffer.PopFrame(10), nullptr);
  buffer.Push(Stereo48(20, 1));
  buffer.Push(Stereo48(20, 1000));
  // 40 ms fills the buffer exactly: nothing to shrink.
  EXPECT_THAT(log_.last(), HasSubstr("Slicing buffer is full, need shrink(bytes) 0"));
  buffer.Push(Stereo48(10, 5000));
  // 10 more ms at 48 kHz stereo is 1920 bytes to drop from the oldest end.
  EXPECT_THAT(log_.last(), HasSubstr("Slicing buffer is full, need shrink(bytes) 1920"));
  EXPECT_EQ(buffer.GetBufferedMs(), 40);
  auto frame = buffer.PopFrame(10);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(FirstSample(frame), 481);  // the oldest 10 ms went
  // Only 30 ms remain after the 10 ms pop, too few for 40.
  EXPECT_EQ(buffer.PopFrame(40), nullptr);
  // Another format starts over.
  buffer.Push(
      std::make_shared<AudioFrame>(tamrel::test::PcmFrame(std::vector<int16_t>(160, 3), 16000, 1)));
  // A 16 kHz mono frame drops the 48 kHz stereo data; 160 samples make 10 ms.
  EXPECT_EQ(buffer.GetBufferedMs(), 10);
  buffer.Push(std::make_shared<AudioFrame>(AudioFrame(0, 16000, 1)));  // no duration: ignored
  buffer.Clear();
  EXPECT_EQ(buffer.GetBufferedMs(), 0);
}

}  // namespace
}  // namespace tamrel::audio
