/*
 * Tests for AudioUnitWrapper2, run against the simulated audio hardware (`hw_`) and a virtual
 * clock (`clock_`) supplied by test::AudioDeviceLayerTest. Each test builds a wrapper on the audio
 * API queue with MakeWrapper, starts a direction with StartPlayout or StartRecord, then drives the
 * simulated unit with `periods_` or RunSeconds and checks the recorded unit calls, log lines,
 * observer errors and device output. The fixture holds the sinks and the observer as shared_ptrs
 * and hands the wrapper weak_ptrs, so resetting a fixture pointer is how a test makes a sink
 * vanish. Faults are injected through `hw_` before the start or before the periods they should
 * affect, and `periods_.Started()` is called after each start, before `periods_.Run`.
 */
#include "audio/engine2/audio_device2/mac/audio_unit_wrapper2.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_device2/audio_device_events.h"
#include "platform/audio_hw_sim/audio_unit.h"
#include "platform/audio_hw_sim/core_audio.h"
#include "platform/base/threading/platform_thread.h"
#include "tamrel_base/config_center/config_center.h"
#include "testing/audio/audio_event_log.h"
#include "testing/audio_device/audio_device_test_support.h"

namespace tamrel::audio {
namespace {

using audio_hw_sim::IOFaults;
using audio_hw_sim::UnitCall;
using audio_hw_sim::UnitFaults;
using audio_hw_sim::UnitFunction;
using test::AudioApiQueue;
using test::RunOnAudioApiQueue;
using test::SettleDeviceEvents;

// The output device carries floats, so a played period reads back as kPlayedSample / 32768.0f in
// every slot.
constexpr int16_t kPlayedSample = 1234;
// Under the virtual clock a sink call costs exactly this much, which lets the callback-duration
// getters be compared for equality.
constexpr base::TimeDelta kSinkCost = base::TimeDelta::FromMilliseconds(2);

// Sinks take `cost` of virtual time per call, less than a period.
struct CostlySink {
  // A zero or negative cost skips the sleep, so a test can keep the unit's periods in step with
  // the clock.
  void Spend() {
    if (cost.is_positive())
      base::PlatformThread::Sleep(cost);
  }
  base::TimeDelta cost = kSinkCost;
};

// Fills every buffer with kPlayedSample.
class TestPlayoutSink : public AudioUnitPlayoutSink, public CostlySink {
 public:
  void OnPlayoutData(int32_t sample_rate, int32_t channels, uint32_t bytes,
                     void* buffer) override {
    // bytes / 2 because each int16 sample is two bytes; for example, 512 stereo frames come as
    // 2048 bytes, which is 1024 samples.
    std::fill_n(static_cast<int16_t*>(buffer), bytes / 2, kPlayedSample);
    Spend();
    // The counters are taken after Spend so the sleep never holds the mutex; the IO thread writes
    // them and the test thread reads them through calls().
    std::lock_guard<std::mutex> lock(mutex_);
    format_ = {sample_rate, channels};
    ++calls_;
  }
  int calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::pair<int32_t, int32_t> format_;
  int calls_ = 0;
};

// Keeps the captured bytes and the format they came in.
class TestRecordSink : public AudioUnitRecordSink, public CostlySink, public test::CaptureKeeper {
 public:
  void OnRecordedData(int32_t sample_rate, int32_t channels, const void* data,
                      uint32_t bytes) override {
    Spend();
    Keep(sample_rate, channels, data, bytes);
    std::lock_guard<std::mutex> lock(mutex_);
    // The growth test polls this value to see when a buffer of a new size has reached the sink.
    last_bytes_ = bytes;
  }
  // The size of the last buffer handed on; what the wrapper did before it is
  // visible to the caller.
  uint32_t last_bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_bytes_;
  }

 private:
  std::mutex mutex_;
  uint32_t last_bytes_ = 0;
};

// Keeps a copy of every OnError call for later inspection, and ignores interruptions and resumes.
class TestUnitObserver : public AudioUnitEventObserver {
 public:
  struct Error {
    int32_t code;
    AudioDeviceResult result;
    std::string message;
    AudioIODeviceInfo device;
  };
  void OnError(int32_t code, const AudioDeviceResult& result, const std::string& message,
               const AudioIODeviceInfo& device) override {
    // Errors come from the IO thread for render failures and from the queue for the others, so
    // every access is locked and errors() returns a copy.
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back({code, result, message, device});
  }
  void OnInterrupted() override {}
  void OnResumed() override {}
  std::vector<Error> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::vector<Error> errors_;
};

// A record as the device service builds it: rate and channels 0.
AudioIODeviceInfo IODevice(AudioObjectID id, int32_t source, int32_t volume_type = -1) {
  AudioIODeviceInfo info;
  info.source = source;
  info.device = test::DeviceInfo(id, source == kAudioIOSourcePlayer ? 0 : 1);
  // The default of -1 gives the plain capture setup; the first test shows that 2 adds a MuteOutput
  // property set.
  info.volume_type = volume_type;
  return info;
}

// Overrides the device id string with arbitrary text, so starts can be tried with ids such as "0",
// "" or "abc".
AudioIODeviceInfo IODeviceWithId(std::string id, int32_t source) {
  AudioIODeviceInfo info = IODevice(0, source);
  info.device.id = std::move(id);
  return info;
}

// Its override value (1 or 0) decides in the restart test whether a stalled device is restarted;
// the fixture's destructor removes it so it does not carry into later tests.
std::string WrapperRestartKey() {
  return AudioConfigKeys::GetCommonKeys()[AudioConfigKeys::kRestartUnhealthyDevice];
}

// The wrapper's control runs on the audio API queue, as its owners run it;
// the units run on the simulated machine's threads under the virtual clock.
class AudioUnitWrapper2Test : public test::AudioDeviceLayerTest {
 protected:
  // The wrapper is destroyed on the queue like every other control call, then pending device
  // events are settled so no watchdog report is still travelling when base-class teardown runs.
  ~AudioUnitWrapper2Test() override {
    if (wrapper_)
      RunOnAudioApiQueue([this] { wrapper_.reset(); });
    SettleDeviceEvents();
    ConfigCenter::GetInstance()->Remove(WrapperRestartKey(), ConfigLevel::kOverride);
  }

  // The old wrapper goes on the queue too.
  void MakeWrapper(const AudioIODeviceInfo& device) {
    // The by-reference capture relies on RunOnAudioApiQueue returning only once the task has run;
    // assigning here also destroys any previous wrapper on the queue.
    RunOnAudioApiQueue([&] {
      wrapper_ = MakeAudioUnitWrapper2();
      wrapper_->SetDeviceInfo(device);
    });
  }
  // The fixture's shared_ptrs convert to the weak_ptrs the wrapper expects, so the sink stays
  // alive only while the fixture holds it.
  AudioDeviceResult StartPlayout() {
    return RunOnAudioApiQueue([this] { return wrapper_->StartPlayout(play_sink_, observer_); });
  }
  AudioDeviceResult StartRecord() {
    return RunOnAudioApiQueue([this] { return wrapper_->StartRecord(record_sink_, observer_); });
  }
  // Moves the clock second by second, letting the watchdog tick and its
  // reports travel.
  void RunSeconds(int seconds) {
    // Settling after each one-second step lets each watchdog tick's report be handled before the
    // next tick.
    for (int i = 0; i < seconds; ++i) {
      clock_.Advance(base::TimeDelta::FromSeconds(1));
      SettleDeviceEvents();
    }
  }
  // Filters the simulator's call log down to one unit; units are numbered from 1 in the order they
  // are created.
  std::vector<UnitCall> CallsOfUnit(int unit) {
    std::vector<UnitCall> calls;
    for (const UnitCall& call : hw_.UnitCalls()) {
      if (call.unit == unit)
        calls.push_back(call);
    }
    return calls;
  }

  // Captures log output so tests can count the lines the wrapper writes.
  tamrel::test::ScopedLogSinkCapture log_;
  std::shared_ptr<TestPlayoutSink> play_sink_ = std::make_shared<TestPlayoutSink>();
  std::shared_ptr<TestRecordSink> record_sink_ = std::make_shared<TestRecordSink>();
  std::shared_ptr<TestUnitObserver> observer_ = std::make_shared<TestUnitObserver>();
  std::shared_ptr<AudioUnitWrapper2> wrapper_;
  // Runs whole unit periods on `clock_`; Started() must be called after each start, before Run.
  test::UnitPeriodRunner periods_{clock_};
};

TEST_F(AudioUnitWrapper2Test, ConfiguresEachDirectionAsTheDeviceAsks) {
  using F = UnitFunction;
  constexpr AudioUnitScope kGlobal = kAudioUnitScope_Global;
  constexpr AudioUnitScope kIn = kAudioUnitScope_Input;
  constexpr AudioUnitScope kOut = kAudioUnitScope_Output;
  MakeWrapper(IODevice(built_in_, kAudioIOSourcePlayer));
  ASSERT_EQ(0, StartPlayout().code);
  // A playout-only unit enables output bus 0 and never touches the input bus, whereas the
  // capture-only unit below explicitly disables output bus 0. The stream format is set with 2
  // channels at 48000.
  EXPECT_EQ((std::vector<UnitCall>{
                {1, F::kInstanceNew},
                {1, F::kSetProperty, kAudioOutputUnitProperty_EnableIO, kOut, 0, 1},
                {1, F::kSetProperty, kAudioOutputUnitProperty_CurrentDevice, kGlobal, 1, built_in_},
                {1, F::kSetProperty, kAudioUnitProperty_SetRenderCallback, kIn, 0, 1},
                {1, F::kSetProperty, kAudioUnitProperty_StreamFormat, kIn, 0, 2, 48000},
                {1, F::kInitialize},
                {1, F::kStart},
            }),
            CallsOfUnit(1));
  EXPECT_TRUE(wrapper_->IsPlaying());
  EXPECT_TRUE(wrapper_->IsPlayoutOnly());
  // Rate and channels are read from the device during the start; the record passed in left both at
  // 0.
  EXPECT_EQ(2, wrapper_->GetDeviceInfo().channels);
  EXPECT_EQ(48000, wrapper_->GetDeviceInfo().sample_rate);

  for (int32_t volume_type : {-1, 2}) {
    SCOPED_TRACE(volume_type);
    // The next wrapper's unit is one past the count of units made so far.
    const int unit = hw_.UnitsMade() + 1;
    MakeWrapper(IODevice(built_in_, kAudioIOSourceRecorder, volume_type));
    ASSERT_EQ(0, StartRecord().code);
    std::vector<UnitCall> expected = {
        {unit, F::kInstanceNew},
        {unit, F::kSetProperty, kAudioOutputUnitProperty_EnableIO, kIn, 1, 1},
        {unit, F::kSetProperty, kAudioOutputUnitProperty_EnableIO, kOut, 0, 0},
        {unit, F::kSetProperty, kAudioOutputUnitProperty_CurrentDevice, kGlobal, 1, built_in_},
        {unit, F::kSetProperty, kAudioOutputUnitProperty_SetInputCallback, kGlobal, 1, 1},
        {unit, F::kSetProperty, kAudioUnitProperty_StreamFormat, kOut, 1, 1, 48000},
    };
    // For volume_type 2 the simulator rejects the MuteOutput set with
    // kAudioUnitErr_InvalidProperty; the start still succeeds and only logs "unmute capture bus
    // failed".
    if (volume_type == 2) {
      expected.push_back({unit, F::kSetProperty, kAUVoiceIOProperty_MuteOutput, kIn, 0, 0, 0,
                          kAudioUnitErr_InvalidProperty});
    }
    expected.push_back({unit, F::kInitialize});
    expected.push_back({unit, F::kStart});
    EXPECT_EQ(expected, CallsOfUnit(unit));
    EXPECT_TRUE(wrapper_->IsRecording());
    EXPECT_EQ(volume_type == 2 ? 1u : 0u,
              test::CountLinesWith(log_, "unmute capture bus failed"));
  }
  // None of the starts in this test logged the general start failure.
  EXPECT_EQ(0u, test::CountLinesWith(log_, "start audiounit failed."));
}

TEST_F(AudioUnitWrapper2Test, AFailedStartLeavesNoUnitButAWatchdog) {
  using Key = std::tuple<AudioUnitPropertyID, AudioUnitScope, AudioUnitElement>;
  struct Case {
    bool capture;
    std::function<void(UnitFaults&)> inject;
    std::string message;
  };
  // Returns an injector that makes the SetProperty call on one (id, scope, element) fail with -7.
  auto property = [](AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element) {
    return [=](UnitFaults& faults) { faults.set_property_errors[Key{id, scope, element}] = -7; };
  };
  // Each case fails one step of unit creation. The -7 must come back as the result code, together
  // with the step's message word for word.
  const Case kCases[] = {
      {true, [](UnitFaults& f) { f.instance_new_error = -7; }, "AudioComponentInstanceNew failed"},
      {true, property(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1),
       "enable capture bus of audio unit failed"},
      {false, property(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0),
       "enable play bus of audio unit failed"},
      {true, property(kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 1),
       "specify the device id to " + std::to_string(built_in_) + " failed!"},
      {false, property(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0),
       "set audio unit callback to play bus failed"},
      {true, property(kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1),
       "set audio unit callback to capture bus failed"},
      {true, property(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1),
       "set capture bus data format of audio unit failed"},
      {false, property(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0),
       "set play bus data format of audio unit failed"},
      {false,
       [](UnitFaults& f) {
         // Three failures outnumber the two retries that the retry test shows succeeding, so
         // initialization gives up here.
         f.initialize_error = -7;
         f.initialize_failures = 3;
       },
       "initialize audio unit failed"},
      {true, [](UnitFaults& f) { f.start_error = -7; }, "start audio unit failed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    UnitFaults faults;
    c.inject(faults);
    hw_.SetUnitFaults(faults);
    // Counted before the start, so that each failed start can be shown to still launch exactly one
    // watchdog.
    const size_t watchdogs = test::CountLinesWith(log_, "Start watchdog for type");
    const int made = hw_.UnitsMade();
    MakeWrapper(IODevice(built_in_, c.capture ? kAudioIOSourceRecorder : kAudioIOSourcePlayer));
    const AudioDeviceResult result = c.capture ? StartRecord() : StartPlayout();
    EXPECT_EQ(-7, result.code);
    EXPECT_EQ(c.message, result.message);
    EXPECT_EQ(AudioUnitWrapper2::kNoUnit, wrapper_->state_for_testing());
    // The unit made, if any, was disposed of.
    if (hw_.UnitsMade() > made) {
      EXPECT_EQ(UnitFunction::kDispose, CallsOfUnit(hw_.UnitsMade()).back().function);
    }
    EXPECT_EQ(watchdogs + 1, test::CountLinesWith(log_, "Start watchdog for type"));
  }
  // Clears the unit faults so the remaining starts fail only on the unreadable device rate.
  hw_.SetUnitFaults({});

  // Devices whose rate cannot be read.
  hw_.SetPropertyFaults(built_in_, {kAudioDevicePropertyNominalSampleRate,
                                    kAudioObjectPropertyScopeGlobal, 0},
                        {.get_error = -9});
  // With the built-in device's nominal rate unreadable, every one of these ids gives code -1 and
  // the same message.
  for (const AudioIODeviceInfo& device :
       {IODeviceWithId("0", kAudioIOSourcePlayer), IODeviceWithId("", kAudioIOSourcePlayer),
        IODeviceWithId("abc", kAudioIOSourcePlayer), IODevice(built_in_, kAudioIOSourcePlayer)}) {
    MakeWrapper(device);
    const AudioDeviceResult result = StartPlayout();
    EXPECT_EQ(-1, result.code) << device.device.id;
    EXPECT_EQ("CreateAudioUnit failed. Invalid property.", result.message) << device.device.id;
  }
}

TEST_F(AudioUnitWrapper2Test, TakesTheDevicesRateAndUpToTwoChannels) {
  // A six-channel input at 44100: the wrapper takes that rate and caps the channels at 2.
  audio_hw_sim::DeviceConfig six = audio_hw_sim::DeviceConfig::Input(
      "Six", "six", kAudioDeviceTransportTypeUSB, {6});
  six.sample_rate = 44100;
  const AudioObjectID six_id = hw_.AddDevice(six);
  const AudioObjectID odd_id =
      hw_.AddDevice(audio_hw_sim::DeviceConfig::Input("Odd", "odd", kAudioDeviceTransportTypeUSB));
  // A stream configuration of no bytes reads as no channels.
  hw_.SetRawValue(odd_id, {kAudioDevicePropertyStreamConfiguration, test::kInputScope, 0}, {});
  struct Case {
    AudioObjectID device;
    int32_t rate;
    int32_t channels;
  };
  for (const Case& c : {Case{six_id, 44100, 2}, Case{odd_id, 48000, 1}}) {
    MakeWrapper(IODevice(c.device, kAudioIOSourceRecorder));
    ASSERT_EQ(0, StartRecord().code);
    EXPECT_EQ(c.rate, wrapper_->GetDeviceInfo().sample_rate);
    EXPECT_EQ(c.channels, wrapper_->GetDeviceInfo().channels);
  }
}

TEST_F(AudioUnitWrapper2Test, RetriesInitialisationTwiceAHundredMillisecondsApart) {
  // Initialization fails twice, then succeeds on the third try.
  hw_.SetUnitFaults({.initialize_error = -8, .initialize_failures = 2});
  MakeWrapper(IODevice(built_in_, kAudioIOSourcePlayer));
  const base::TimeTicks before = clock_.NowTicks();
  EXPECT_EQ(0, StartPlayout().code);
  // Each retry waits 100 ms of virtual time, so two retries take 200 ms.
  EXPECT_EQ(base::TimeDelta::FromMilliseconds(200), clock_.NowTicks() - before);
  EXPECT_TRUE(wrapper_->IsPlaying());
  EXPECT_EQ(2u, test::CountLinesWith(log_, "Failed to initialize the audiounit. code=-8"));
  EXPECT_EQ(2u, test::CountLinesWith(log_, "try audio unit initialization again..."));
}

TEST_F(AudioUnitWrapper2Test, RestartsAStalledDeviceWhenTheWatchdogAllowsIt) {
  struct Case {
    int32_t source;
    int64_t key;
    bool change_record;  // a new record before the report
    bool restarts;
  };
  // A key of 1 allows a restart and 0 forbids it. Replacing the device record after the stall
  // begins also prevents the restart, even with the key at 1.
  const Case kCases[] = {
      {kAudioIOSourceRecorder, 1, false, true},
      {kAudioIOSourcePlayer, 1, false, true},
      {kAudioIOSourceRecorder, 0, false, false},
      {kAudioIOSourcePlayer, 1, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.source << " key " << c.key << " " << c.change_record);
    ConfigCenter::GetInstance()->SetInt(WrapperRestartKey(), c.key, ConfigLevel::kOverride);
    auto restarted = tamrel::test::AudioEventLog<int32_t, int32_t, std::string>::Listen(
        kDeviceRestartedEvent);
    observer_ = std::make_shared<TestUnitObserver>();
    const bool capture = c.source == kAudioIOSourceRecorder;
    MakeWrapper(IODevice(built_in_, c.source));
    ASSERT_EQ(0, (capture ? StartRecord() : StartPlayout()).code);
    const int unit = hw_.UnitsMade();
    // Stalls the device's IO so the watchdog sees no progress.
    hw_.SetIOFaults(built_in_, {.stalled = true});
    if (c.change_record) {
      AudioIODeviceInfo changed = wrapper_->GetDeviceInfo();
      changed.volume_type = 1;
      RunOnAudioApiQueue([&] { wrapper_->SetDeviceInfo(changed); });
    }
    // Nothing is reported during the first seven seconds of the stall; the report comes within the
    // eighth.
    RunSeconds(7);
    EXPECT_TRUE(observer_->errors().empty());
    RunSeconds(1);
    hw_.SetIOFaults(built_in_, {});
    const auto errors = observer_->errors();
    if (!c.restarts) {
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(unit, hw_.UnitsMade());
      EXPECT_TRUE(restarted->events().empty());
      continue;
    }
    ASSERT_EQ(1u, errors.size());
    // A capture stall and a playback stall report different codes; the result code is 0 and the
    // top-level message is empty.
    EXPECT_EQ(capture ? -5 : -6, errors[0].code);
    EXPECT_EQ(0, errors[0].result.code);
    EXPECT_EQ(capture ? "may be a problem with the audio capture device"
                      : "may be a problem with the audio playback device",
              errors[0].result.message);
    EXPECT_EQ("", errors[0].message);
    EXPECT_EQ(1u, test::CountLinesWith(log_, "is abnormal. playout=" +
                                                 std::string(capture ? "0 record=1" : "1 record=0")));
    // The restart creates exactly one new unit, and that unit is running again.
    EXPECT_EQ(unit + 1, hw_.UnitsMade());
    EXPECT_TRUE(capture ? wrapper_->IsRecording() : wrapper_->IsPlaying());
    using Event = std::tuple<int32_t, int32_t, std::string>;
    EXPECT_EQ((std::vector<Event>{{capture ? 0 : 2, -1,
                                   capture ? "recorder device restarted."
                                           : "player device restarted."}}),
              restarted->events());
  }
}

TEST_F(AudioUnitWrapper2Test, ReportsRenderFailuresAtMostOnceEveryTwoSeconds) {
  // A zero cost keeps the periods aligned with the clock, so the period counts below map to exact
  // times.
  record_sink_->cost = base::TimeDelta();  // the periods keep to the clock
  hw_.SetUnitFaults({.render_error = -11, .render_error_periods = 470});  // 5 s
  MakeWrapper(IODevice(built_in_, kAudioIOSourceRecorder));
  ASSERT_EQ(0, StartRecord().code);
  periods_.Started();
  periods_.Run(480);
  auto errors = observer_->errors();
  // Even after 5 s of unbroken failures there is only one report, so a continuous run of failures
  // is told once and not every two seconds.
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(-3, errors[0].code);
  EXPECT_EQ(-11, errors[0].result.code);
  EXPECT_EQ("audiounit render failed", errors[0].result.message);
  EXPECT_EQ("microphone can not capture data", errors[0].message);

  // A fresh unit: one failure is told at once; after a success, failures
  // from 1.5 s on are told once 2000 ms have passed since.
  observer_ = std::make_shared<TestUnitObserver>();
  // A fresh wrapper whose very first period fails once.
  hw_.SetUnitFaults({.render_error = -12, .render_error_periods = 1});
  MakeWrapper(IODevice(built_in_, kAudioIOSourceRecorder));
  ASSERT_EQ(0, StartRecord().code);
  periods_.Started();
  periods_.Run(1);  // told at 10.7 ms
  EXPECT_EQ(1u, observer_->errors().size());
  periods_.Run(140);  // to 1.5 s
  // Passing the unit's index limits the new faults to the running unit; failures start at period
  // 142, about 1.5 s in.
  hw_.SetUnitFaults(hw_.UnitsMade(), {.render_error = -12, .render_error_periods = 1000});
  // Period 188 ends at 188 × 10.67 ≈ 2005 ms, only about 1995 ms after the first report at 10.7
  // ms, so nothing new is told yet.
  periods_.Run(47);  // to period 188, 2005 ms
  EXPECT_EQ(1u, observer_->errors().size());
  // Period 189 ends at about 2016 ms, more than 2000 ms after the first report, so the second
  // failure is told.
  periods_.Run(1);  // 2016 ms
  EXPECT_EQ(2u, observer_->errors().size());
}

TEST_F(AudioUnitWrapper2Test, PlaysSilenceUnlessALiveSinkFillsTheBuffer) {
  const std::vector<float> silence(512 * 2, 0.0f);
  MakeWrapper(IODevice(built_in_, kAudioIOSourcePlayer));
  ASSERT_EQ(0, StartPlayout().code);
  periods_.Started();
  periods_.Run(2);
  // Two periods of 512 stereo frames, every sample being kPlayedSample converted to float.
  EXPECT_EQ(std::vector<float>(2 * 512 * 2, kPlayedSample / 32768.0f), hw_.TakeOutput(built_in_));
  // The duration equals the sink's cost exactly because the sleep runs on the virtual clock.
  EXPECT_EQ(kSinkCost, wrapper_->GetPlayoutCallbackDuration());

  {
    // Holding the wrapper's sink mutex from the test makes the render callback's try-lock fail, so
    // that period plays silence.
    std::lock_guard<std::mutex> busy(wrapper_->sink_mutex_for_testing());
    periods_.Run(1);
  }
  EXPECT_EQ(silence, hw_.TakeOutput(built_in_));
  // Dropping the only strong reference expires the wrapper's weak_ptr, and the period is silent
  // again.
  play_sink_.reset();
  periods_.Run(1);
  EXPECT_EQ(silence, hw_.TakeOutput(built_in_));

  // Capture and playout on one unit; playout then stops, capture goes on.
  play_sink_ = std::make_shared<TestPlayoutSink>();
  // A recorder device with both directions started on the same unit.
  MakeWrapper(IODevice(built_in_, kAudioIOSourceRecorder));
  ASSERT_EQ(0, StartPlayout().code);
  ASSERT_EQ(0, StartRecord().code);
  periods_.Started();
  periods_.Run(1);
  // Throws away the output from before the stop.
  hw_.TakeOutput(built_in_);
  RunOnAudioApiQueue([this] { return wrapper_->StopPlayout(); });
  EXPECT_TRUE(wrapper_->IsRecording());
  const int recorded = record_sink_->calls();
  periods_.Run(2);
  // After StopPlayout the output is zeros, while capture still delivers one call per period.
  EXPECT_EQ(std::vector<float>(2 * 512 * 2, 0.0f), hw_.TakeOutput(built_in_));
  EXPECT_EQ(recorded + 2, record_sink_->calls());
  EXPECT_EQ(kSinkCost, wrapper_->GetRecordCallbackDuration());
}

TEST_F(AudioUnitWrapper2Test, HandsTheCapturedBytesOnAndGrowsItsBufferOnlyWhenNeeded) {
  hw_.SetInputSine(built_in_, 1000, 0.5f);
  MakeWrapper(IODevice(built_in_, kAudioIOSourceRecorder));
  ASSERT_EQ(0, StartRecord().code);
  // The capture buffer stays empty until the first input callback.
  EXPECT_EQ(0u, wrapper_->capture_buffer_capacity_for_testing());
  const AudioObjectPropertyAddress frames{kAudioDevicePropertyBufferFrameSize,
                                          kAudioObjectPropertyScopeGlobal, 0};
  periods_.Started();
  periods_.Run(1);
  // 512 mono int16 frames need 1024 bytes.
  EXPECT_EQ(512u * 2, wrapper_->capture_buffer_capacity_for_testing());
  EXPECT_EQ((std::pair<int32_t, int32_t>{48000, 1}), record_sink_->format());
  // The buffer size changes from the next period on; a buffer of the new
  // size reaching the sink shows the period that grew (or kept) the buffer.
  const int unit = hw_.UnitsMade();
  // 256 frames need 512 bytes, which fits in 1024, so the capacity is kept; 1024 frames need 2048
  // bytes, so it grows to exactly that.
  for (auto [size, capacity] : {std::pair<UInt32, uint32_t>{256, 1024}, {1024, 2048}}) {
    UInt32 value = size;
    ASSERT_EQ(0, AudioObjectSetPropertyData(built_in_, &frames, 0, nullptr, sizeof(value), &value));
    clock_.Advance(base::TimeDelta::FromMilliseconds(30));
    // Waits one unit cycle at a time until the sink sees size × 2 bytes, the mono int16 size of a
    // period at the new frame count.
    for (int64_t cycles = hw_.UnitCycleCount(unit); record_sink_->last_bytes() != size * 2;)
      ASSERT_TRUE(hw_.WaitForUnitCycles(unit, ++cycles)) << size;
    EXPECT_EQ(capacity, wrapper_->capture_buffer_capacity_for_testing()) << size;
  }
  EXPECT_FALSE(record_sink_->samples().empty());
}

TEST_F(AudioUnitWrapper2Test, StopsWithoutFailing) {
  MakeWrapper(IODevice(built_in_, kAudioIOSourcePlayer));
  // Stopping playout that never started still succeeds.
  EXPECT_EQ(0, RunOnAudioApiQueue([this] { return wrapper_->StopPlayout(); }).code);
  // Stop and dispose both fail, yet Stop returns 0, leaves no unit, and logs each failure once.
  hw_.SetUnitFaults({.stop_error = -13, .dispose_error = -14});
  ASSERT_EQ(0, StartPlayout().code);
  EXPECT_EQ(0, RunOnAudioApiQueue([this] { return wrapper_->Stop(); }).code);
  EXPECT_EQ(AudioUnitWrapper2::kNoUnit, wrapper_->state_for_testing());
  EXPECT_EQ(1u, test::CountLinesWith(log_, "AudioOutputUnitStop failed. Code=-13"));
  EXPECT_EQ(1u, test::CountLinesWith(log_, "AudioComponentInstanceDispose failed. Code=-14"));
}

TEST(AudioBufferListHolderTest, GrowsOnlyForMoreAndAllocatesPerBuffer) {
  AudioBufferListHolder holder(64);
  AudioBufferList* list = holder.list();
  uint8_t* data = holder.data();
  // A request below the current capacity keeps both the list and the storage.
  holder.EnsureCapacity(32);
  EXPECT_EQ(list, holder.list());
  EXPECT_EQ(data, holder.data());
  EXPECT_EQ(64u, holder.capacity());

  holder.list()->mBuffers[0].mDataByteSize = 7;
  // Growing resets the list to one buffer with no size and null data, and the new storage is
  // zero-filled.
  holder.EnsureCapacity(128);
  EXPECT_EQ(128u, holder.capacity());
  EXPECT_EQ(1u, holder.list()->mNumberBuffers);
  EXPECT_EQ(0u, holder.list()->mBuffers[0].mDataByteSize);
  EXPECT_EQ(nullptr, holder.list()->mBuffers[0].mData);
  EXPECT_EQ(std::vector<uint8_t>(128, 0), std::vector<uint8_t>(holder.data(), holder.data() + 128));

  // AllocateData points the buffer at the storage and gives it the requested size.
  holder.AllocateData(16);
  EXPECT_EQ(16u, holder.list()->mBuffers[0].mDataByteSize);
  EXPECT_EQ(holder.data(), holder.list()->mBuffers[0].mData);
  // Zero bytes gives null data both in the buffer and from data().
  holder.AllocateData(0);
  EXPECT_EQ(0u, holder.list()->mBuffers[0].mDataByteSize);
  EXPECT_EQ(nullptr, holder.list()->mBuffers[0].mData);
  EXPECT_EQ(nullptr, holder.data());
}

// Restarts, stops and starts of both directions from the audio API queue
// while the units run; the sanitizers watch.
TEST_F(AudioUnitWrapper2Test, ControlRacesRunningCallbacksCleanly) {
  hw_.SetInputSine(built_in_, 440, 0.25f);
  MakeWrapper(IODevice(built_in_, kAudioIOSourceRecorder));
  ASSERT_EQ(0, StartRecord().code);
  std::atomic<bool> done{false};
  // Moves the clock forward 3 ms per turn on its own thread, so the units keep running while the
  // queue issues control calls.
  std::thread mover([&] {
    while (!done.load()) {
      clock_.Advance(base::TimeDelta::FromMilliseconds(3));
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 30; ++i) {
    // Cycles through five operations, six rounds in all; the results are not checked, since only
    // the sanitizers' findings matter here.
    RunOnAudioApiQueue([this, i] {
      switch (i % 5) {
        case 0:
          wrapper_->StartPlayout(play_sink_, observer_);
          break;
        case 1:
          wrapper_->Restart();
          break;
        case 2:
          wrapper_->StopPlayout();
          break;
        case 3:
          wrapper_->StopRecord();
          break;
        case 4:
          wrapper_->StartRecord(record_sink_, observer_);
          break;
      }
    });
  }
  // The mover is stopped and joined before settling, so the clock no longer advances while the
  // last events are settled.
  done.store(true);
  mover.join();
  SettleDeviceEvents();
}

}  // namespace
}  // namespace tamrel::audio
