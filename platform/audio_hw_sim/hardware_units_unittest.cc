/*
 * Tests a simulated HAL output audio unit and its devices under a virtual clock. Each test sets up
 * units through the same property sequence in Configure, starts them, and then advances the clock
 * one period at a time with RunPeriods. RunPeriods waits for the simulator to run each period
 * before the test checks the sink output, the call log or what the callbacks recorded. hw_ refers
 * to Hardware::Get() and is reset in both SetUp and TearDown, so injected faults, added devices
 * and logged calls do not carry from one test to the next. SinePlayer and Capturer keep state per
 * callback that the tests read only after stopping or disposing the units.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <numbers>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio_hw_sim/audio_unit.h"
#include "platform/audio_hw_sim/core_audio.h"
#include "platform/audio_hw_sim/hardware.h"
#include "platform/base/threading/platform_thread.h"
#include "platform/base/threading/thread_biz_id.h"
#include "testing/base/virtual_clock.h"

namespace audio_hw_sim {
namespace {

// One period is 512 frames, which at 48000 Hz is 10.667 ms of clock time.
constexpr UInt32 kFrames = 512;
constexpr double kRate = 48000;
// The default machine's devices.
constexpr AudioObjectID kSpeakers = 40;
constexpr AudioObjectID kMicrophone = 41;

// Builds a packed, interleaved signed 16-bit format with one frame per packet. For 2 channels, a
// frame and a packet are each 4 bytes.
AudioStreamBasicDescription Int16Format(UInt32 channels) {
  return {kRate, kAudioFormatLinearPCM,
          kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
          channels * 2, 1, channels * 2, channels, 16, 0};
}

// Passes the address of the by-value copy, so the size is always 4 bytes.
OSStatus SetU32(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                AudioUnitElement element, UInt32 value) {
  return AudioUnitSetProperty(unit, id, scope, element, &value, sizeof(value));
}

// Capture installs an input callback on element 1 in the global scope, while playout installs a
// render callback on element 0 in the input scope.
OSStatus SetCallback(AudioUnit unit, bool capture, AURenderCallback proc, void* ref) {
  const AURenderCallbackStruct callback{proc, ref};
  return capture ? AudioUnitSetProperty(unit, kAudioOutputUnitProperty_SetInputCallback,
                                        kAudioUnitScope_Global, 1, &callback, sizeof(callback))
                 : AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback,
                                        kAudioUnitScope_Input, 0, &callback, sizeof(callback));
}

// The client-facing side of each bus: for capture this is the output scope of input element 1, and
// for playout the input scope of output element 0.
OSStatus SetFormat(AudioUnit unit, bool capture, const AudioStreamBasicDescription& format) {
  return AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat,
                              capture ? kAudioUnitScope_Output : kAudioUnitScope_Input,
                              capture ? 1 : 0, &format, sizeof(format));
}

// Uses EXPECT rather than ASSERT because a gtest ASSERT cannot return a value. If creation fails,
// the test goes on with a null unit.
AudioUnit NewHalOutputUnit() {
  const AudioComponentDescription desc{kAudioUnitType_Output, kAudioUnitSubType_HALOutput,
                                       kAudioUnitManufacturer_Apple, 0, 0};
  AudioComponent component = AudioComponentFindNext(nullptr, &desc);
  AudioUnit unit = nullptr;
  EXPECT_EQ(noErr, AudioComponentInstanceNew(component, &unit));
  return unit;
}

// The steps the output unit wrapper takes for one direction, stopping at the
// first refusal.
OSStatus Configure(AudioUnit unit, bool capture, AudioObjectID device, AURenderCallback proc,
                   void* ref, UInt32 channels) {
  // Capture enables input on element 1 and disables output on element 0. Playout skips the first
  // step and enables output. The device is chosen before the callback and format are set, and the
  // call-log test expects exactly this order.
  for (auto step : std::vector<std::function<OSStatus()>>{
           [&] {
             return capture ? SetU32(unit, kAudioOutputUnitProperty_EnableIO,
                                     kAudioUnitScope_Input, 1, 1)
                            : noErr;
           },
           [&] {
             return SetU32(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0,
                           capture ? 0 : 1);
           },
           [&] {
             return SetU32(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global,
                           1, device);
           },
           [&] { return SetCallback(unit, capture, proc, ref); },
           [&] { return SetFormat(unit, capture, Int16Format(channels)); },
       }) {
    // Returns the first non-noErr status, so none of the later steps are attempted.
    if (const OSStatus status = step(); status != noErr)
      return status;
  }
  return noErr;
}

// When period `k` of a clock started at `origin` ends.
base::TimeTicks PeriodEnd(base::TimeTicks origin, int64_t k) {
  // Computes each end from k rather than adding a rounded period length, so rounding never
  // accumulates. For example, k=1 gives 10666.67 µs, rounded to 10667, and k=3 gives exactly 32000
  // µs.
  return origin + base::TimeDelta::FromMicroseconds(
                      std::llround(static_cast<double>(k) * kFrames * 1e6 / kRate));
}

// Sample `n` of a 1 kHz sine, computed as the machine computes its input.
float SineAt(int64_t n, float amplitude) {
  // Phase step per sample is 2π·1000/48000 ≈ 0.1309 rad, so one cycle spans 48 samples.
  const double step = 2 * std::numbers::pi * 1000 / kRate;
  return amplitude * static_cast<float>(std::sin(step * static_cast<double>(n)));
}

// A render callback that plays a 1 kHz int16 sine, or writes nothing.
struct SinePlayer {
  // Runs on the unit's thread. It returns noErr without touching the buffer unless the call is for
  // bus 0 with a single buffer and writes is set.
  static OSStatus Render(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                         UInt32 bus, UInt32 frames, AudioBufferList* list) {
    auto* self = static_cast<SinePlayer*>(ref);
    self->threads.insert(base::PlatformThread::CurrentId());
    self->on_sdk_thread = self->on_sdk_thread || base::IsSdkThread();
    // Leaving the buffer untouched is what lets the first test see the playout marker once writes
    // is cleared.
    if (bus != 0 || list->mNumberBuffers != 1 || !self->writes.load())
      return noErr;
    auto* out = static_cast<int16_t*>(list->mBuffers[0].mData);
    const UInt32 channels = list->mBuffers[0].mNumberChannels;
    for (UInt32 i = 0; i < frames; ++i) {
      // Scales by 32767 and rounds half away from zero, so a peak of 0.5 becomes about 16384.
      const auto value = static_cast<int16_t>(std::lround(SineAt(self->index + i, 0.5f) * 32767));
      // Writes the same value to every interleaved channel of frame i.
      std::fill_n(out + i * channels, channels, value);
    }
    // Advances only when samples were written, so the sine resumes where it stopped.
    self->index += frames;
    return noErr;
  }

  // Atomic because the test thread clears it while the unit's thread reads it.
  std::atomic<bool> writes{true};
  int64_t index = 0;  // the unit's thread only
  bool on_sdk_thread = false;
  std::set<base::PlatformThreadId> threads;
};

// An input callback that renders each period into a list of `list_frames`
// frames and keeps the answers and samples.
struct Capturer {
  // For each period, renders the device input into a fresh buffer. It records the status and
  // appends the samples only when the render succeeds. All state is taken under the mutex, because
  // the test thread reads this state and can change short_by while the unit runs.
  static OSStatus Input(void* ref, AudioUnitRenderActionFlags* flags,
                        const AudioTimeStamp* stamp, UInt32 bus, UInt32 frames,
                        AudioBufferList* list) {
    auto* self = static_cast<Capturer*>(ref);
    std::lock_guard lock(self->mutex);
    self->threads.insert(base::PlatformThread::CurrentId());
    // Records whether the unit ever handed the callback a non-null list. The capture test expects
    // that it never does.
    self->saw_list = self->saw_list || list != nullptr;
    // short_by makes the buffer smaller than the frame count requested from AudioUnitRender. For
    // example, 512 − 1 = 511 frames triggers the too-many-frames error.
    const UInt32 list_frames = frames - self->short_by;
    std::vector<int16_t> samples(list_frames * self->channels);
    AudioBufferList into;
    into.mNumberBuffers = 1;
    // Byte size is the number of samples times 2 bytes per int16.
    into.mBuffers[0] = {self->channels, static_cast<UInt32>(samples.size() * 2), samples.data()};
    const OSStatus status = AudioUnitRender(self->unit, flags, stamp, bus, frames, &into);
    self->statuses.push_back(status);
    if (status == noErr)
      self->samples.insert(self->samples.end(), samples.begin(), samples.end());
    return status;
  }

  AudioUnit unit = nullptr;
  UInt32 channels = 2;
  UInt32 short_by = 0;
  std::mutex mutex;
  bool saw_list = false;
  std::vector<OSStatus> statuses;
  std::vector<int16_t> samples;
  std::set<base::PlatformThreadId> threads;
};

class SimAudioUnitTest : public ::testing::Test {
 protected:
  // Resets before and after each test so the process-wide hardware starts clean even if an earlier
  // test failed.
  void SetUp() override { hw_.Reset(); }
  void TearDown() override { hw_.Reset(); }

  // Moves the clock to the end of each period in turn and waits for the unit
  // to have run it.
  void RunPeriods(int unit, int64_t from, int64_t to) {
    for (int64_t k = from; k <= to; ++k) {
      clock_.Advance(PeriodEnd(origin_, k) - clock_.NowTicks());
      ASSERT_TRUE(hw_.WaitForUnitPeriods(unit, k));
    }
  }

  // A unit playing `player` in stereo on the speakers, as unit 1.
  AudioUnit StartStereoPlayer(SinePlayer* player) {
    AudioUnit unit = NewHalOutputUnit();
    EXPECT_EQ(noErr, Configure(unit, false, kSpeakers, &SinePlayer::Render, player, 2));
    EXPECT_EQ(noErr, AudioUnitInitialize(unit));
    Start(unit);
    return unit;
  }

  // Starts `unit` now and takes its clock's origin.
  void Start(AudioUnit unit) {
    // Takes the origin just before starting, and since the clock is virtual no time passes in
    // between, so PeriodEnd lines up with the unit's periods.
    origin_ = clock_.NowTicks();
    ASSERT_EQ(noErr, AudioOutputUnitStart(unit));
  }

  base::test::ScopedVirtualClock clock_;
  Hardware& hw_ = Hardware::Get();
  base::TimeTicks origin_;
};

TEST_F(SimAudioUnitTest, PlayoutReachesTheSinkAsFloatAndAnUntouchedBufferKeepsTheMarker) {
  SinePlayer player;
  AudioUnit unit = StartStereoPlayer(&player);
  RunPeriods(1, 1, 100);
  const std::vector<float> played = hw_.TakeOutput(kSpeakers);
  // 100 periods × 512 frames × 2 channels = 102400 float samples.
  ASSERT_EQ(100 * kFrames * 2, played.size());
  double worst = 0;
  for (size_t i = 0; i < played.size(); ++i) {
    // i / 2 is the frame index because the stereo samples are interleaved.
    const double expected = std::lround(SineAt(static_cast<int64_t>(i / 2), 0.5f) * 32767);
    // The sink's floats are scaled back by 32768 and compared with the int16 value the player
    // wrote, within one step.
    worst = std::max(worst, std::abs(played[i] * 32768.0 - expected));
  }
  EXPECT_LE(worst, 1.0);

  // With writes off, the callback leaves the buffer untouched, so the sink should see only the
  // marker sample converted the same way. That is 2 periods × 512 × 2 = 2048 samples.
  player.writes = false;
  RunPeriods(1, 101, 102);
  EXPECT_EQ(std::vector<float>(2 * kFrames * 2, kPlayoutMarkerSample / 32768.0f),
            hw_.TakeOutput(kSpeakers));
  EXPECT_EQ(noErr, AudioOutputUnitStop(unit));
  EXPECT_EQ(noErr, AudioUnitUninitialize(unit));
  EXPECT_EQ(noErr, AudioComponentInstanceDispose(unit));
  // A disposed handle is refused with kAudio_ParamError.
  EXPECT_EQ(kAudio_ParamError, AudioOutputUnitStart(unit));
}

TEST_F(SimAudioUnitTest, CaptureRendersTheDeviceInputAsInt16AndRefusesAShortList) {
  ASSERT_TRUE(hw_.SetInputSine(kMicrophone, 1000, 0.5f));
  UnitFaults faults;
  // The first three renders fail with -1, so periods 1–3 produce statuses but no samples.
  faults.render_error = -1;
  faults.render_error_periods = 3;
  hw_.SetUnitFaults(faults);
  Capturer capturer;
  capturer.unit = NewHalOutputUnit();
  ASSERT_EQ(noErr, Configure(capturer.unit, true, kMicrophone, &Capturer::Input, &capturer, 2));
  ASSERT_EQ(noErr, AudioUnitInitialize(capturer.unit));
  Start(capturer.unit);
  RunPeriods(1, 1, 5);
  {
    std::lock_guard lock(capturer.mutex);
    // Locked because the callback reads short_by under the same mutex on the unit's thread.
    capturer.short_by = 1;
  }
  // Period 6 uses a 511-frame buffer and is refused, so it adds a status but no samples.
  RunPeriods(1, 6, 6);
  ASSERT_EQ(noErr, AudioOutputUnitStop(capturer.unit));

  std::lock_guard lock(capturer.mutex);
  EXPECT_FALSE(capturer.saw_list);
  EXPECT_EQ((std::vector<OSStatus>{-1, -1, -1, noErr, noErr,
                                   kAudioUnitErr_TooManyFramesToProcess}),
            capturer.statuses);
  // Periods 4 and 5 of the mono sine, each sample on both channels.
  ASSERT_EQ(2 * kFrames * 2, capturer.samples.size());
  for (size_t i = 0; i < capturer.samples.size(); ++i) {
    // The kept samples begin at frame 3 × 512 = 1536, the start of period 4. Capture scales by
    // 32768, rounds and clamps, unlike the player's 32767. For example, 0.5 becomes 16384, and a
    // full-scale positive sample would clamp to 32767.
    const double scaled = std::round(SineAt(3 * kFrames + i / 2, 0.5f) * 32768.0);
    ASSERT_EQ(static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0)), capturer.samples[i])
        << i;
  }
}

TEST_F(SimAudioUnitTest, RefusesWhatAHalOutputUnitCannotDo) {
  AudioComponentDescription voice{kAudioUnitType_Output, KELVORA_FOUR_CC('v', 'p', 'i', 'o'),
                                  kAudioUnitManufacturer_Apple, 0, 0};
  // A voice-processing subtype is not offered, and neither is a HAL output description with a
  // non-zero flags field.
  EXPECT_EQ(nullptr, AudioComponentFindNext(nullptr, &voice));
  AudioComponentDescription flagged{kAudioUnitType_Output, kAudioUnitSubType_HALOutput,
                                    kAudioUnitManufacturer_Apple, 1, 0};
  EXPECT_EQ(nullptr, AudioComponentFindNext(nullptr, &flagged));

  // Turns a format edit into a case that applies it to a stereo int16 format and sets it on the
  // playout side of a fresh unit.
  auto format = [](auto change) {
    return [change](AudioUnit unit) {
      AudioStreamBasicDescription f = Int16Format(2);
      change(f);
      return SetFormat(unit, false, f);
    };
  };
  struct Case {
    const char* what;
    std::function<OSStatus(AudioUnit)> call;
    OSStatus expected;
  };
  const Case kCases[] = {
      {"8-bit samples", format([](auto& f) {
         f.mBitsPerChannel = 8;
         // The byte counts are kept consistent (2 channels × 1 byte) so that only the bit depth is
         // refused.
         f.mBytesPerFrame = f.mBytesPerPacket = 2;
       }),
       kAudioUnitErr_FormatNotSupported},
      {"3 channels", format([](auto& f) {
         f.mChannelsPerFrame = 3;
         f.mBytesPerFrame = f.mBytesPerPacket = 6;
       }),
       kAudioUnitErr_FormatNotSupported},
      {"float samples", format([](auto& f) {
         f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
         f.mBitsPerChannel = 32;
         f.mBytesPerFrame = f.mBytesPerPacket = 8;
       }),
       kAudioUnitErr_FormatNotSupported},
      {"unknown device",
       [](AudioUnit unit) {
         return SetU32(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 1,
                       999);
       },
       kAudioUnitErr_InvalidPropertyValue},
      {"capture on a device without input",
       [](AudioUnit unit) {
         // Input is enabled first, so choosing an output-only device fails for lack of an input
         // connection.
         SetU32(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, 1);
         return SetU32(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 1,
                       kSpeakers);
       },
       kAudioUnitErr_NoConnection},
      {"initialise without a device", [](AudioUnit unit) { return AudioUnitInitialize(unit); },
       kAudioUnitErr_FailedInitialization},
      {"start before initialise", [](AudioUnit unit) { return AudioOutputUnitStart(unit); },
       kAudioUnitErr_Uninitialized},
      {"voice-processing mute",
       [](AudioUnit unit) {
         return SetU32(unit, kAUVoiceIOProperty_MuteOutput, kAudioUnitScope_Input, 0, 0);
       },
       kAudioUnitErr_InvalidProperty},
      {"render callback on the global scope",
       [](AudioUnit unit) {
         const AURenderCallbackStruct callback{&SinePlayer::Render, nullptr};
         return AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback,
                                     kAudioUnitScope_Global, 0, &callback, sizeof(callback));
       },
       kAudioUnitErr_InvalidScope},
      {"enable IO on element 2",
       [](AudioUnit unit) {
         return SetU32(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 2, 1);
       },
       kAudioUnitErr_InvalidElement},
      {"render outside the input callback",
       [](AudioUnit unit) {
         SetU32(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, 1);
         int16_t sample = 0;
         AudioBufferList list{1, {{1, 2, &sample}}};
         // A direct render outside an input callback is refused even with input enabled and a
         // valid one-sample list.
         return AudioUnitRender(unit, nullptr, nullptr, 1, 1, &list);
       },
       kAudioUnitErr_CannotDoInCurrentContext},
      {"device change once initialised",
       [](AudioUnit unit) {
         SetU32(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 1,
                kSpeakers);
         AudioUnitInitialize(unit);
         // The device was set and the unit initialised, so any later EnableIO change is refused
         // with kAudioUnitErr_Initialized.
         return SetU32(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, 0);
       },
       kAudioUnitErr_Initialized},
  };
  // Each case runs on a new unit, and disposal is expected to succeed whatever state the case left
  // it in.
  for (const Case& c : kCases) {
    AudioUnit unit = NewHalOutputUnit();
    EXPECT_EQ(c.expected, c.call(unit)) << c.what;
    EXPECT_EQ(noErr, AudioComponentInstanceDispose(unit)) << c.what;
  }
  // A null handle is refused with a parameter error.
  EXPECT_EQ(kAudio_ParamError, AudioUnitInitialize(nullptr));
}

TEST_F(SimAudioUnitTest, InitialisationFailsAsInjectedAndTheCallLogFollowsTheClient) {
  UnitFaults faults;
  // The first two initialisations return -42 and the third succeeds.
  faults.initialize_error = -42;
  faults.initialize_failures = 2;
  hw_.SetUnitFaults(faults);
  Capturer capturer;
  AudioUnit unit = NewHalOutputUnit();
  ASSERT_EQ(noErr, Configure(unit, true, kMicrophone, &Capturer::Input, &capturer, 1));
  EXPECT_EQ(-42, AudioUnitInitialize(unit));
  EXPECT_EQ(-42, AudioUnitInitialize(unit));
  EXPECT_EQ(noErr, AudioUnitInitialize(unit));
  EXPECT_EQ(noErr, AudioComponentInstanceDispose(unit));

  using F = UnitFunction;
  // Holds one entry per call on unit 1, in call order, including both failed initialisations with
  // their status. The property entries follow Configure's capture steps.
  const std::vector<UnitCall> expected = {
      {1, F::kInstanceNew},
      {1, F::kSetProperty, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, 1},
      {1, F::kSetProperty, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, 0},
      {1, F::kSetProperty, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 1,
       kMicrophone},
      {1, F::kSetProperty, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1,
       1},
      {1, F::kSetProperty, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, 1, kRate},
      {1, F::kInitialize, 0, 0, 0, 0, 0, -42},
      {1, F::kInitialize, 0, 0, 0, 0, 0, -42},
      {1, F::kInitialize},
      {1, F::kDispose},
  };
  EXPECT_EQ(expected, hw_.UnitCalls());
  // Failed attempts count too, so there are three.
  EXPECT_EQ(3, hw_.UnitCallCount(F::kInitialize));
}

TEST_F(SimAudioUnitTest, AStalledDeviceIsSilentForTheStallAndAShortOneDeliversItsShare) {
  SinePlayer player;
  AudioUnit unit = StartStereoPlayer(&player);
  RunPeriods(1, 1, 10);
  // The stall blocks cycles while periods still complete, so the cycle count stays at 10 through
  // period 50.
  ASSERT_TRUE(hw_.SetIOFaults(kSpeakers, {.stalled = true}));
  RunPeriods(1, 11, 50);
  EXPECT_EQ(10, hw_.UnitCycleCount(1));
  ASSERT_TRUE(hw_.SetIOFaults(kSpeakers, {}));
  // Once the fault is cleared, cycles resume, and ten more periods bring the count to 20.
  RunPeriods(1, 51, 60);
  EXPECT_EQ(20, hw_.UnitCycleCount(1));

  // Over 2 s (187.5 periods), three periods in four.
  ASSERT_TRUE(hw_.SetIOFaults(kSpeakers, {.delivery = 0.75}));
  // Discards earlier output so that only the partial-delivery window is measured.
  hw_.TakeOutput(kSpeakers);
  const base::TimeTicks from = clock_.NowTicks();
  // Runs every period that ends within 2 s of `from`, 187 of them, one at a time.
  for (int64_t k = 61; PeriodEnd(origin_, k) <= from + base::TimeDelta::FromSeconds(2); ++k)
    RunPeriods(1, k, k);
  const double frames = static_cast<double>(hw_.TakeOutput(kSpeakers).size()) / 2;
  // Expects 0.75 × 96000 = 72000 frames, within one period (512 frames).
  EXPECT_NEAR(0.75 * 2 * kRate, frames, kFrames);
  EXPECT_EQ(noErr, AudioComponentInstanceDispose(unit));
}

// Records the first input buffer of each cycle as it arrives.
struct ListRecorder {
  struct Seen {
    UInt32 buffers;
    bool data;
    UInt32 bytes;
  };
  static OSStatus Proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input,
                       const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                       void* client_data) {
    auto* self = static_cast<ListRecorder*>(client_data);
    std::lock_guard lock(self->mutex);
    // Checks the buffer count before indexing, so an empty list is recorded as 0 buffers with no
    // data and a size of 0.
    self->seen.push_back({input->mNumberBuffers,
                          input->mNumberBuffers > 0 && input->mBuffers[0].mData != nullptr,
                          input->mNumberBuffers > 0 ? input->mBuffers[0].mDataByteSize : 0});
    return noErr;
  }
  std::mutex mutex;
  std::vector<Seen> seen;
};

TEST_F(SimAudioUnitTest, InputListFaultsReachAnIOProcedure) {
  const AudioObjectID id = hw_.AddDevice(
      DeviceConfig::Input("Mic", "mic", kAudioDeviceTransportTypeUSB, {2}));
  ListRecorder recorder;
  AudioDeviceIOProcID proc = nullptr;
  ASSERT_EQ(noErr, AudioDeviceCreateIOProcID(id, &ListRecorder::Proc, &recorder, &proc));
  origin_ = clock_.NowTicks();
  ASSERT_EQ(noErr, AudioDeviceStart(id, proc));
  // Sets fault k before advancing to the end of period k + 1, so each cycle sees a different
  // fault, in order.
  const IOFaults kFaults[] = {
      {}, {.empty_input_list = true}, {.null_first_input_buffer = true},
      {.trim_first_input_bytes = 2}};
  for (size_t k = 0; k < std::size(kFaults); ++k) {
    ASSERT_TRUE(hw_.SetIOFaults(id, kFaults[k]));
    clock_.Advance(PeriodEnd(origin_, static_cast<int64_t>(k) + 1) - clock_.NowTicks());
    ASSERT_TRUE(hw_.WaitForCycles(id, static_cast<int64_t>(k) + 1));
  }
  ASSERT_EQ(noErr, AudioDeviceStop(id, proc));
  std::lock_guard lock(recorder.mutex);
  ASSERT_EQ(4u, recorder.seen.size());
  // A full first buffer is 512 frames × 2 channels × 4-byte floats = 4096 bytes.
  const UInt32 full = kFrames * 2 * sizeof(float);
  EXPECT_EQ(1u, recorder.seen[0].buffers);
  EXPECT_TRUE(recorder.seen[0].data);
  EXPECT_EQ(full, recorder.seen[0].bytes);
  EXPECT_EQ(0u, recorder.seen[1].buffers);
  // A null first buffer keeps its full byte size, with no data pointer.
  EXPECT_FALSE(recorder.seen[2].data);
  EXPECT_EQ(full, recorder.seen[2].bytes);
  EXPECT_TRUE(recorder.seen[3].data);
  // The trim removes exactly 2 bytes and keeps the data pointer.
  EXPECT_EQ(full - 2, recorder.seen[3].bytes);
}

// Capture and playout on one device, while another thread makes, runs and
// disposes units on it; ThreadSanitizer watches.
TEST_F(SimAudioUnitTest, UnitsRunOnThreadsOfTheirOwnWhileOthersComeAndGo) {
  const AudioObjectID duplex =
      hw_.AddDevice(DeviceConfig::Duplex("Duplex", "duplex", kAudioDeviceTransportTypeUSB));
  hw_.SetInputSine(duplex, 1000, 0.25f);
  Capturer capturer;
  capturer.unit = NewHalOutputUnit();
  // Mono, to match the one channel passed to Configure for capture.
  capturer.channels = 1;
  SinePlayer player;
  AudioUnit playout = NewHalOutputUnit();
  ASSERT_EQ(noErr, Configure(capturer.unit, true, duplex, &Capturer::Input, &capturer, 1));
  ASSERT_EQ(noErr, Configure(playout, false, duplex, &SinePlayer::Render, &player, 2));
  ASSERT_EQ(noErr, AudioUnitInitialize(capturer.unit));
  ASSERT_EQ(noErr, AudioUnitInitialize(playout));
  Start(capturer.unit);
  ASSERT_EQ(noErr, AudioOutputUnitStart(playout));

  std::atomic<bool> done{false};
  // Ignores every status. The point is concurrent creation, start, stop and disposal on the same
  // device while the two long-lived units keep running.
  std::thread churn([&] {
    SinePlayer other;
    while (!done.load()) {
      AudioUnit unit = NewHalOutputUnit();
      Configure(unit, false, duplex, &SinePlayer::Render, &other, 1);
      AudioUnitInitialize(unit);
      AudioOutputUnitStart(unit);
      AudioOutputUnitStop(unit);
      AudioComponentInstanceDispose(unit);
    }
  });
  RunPeriods(1, 1, 100);
  // The playout unit is unit 2. Its periods are awaited without advancing the clock further.
  ASSERT_TRUE(hw_.WaitForUnitPeriods(2, 100));
  // Stops the churn before disposing the long-lived units.
  done.store(true);
  churn.join();
  EXPECT_EQ(noErr, AudioComponentInstanceDispose(capturer.unit));
  EXPECT_EQ(noErr, AudioComponentInstanceDispose(playout));

  std::lock_guard lock(capturer.mutex);
  // Each long-lived unit made all its callbacks on a single thread, distinct from the other unit's
  // thread and from the test thread.
  ASSERT_EQ(1u, capturer.threads.size());
  ASSERT_EQ(1u, player.threads.size());
  EXPECT_NE(*capturer.threads.begin(), *player.threads.begin());
  EXPECT_NE(base::PlatformThread::CurrentId(), *capturer.threads.begin());
  // A device's thread is not the library's.
  EXPECT_FALSE(player.on_sdk_thread);
  // 100 periods × 512 mono samples = 51200, with no period lost to the churn.
  EXPECT_EQ(100u * kFrames, capturer.samples.size());
}

}  // namespace
}  // namespace audio_hw_sim
