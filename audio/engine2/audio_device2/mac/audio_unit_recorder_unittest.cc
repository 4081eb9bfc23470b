/*
 * Runs the recorder against the test support's simulated audio hardware (hw_) and a manual clock.
 * Each recorder is made and driven on the audio API queue, as its real owner does. A kept data
 * sink collects the samples, a recording observer collects the errors, and the log capture lets
 * tests count lines. The cases cover the permission paths, a repeated start and a failing start
 * with their status counters, the conversion of a sine input to int16, and the platform factory.
 * The destructor releases the recorder on the queue and restores an authorized permission with an
 * immediate grant, so the next test starts from that state.
 */
#include "audio/engine2/audio_device2/mac/audio_unit_recorder.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_device2/mac/platform_audio_io_factory.h"
#include "platform/host/microphone_authorization.h"
#include "tamrel_base/statistics/status_center.h"
#include "tamrel_base/system/system_info.h"
#include "testing/audio_device/audio_device_test_support.h"
#include "testing/base/run_until_idle.h"

namespace tamrel::audio {
namespace {

using test::RunOnAudioApiQueue;
using KeptDataSink = test::KeepingDataSink;

using TestRecorderObserver = test::RecordingWrapperObserver<AudioRecorderObserver>;

// Each error as (code, "<result text> / <message>").
std::vector<std::pair<int64_t, std::string>> UnitErrorsOf(TestRecorderObserver& observer) {
  // Errors flattened as (code, "result message / message") so whole lists compare with EXPECT_EQ.
  std::vector<std::pair<int64_t, std::string>> errors;
  for (const auto& error : observer.errors())
    errors.emplace_back(error.result.code, error.result.message + " / " + error.message);
  return errors;
}

AudioIODeviceInfo RecorderDevice(AudioObjectID id) {
  AudioIODeviceInfo info;
  info.source = kAudioIOSourceRecorder;
  info.device = test::DeviceInfo(id, 1);
  return info;
}

// The constructor calls this and drops the result, so a test's expectations see only the counts
// made after it began.
std::map<uint64_t, uint32_t> TakeCaptureCounters() {
  return StatusCenter::GetInstance()->TakeSnapshot(0).values;
}

// ReportNoPermission uses the same text for the result and for the message, hence the repeat.
const std::pair<int64_t, std::string> kNoPermission = {
    -2, "no microphone permission / no microphone permission"};

// The recorder runs on the audio API queue, where permission answers come
// back.
class AudioUnitRecorderTest : public test::AudioDeviceLayerTest {
 protected:
  AudioUnitRecorderTest() { TakeCaptureCounters(); }
  ~AudioUnitRecorderTest() override {
    // Released on the queue where it was made; pending device events are then settled before the
    // permission defaults are restored.
    RunOnAudioApiQueue([this] { recorder_.reset(); });
    test::SettleDeviceEvents();
    SystemInfo::SetMicrophonePermission(host::kMicrophoneAuthorized);
    host::SetMicrophoneAuthorizationAnswer(true, base::TimeDelta());
  }

  void MakeRecorder() {
    // Made and configured on the queue, the thread that owns the recorder.
    RunOnAudioApiQueue([&] {
      recorder_ = AudioUnitRecorder::Create();
      recorder_->SetDeviceInfo(RecorderDevice(built_in_));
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
  bool IsRecording() { return recorder_->wrapper_for_testing()->IsRecording(); }
  // Lets a permission answer due by now arrive and be handled.
  void Answer(base::TimeDelta after) {
    // The cases below schedule the answer 100 ms ahead, so advancing 100 ms makes it due; running
    // the authorization runner delivers it, and settling lets the recorder's reaction take effect.
    clock_.Advance(after);
    ASSERT_TRUE(base::test::RunUntilIdle(host::MicrophoneAuthorizationRunnerForTesting()));
    test::SettleDeviceEvents();
  }

  tamrel::test::ScopedLogSinkCapture log_;
  test::UnitPeriodRunner periods_{clock_};
  std::shared_ptr<KeptDataSink> sink_ = std::make_shared<KeptDataSink>();
  std::shared_ptr<TestRecorderObserver> observer_ = std::make_shared<TestRecorderObserver>();
  std::shared_ptr<AudioUnitRecorder> recorder_;
};

TEST_F(AudioUnitRecorderTest, AsksForThePermissionWhenItIsNotDetermined) {
  struct Case {
    uint32_t permission;
    bool granted;  // the user's answer, 100 ms after the request
    bool stop_before_answer;
    bool records;
    bool refused;
  };
  // In the fourth case the request is pending when Stop clears start_requested_, so the grant
  // starts nothing and reports nothing; the sixth case shows that a refusal is still reported
  // after Stop.
  const Case kCases[] = {
      {host::kMicrophoneAuthorized, true, false, true, false},
      {host::kMicrophoneDenied, true, false, false, true},
      {host::kMicrophoneNotDetermined, true, false, true, false},
      {host::kMicrophoneNotDetermined, true, true, false, false},
      {host::kMicrophoneNotDetermined, false, false, false, true},
      {host::kMicrophoneNotDetermined, false, true, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.permission << " granted " << c.granted << " stop "
                                    << c.stop_before_answer);
    SystemInfo::SetMicrophonePermission(c.permission);
    host::SetMicrophoneAuthorizationAnswer(c.granted, base::TimeDelta::FromMilliseconds(100));
    // A fresh observer per case, so errors from an earlier case are not counted.
    observer_ = std::make_shared<TestRecorderObserver>();
    const size_t from = log_.count();
    MakeRecorder();
    Start();
    const bool asked = c.permission == host::kMicrophoneNotDetermined;
    // Only an undetermined permission logs the request line.
    EXPECT_EQ(asked ? 1u : 0u,
              log_.LinesContaining("Request recording permission ...", from).size());
    if (asked) {
      // Nothing runs until the answer arrives.
      EXPECT_FALSE(IsRecording());
      if (c.stop_before_answer)
        Stop();
      Answer(base::TimeDelta::FromMilliseconds(100));
    }
    EXPECT_EQ(c.records, IsRecording());
    using Errors = std::vector<std::pair<int64_t, std::string>>;
    EXPECT_EQ(c.refused ? Errors{kNoPermission} : Errors(), UnitErrorsOf(*observer_));
    // Each case stops its recorder before the next one is made.
    Stop();
  }
  // Change-filtered: each answer's line at least once.
  EXPECT_FALSE(log_.LinesContaining("Request recording permission done. granted=1").empty());
  EXPECT_FALSE(log_.LinesContaining("Request recording permission done. granted=0").empty());
}

TEST_F(AudioUnitRecorderTest, StartsOnceAndCountsItsStarts) {
  MakeRecorder();
  Start();
  // The second Start finds the wrapper recording, which gives one unit, one warning line and each
  // counter at 1.
  Start();
  EXPECT_TRUE(IsRecording());
  EXPECT_EQ(1, hw_.UnitsMade());
  EXPECT_EQ(1u, test::CountLinesWith(log_, "AudioUnitRecorder already started!"));
  EXPECT_EQ((std::map<uint64_t, uint32_t>{{11015, 1}, {11016, 1}}), TakeCaptureCounters());
  // The recorder reports no state of its own here.
  EXPECT_FALSE(recorder_->IsStarted());
  EXPECT_EQ(0, recorder_->GetCaptureState());

  Stop();
  // AudioOutputUnitStart now fails with -7: the wrapper's "start audio unit failed" reaches the
  // observer as -15, and only the attempt counter grows.
  hw_.SetUnitFaults({.start_error = -7});
  Start();
  EXPECT_EQ((std::vector<std::pair<int64_t, std::string>>{
                {-15, "start audio unit failed / AudioUnitRecorder start failed."}}),
            UnitErrorsOf(*observer_));
  EXPECT_EQ(1u, test::CountLinesWith(log_, "AudioUnitRecorder start failed. start audio unit "
                                           "failed with system error:-7. "));
  EXPECT_EQ((std::map<uint64_t, uint32_t>{{11015, 1}}), TakeCaptureCounters());
}

TEST_F(AudioUnitRecorderTest, HandsTheMicrophoneOnAsTheMachineConvertsIt) {
  // A 1 kHz input at amplitude 0.5; the unit runs at 48000 Hz mono for four periods of 512 frames.
  hw_.SetInputSine(built_in_, 1000, 0.5f);
  MakeRecorder();
  Start();
  periods_.Started();
  periods_.Run(4);
  Stop();
  const std::vector<int16_t> samples = sink_->samples();
  ASSERT_EQ(4u * 512, samples.size());
  // Sample i is expected as round(0.5·sin(2π·1000·i/48000)·32768), clamped to int16; for i = 12
  // that is sin(π/2) = 1, giving 16384.
  const double step = 2 * std::numbers::pi * 1000 / 48000;
  for (size_t i = 0; i < samples.size(); ++i) {
    const float value = 0.5f * static_cast<float>(std::sin(step * static_cast<double>(i)));
    const double scaled = std::round(static_cast<double>(value) * 32768.0);
    ASSERT_EQ(static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0)), samples[i]) << i;
  }
  EXPECT_EQ((std::pair<int32_t, int32_t>{48000, 1}), sink_->format());
  // The recorder passes 0 for both.
  EXPECT_EQ(0u, sink_->timestamp_ms());
  EXPECT_EQ(0u, sink_->identity());
}

TEST_F(AudioUnitRecorderTest, TheFactoryMakesItWhenNoMakerIsInstalled) {
  std::shared_ptr<PlatformAudioRecorder> made;
  RunOnAudioApiQueue([&] {
    made = CreateAudioRecorder(RecorderDevice(built_in_));
    made->SetDeviceInfo(RecorderDevice(built_in_));
    made->Start();  // needs its weak self
  });
  // With no maker installed, the factory's recorder is this class, and it is recording after
  // Start.
  auto recorder = std::dynamic_pointer_cast<AudioUnitRecorder>(made);
  ASSERT_TRUE(recorder);
  EXPECT_TRUE(recorder->wrapper_for_testing()->IsRecording());
  RunOnAudioApiQueue([&] {
    // Both references are dropped on the queue.
    recorder.reset();
    made.reset();
  });
}

}  // namespace
}  // namespace tamrel::audio
