/*
 * Tests the simulated screen-capture framework against the simulated audio machine and a virtual
 * clock. The fixture resets the shared `Hardware`, adds one speaker device and restores the
 * default script. A `Recorder` acts as every stream's outputs and delegate, keeping each buffer
 * with its queue label and virtual time. An `Answer` keeps a completion's arguments and the thread
 * that ran them. Tests advance the virtual clock, then wait in real time, bounded by `kWaitLimit`,
 * for the service or queue threads to catch up. A last test checks `CMTimeConvertScale` rounding.
 */
#include "platform/screen_capture/screen_capture_kit.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio_hw_sim/core_audio.h"
#include "platform/audio_hw_sim/hardware.h"
#include "platform/screen_capture/screen_capture_harness.h"
#include "testing/base/virtual_clock.h"

namespace screen_capture {
namespace {

using audio_hw_sim::Hardware;
// A real-time bound, so a delivery that never comes fails the test instead of hanging it.
constexpr auto kWaitLimit = std::chrono::seconds(20);
// Frames per audio sample buffer. At 48000 Hz one buffer spans 1024 * 1000000 / 48000 = 21333 µs
// after integer division.
constexpr int64_t kFrames = 1024;

// Waits, in real time, until `done` holds under `mutex`.
template <typename Done>
bool WaitUntil(std::mutex& mutex, std::condition_variable& changed, Done done) {
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate is rechecked on each notify and on spurious wakeups. The result is false only
  // when the limit passed without `done` holding.
  return changed.wait_for(lock, kWaitLimit, done);
}

// Keeps what a stream delivers, with the queue and the (virtual) time of
// each delivery, and what its delegate hears.
class Recorder final : public SCStreamOutput, public SCStreamDelegate {
 public:
  // The buffer is kept, not just counted, so a test can inspect its format and samples after
  // delivery.
  struct Delivery {
    CMSampleBufferRef buffer;
    SCStreamOutputType type;
    std::string queue;
    base::TimeTicks at;
  };
  void StreamDidOutputSampleBufferOfType(SCStream*, const CMSampleBufferRef& buffer,
                                         SCStreamOutputType type) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The label tells which queue ran the delivery. `Now()` reads the virtual clock, so tests can
    // compare it exactly with the due time.
    deliveries_.push_back({buffer, type, DispatchQueue::CurrentLabel(), base::TimeTicks::Now()});
    changed_.notify_all();
  }
  void StreamDidStopWithError(SCStream*, const NSError& error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    stops_.push_back(error);
    changed_.notify_all();
  }
  // Returns a copy taken under the lock, so callers can read it while deliveries keep arriving.
  std::vector<Delivery> Of(SCStreamOutputType type) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Delivery> found;
    for (const Delivery& d : deliveries_) {
      if (d.type == type)
        found.push_back(d);
    }
    return found;
  }
  // Counts matching deliveries on each wakeup and holds once there are at least `count`.
  bool WaitFor(SCStreamOutputType type, size_t count) {
    return WaitUntil(mutex_, changed_, [&] {
      size_t n = 0;
      for (const Delivery& d : deliveries_)
        n += d.type == type ? 1 : 0;
      return n >= count;
    });
  }
  std::vector<NSError> WaitForStop() {
    // The wait result is ignored. On timeout the returned vector is empty, and the caller's size
    // check reports it.
    WaitUntil(mutex_, changed_, [&] { return !stops_.empty(); });
    std::lock_guard<std::mutex> lock(mutex_);
    return stops_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivery> deliveries_;
  std::vector<NSError> stops_;
};

// One answer of a completion, with the thread it came on.
template <typename... Args>
class Answer {
 public:
  // The handler captures `this`, not a copy, so the `Answer` must live until the completion has
  // run. A second call replaces the first value.
  std::function<void(Args...)> Handler() {
    return [this](Args... args) {
      std::lock_guard<std::mutex> lock(mutex_);
      values_.emplace(args...);
      thread_ = std::this_thread::get_id();
      changed_.notify_all();
    };
  }
  bool arrived() {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.has_value();
  }
  std::tuple<Args...> Wait() {
    // `EXPECT` rather than `ASSERT` because the method returns a value. On timeout a default tuple
    // (empty optional, null pointer) is returned.
    EXPECT_TRUE(WaitUntil(mutex_, changed_, [&] { return values_.has_value(); }));
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.value_or(std::tuple<Args...>());
  }
  std::thread::id thread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // `decay_t` stores values even when a handler parameter is a reference type.
  std::optional<std::tuple<std::decay_t<Args>...>> values_;
  std::thread::id thread_;
};

using StartAnswer = Answer<std::optional<NSError>>;

// Reinterprets the raw bytes as floats. For the stereo non-interleaved buffers here, the left
// channel's 1024 frames come first and right-channel frame i sits at index kFrames + i.
std::vector<float> Planar(const CMSampleBuffer& buffer) {
  std::vector<float> samples(buffer.data->bytes.size() / sizeof(float));
  std::memcpy(samples.data(), buffer.data->bytes.data(), buffer.data->bytes.size());
  return samples;
}

// The expected tone at a sample index, always at 48000 Hz. For example, 1000 Hz at index 12 gives
// 0.5 * sin(pi/2) = 0.5 with amplitude 0.5.
float Sine(double frequency, float amplitude, int64_t index) {
  return amplitude *
         static_cast<float>(std::sin(2 * std::numbers::pi * frequency *
                                     static_cast<double>(index) / 48000));
}

// A machine with one stereo 48 kHz output (the default), a virtual clock and
// the default script.
class ScreenCaptureKitTest : public ::testing::Test {
 protected:
  // `Hardware` is a process-wide singleton, so it is reset and emptied before the single speaker
  // device is added. The empty script restores the defaults.
  ScreenCaptureKitTest() {
    hw_.Reset();
    hw_.RemoveAllDevices();
    speakers_ = hw_.AddDevice(audio_hw_sim::DeviceConfig::Output(
        "Speakers", "Speakers", kAudioDeviceTransportTypeBuiltIn));
    SetScreenCaptureScript({});
  }
  // The stream goes first so it stops delivering before the script and the hardware it reads from
  // are reset.
  ~ScreenCaptureKitTest() override {
    stream_.reset();
    SetScreenCaptureScript({});
    hw_.Reset();
  }

  // A stream over the first display with an audio and a screen output on
  // the named queue, started; false when the start failed.
  bool StartStream(bool exclude_self = true) {
    // A 2 x 2 size keeps the pictures tiny; the screen check below expects 16 bytes.
    SCStreamConfiguration config;
    config.captures_audio = true;
    config.excludes_current_process_audio = exclude_self;
    config.width = 2;
    config.height = 2;
    // `recorder_` converts to the weak pointer the stream keeps, so one object is the delegate and
    // both outputs.
    stream_ = std::make_unique<SCStream>(SCContentFilter(std::make_shared<SCDisplay>(), {}),
                                         config, recorder_);
    // A null error pointer asks for no error report; only the return value is checked.
    EXPECT_TRUE(stream_->AddStreamOutputTypeSampleHandlerQueueError(
        recorder_, SCStreamOutputType::kAudio, queue_, nullptr));
    EXPECT_TRUE(stream_->AddStreamOutputTypeSampleHandlerQueueError(
        recorder_, SCStreamOutputType::kScreen, queue_, nullptr));
    StartAnswer started;
    stream_->StartCaptureWithCompletionHandler(started.Handler());
    // True only when the start completion carries no error.
    return !std::get<0>(started.Wait()).has_value();
  }
  // Moves the clock to the end of audio buffer `k` (from 1) after the start.
  void RunToBuffer(base::TimeTicks origin, int64_t k) {
    // The end of buffer k after `origin`. For k = 2 it is 2 * 1024 * 1000000 / 48000 = 42666 µs,
    // truncated. Advancing by the difference from now lets calls with rising k step forward.
    const base::TimeTicks due =
        origin + base::TimeDelta::FromMicroseconds(k * kFrames * 1000000 / 48000);
    clock_.Advance(due - base::TimeTicks::Now());
    // Delivery runs on the queue's thread after the clock moves, so the test waits in real time
    // for the k-th audio buffer.
    ASSERT_TRUE(recorder_->WaitFor(SCStreamOutputType::kAudio, static_cast<size_t>(k)));
  }

  // Declared first, so it is destroyed last, after the queue and the stream.
  base::test::ScopedVirtualClock clock_;
  Hardware& hw_ = Hardware::Get();
  AudioObjectID speakers_ = 0;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::Create("sck_audio_capturer");
  std::unique_ptr<SCStream> stream_;
};

// Shareable content arrives off the calling thread. With consent refused, both the content request
// and a start fail.
TEST_F(ScreenCaptureKitTest, ContentArrivesThroughItsCompletionOnAnotherThread) {
  Answer<std::shared_ptr<SCShareableContent>, std::optional<NSError>> content;
  SCShareableContent::GetShareableContentWithCompletionHandler(content.Handler());
  const auto [found, error] = content.Wait();
  EXPECT_FALSE(error);
  ASSERT_TRUE(found);
  // The default script provides one display, 1920 wide.
  ASSERT_EQ(1u, found->displays().size());
  EXPECT_EQ(1920, found->displays()[0]->width);
  EXPECT_NE(std::this_thread::get_id(), content.thread());

  // Consent refused: an error code and no content; a start is refused too.
  ScreenCaptureScript refused;
  refused.screen_recording_allowed = false;
  SetScreenCaptureScript(refused);
  Answer<std::shared_ptr<SCShareableContent>, std::optional<NSError>> declined;
  SCShareableContent::GetShareableContentWithCompletionHandler(declined.Handler());
  const auto [none, code] = declined.Wait();
  EXPECT_FALSE(none);
  ASSERT_TRUE(code);
  EXPECT_EQ(kSCStreamErrorUserDeclined, code->code);
  // `StartStream` returns false here because the refused consent makes the start completion carry
  // an error.
  EXPECT_FALSE(StartStream());
}

// The other application plays 1000 Hz at amplitude 0.5. `origin` is taken before the start, so
// buffer k falls due at `origin` + k * 21333 µs.
TEST_F(ScreenCaptureKitTest, AStartedStreamDeliversAnotherApplicationsSineAtItsPace) {
  ASSERT_NE(0, hw_.StartOtherApplication(1000, 0.5f));
  const base::TimeTicks origin = base::TimeTicks::Now();
  ASSERT_TRUE(StartStream());
  // Steps buffer by buffer, so each one is awaited before the clock passes the next.
  for (int64_t k = 1; k <= 4; ++k)
    RunToBuffer(origin, k);
  const std::vector<Recorder::Delivery> audio = recorder_->Of(SCStreamOutputType::kAudio);
  ASSERT_EQ(4u, audio.size());
  for (size_t k = 0; k < audio.size(); ++k) {
    SCOPED_TRACE(k);
    const CMSampleBuffer& buffer = *audio[k].buffer;
    EXPECT_EQ("sck_audio_capturer", audio[k].queue);
    // Delivered once its last frame has passed, not before.
    EXPECT_EQ(origin + base::TimeDelta::FromMicroseconds(
                           static_cast<int64_t>(k + 1) * kFrames * 1000000 / 48000),
              audio[k].at);
    const AudioStreamBasicDescription* format = CMAudioFormatDescriptionGetStreamBasicDescription(
        CMSampleBufferGetFormatDescription(&buffer));
    ASSERT_TRUE(format);
    EXPECT_EQ(48000.0, format->mSampleRate);
    EXPECT_EQ(2u, format->mChannelsPerFrame);
    EXPECT_EQ(32u, format->mBitsPerChannel);
    EXPECT_EQ(kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved,
              format->mFormatFlags);
    EXPECT_EQ(kFrames, CMSampleBufferGetNumSamples(&buffer));
    EXPECT_EQ(48000, CMSampleBufferGetPresentationTimeStamp(&buffer).timescale);
    // Timestamps advance by `kFrames` on the 48000 timescale, so buffer 3's timestamp is the first
    // one's plus 3072.
    EXPECT_EQ(CMSampleBufferGetPresentationTimeStamp(audio[0].buffer.get()).value +
                  static_cast<int64_t>(k) * kFrames,
              CMSampleBufferGetPresentationTimeStamp(&buffer).value);
    // [L...][R...], the same sine on both.
    const std::vector<float> samples = Planar(buffer);
    ASSERT_EQ(2u * kFrames, samples.size());
    for (int64_t i = 0; i < kFrames; ++i) {
      // The sine index runs on across buffers: sample 0 of the second buffer is index 1024.
      const float expected = Sine(1000, 0.5f, static_cast<int64_t>(k) * kFrames + i);
      ASSERT_NEAR(expected, samples[i], 1e-6) << i;
      ASSERT_NEAR(expected, samples[kFrames + i], 1e-6) << i;
    }
  }
  // The 2 x 2 pictures go to the screen output.
  const std::vector<Recorder::Delivery> pictures = recorder_->Of(SCStreamOutputType::kScreen);
  ASSERT_FALSE(pictures.empty());
  // Pictures carry no format description. 16 bytes means 4 bytes for each of the 2 x 2 pixels.
  EXPECT_FALSE(pictures[0].buffer->format);
  EXPECT_EQ(16u, CMBlockBufferGetDataLength(CMSampleBufferGetDataBuffer(pictures[0].buffer.get())));
}

// The same tone also reaches the speakers, interleaved: frame i sits at 2i (left) and 2i + 1
// (right).
TEST_F(ScreenCaptureKitTest, AnotherApplicationIsHeardOnTheDefaultOutputToo) {
  ASSERT_NE(0, hw_.StartOtherApplication(1000, 0.5f));
  const int64_t cycles = hw_.CycleCount(speakers_);
  // 11 ms of virtual time is followed by a real-time wait for at least one more device cycle
  // before the output is read.
  clock_.Advance(base::TimeDelta::FromMilliseconds(11));
  ASSERT_TRUE(hw_.WaitForCycles(speakers_, cycles + 1));
  const std::vector<float> played = hw_.TakeOutput(speakers_);
  ASSERT_GE(played.size(), 2u * 512);
  for (int64_t i = 0; i < 512; ++i) {
    ASSERT_NEAR(Sine(1000, 0.5f, i), played[2 * i], 1e-6) << i;
    ASSERT_NEAR(Sine(1000, 0.5f, i), played[2 * i + 1], 1e-6) << i;
  }
}

// This process plays a constant into the speakers through its own IO
// procedure.
OSStatus PlayQuarter(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                     const AudioTimeStamp*, AudioBufferList* output, const AudioTimeStamp*,
                     void*) {
  // Fills only the first buffer, its byte size divided by the float size, with 0.25.
  auto* samples = static_cast<float*>(output->mBuffers[0].mData);
  std::fill_n(samples, output->mBuffers[0].mDataByteSize / sizeof(float), 0.25f);
  return 0;
}

// No other application plays here, so the captured mix holds either this process's 0.25 or
// silence.
TEST_F(ScreenCaptureKitTest, ThisProcessIsInTheMixUnlessExcluded) {
  for (const bool exclude : {true, false}) {
    SCOPED_TRACE(exclude);
    // A fresh recorder for each round, so the first round's buffers are not counted in the second.
    recorder_ = std::make_shared<Recorder>();
    const base::TimeTicks origin = base::TimeTicks::Now();
    ASSERT_TRUE(StartStream(exclude));
    AudioDeviceIOProcID proc = nullptr;
    ASSERT_EQ(0, AudioDeviceCreateIOProcID(speakers_, &PlayQuarter, nullptr, &proc));
    ASSERT_EQ(0, AudioDeviceStart(speakers_, proc));
    // For each buffer the test also waits for a speaker cycle, so this process's samples have been
    // mixed before the captured audio is read.
    for (int64_t k = 1; k <= 4; ++k) {
      const int64_t cycles = hw_.CycleCount(speakers_);
      RunToBuffer(origin, k);
      ASSERT_TRUE(hw_.WaitForCycles(speakers_, cycles + 1));
    }
    float loudest = 0;
    for (const Recorder::Delivery& d : recorder_->Of(SCStreamOutputType::kAudio)) {
      for (float sample : Planar(*d.buffer))
        loudest = std::max(loudest, std::abs(sample));
    }
    EXPECT_EQ(exclude ? 0.0f : 0.25f, loudest);
    // The IO procedure is removed before the stream, so the next round starts with none playing.
    AudioDeviceDestroyIOProcID(speakers_, proc);
    stream_.reset();
  }
}

// Each round fails one output type. The other type is added with its error left unset, which the
// check reads as code 0.
TEST_F(ScreenCaptureKitTest, OutputErrorsAreInjectedPerType) {
  const NSError kError{-3802, "no output"};
  for (const SCStreamOutputType failing : {SCStreamOutputType::kScreen, SCStreamOutputType::kAudio}) {
    ScreenCaptureScript script;
    (failing == SCStreamOutputType::kScreen ? script.screen_output_error
                                            : script.audio_output_error) = kError;
    SetScreenCaptureScript(script);
    // A default configuration; adding outputs needs no start.
    SCStream stream(SCContentFilter(std::make_shared<SCDisplay>(), {}), {}, recorder_);
    for (const SCStreamOutputType type : {SCStreamOutputType::kScreen, SCStreamOutputType::kAudio}) {
      std::optional<NSError> error;
      EXPECT_EQ(type != failing,
                stream.AddStreamOutputTypeSampleHandlerQueueError(recorder_, type, queue_, &error));
      EXPECT_EQ(type == failing ? -3802 : 0, error ? error->code : 0);
    }
  }
}

// Each scripted variant shapes the first audio buffer. `kInt16` gives 16 bits. `kInvalid` fails
// the validity check but keeps 32 bits and data. `kNoData` drops the data buffer.
TEST_F(ScreenCaptureKitTest, AudioBuffersTakeTheScriptedShape) {
  struct Case {
    AudioBufferVariant variant;
    bool valid;
    bool has_data;
    UInt32 bits;
  };
  const Case kCases[] = {
      {AudioBufferVariant::kInt16, true, true, 16},
      {AudioBufferVariant::kInvalid, false, true, 32},
      {AudioBufferVariant::kNoData, true, false, 32},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.variant));
    ScreenCaptureScript script;
    script.audio_variant = c.variant;
    SetScreenCaptureScript(script);
    recorder_ = std::make_shared<Recorder>();
    const base::TimeTicks origin = base::TimeTicks::Now();
    ASSERT_TRUE(StartStream());
    RunToBuffer(origin, 1);
    const CMSampleBuffer& buffer = *recorder_->Of(SCStreamOutputType::kAudio)[0].buffer;
    EXPECT_EQ(c.valid, CMSampleBufferIsValid(&buffer));
    EXPECT_EQ(c.has_data, CMSampleBufferGetDataBuffer(&buffer) != nullptr);
    EXPECT_EQ(c.bits, CMAudioFormatDescriptionGetStreamBasicDescription(
                          CMSampleBufferGetFormatDescription(&buffer))
                          ->mBitsPerChannel);
    // The data pointer is queried only when a data buffer exists.
    if (c.has_data) {
      char* data = nullptr;
      EXPECT_EQ(0, CMBlockBufferGetDataPointer(CMSampleBufferGetDataBuffer(&buffer), 0, nullptr,
                                               nullptr, &data));
      EXPECT_NE(nullptr, data);
    }
    stream_.reset();
  }
}

// The start is scripted to take 4 s. At 3 s it has not answered. The stream is then released, and
// the completion still arrives at 4 s without error. No stream is left running and no audio was
// delivered.
TEST_F(ScreenCaptureKitTest, ALateStartCompletionArrivesWithoutHarm) {
  ScreenCaptureScript script;
  script.start_delay = base::TimeDelta::FromSeconds(4);
  SetScreenCaptureScript(script);
  auto stream = std::make_unique<SCStream>(SCContentFilter(std::make_shared<SCDisplay>(), {}),
                                           SCStreamConfiguration{.captures_audio = true},
                                           recorder_);
  ASSERT_TRUE(stream->AddStreamOutputTypeSampleHandlerQueueError(
      recorder_, SCStreamOutputType::kAudio, queue_, nullptr));
  auto started = std::make_shared<StartAnswer>();
  stream->StartCaptureWithCompletionHandler(started->Handler());
  clock_.Advance(base::TimeDelta::FromSeconds(3));
  EXPECT_FALSE(started->arrived());
  stream.reset();  // the caller gave up
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  // Waits in real time, since the completion runs on the service thread once the clock passes 4 s.
  EXPECT_FALSE(std::get<0>(started->Wait()).has_value());
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  // One more second confirms the late start left no running stream behind.
  EXPECT_EQ(0, RunningStreamCount());
  EXPECT_TRUE(recorder_->Of(SCStreamOutputType::kAudio).empty());
}

// A harness-injected stop reaches the delegate with its code and text, and the running count drops
// to zero. A stop requested by the test returns the scripted error through its completion instead.
TEST_F(ScreenCaptureKitTest, AStopWithAnErrorReachesTheDelegate) {
  ASSERT_TRUE(StartStream());
  EXPECT_EQ(1, RunningStreamCount());
  // Stops every running stream the harness tracks; here only the one just started.
  StopRunningStreamsWithError({-3805, "The stream was stopped by the system."});
  const std::vector<NSError> stops = recorder_->WaitForStop();
  ASSERT_EQ(1u, stops.size());
  EXPECT_EQ(-3805, stops[0].code);
  EXPECT_EQ("The stream was stopped by the system.", stops[0].localized_description);
  EXPECT_EQ(0, RunningStreamCount());

  // A stop of our own answers the scripted error through its completion.
  ScreenCaptureScript script;
  script.stop_error = NSError{-3808, "stop failed"};
  SetScreenCaptureScript(script);
  ASSERT_TRUE(StartStream());
  StartAnswer stopped;
  stream_->StopCaptureWithCompletionHandler(stopped.Handler());
  EXPECT_EQ(-3808, std::get<0>(stopped.Wait())->code);
  EXPECT_EQ(0, RunningStreamCount());
}

// Five rounds each stop a running stream from another thread while the clock moves 20 * 7 = 140
// ms, enough for six buffers of 21333 µs to fall due.
TEST_F(ScreenCaptureKitTest, StoppingWhileBuffersAreDelivered) {
  ASSERT_NE(0, hw_.StartOtherApplication(440, 0.25f));
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(StartStream());
    std::thread stopper([this] {
      StartAnswer stopped;
      stream_->StopCaptureWithCompletionHandler(stopped.Handler());
      stopped.Wait();
    });
    for (int step = 0; step < 20; ++step)
      clock_.Advance(base::TimeDelta::FromMilliseconds(7));
    // Joined before `stream_` is reset, so the stopper's use of the stream ends first.
    stopper.join();
    stream_.reset();
  }
  EXPECT_EQ(0, RunningStreamCount());
}

// Cases to milliseconds: 1500 µs is 1.5 ms and rounds to 2, -1500 to -2, 1499 to 1. 24/48000 is
// 0.5 ms and rounds to 1, 23 gives 0, -24 gives -1. 2^32 * 48 / 48000 s is exactly 2^32 ms without
// overflow.
TEST(CoreMediaTest, ConvertsTimeScalesRoundingHalfAwayFromZero) {
  const struct {
    CMTime time;
    int64_t ms;
  } kCases[] = {
      {{1500, 1000000}, 2}, {{-1500, 1000000}, -2}, {{1499, 1000000}, 1},
      {{24, 48000}, 1},     {{23, 48000}, 0},       {{-24, 48000}, -1},
      {{(int64_t{1} << 32) * 48, 48000}, int64_t{1} << 32},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.time.value);
    const CMTime converted =
        CMTimeConvertScale(c.time, 1000, CMTimeRoundingMethod::kRoundHalfAwayFromZero);
    EXPECT_EQ(c.ms, converted.value);
    EXPECT_EQ(1000, converted.timescale);
  }
  // A zero timescale yields a result whose timescale is still 0.
  EXPECT_EQ(0, CMTimeConvertScale({5, 0}, 1000, CMTimeRoundingMethod::kRoundHalfAwayFromZero)
                   .timescale);
}

}  // namespace
}  // namespace screen_capture
