/*
 * Drives AudioDeviceRecorder against a simulated Core Audio host with a fake clock. Each test
 * checks what reaches the data sink and the observer, which log lines appear, and that IO procs
 * and device starts stay balanced. MakeRecorder builds a recorder and sets its device info, sink
 * and observer on the audio API queue, and Start and Stop also run there. Tests inject faults into
 * the simulated device (format read errors, IO faults, stalls, permission answers) and advance the
 * clock by cycles or seconds so that IO callbacks and the recorder's watchdog run. Further cases
 * cover the loopback source and the recorder factory.
 */
#include "audio/engine2/audio_device2/mac/audio_device_recorder.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_device2/audio_device_events.h"
#include "audio/engine2/audio_device2/mac/audio_unit_recorder.h"
#include "audio/engine2/audio_device2/mac/platform_audio_makers.h"
#include "platform/host/microphone_authorization.h"
#include "tamrel_base/statistics/status_center.h"
#include "tamrel_base/system/system_info.h"
#include "testing/audio/audio_event_log.h"
#include "testing/audio_device/audio_device_test_support.h"
#include "testing/base/run_until_idle.h"

namespace tamrel::audio {
namespace {

using test::RunOnAudioApiQueue;
using Errors = std::vector<std::pair<int64_t, std::string>>;

// Keeps each captured buffer through CaptureKeeper and also records its byte count, so a test can
// check how many bytes each callback carried.
class TestDataSink : public AudioRecorderDataSink, public test::CaptureKeeper {
 public:
  void OnCapturedData(int32_t sample_rate, int32_t channels, const void* data, int64_t bytes,
                      uint32_t timestamp_ms, uint64_t identity) override {
    Keep(sample_rate, channels, data, static_cast<size_t>(bytes), timestamp_ms, identity);
    // The capture callback runs on the device IO thread while the test thread reads sizes(), so
    // both sides take mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    sizes_.push_back(bytes);
  }
  // Returns a copy taken under the lock, so the caller gets a stable snapshot even while callbacks
  // keep arriving.
  std::vector<int64_t> sizes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_;
  }

 private:
  std::mutex mutex_;
  std::vector<int64_t> sizes_;
};

using TestRecorderObserver = test::RecordingWrapperObserver<AudioRecorderObserver>;

// Each error as (code, "<result text> / <message>").
Errors ErrorsOf(TestRecorderObserver& observer) {
  Errors errors;
  for (const auto& error : observer.errors())
    errors.emplace_back(error.result.code, error.result.message + " / " + error.message);
  return errors;
}

// The input-scope stream format property. Tests use it both to set a device's format and to make
// reading that format fail.
constexpr AudioObjectPropertyAddress kInputFormat = {kAudioDevicePropertyStreamFormat,
                                                     kAudioObjectPropertyScopeInput, 0};

// Packed, interleaved 32-bit float PCM at 48 kHz. With 2 channels each frame is 8 bytes.
AudioStreamBasicDescription FloatFormat(UInt32 channels) {
  AudioStreamBasicDescription format{};
  format.mSampleRate = 48000;
  format.mFormatID = kAudioFormatLinearPCM;
  format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
  format.mBytesPerPacket = 4 * channels;
  format.mFramesPerPacket = 1;
  format.mBytesPerFrame = 4 * channels;
  format.mChannelsPerFrame = channels;
  format.mBitsPerChannel = 32;
  return format;
}

// A stereo float input of 512-frame cycles at 48 kHz, recorded on the audio
// API queue (where the watchdog ticks and permission answers come back).
class AudioDeviceRecorderTest : public test::AudioDeviceLayerTest {
 protected:
  // Takes a status snapshot before each test so that the distribution checked later holds only
  // what that test counted.
  AudioDeviceRecorderTest() {
    StatusCenter::GetInstance()->TakeSnapshot(0);
    input_ = hw_.AddDevice(
        audio_hw_sim::DeviceConfig::Input("Stereo In", "StereoIn", kAudioDeviceTransportTypeUSB, {2}));
  }
  // The recorder is released on the audio API queue, where it was made and driven. Pending device
  // events are settled before the permission and its authorization answer are reset to granted for
  // the next test.
  ~AudioDeviceRecorderTest() override {
    RunOnAudioApiQueue([this] { recorder_.reset(); });
    test::SettleDeviceEvents();
    SystemInfo::SetMicrophonePermission(host::kMicrophoneAuthorized);
    host::SetMicrophoneAuthorizationAnswer(true, base::TimeDelta());
  }

  // Device info for the fixture's input with the given id text. Tests pass invalid ids such as "0"
  // or "mic" to reach the id checks, and source picks plain or loopback recording.
  AudioIODeviceInfo Record(const std::string& id, int32_t source = kAudioIOSourceRecorder) {
    AudioIODeviceInfo info;
    info.source = source;
    info.device = test::DeviceInfo(input_, 1);
    info.device.id = id;
    return info;
  }
  void MakeRecorder(const AudioIODeviceInfo& record) {
    // Capturing by reference works because tests read recorder_ right after this returns, so the
    // queued work has already run.
    RunOnAudioApiQueue([&] {
      recorder_ = AudioDeviceRecorder::Create();
      recorder_->SetDeviceInfo(record);
      recorder_->SetDataSink(sink_);
      recorder_->SetObserver(observer_);
    });
  }
  void MakeRecorder() { MakeRecorder(Record(std::to_string(input_))); }
  void Start() {
    RunOnAudioApiQueue([this] { recorder_->Start(); });
  }
  void Stop() {
    RunOnAudioApiQueue([this] { recorder_->Stop(); });
  }
  // Lets the device run `cycles` more cycles of 512 frames.
  void RunCycles(int cycles) {
    for (int i = 0; i < cycles; ++i) {
      const int64_t next = hw_.CycleCount(input_) + 1;
      // 10667 µs is one 512-frame cycle at 48 kHz (512 / 48000 s ≈ 10.667 ms). Waiting for the
      // next cycle count keeps the simulated IO in step with the clock.
      clock_.Advance(base::TimeDelta::FromMicroseconds(10667));
      ASSERT_TRUE(hw_.WaitForCycles(input_, next));
    }
  }
  // Whole seconds with the device IO (when running) kept up with the clock.
  void RunSeconds(int seconds) {
    // Ten 100 ms steps per second, settling device events after each step so any watchdog tick due
    // in it has run before the next.
    for (int i = 0; i < seconds * 10; ++i) {
      clock_.Advance(base::TimeDelta::FromMilliseconds(100));
      test::SettleDeviceEvents();
    }
  }
  // Makes every read of the input format return status; tests pass 0 to let reads succeed again.
  void SetFormatReadError(OSStatus status) {
    audio_hw_sim::PropertyFaults faults;
    faults.get_error = status;
    ASSERT_TRUE(hw_.SetPropertyFaults(input_, kInputFormat, faults));
  }

  tamrel::test::ScopedLogSinkCapture log_;
  AudioObjectID input_ = 0;
  std::shared_ptr<TestDataSink> sink_ = std::make_shared<TestDataSink>();
  std::shared_ptr<TestRecorderObserver> observer_ = std::make_shared<TestRecorderObserver>();
  std::shared_ptr<AudioDeviceRecorder> recorder_;
};

// Two cycles of fed stereo floats, then one cycle past the feed. Each 512-frame cycle arrives as
// 512 frames × 2 channels × 2 bytes = 2048 bytes of int16.
TEST_F(AudioDeviceRecorderTest, HandsEachCycleOnAsInterleavedInt16) {
  std::vector<float> fed;
  for (int i = 0; i < 512; ++i)
    fed.insert(fed.end(), {1.0f, -1.0f, 0.5f, -0.5f});  // two cycles of stereo frames
  hw_.FeedInput(input_, fed);
  MakeRecorder();
  Start();
  EXPECT_TRUE(recorder_->IsStarted());
  EXPECT_EQ(0, recorder_->GetCaptureState());
  EXPECT_EQ(0u, recorder_->GetHardwareDelayMs());
  RunCycles(3);
  Stop();
  EXPECT_FALSE(recorder_->IsStarted());
  EXPECT_EQ((std::vector<int64_t>{2048, 2048, 2048}), sink_->sizes());
  EXPECT_EQ((std::pair<int32_t, int32_t>{48000, 2}), sink_->format());
  EXPECT_EQ(0u, sink_->timestamp_ms());
  EXPECT_EQ(0u, sink_->identity());
  const std::vector<int16_t> samples = sink_->samples();
  ASSERT_EQ(3u * 1024, samples.size());
  // Indices 2044 to 2047 are the last frame pair of the second cycle: 1.0 and -1.0 map to 32767
  // and -32768, and ±0.5 maps to ±16384.
  EXPECT_EQ((std::vector<int16_t>{32767, -32768, 16384, -16384}),
            std::vector<int16_t>(samples.begin() + 2044, samples.begin() + 2048));
  EXPECT_EQ(0, samples.back());  // the feed ran out: silence
  EXPECT_EQ(1u, test::CountLinesWith(log_, "Start audio device recorder successfully. Time cost="));
  EXPECT_EQ(1u, test::CountLinesWith(log_, "sample rate=48000.000000, channels=2, device id=" +
                                               std::to_string(input_)));
  EXPECT_EQ(1u, test::CountLinesWith(log_, "Stop audio device recorder successfully. Time cost="));
  // Every device start has a matching stop.
  EXPECT_EQ(0, hw_.CallCount(audio_hw_sim::Call::kDeviceStart) -
                   hw_.CallCount(audio_hw_sim::Call::kDeviceStop));
}

// Each case puts one fault on a fresh device. Start must then either fail with the given code and
// text and release any IO proc it created, or start and be stopped.
TEST_F(AudioDeviceRecorderTest, RefusesDevicesItCannotRead) {
  auto format_with = [](auto change) {
    AudioStreamBasicDescription format = FloatFormat(2);
    change(format);
    return format;
  };
  struct Case {
    const char* name;
    std::string id;  // empty: the device's own
    std::optional<AudioStreamBasicDescription> format;  // none: the device's own
    OSStatus read_error;
    OSStatus create_error;
    std::string text;  // empty: starts; "#" stands for the device id
    int64_t code;
  };
  const UInt32 aac = KELVORA_FOUR_CC('a', 'a', 'c', ' ');
  // The format flags in the texts are Core Audio bits: float 1, signed integer 4, packed 8,
  // non-interleaved 32. So 12 is packed integer, 41 is packed non-interleaved float, and 9 is
  // packed float refused for its 64 bits; 64 channels is the largest count that starts.
  const Case kCases[] = {
      {"id 0", "0", {}, 0, 0, "Invalid device id=0", -1},
      {"id not a number", "mic", {}, 0, 0, "Invalid device id=0", -1},
      {"unreadable format", "", {}, -50, 0, "Failed to get device stream format.", -50},
      {"not linear PCM", "", format_with([&](auto& f) { f.mFormatID = aac; }), 0, 0,
       "Unacceptable input stream format, format id=" + std::to_string(aac), -1},
      {"65 channels", "", format_with([](auto& f) { f.mChannelsPerFrame = 65; }), 0, 0,
       "Too many channels on input device, channels=65", -1},
      {"64 channels", "", format_with([](auto& f) { f.mChannelsPerFrame = 64; }), 0, 0, "", 0},
      {"16-bit integer", "",
       format_with([](auto& f) {
         f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
         f.mBitsPerChannel = 16;
       }),
       0, 0, "Unacceptable input stream format, format flags=12", -1},
      {"non-interleaved float", "",
       format_with([](auto& f) { f.mFormatFlags |= kAudioFormatFlagIsNonInterleaved; }), 0, 0,
       "Unacceptable input stream format, format flags=41", -1},
      {"float of 64 bits", "", format_with([](auto& f) { f.mBitsPerChannel = 64; }), 0, 0,
       "Unacceptable input stream format, format flags=9", -1},
      {"no IO procedure", "", {}, 0, -66, "Failed to create io proc id, device id=#", -66},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    hw_.ResetCallCounts();
    // A fresh device each time: a format once set stays.
    input_ = hw_.AddDevice(audio_hw_sim::DeviceConfig::Input("Stereo In", "StereoIn",
                                                             kAudioDeviceTransportTypeUSB, {2}));
    const std::string id = std::to_string(input_);
    std::string text = c.text;
    // A "#" at the end of a text is replaced by the fresh device's id, which isn't known when the
    // table is built.
    if (!text.empty() && text.back() == '#')
      text.replace(text.size() - 1, 1, id);
    if (c.format) {
      ASSERT_TRUE(hw_.SetValue(input_, kInputFormat, *c.format));
    }
    SetFormatReadError(c.read_error);
    ASSERT_TRUE(hw_.SetIOFaults(input_, {.create_io_proc_error = c.create_error}));
    // A new observer for each case, so errors() holds only this case's report.
    observer_ = std::make_shared<TestRecorderObserver>();
    // Log lines written before this case are left out of the count below.
    const size_t from = log_.count();
    MakeRecorder(Record(c.id.empty() ? id : c.id));
    Start();
    EXPECT_EQ(text.empty(), recorder_->IsStarted());
    if (text.empty()) {
      EXPECT_TRUE(observer_->errors().empty());
      Stop();
      continue;
    }
    EXPECT_EQ((Errors{{c.code, text + " / AudioDeviceRecorder start failed."}}),
              ErrorsOf(*observer_));
    EXPECT_EQ(1u, log_.LinesContaining("Start audio device recorder failed " +
                                           AudioDeviceResultToString({c.code, text}),
                                       from)
                      .size());
    // Nothing was left behind.
    EXPECT_EQ(hw_.CallCount(audio_hw_sim::Call::kCreateIOProcID) - (c.create_error ? 1 : 0),
              hw_.CallCount(audio_hw_sim::Call::kDestroyIOProcID));
  }
}

// A loopback-source recorder reports any start failure with code -27, whatever the cause (a -50
// read error, an invalid id, status 7). It counts the failing status under 16102 by absolute
// value.
TEST_F(AudioDeviceRecorderTest, ALoopbackStartFailureIsCountedAndReportedAsLoopbackFailure) {
  const std::string device = std::to_string(input_);
  const struct {
    std::string id;
    OSStatus read_error;
  } kStarts[] = {{device, -50}, {device, -50}, {"0", 0}, {device, 7}};
  for (const auto& start : kStarts) {
    SetFormatReadError(start.read_error);
    MakeRecorder(Record(start.id, kAudioIOSourceLoopbackRecorder));
    Start();
    EXPECT_FALSE(recorder_->IsStarted());
  }
  const Errors errors = ErrorsOf(*observer_);
  ASSERT_EQ(4u, errors.size());
  EXPECT_EQ((std::pair<int64_t, std::string>{
                -27, "Failed to get device stream format. / AudioDeviceRecorder start failed."}),
            errors[0]);
  EXPECT_EQ(-27, errors[2].first);
  EXPECT_EQ(-27, errors[3].first);
  // One count per distinct status.
  const StatusSnapshot snapshot = StatusCenter::GetInstance()->TakeSnapshot(0);
  ASSERT_EQ(1u, snapshot.distributions.count(16102));
  EXPECT_EQ((StatusDistribution{{1u, 1u}, {7u, 1u}, {50u, 1u}}), snapshot.distributions.at(16102));
}

// With IO stalled, seven seconds pass without a report. In the eighth, the recorder reports -5,
// recreates its IO proc and stays started, and a loopback source also raises
// kDeviceRestartedEvent.
TEST_F(AudioDeviceRecorderTest, AStalledInputIsReportedAndRestarted) {
  auto restarted =
      tamrel::test::AudioEventLog<int32_t, int32_t, std::string>::Listen(kDeviceRestartedEvent);
  MakeRecorder(Record(std::to_string(input_), kAudioIOSourceLoopbackRecorder));
  Start();
  ASSERT_TRUE(recorder_->IsStarted());
  hw_.SetIOFaults(input_, {.stalled = true});
  RunSeconds(7);
  EXPECT_TRUE(observer_->errors().empty());
  const int64_t creates = hw_.CallCount(audio_hw_sim::Call::kCreateIOProcID);
  RunSeconds(1);
  EXPECT_EQ((Errors{{-5, "may be a problem with the audio capture device / "}}),
            ErrorsOf(*observer_));
  EXPECT_EQ(creates + 1, hw_.CallCount(audio_hw_sim::Call::kCreateIOProcID));
  EXPECT_TRUE(recorder_->IsStarted());
  EXPECT_EQ(1u, test::CountLinesWith(log_, "is abnormal."));
  using Event = std::tuple<int32_t, int32_t, std::string>;
  EXPECT_EQ((std::vector<Event>{{1, 8, "audio device recorder restarted."}}), restarted->events());
  // Clearing the stall lets cycles flow again into the restarted recorder.
  hw_.SetIOFaults(input_, {});
  const int calls = sink_->calls();
  RunCycles(2);
  EXPECT_LE(calls + 2, sink_->calls());  // and any periods the clock caught up on
}

// A -50 on every format read makes the first Start fail. The watchdog keeps retrying, and once the
// fault is cleared a retry within six seconds starts capture.
TEST_F(AudioDeviceRecorderTest, TheWatchdogRetriesAStartThatFailedUntilItCaptures) {
  SetFormatReadError(-50);
  MakeRecorder();
  Start();
  EXPECT_FALSE(recorder_->IsStarted());
  RunSeconds(8);
  // Still failing: the restart fails too and nothing runs.
  EXPECT_EQ(2u, observer_->errors().size());
  EXPECT_FALSE(recorder_->IsStarted());
  SetFormatReadError(0);
  RunSeconds(6);
  EXPECT_TRUE(recorder_->IsStarted());
  const int calls = sink_->calls();
  RunCycles(2);
  EXPECT_LE(calls + 2, sink_->calls());  // and any periods the clock caught up on
  // The start failure, then one abnormal report per restart.
  const Errors errors = ErrorsOf(*observer_);
  ASSERT_EQ(3u, errors.size());
  EXPECT_EQ(-50, errors[0].first);
  EXPECT_EQ(-5, errors[2].first);
}

// A stall triggers a restart, but the format fault makes that restart fail, so the recorder ends
// stopped with each IO proc destroyed. A plain Start afterwards must not be refused as already
// started.
TEST_F(AudioDeviceRecorderTest, AFailedRestartLeavesItStoppedAndALaterStartCaptures) {
  MakeRecorder();
  Start();
  hw_.SetIOFaults(input_, {.stalled = true});
  SetFormatReadError(-50);
  RunSeconds(8);
  EXPECT_EQ(1u, observer_->errors().size());  // the abnormal report
  EXPECT_FALSE(recorder_->IsStarted());
  EXPECT_EQ(hw_.CallCount(audio_hw_sim::Call::kCreateIOProcID),
            hw_.CallCount(audio_hw_sim::Call::kDestroyIOProcID));
  hw_.SetIOFaults(input_, {});
  SetFormatReadError(0);
  Start();
  EXPECT_TRUE(recorder_->IsStarted());
  EXPECT_EQ(0u, test::CountLinesWith(log_, "AudioDeviceRecorder already started!"));
  const int calls = sink_->calls();
  RunCycles(2);
  EXPECT_LE(calls + 2, sink_->calls());  // and any periods the clock caught up on
}

// Start waits for the authorization answer. Capture begins only if access is granted and no Stop
// came first; a refusal, or a permission already denied, reports -2.
TEST_F(AudioDeviceRecorderTest, StartsOnlyWithThePermission) {
  struct Case {
    uint32_t permission;
    bool granted;  // the user's answer, 100 ms after the request
    bool stop_before_answer;
    bool starts;
    bool refused;
  };
  const Case kCases[] = {
      {host::kMicrophoneNotDetermined, true, false, true, false},
      {host::kMicrophoneNotDetermined, true, true, false, false},
      {host::kMicrophoneNotDetermined, false, false, false, true},
      {host::kMicrophoneDenied, true, false, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.permission << " granted " << c.granted << " stop "
                                    << c.stop_before_answer);
    SystemInfo::SetMicrophonePermission(c.permission);
    host::SetMicrophoneAuthorizationAnswer(c.granted, base::TimeDelta::FromMilliseconds(100));
    observer_ = std::make_shared<TestRecorderObserver>();
    MakeRecorder();
    Start();
    EXPECT_FALSE(recorder_->IsStarted());
    if (c.stop_before_answer)
      Stop();
    // Advancing 100 ms makes the answer due. Running the authorization runner delivers it, and
    // settling events lets the recorder act on it.
    clock_.Advance(base::TimeDelta::FromMilliseconds(100));
    ASSERT_TRUE(base::test::RunUntilIdle(host::MicrophoneAuthorizationRunnerForTesting()));
    test::SettleDeviceEvents();
    EXPECT_EQ(c.starts, recorder_->IsStarted());
    EXPECT_EQ(c.refused ? (Errors{{-2, "no microphone permission / no microphone permission"}})
                        : Errors(),
              ErrorsOf(*observer_));
    Stop();
  }
  // At least one case had its request granted and logged.
  EXPECT_FALSE(log_.LinesContaining("Request recording permission done. granted=1").empty());
}

// Each fault (no input buffers, a null first buffer, a first buffer two bytes short) lasts two
// cycles, and none of those cycles reach the sink. One clean cycle afterwards delivers exactly one
// callback.
TEST_F(AudioDeviceRecorderTest, SkipsCyclesWithoutAReadableBuffer) {
  hw_.SetInputSine(input_, 1000, 0.5f);
  MakeRecorder();
  Start();
  const audio_hw_sim::IOFaults kFaults[] = {
      {.empty_input_list = true},
      {.null_first_input_buffer = true},
      {.trim_first_input_bytes = 2},
  };
  for (const audio_hw_sim::IOFaults& faults : kFaults) {
    ASSERT_TRUE(hw_.SetIOFaults(input_, faults));
    RunCycles(2);
  }
  EXPECT_EQ(0, sink_->calls());
  ASSERT_TRUE(hw_.SetIOFaults(input_, {}));
  RunCycles(1);
  EXPECT_EQ(1, sink_->calls());
}

// With no makers installed, the factory builds type 0 as AudioUnitRecorder and 1 as
// AudioDeviceRecorder, and returns nothing for 2.
TEST_F(AudioDeviceRecorderTest, TheFactoryMakesTheRecordersWhenNoMakerIsInstalled) {
  SetPlatformAudioMakers({});
  PlatformRecorderFactory* factory = PlatformRecorderFactory::GetInstance();
  std::shared_ptr<PlatformAudioRecorder> unit_recorder = factory->CreateRecorder(0);
  std::shared_ptr<PlatformAudioRecorder> device_recorder = factory->CreateRecorder(1);
  EXPECT_FALSE(factory->CreateRecorder(2));
  ASSERT_TRUE(std::dynamic_pointer_cast<AudioUnitRecorder>(unit_recorder));
  ASSERT_TRUE(std::dynamic_pointer_cast<AudioDeviceRecorder>(device_recorder));
  // Both start, which needs their weak self.
  RunOnAudioApiQueue([&] {
    for (const auto& made : {unit_recorder, device_recorder}) {
      made->SetDeviceInfo(Record(std::to_string(input_)));
      made->SetObserver(observer_);
      made->Start();
      made->Stop();
    }
    unit_recorder.reset();
    device_recorder.reset();
  });
  EXPECT_TRUE(observer_->errors().empty());
  EXPECT_EQ(1, hw_.CallCount(audio_hw_sim::Call::kDeviceStart));
  EXPECT_EQ(1, hw_.UnitsMade());
}

}  // namespace
}  // namespace tamrel::audio
