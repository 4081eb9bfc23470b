#include "audio/engine2/audio_device2/mac/audio_loopback_recorder_sck.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_device2/audio_device_events.h"
#include "audio/engine2/audio_device2/mac/platform_audio_io_factory.h"
#include "audio/engine2/audio_device2/mac/platform_audio_makers.h"
#include "audio/engine2/sample_conversion.h"
#include "platform/audio_hw_sim/core_audio.h"
#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/host/system_audio_capture.h"
#include "platform/screen_capture/screen_capture_harness.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/statistics/status_center.h"
#include "testing/audio/audio_event_log.h"
#include "testing/audio_device/audio_device_test_support.h"

namespace tamrel::audio {
namespace {

using screen_capture::AudioBufferVariant;
using screen_capture::CMSampleBuffer;
using screen_capture::NSError;
using screen_capture::ScreenCaptureScript;
using test::RunOnAudioApiQueue;
using Errors = std::vector<std::pair<int64_t, std::string>>;

// Matches kStartFailurePrefix in the recorder.
constexpr char kFailure[] = "AudioDevice:start system loopback device failed";

// A planar float buffer of `channels` x `frames` as the framework makes it.
CMSampleBuffer FloatBuffer(const std::vector<float>& planar, UInt32 channels, int64_t pts,
                           UInt32 bits = 32) {
  // num_samples is frames per channel: 2048 planar floats over 2 channels give 1024 frames and
  // 8192 data bytes. pts is in 1/48000 s.
  CMSampleBuffer buffer;
  AudioStreamBasicDescription& format = buffer.format.emplace().stream_description;
  format.mSampleRate = 48000;
  format.mFormatID = kAudioFormatLinearPCM;
  format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved;
  format.mChannelsPerFrame = channels;
  format.mBitsPerChannel = bits;
  buffer.num_samples = static_cast<int64_t>(planar.size() / channels);
  buffer.presentation_time = {pts, 48000};
  std::vector<uint8_t>& bytes = buffer.data.emplace().bytes;
  bytes.resize(planar.size() * sizeof(float));
  std::memcpy(bytes.data(), planar.data(), bytes.size());
  return buffer;
}

// Keeps only the last buffer's samples but every timestamp.
class TestClient final : public ScreenCaptureAudioClient {
 public:
  void OnScreenCaptureAudio(int32_t sample_rate, int32_t channels, const void* data,
                            uint32_t bytes, uint32_t timestamp_ms) override {
    rate = sample_rate;
    count = channels;
    const auto* samples = static_cast<const int16_t*>(data);
    // The byte count halved gives the number of int16 samples.
    pcm.assign(samples, samples + bytes / 2);
    timestamps.push_back(timestamp_ms);
  }
  void OnStreamStopped(screen_capture::SCStream*, const std::optional<NSError>&) override {}

  int32_t rate = 0;
  int32_t count = 0;
  std::vector<int16_t> pcm;
  std::vector<uint32_t> timestamps;
};

TEST(SCStreamDelegateWrapperTest, InterleavesAndConvertsTheChannels) {
  auto client = std::make_shared<TestClient>();
  auto wrapper = Kelvora_SCStreamDelegateWrapper::InitWithClient(client);
  // Channel 0 ramps up by i/2048 and channel 1 ramps down by i/4096; the first two frames are then
  // overwritten with edge values.
  std::vector<float> planar(2048);
  for (int i = 0; i < 1024; ++i) {
    planar[i] = static_cast<float>(i) / 2048.0f;
    planar[1024 + i] = -static_cast<float>(i) / 4096.0f;
  }
  planar[0] = 1.0f;
  planar[1024] = -1.0f;
  planar[1] = 0.5f;
  planar[1025] = 1.5f;
  wrapper->StreamDidOutputSampleBufferOfType(
      nullptr, std::make_shared<CMSampleBuffer>(FloatBuffer(planar, 2, 0)),
      screen_capture::SCStreamOutputType::kAudio);
  ASSERT_EQ(2048u, client->pcm.size());
  EXPECT_EQ(48000, client->rate);
  EXPECT_EQ(2, client->count);
  // Interleaved L0 R0 L1 R1: 1.0 gives 32767, -1.0 gives -32768, 0.5 gives 16384, and 1.5 is
  // clipped to 32767.
  EXPECT_EQ((std::vector<int16_t>{32767, -32768, 16384, 32767}),
            std::vector<int16_t>(client->pcm.begin(), client->pcm.begin() + 4));
  // Every later sample must match FloatToS16 of its own float, in its interleaved slot.
  for (int i = 2; i < 1024; ++i) {
    int16_t expected[2];
    FloatToS16(&planar[i], 1, &expected[0]);
    FloatToS16(&planar[1024 + i], 1, &expected[1]);
    ASSERT_EQ(expected[0], client->pcm[2 * i]) << i;
    ASSERT_EQ(expected[1], client->pcm[2 * i + 1]) << i;
  }
  // Pictures are not audio.
  wrapper->StreamDidOutputSampleBufferOfType(
      nullptr, std::make_shared<CMSampleBuffer>(FloatBuffer(planar, 2, 0)),
      screen_capture::SCStreamOutputType::kScreen);
  // The screen buffer caused no second callback.
  EXPECT_EQ(1u, client->timestamps.size());

  // More channels than samples: nothing is read or written.
  int16_t untouched[4] = {7, 7, 7, 7};
  const float two[2] = {0.5f, 0.5f};
  // 4 channels over 2 samples leave 0 per channel, so the call returns before writing.
  wrapper->ConvertNoninterleaveFloatToInterleavedS16WithChannelsNumSamples(two, untouched, 4, 2);
  EXPECT_EQ(7, untouched[0]);
  EXPECT_EQ(7, untouched[3]);
}

TEST(SCStreamDelegateWrapperTest, DropsBuffersItCannotRead) {
  // Reading into the frame needs no client.
  auto wrapper = Kelvora_SCStreamDelegateWrapper::InitWithClient({});
  const std::vector<float> planar(2048, 0.25f);
  CMSampleBuffer invalid = FloatBuffer(planar, 2, 0);
  invalid.valid = false;
  CMSampleBuffer no_data = FloatBuffer(planar, 2, 0);
  no_data.data.reset();
  CMSampleBuffer no_format = FloatBuffer(planar, 2, 0);
  no_format.format.reset();
  CMSampleBuffer short_data = FloatBuffer(planar, 2, 0);
  // 1025 frames × 2 channels × 4 bytes = 8200 bytes, but the data holds 8192.
  short_data.num_samples = 1025;  // more than its data holds
  const struct {
    const char* name;
    CMSampleBuffer buffer;
    bool read;
  } kCases[] = {
      {"float", FloatBuffer(planar, 2, 0), true},
      {"16-bit", FloatBuffer(planar, 2, 0, 16), false},
      {"invalid", invalid, false},
      {"no data", no_data, false},
      {"no format", no_format, false},
      {"short data", short_data, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read, wrapper->ReadPCMDataFromSampleBuffer(&c.buffer));
  }
  EXPECT_FALSE(wrapper->ReadPCMDataFromSampleBuffer(nullptr));
}

TEST(SCStreamDelegateWrapperTest, TimestampsAreMillisecondsRoundedAndWrappedTo32Bits) {
  auto client = std::make_shared<TestClient>();
  auto wrapper = Kelvora_SCStreamDelegateWrapper::InitWithClient(client);
  const std::vector<float> planar(2048, 0.0f);
  // 2^32 ms expressed in samples at 48 per millisecond. wrap + 72 is 2^32 + 1.5 ms, rounded to
  // 2^32 + 2 and truncated to 2; wrap - 48 is 2^32 - 1 ms, the largest uint32.
  const int64_t wrap = (int64_t{1} << 32) * 48;  // 2^32 ms in samples
  const struct {
    int64_t pts;
    uint32_t ms;
  } kCases[] = {{72, 2}, {71, 1}, {24, 1}, {23, 0}, {48000, 1000}, {wrap + 72, 2},
                {wrap - 48, std::numeric_limits<uint32_t>::max()}};
  for (const auto& c : kCases) {
    wrapper->StreamDidOutputSampleBufferOfType(
        nullptr, std::make_shared<CMSampleBuffer>(FloatBuffer(planar, 2, c.pts)),
        screen_capture::SCStreamOutputType::kAudio);
    EXPECT_EQ(c.ms, client->timestamps.back()) << c.pts;
  }
}

using CapturedPcm = test::KeepingDataSink;
using TestRecorderObserver = test::RecordingWrapperObserver<AudioRecorderObserver>;

Errors SckErrorsOf(TestRecorderObserver& observer) {
  Errors errors;
  for (const auto& error : observer.errors()) {
    // Each error's result message must equal the message passed beside it.
    EXPECT_EQ(error.result.message, error.message);
    errors.emplace_back(error.result.code, error.message);
  }
  return errors;
}

// Config key that the rebuild test overrides with 1 or 0.
const std::string& RestartKey() {
  return AudioConfigKeys::GetCommonKeys()[AudioConfigKeys::kRestartUnhealthyDevice];
}

// The simulated machine with another application's 1 kHz tone available,
// the capture stand-in's default script, and the recorder driven on the audio
// API queue.
class AudioLoopbackRecorderSCKTest : public test::AudioDeviceLayerTest {
 protected:
  AudioLoopbackRecorderSCKTest() {
    screen_capture::SetScreenCaptureScript({});
    StatusCenter::GetInstance()->TakeSnapshot(0);
  }
  ~AudioLoopbackRecorderSCKTest() override {
    // The recorder is dropped on the queue it runs on, before events settle and the script and key
    // override are reset.
    RunOnAudioApiQueue([this] { recorder_.reset(); });
    test::SettleDeviceEvents();
    screen_capture::SetScreenCaptureScript({});
    ConfigCenter::GetInstance()->Remove(RestartKey(), ConfigLevel::kOverride);
  }

  void MakeRecorder() {
    RunOnAudioApiQueue([this] {
      recorder_ = AudioLoopbackRecorderSCK::Create();
      AudioIODeviceInfo endpoint;
      endpoint.source = kAudioIOSourceLoopbackRecorder;
      recorder_->SetDeviceInfo(endpoint);
      recorder_->SetDataSink(sink_);
      recorder_->SetObserver(observer_);
    });
  }
  void Start() {
    RunOnAudioApiQueue([this] { recorder_->Start(); });
  }
  void Stop() {
    RunOnAudioApiQueue([this] { recorder_->Stop(); });
  }
  // Starts on the audio API queue and moves the clock in 100 ms steps until
  // the start has given up waiting for a late completion.
  void StartWithATimeOut() {
    // Shared with the posted task, so the loop sees when Start returns.
    auto done = std::make_shared<std::atomic<bool>>(false);
    test::AudioApiQueue()->PostTask(
        FROM_HERE, base::BindOnce(
                       [](std::shared_ptr<AudioLoopbackRecorderSCK> recorder,
                          std::shared_ptr<std::atomic<bool>> done) {
                         recorder->Start();
                         done->store(true);
                       },
                       recorder_, done));
    // At most 10 s of fake clock in 100 ms steps, enough to pass both 3 s waits; the 20 ms real
    // sleep lets a due completion run first.
    for (int step = 0; step < 100 && !done->load(); ++step) {
      // Lets completions due now arrive before the clock moves on.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      clock_.Advance(base::TimeDelta::FromMilliseconds(100));
    }
    // An empty task flushes the queue before the check.
    RunOnAudioApiQueue([] {});
    ASSERT_TRUE(done->load());
  }
  void RunSeconds(int seconds) {
    // Ten 100 ms steps per second, settling device events after each.
    for (int i = 0; i < seconds * 10; ++i) {
      clock_.Advance(base::TimeDelta::FromMilliseconds(100));
      test::SettleDeviceEvents();
    }
  }
  // Lets `buffers` more 1024-frame buffers reach the data sink.
  void RunBuffers(int buffers) {
    const int target = sink_->calls() + buffers;
    for (int i = 0; i < 1000 && sink_->calls() < target; ++i) {
      // 21334 µs is about one 1024-frame buffer at 48 kHz (1024 / 48000 s ≈ 21.333 ms); each step
      // waits up to 200 ms of real time for the sink.
      clock_.Advance(base::TimeDelta::FromMicroseconds(21334));
      for (int spin = 0; spin < 200 && sink_->calls() < target; ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(sink_->calls(), target);
  }

  tamrel::test::ScopedLogSinkCapture log_;
  std::shared_ptr<CapturedPcm> sink_ = std::make_shared<CapturedPcm>();
  std::shared_ptr<TestRecorderObserver> observer_ = std::make_shared<TestRecorderObserver>();
  std::shared_ptr<AudioLoopbackRecorderSCK> recorder_;
};

TEST_F(AudioLoopbackRecorderSCKTest, CaptureStatesAndRepeatedStartsAndStops) {
  ASSERT_NE(0, hw_.StartOtherApplication(1000, 0.5f));
  MakeRecorder();
  EXPECT_EQ(0, recorder_->GetCaptureState());
  Start();
  // State 1 right after the start, before any audio.
  EXPECT_EQ(1, recorder_->GetCaptureState());
  EXPECT_TRUE(recorder_->IsStarted());
  Start();
  EXPECT_EQ(1u, test::CountLinesWith(log_, "Loopback already started"));
  RunBuffers(1);
  // The first buffer raised the state to 2.
  EXPECT_EQ(2, recorder_->GetCaptureState());
  Stop();
  EXPECT_EQ(0, recorder_->GetCaptureState());
  EXPECT_FALSE(recorder_->IsStarted());
  Stop();
  EXPECT_EQ(1u, test::CountLinesWith(log_, "Loopback already stopped"));
  // Stop left no stream running.
  EXPECT_EQ(0, screen_capture::RunningStreamCount());
  EXPECT_TRUE(observer_->errors().empty());
}

TEST_F(AudioLoopbackRecorderSCKTest, StartFailuresReachTheObserver) {
  const NSError kError{-3802, "failed"};
  // Later than the 3 s wait, so these cases give code -1.
  const base::TimeDelta kLate = base::TimeDelta::FromSeconds(4);
  struct Case {
    const char* name;
    ScreenCaptureScript script;
    bool times_out;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({"content error", {}, false, "generate shareable content failed, code:-3802"});
  cases.back().script.content_error = kError;
  cases.push_back({"screen output", {}, false, "prepare capture stream output failed, code:-3802"});
  cases.back().script.screen_output_error = kError;
  cases.push_back({"start error", {}, false, "start capture stream failed, code:-3802"});
  cases.back().script.start_error = kError;
  cases.push_back({"content time-out", {}, true, "generate shareable content failed, code:-1"});
  cases.back().script.content_delay = kLate;
  cases.push_back({"start time-out", {}, true, "start capture stream failed, code:-1"});
  cases.back().script.start_delay = kLate;
  cases.push_back({"no display", {}, false, "generate shareable content failed, code:-1"});
  cases.back().script.displays.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen_capture::SetScreenCaptureScript(c.script);
    observer_ = std::make_shared<TestRecorderObserver>();
    MakeRecorder();
    if (c.times_out) {
      StartWithATimeOut();
      // The late completion arrives after the start gave up and must add no error.
      clock_.Advance(base::TimeDelta::FromSeconds(1));  // the late completion arrives
    } else {
      Start();
    }
    // Exactly one error, code -27, per failing start.
    EXPECT_EQ((Errors{{-27, kFailure + c.text}}), SckErrorsOf(*observer_));
    EXPECT_EQ(0, recorder_->GetCaptureState());
    EXPECT_EQ(0, screen_capture::RunningStreamCount());
    // started_ remained true after the failure, so Stop is needed before the next case.
    Stop();
  }
}

TEST_F(AudioLoopbackRecorderSCKTest, ASilentCaptureIsRebuiltWhenTheKeyAllows) {
  for (const int64_t key : {1, 0}) {
    SCOPED_TRACE(key);
    ConfigCenter::GetInstance()->SetInt(RestartKey(), key, ConfigLevel::kOverride);
    auto restarted =
        tamrel::test::AudioEventLog<int32_t, int32_t, std::string>::Listen(kDeviceRestartedEvent);
    ScreenCaptureScript script;
    // The audio output fails while the start succeeds, so no audio ever arrives.
    script.audio_output_error = NSError{-3802, "no audio"};
    screen_capture::SetScreenCaptureScript(script);
    const size_t from = log_.count();
    MakeRecorder();
    Start();
    EXPECT_EQ(1, recorder_->GetCaptureState());  // started "successfully"
    RunSeconds(7);
    // No abnormal report during the first 7 s of silence.
    EXPECT_TRUE(log_.LinesContaining("loopback io is abnormal.", from).empty());
    RunSeconds(1);
    const size_t rebuilt = log_.LinesContaining("restart loopback success", from).size();
    // One rebuild within the 8th second when the key is 1, none when it is 0.
    EXPECT_EQ(key == 1 ? 1u : 0u, rebuilt);
    const StatusSnapshot snapshot = StatusCenter::GetInstance()->TakeSnapshot(0);
    // Counter 11090 counts the rebuild attempt.
    EXPECT_EQ(key == 1 ? 1u : 0u, snapshot.values.count(11090) ? snapshot.values.at(11090) : 0u);
    // The rebuild stays inside the recorder: no device-restarted event is sent.
    EXPECT_TRUE(restarted->events().empty());
    // A rebuild that succeeds reports no error.
    EXPECT_TRUE(observer_->errors().empty());
    Stop();
  }
}

TEST_F(AudioLoopbackRecorderSCKTest, AStreamStoppedWithAnErrorReachesTheObserver) {
  MakeRecorder();
  Start();
  screen_capture::StopRunningStreamsWithError({-3805, "The stream was stopped by the system."});
  // The stop error comes on another thread, so the test polls for up to about 2 s of real time.
  for (int i = 0; i < 2000 && observer_->errors().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ((Errors{{-3805, "The stream was stopped by the system."}}), SckErrorsOf(*observer_));
}

// This process plays a constant into the speakers.
OSStatus PlayQuarter(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                     const AudioTimeStamp*, AudioBufferList* output, const AudioTimeStamp*,
                     void*) {
  // Fills only the first buffer, at a constant 0.25.
  auto* samples = static_cast<float*>(output->mBuffers[0].mData);
  std::fill_n(samples, output->mBuffers[0].mDataByteSize / sizeof(float), 0.25f);
  return 0;
}

TEST_F(AudioLoopbackRecorderSCKTest, TheFactoryMakesItAndItHearsOtherApplicationsOnly) {
  SetPlatformAudioMakers({});
  // nullopt clears the availability override, so the factory sees real availability and picks this
  // recorder.
  host::SetSystemAudioCaptureAvailableForTesting(std::nullopt);
  ASSERT_TRUE(host::IsSystemAudioCaptureAvailable());
  std::shared_ptr<PlatformAudioRecorder> made;
  AudioIODeviceInfo endpoint;
  endpoint.source = kAudioIOSourceLoopbackRecorder;
  RunOnAudioApiQueue([&] { made = CreateAudioRecorder(endpoint); });
  recorder_ = std::dynamic_pointer_cast<AudioLoopbackRecorderSCK>(made);
  ASSERT_TRUE(recorder_);
  // Leaves recorder_ as the only owner.
  made.reset();
  RunOnAudioApiQueue([this] {
    recorder_->SetDataSink(sink_);
    recorder_->SetObserver(observer_);
  });
  AudioDeviceIOProcID own = nullptr;
  // This process plays its constant on the built-in device, which the capture should leave out.
  ASSERT_EQ(0, AudioDeviceCreateIOProcID(built_in_, &PlayQuarter, nullptr, &own));
  ASSERT_EQ(0, AudioDeviceStart(built_in_, own));
  ASSERT_NE(0, hw_.StartOtherApplication(1000, 0.5f));
  Start();
  RunBuffers(3);
  Stop();
  AudioDeviceDestroyIOProcID(built_in_, own);
  // The sink got 48 kHz stereo.
  EXPECT_EQ((std::pair<int32_t, int32_t>{48000, 2}), sink_->format());
  // The tone alone, both channels: this process's own playout is left out.
  const std::vector<int16_t> heard = sink_->samples();
  ASSERT_GE(heard.size(), 3u * 2048);
  // Sample i must be 0.5 · sin(2π · 1000 · i / 48000) on both channels, with no 0.25 added from
  // this process.
  for (size_t i = 0; i < 3 * 1024; ++i) {
    const float value =
        0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) /
                                           48000));
    int16_t expected = 0;
    FloatToS16(&value, 1, &expected);
    ASSERT_EQ(expected, heard[2 * i]) << i;
    ASSERT_EQ(expected, heard[2 * i + 1]) << i;
  }
  EXPECT_TRUE(observer_->errors().empty());
}

}  // namespace
}  // namespace tamrel::audio
