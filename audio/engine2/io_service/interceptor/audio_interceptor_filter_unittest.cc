/*
 * Tests the interceptor filter through its public calls. Listeners record every frame they get
 * (pointer, format, copied samples) and may change it. The fixture feeds a continuous 48 kHz
 * stereo sine in 10 ms frames and captures log lines. The cases cover group sharing, the timing of
 * converted blocks, refused formats, zero fields that take the stream's own values, the two
 * positions that pass frames unconverted, write-back by a writable listener, re-adding, removal
 * and expired listeners. They also cover slow-call warnings timed through AdvanceMs, and a removal
 * racing Process on another thread.
 */
#include "audio/engine2/io_service/interceptor/audio_interceptor_filter.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/audio/audio_engine_test.h"
#include "testing/audio/audio_test_frames.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

// Frame `index` of a continuous 440 Hz sine, 10 ms at 48 kHz stereo.
AudioFrame SineFrame48(int index) {
  // 480 samples per channel is 10 ms at 48000 Hz. The samples are interleaved stereo, and both
  // channels get the same value.
  std::vector<int16_t> samples(480 * 2);
  for (int i = 0; i < 480; ++i) {
    // The phase comes from the global sample index, so frames of successive indices form one
    // unbroken sine.
    const double t = (index * 480 + i) / 48000.0;
    samples[2 * i] = samples[2 * i + 1] =
        static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 440 * t)));
  }
  // The timestamp is in ms: frame index × 10.
  return tamrel::test::PcmFrame(samples, 48000, 2, static_cast<uint32_t>(index * 10));
}

// One call as the listener saw it. The samples are copied, and the frame pointer is kept only to
// compare identities, since the frame may be freed after the call.
struct InterceptedCall {
  int32_t position;
  std::string location;
  bool read_only;
  const AudioFrame* frame;
  int rate;
  int channels;
  int samples_per_channel;
  std::vector<int16_t> samples;
};

// Records every call; `on_call` may change the frame and set the flag.
class RecordingInterceptor : public AudioInterceptorListener {
 public:
  void OnInterceptedFrame(int32_t position, const std::string& location, bool read_only,
                          AudioFrame* frame, bool* modified) override {
    // Copied at call time, before on_call or anything later can change the frame.
    calls.push_back({position, location, read_only, frame, frame->sample_rate(), frame->channels(),
                     frame->SamplesPerChannel(), tamrel::test::PcmSamples(*frame)});
    if (on_call)
      on_call(frame, modified);
  }

  std::vector<InterceptedCall> calls;
  std::function<void(AudioFrame*, bool*)> on_call;
};

// position only fills the format. The filter logs it, but listeners are told the filter's own
// position.
AudioInterceptorFormat Format(int rate, int channels, int samples, bool read_only,
                              int position = kInterceptor_RawCapture) {
  AudioInterceptorFormat format;
  format.sample_rate = rate;
  format.channels = channels;
  format.num_samples = samples;
  format.position = position;
  format.read_only = read_only;
  return format;
}

// Treats the data as interleaved int16 and size() as bytes, hence the division by 2.
void Fill(AudioFrame* frame, int16_t value) {
  auto* samples = reinterpret_cast<int16_t*>(frame->data());
  std::fill(samples, samples + frame->size() / 2, value);
}

class AudioInterceptorFilterTest : public tamrel::test::AudioEngineTest {
 protected:
  std::shared_ptr<RecordingInterceptor> NewListener() {
    return std::make_shared<RecordingInterceptor>();
  }
  // Runs `count` frames of the sine through the filter; the results.
  std::vector<bool> Run(AudioInterceptorFilter& filter, int count) {
    std::vector<bool> results;
    for (int i = 0; i < count; ++i) {
      // next_frame_ keeps the sine continuous across several Run calls in one test.
      AudioFrame frame = SineFrame48(next_frame_++);
      results.push_back(filter.Process(&frame, "loc"));
    }
    return results;
  }

  tamrel::test::ScopedLogSinkCapture log_;
  int next_frame_ = 0;
};

TEST_F(AudioInterceptorFilterTest, EqualFormatsShareOneConversion) {
  AudioInterceptorFilter filter(kInterceptor_RawCapture);
  auto a = NewListener(), b = NewListener(), writable = NewListener();
  filter.AddInterceptor("a", Format(16000, 1, 160, true), a);
  filter.AddInterceptor("b", Format(16000, 1, 160, true), b);
  // a and b land in one read-only group; the writable listener gets its own group in the writable
  // map.
  filter.AddInterceptor("w", Format(16000, 1, 160, false), writable);
  // Blocks are told apart by a stamp that the first listener of a block
  // leaves in it (a voice probability above any real one) and the others
  // read: their addresses cannot, since a block freed within a call makes
  // room for the next one at the same address.
  float next_stamp = 2;
  const auto stamping = [&next_stamp](std::vector<float>* stamps) {
    return [&next_stamp, stamps](AudioFrame* frame, bool* /*modified*/) {
      // For example, in the first block the first listener stamps 2 and the other reads 2; the
      // next block gets 3.
      if (frame->GetVoiceProbability(nullptr) < 2)
        frame->SetVoiceProbability(next_stamp++);
      stamps->push_back(frame->GetVoiceProbability(nullptr));
    };
  };
  std::vector<float> a_blocks, b_blocks, writable_blocks;
  a->on_call = stamping(&a_blocks);
  b->on_call = stamping(&b_blocks);
  writable->on_call = stamping(&writable_blocks);
  Run(filter, 4);

  ASSERT_EQ(a->calls.size(), 4u);
  ASSERT_EQ(b->calls.size(), 4u);
  ASSERT_EQ(writable->calls.size(), 4u);
  // 160 samples at 16 kHz is 10 ms, so each frame gives one block and call i of every listener
  // belongs to frame i.
  for (size_t i = 0; i < 4; ++i) {
    // One block, handed to both read-only listeners.
    EXPECT_EQ(a_blocks[i], b_blocks[i]);
    EXPECT_EQ(a->calls[i].samples, b->calls[i].samples);
    EXPECT_EQ(a->calls[i].samples_per_channel, 160);
    EXPECT_EQ(a->calls[i].rate, 16000);
    EXPECT_TRUE(a->calls[i].read_only);
    EXPECT_FALSE(writable->calls[i].read_only);
    // The writable group converts its own block, so that block carries a different stamp from the
    // read-only group's.
    EXPECT_NE(writable_blocks[i], a_blocks[i]);
    EXPECT_EQ(a->calls[i].position, kInterceptor_RawCapture);
    EXPECT_EQ(a->calls[i].location, "loc");
  }
  const std::vector<AudioInterceptorFormat> formats = filter.GetWritableCallbackFormats();
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0].sample_rate, 16000);
  EXPECT_EQ(formats[0].channels, 1);
  // GetWritableCallbackFormats zeroes num_samples.
  EXPECT_EQ(formats[0].num_samples, 0);
  EXPECT_FALSE(formats[0].read_only);
  EXPECT_TRUE(log_.HasLineContaining("Add new interceptor: 0x"));
  // The log shows the position held in the format and the location of the third add.
  EXPECT_TRUE(log_.HasLineContaining(
      "for position: kInterceptor_RawCapture, location: w, format: [sample_rate:16000 "
      "channels:1 num_samples:160]"));
}

TEST_F(AudioInterceptorFilterTest, TwentyMsBlocksOfTenMsFramesComeEverySecondFrame) {
  AudioInterceptorFilter filter(kInterceptor_After3A);
  auto listener = NewListener();
  filter.AddInterceptor("l", Format(16000, 1, 320, true), listener);
  std::vector<size_t> calls_after_frame;
  for (int i = 0; i < 8; ++i) {
    Run(filter, 1);
    calls_after_frame.push_back(listener->calls.size());
  }
  // 320 samples at 16 kHz is 20 ms, so one block comes per two 10 ms frames, the first after the
  // second frame.
  EXPECT_EQ(calls_after_frame, (std::vector<size_t>{0, 1, 1, 2, 2, 3, 3, 4}));
  // The converted sine keeps its level: RMS of a sine of 8000 is 5657.
  const std::vector<int16_t>& last = listener->calls.back().samples;
  ASSERT_EQ(last.size(), 320u);
  double energy = 0;
  for (int16_t s : last)
    energy += static_cast<double>(s) * s;
  EXPECT_NEAR(std::sqrt(energy / last.size()), 5657, 150);
}

TEST_F(AudioInterceptorFilterTest, InvalidFormatsAreRefused) {
  struct Case {
    int rate;
    int channels;
    int samples;
    bool accepted;
  };
  // Refused: 22050 Hz, 3 or -1 channels, 30 or 8193 samples. Accepted: zeros, which take the
  // stream's own values, and the extremes 192000 Hz and 8192 samples.
  const Case kCases[] = {
      {22050, 1, 160, false}, {16000, 3, 160, false}, {16000, 1, 30, false},
      {16000, 1, 8193, false}, {16000, -1, 160, false}, {8000, 2, 40, true},
      {192000, 0, 8192, true}, {0, 0, 0, true},
  };
  for (const Case& c : kCases) {
    const AudioInterceptorFormat format = Format(c.rate, c.channels, c.samples, true);
    SCOPED_TRACE(format.ToString());
    // A new filter per case, so one case's group never catches the next case's listener.
    AudioInterceptorFilter filter(kInterceptor_RawCapture);
    auto listener = NewListener();
    filter.AddInterceptor("l", format, listener);
    Run(filter, 20);  // 200 ms: enough for a block of 8192 samples at 192 kHz
    // An accepted format must also produce at least one call within the 20 frames.
    EXPECT_EQ(!listener->calls.empty(), c.accepted);
    EXPECT_EQ(log_.HasLineContaining("Invalid data callback format: " + format.ToString()),
              !c.accepted);
  }
}

TEST_F(AudioInterceptorFilterTest, ZeroFieldsTakeTheStreamsOwnAndReadOnlyCopiesProtectIt) {
  AudioInterceptorFilter filter(kInterceptor_AfterEffect);
  auto same = NewListener(), mono = NewListener();
  same->on_call = [](AudioFrame* frame, bool* modified) {
    Fill(frame, 1234);  // scribbles on its private copy
    *modified = true;
  };
  // Zero rate, channels and samples ask for the stream's own format, so this listener gets 48000
  // Hz stereo.
  filter.AddInterceptor("same", Format(0, 0, 0, true), same);
  // Only channels is set: the rate and frame length stay the stream's, mixed down to mono, so 480
  // samples per channel.
  filter.AddInterceptor("mono", Format(0, 1, 0, true), mono);
  AudioFrame frame = SineFrame48(0);
  frame.SetTimestamp(777);
  const std::vector<int16_t> before = tamrel::test::PcmSamples(frame);
  // The only listener that sets its flag is read-only, so the result is false, and it changed a
  // copy (checked below), not the frame.
  EXPECT_FALSE(filter.Process(&frame, "loc"));
  EXPECT_EQ(tamrel::test::PcmSamples(frame), before);

  ASSERT_EQ(same->calls.size(), 1u);
  EXPECT_NE(same->calls[0].frame, &frame);
  EXPECT_EQ(same->calls[0].samples, before);
  EXPECT_EQ(same->calls[0].rate, 48000);
  EXPECT_EQ(same->calls[0].channels, 2);
  ASSERT_EQ(mono->calls.size(), 1u);
  EXPECT_EQ(mono->calls[0].rate, 48000);
  EXPECT_EQ(mono->calls[0].channels, 1);
  EXPECT_EQ(mono->calls[0].samples_per_channel, 480);
}

TEST_F(AudioInterceptorFilterTest, RemoteStreamAndBgmPointsHandOverTheFrameItself) {
  for (int position : {kInterceptor_RemoteSingleStreamBeforeVolumeAdjust,
                       kInterceptor_SingleBgmPlayout}) {
    SCOPED_TRACE(position);
    AudioInterceptorFilter filter(position);
    auto changer = NewListener(), keeper = NewListener(), reader = NewListener();
    bool changer_changes = true;
    // Toggling changer_changes shows the result follows this writable listener's flag.
    changer->on_call = [&](AudioFrame*, bool* modified) { *modified = changer_changes; };
    reader->on_call = [](AudioFrame*, bool* modified) { *modified = true; };  // not counted
    filter.AddInterceptor("c", Format(16000, 1, 160, false, position), changer);
    filter.AddInterceptor("k", Format(8000, 2, 80, false, position), keeper);
    // The three formats differ, yet at these positions none of them is applied.
    filter.AddInterceptor("r", Format(16000, 1, 320, true, position), reader);

    AudioFrame frame = SineFrame48(0);
    EXPECT_TRUE(filter.Process(&frame, "loc"));
    changer_changes = false;
    // The reader still sets its flag, but read-only flags are not counted, so the result is false.
    EXPECT_FALSE(filter.Process(&frame, "loc"));
    for (const auto& listener : {changer, keeper, reader}) {
      ASSERT_EQ(listener->calls.size(), 2u);
      // Same pointer and the stream's 48000 Hz stereo, whatever rate and channels each listener
      // asked for.
      EXPECT_EQ(listener->calls[0].frame, &frame);
      EXPECT_EQ(listener->calls[0].rate, 48000);
      EXPECT_EQ(listener->calls[0].channels, 2);
      EXPECT_EQ(listener->calls[0].position, position);
      EXPECT_EQ(listener->calls[0].read_only, listener == reader);
    }
  }
}

TEST_F(AudioInterceptorFilterTest, WritableListenerAtAnotherFormatIsSilentUntilItsAudioComesBack) {
  AudioInterceptorFilter filter(kInterceptor_After3A);
  auto writer = NewListener();
  writer->on_call = [](AudioFrame* frame, bool* modified) {
    Fill(frame, 1000);
    *modified = true;
  };
  // A writable 20 ms block at 16 kHz, a different format from the 48 kHz stream.
  filter.AddInterceptor("w", Format(16000, 1, 320, false), writer);
  std::vector<std::vector<int16_t>> out;
  std::vector<bool> results;
  for (int i = 0; i < 10; ++i) {
    AudioFrame frame = SineFrame48(i);
    results.push_back(filter.Process(&frame, "loc"));
    out.push_back(tamrel::test::PcmSamples(frame));
  }
  // Nothing has come back after the first frame: silence, no change reported.
  EXPECT_FALSE(results[0]);
  EXPECT_EQ(out[0], std::vector<int16_t>(960, 0));
  // After frame 1 the first 20 ms block exists, so the listener has run and reported its change.
  EXPECT_TRUE(results[1]);
  // Once the resampler settled, the stream carries the listener's level.
  for (int i = 4; i < 10; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(out[i].size(), 960u);
    for (int16_t sample : out[i])
      ASSERT_NEAR(sample, 1000, 20);
  }
}

TEST_F(AudioInterceptorFilterTest, AddingAgainMovesTheListener) {
  AudioInterceptorFilter filter(kInterceptor_RawCapture);
  auto listener = NewListener();
  filter.AddInterceptor("first", Format(16000, 1, 160, false), listener);
  // Same listener with another format: the first add is undone, so the writable group empties and
  // goes away.
  filter.AddInterceptor("second", Format(0, 0, 0, true), listener);
  Run(filter, 2);
  ASSERT_EQ(listener->calls.size(), 2u);
  // 48000 Hz and read-only show that only the second format is in effect.
  EXPECT_EQ(listener->calls[0].rate, 48000);
  EXPECT_TRUE(listener->calls[0].read_only);
  EXPECT_TRUE(filter.GetWritableCallbackFormats().empty());
  EXPECT_TRUE(log_.HasLineContaining("Remove interceptor: 0x"));
  filter.RemoveInterceptor(listener);
  Run(filter, 1);
  // No further calls after the removal.
  EXPECT_EQ(listener->calls.size(), 2u);
}

TEST_F(AudioInterceptorFilterTest, ExpiredListenersAreSkipped) {
  AudioInterceptorFilter filter(kInterceptor_RawCapture);
  auto gone = NewListener(), staying = NewListener();
  filter.AddInterceptor("gone", Format(16000, 1, 160, true), gone);
  filter.AddInterceptor("staying", Format(16000, 1, 160, true), staying);
  std::weak_ptr<AudioInterceptorListener> weak_gone = gone;
  // Dropping the only shared_ptr expires the listener, so the RemoveInterceptor below returns at
  // once and its record stays.
  gone.reset();
  filter.RemoveInterceptor(weak_gone);  // nothing to remove by
  Run(filter, 3);
  // The staying listener still gets every frame; CallListener passes over the expired record.
  EXPECT_EQ(staying->calls.size(), 3u);
}

TEST_F(AudioInterceptorFilterTest, SlowListenersAreWarnedAboutThrottled) {
  AudioInterceptorFilter filter(kInterceptor_RawCapture);
  auto listener = NewListener();
  int cost_ms = 0;
  // Advancing the clock inside the call makes the filter's timing see cost_ms.
  listener->on_call = [&](AudioFrame*, bool*) { AdvanceMs(cost_ms); };
  filter.AddInterceptor("slow-site", Format(0, 0, 0, true), listener);
  auto warnings = [&](const std::string& text) {
    int count = 0;
    for (const auto& line : log_.lines())
      count += line.text.find(text) != std::string::npos && line.severity == 1;
    return count;
  };
  const std::string kFiveTimes = "process frame takes more than 5ms 5 times, location: slow-site";
  auto run_costing = [&](int ms, int frames) {
    cost_ms = ms;
    Run(filter, frames);
  };

  // 600 ms is above 500 ms, so none of these five calls is counted or warned about.
  run_costing(600, 5);  // a stall, not the listener's doing
  EXPECT_EQ(warnings("process frame takes"), 0);
  // Four 7 ms calls make a run of 4.
  run_costing(7, 4);
  run_costing(600, 1);  // ignored: the run of slow calls goes on
  EXPECT_EQ(warnings(kFiveTimes), 0);
  // The fifth slow call completes the run; the stall between did not reset it.
  run_costing(7, 1);
  EXPECT_EQ(warnings(kFiveTimes), 1);
  // Each call makes the run longer and asks for the warning, but the throttle holds it back.
  run_costing(6, 10);  // still slow, but within 20 s of the warning
  EXPECT_EQ(warnings(kFiveTimes), 1);
  // Moves past the 20000 ms throttle window, so the next slow call warns again.
  AdvanceMs(20000);
  run_costing(6, 1);
  EXPECT_EQ(warnings(kFiveTimes), 2);
  // A quick call ends the run; four slow ones do not warn again.
  run_costing(5, 1);
  AdvanceMs(20001);
  run_costing(6, 4);
  EXPECT_EQ(warnings(kFiveTimes), 2);
  run_costing(6, 1);
  EXPECT_EQ(warnings(kFiveTimes), 3);
  // 6 and 7 ms are under 11 ms, so this warning has never fired.
  EXPECT_EQ(warnings("more than 10ms"), 0);
  // 12 ms reaches 11 ms, and the text prints the measured time.
  run_costing(12, 1);
  EXPECT_EQ(warnings("process frame takes: 12ms more than 10ms, location: slow-site"), 1);
}

TEST_F(AudioInterceptorFilterTest, RemovedListenerIsNeverCalledAfterTheRemovalReturned) {
  AudioInterceptorFilter filter(kInterceptor_RawCapture);
  std::atomic<bool> removed{false};
  std::atomic<int> late_calls{0};
  std::atomic<int> leaving_calls{0};
  std::atomic<int> staying_calls{0};
  class CountingInterceptor : public AudioInterceptorListener {
   public:
    explicit CountingInterceptor(std::function<void()> on_call) : on_call_(std::move(on_call)) {}
    void OnInterceptedFrame(int32_t, const std::string&, bool, AudioFrame*, bool*) override {
      on_call_();
    }

   private:
    std::function<void()> on_call_;
  };
  auto leaving = std::make_shared<CountingInterceptor>([&] {
    ++leaving_calls;
    if (removed.load())
      ++late_calls;
  });
  auto staying = std::make_shared<CountingInterceptor>([&] { ++staying_calls; });
  filter.AddInterceptor("leaving", Format(16000, 1, 160, true), leaving);
  filter.AddInterceptor("staying", Format(16000, 1, 160, true), staying);

  std::atomic<bool> stop{false};
  // Calls Process without pause, so removal overlaps running calls.
  std::thread audio([&] {
    for (int i = 0; !stop.load(); ++i) {
      AudioFrame frame = SineFrame48(i);
      filter.Process(&frame, "loc");
    }
  });
  // Waits until the leaving listener has certainly been called, so the removal lands in the middle
  // of the stream.
  while (leaving_calls.load() < 20)
    std::this_thread::yield();
  filter.RemoveInterceptor(leaving);
  // Set only after RemoveInterceptor returned, so any call counted from here on is a late call.
  removed = true;
  const int staying_at_removal = staying_calls.load();
  // Lets the audio thread run 20 more frames after the removal before stopping.
  while (staying_calls.load() < staying_at_removal + 20)
    std::this_thread::yield();
  stop = true;
  audio.join();
  EXPECT_EQ(late_calls.load(), 0);
}

TEST(InterceptorIdTest, NamesThePoints) {
  EXPECT_EQ(InterceptorIdToString(kInterceptor_RawCapture), "kInterceptor_RawCapture");
  EXPECT_EQ(InterceptorIdToString(5), "kInterceptor_RemoteSingleStreamAfterVolumeAdjust");
  EXPECT_EQ(InterceptorIdToString(8), "kInterceptor_EarMonitoring");
  // Ids with no name print as UN_DEF with the number.
  EXPECT_EQ(InterceptorIdToString(9), "InterceptorId::UN_DEF(9)");
  EXPECT_EQ(InterceptorIdToString(-1), "InterceptorId::UN_DEF(-1)");
  EXPECT_EQ(Format(48000, 2, 480, true).ToString(),
            "[sample_rate:48000 channels:2 num_samples:480]");
}

}  // namespace
}  // namespace tamrel::audio
