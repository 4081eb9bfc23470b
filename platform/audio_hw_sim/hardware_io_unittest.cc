/*
 * Drives the simulated device IO under a virtual clock. Each test registers CycleRecorder
 * procedures through the Core Audio-style calls and starts them. It then advances the clock to
 * each cycle's due time and waits with WaitForCycles, so cycles run one at a time. Afterwards it
 * checks what each procedure saw and what the device kept. The helpers assume 512-frame buffers at
 * 48000 Hz, and the shared Hardware instance is reset around every test.
 */
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/audio_hw_sim/core_audio.h"
#include "platform/audio_hw_sim/hardware.h"
#include "testing/base/virtual_clock.h"

namespace audio_hw_sim {
namespace {

// Records every cycle an IO procedure sees, and plays `play_value` (plus the
// cycle's index when `play_ramp`) into the first output buffer.
class CycleRecorder {
 public:
  // One entry per call: the clock time, the stamp's sample time, the first input buffer's layout
  // and samples, and what was written to the first output buffer.
  struct Cycle {
    base::TimeTicks now;
    Float64 sample_time;
    UInt32 input_channels;
    UInt32 input_bytes;
    std::vector<float> input;
    std::vector<float> played;
  };

  // Runs on the device's clock thread, hence the mutex. With the ramp, each sample is unique:
  // cycle 2, sample 5 plays `play_value_` + 20005, so any reordering in the loopback shows up.
  static OSStatus Proc(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList* input,
                       const AudioTimeStamp*, AudioBufferList* output, const AudioTimeStamp*,
                       void* client_data) {
    auto* self = static_cast<CycleRecorder*>(client_data);
    std::lock_guard lock(self->mutex_);
    Cycle cycle{base::TimeTicks::Now(), now->mSampleTime, 0, 0, {}, {}};
    if (input->mNumberBuffers > 0) {
      const AudioBuffer& buffer = input->mBuffers[0];
      cycle.input_channels = buffer.mNumberChannels;
      cycle.input_bytes = buffer.mDataByteSize;
      const float* samples = static_cast<const float*>(buffer.mData);
      cycle.input.assign(samples, samples + buffer.mDataByteSize / sizeof(float));
    }
    if (output->mNumberBuffers > 0) {
      float* samples = static_cast<float*>(output->mBuffers[0].mData);
      const size_t count = output->mBuffers[0].mDataByteSize / sizeof(float);
      for (size_t i = 0; i < count; ++i) {
        samples[i] = self->play_value_ +
                     (self->play_ramp_ ? static_cast<float>(self->cycles_.size() * 10000 + i) : 0);
      }
      cycle.played.assign(samples, samples + count);
    }
    self->cycles_.push_back(std::move(cycle));
    return 0;
  }

  CycleRecorder(float play_value, bool play_ramp)
      : play_value_(play_value), play_ramp_(play_ramp) {}

  // Returns a copy made under the lock, so a test can read it while cycles may still run.
  std::vector<Cycle> cycles() {
    std::lock_guard lock(mutex_);
    return cycles_;
  }

 private:
  const float play_value_;
  const bool play_ramp_;
  std::mutex mutex_;
  std::vector<Cycle> cycles_;
};

// When cycle `k` of a device started at `origin` is due.
base::TimeTicks CycleDue(base::TimeTicks origin, int64_t k, UInt32 frames, double rate) {
  // Rounds the whole offset once, like the pacing code does: k = 1 gives 512 * 1e6 / 48000 =
  // 10666.67, so 10667 us, and k = 3 gives exactly 32000 us.
  return origin + base::TimeDelta::FromMicroseconds(
                      std::llround(static_cast<double>(k) * frames * 1e6 / rate));
}

class SimHardwareIOTest : public ::testing::Test {
 protected:
  // Hardware is a single shared instance, so devices and procedures from one test must not leak
  // into the next.
  void SetUp() override { hw_.Reset(); }
  void TearDown() override { hw_.Reset(); }

  // Advances the clock to each cycle in turn and waits for it to run.
  void RunCycles(base::test::ScopedVirtualClock& clock, const std::vector<AudioObjectID>& devices,
                 base::TimeTicks origin, int64_t from, int64_t to) {
    for (int64_t k = from; k <= to; ++k) {
      // The step is taken relative to the clock's current time, so the clock lands exactly on each
      // due time.
      clock.Advance(CycleDue(origin, k, 512, 48000) - clock.NowTicks());
      for (AudioObjectID device : devices)
        ASSERT_TRUE(hw_.WaitForCycles(device, k));
    }
  }

  Hardware& hw_ = Hardware::Get();
};

TEST_F(SimHardwareIOTest, DeliversSinePeriodsAtThePaceOfTheVirtualClock) {
  base::test::ScopedVirtualClock clock;
  const AudioObjectID id =
      hw_.AddDevice(DeviceConfig::Input("Mic", "mic", kAudioDeviceTransportTypeUSB, {2}));
  ASSERT_TRUE(hw_.SetInputSine(id, 1000, 0.5f));
  CycleRecorder recorder(0, false);
  AudioDeviceIOProcID proc = nullptr;
  ASSERT_EQ(0, AudioDeviceCreateIOProcID(id, &CycleRecorder::Proc, &recorder, &proc));
  const base::TimeTicks origin = clock.NowTicks();
  ASSERT_EQ(0, AudioDeviceStart(id, proc));
  // The first cycle is due one buffer after the start, so step k waits for cycle count k.
  for (int64_t k = 1; k <= 100; ++k) {
    clock.Advance(CycleDue(origin, k, 512, 48000) - clock.NowTicks());
    ASSERT_TRUE(hw_.WaitForCycles(id, k));
    ASSERT_EQ(k, hw_.CycleCount(id));  // nothing runs ahead of the clock
  }
  ASSERT_EQ(0, AudioDeviceStop(id, proc));
  ASSERT_EQ(0, AudioDeviceDestroyIOProcID(id, proc));

  const auto cycles = recorder.cycles();
  ASSERT_EQ(100u, cycles.size());
  double worst = 0;
  for (size_t k = 0; k < cycles.size(); ++k) {
    const auto& cycle = cycles[k];
    // The k-th recorded cycle ran when cycle k + 1 was due, and its stamp's host time matches the
    // clock exactly.
    EXPECT_EQ(CycleDue(origin, static_cast<int64_t>(k) + 1, 512, 48000), cycle.now);
    // The sample times start at 0 and step by 512 frames.
    EXPECT_EQ(static_cast<Float64>(k * 512), cycle.sample_time);
    ASSERT_EQ(2u, cycle.input_channels);
    ASSERT_EQ(512u * 2 * sizeof(float), cycle.input_bytes);
    for (size_t i = 0; i < 512; ++i) {
      const double n = static_cast<double>(k * 512 + i);
      // The sine runs on without a break across cycles, and both interleaved channels carry the
      // same value.
      const double expected = 0.5 * std::sin(2 * std::numbers::pi * 1000 * n / 48000);
      worst = std::max({worst, std::abs(cycle.input[2 * i] - expected),
                        std::abs(cycle.input[2 * i + 1] - expected)});
    }
  }
  EXPECT_LT(worst, 1e-6);
}

TEST_F(SimHardwareIOTest, VirtualDeviceHearsWhatWasPlayedOneCycleLater) {
  base::test::ScopedVirtualClock clock;
  const AudioObjectID id = hw_.AddVirtualDevice();
  CycleRecorder recorder(0, true);
  AudioDeviceIOProcID proc = nullptr;
  ASSERT_EQ(0, AudioDeviceCreateIOProcID(id, &CycleRecorder::Proc, &recorder, &proc));
  const base::TimeTicks origin = clock.NowTicks();
  ASSERT_EQ(0, AudioDeviceStart(id, proc));
  RunCycles(clock, {id}, origin, 1, 6);
  ASSERT_EQ(0, AudioDeviceStop(id, proc));

  const auto cycles = recorder.cycles();
  ASSERT_EQ(6u, cycles.size());
  // The first cycle hears 1024 zero floats because nothing has been played yet.
  EXPECT_EQ(std::vector<float>(1024, 0.0f), cycles[0].input);
  std::vector<float> played;
  for (size_t k = 0; k < cycles.size(); ++k) {
    if (k > 0) {
      // With the ramp, each cycle plays distinct values, so equality shows a one-cycle delay with
      // no loss or reordering.
      EXPECT_EQ(cycles[k - 1].played, cycles[k].input) << k;
    }
    played.insert(played.end(), cycles[k].played.begin(), cycles[k].played.end());
  }
  // With one procedure, the kept output is exactly what was played; the next call finds it
  // drained.
  EXPECT_EQ(played, hw_.TakeOutput(id));
  EXPECT_TRUE(hw_.TakeOutput(id).empty());
}

TEST_F(SimHardwareIOTest, ProceduresMixAndStopOneByOne) {
  base::test::ScopedVirtualClock clock;
  const AudioObjectID speakers =
      hw_.AddDevice(DeviceConfig::Output("Out", "out", kAudioDeviceTransportTypeUSB, {1}));
  CycleRecorder first(0.25f, false);
  CycleRecorder second(0.5f, false);
  AudioDeviceIOProcID first_proc = nullptr;
  AudioDeviceIOProcID second_proc = nullptr;
  ASSERT_EQ(0, AudioDeviceCreateIOProcID(speakers, &CycleRecorder::Proc, &first, &first_proc));
  ASSERT_EQ(0, AudioDeviceCreateIOProcID(speakers, &CycleRecorder::Proc, &second, &second_proc));
  // A null ID matches no registered procedure.
  EXPECT_EQ(kAudioHardwareIllegalOperationError, AudioDeviceStart(speakers, nullptr));
  const base::TimeTicks origin = clock.NowTicks();
  ASSERT_EQ(0, AudioDeviceStart(speakers, first_proc));
  ASSERT_EQ(0, AudioDeviceStart(speakers, second_proc));
  RunCycles(clock, {speakers}, origin, 1, 3);
  // The two procedures are summed per sample: 0.25 + 0.5 = 0.75 over three mono cycles of 512
  // frames.
  EXPECT_EQ(std::vector<float>(3 * 512, 0.75f), hw_.TakeOutput(speakers));

  // Once Stop returns the procedure is not called again; the other goes on.
  ASSERT_EQ(0, AudioDeviceStop(speakers, first_proc));
  RunCycles(clock, {speakers}, origin, 4, 6);
  // The first recorder stops at three cycles while the second goes on to six.
  EXPECT_EQ(3u, first.cycles().size());
  EXPECT_EQ(6u, second.cycles().size());
  EXPECT_EQ(std::vector<float>(3 * 512, 0.5f), hw_.TakeOutput(speakers));
  ASSERT_EQ(0, AudioDeviceDestroyIOProcID(speakers, first_proc));
  ASSERT_EQ(0, AudioDeviceDestroyIOProcID(speakers, second_proc));
  // Once destroyed, the ID is unknown, so Stop fails.
  EXPECT_EQ(kAudioHardwareIllegalOperationError, AudioDeviceStop(speakers, second_proc));
}

// The notification thread, two clock threads and a thread changing the
// listeners meet; ThreadSanitizer watches.
TEST_F(SimHardwareIOTest, TwoDevicesRunWhileListenersComeAndGo) {
  // While both devices tick, a churn thread adds and removes a mute listener, toggles mute and
  // reads the loopback device's rate. The test then checks that every cycle still reached each
  // procedure.
  base::test::ScopedVirtualClock clock;
  const AudioObjectID microphone =
      hw_.AddDevice(DeviceConfig::Input("Mic", "mic", kAudioDeviceTransportTypeUSB, {1}));
  const AudioObjectID loopback = hw_.AddVirtualDevice();
  hw_.SetInputSine(microphone, 440, 0.1f);
  CycleRecorder capture(0, false);
  CycleRecorder play(0.1f, false);
  AudioDeviceIOProcID capture_proc = nullptr;
  AudioDeviceIOProcID play_proc = nullptr;
  ASSERT_EQ(0,
            AudioDeviceCreateIOProcID(microphone, &CycleRecorder::Proc, &capture, &capture_proc));
  ASSERT_EQ(0, AudioDeviceCreateIOProcID(loopback, &CycleRecorder::Proc, &play, &play_proc));

  std::atomic<int> notified{0};
  auto listener = [](AudioObjectID, UInt32, const AudioObjectPropertyAddress*,
                     void* client_data) -> OSStatus {
    static_cast<std::atomic<int>*>(client_data)->fetch_add(1);
    return 0;
  };
  std::atomic<bool> done{false};
  std::thread churn([&] {
    const AudioObjectPropertyAddress mute{kAudioDevicePropertyMute, kAudioObjectPropertyScopeInput,
                                          0};
    for (int i = 0; !done.load(); ++i) {
      AudioObjectAddPropertyListener(microphone, &mute, listener, &notified);
      hw_.SetMute(microphone, kAudioObjectPropertyScopeInput, 0, i % 2 == 0);
      AudioObjectRemovePropertyListener(microphone, &mute, listener, &notified);
      Float64 rate = 0;
      UInt32 size = sizeof(rate);
      const AudioObjectPropertyAddress rate_address{kAudioDevicePropertyNominalSampleRate,
                                                    kAudioObjectPropertyScopeGlobal, 0};
      // Reads a property of a device whose cycles run on its own clock thread at the same moment.
      AudioObjectGetPropertyData(loopback, &rate_address, 0, nullptr, &size, &rate);
    }
  });
  const base::TimeTicks origin = clock.NowTicks();
  ASSERT_EQ(0, AudioDeviceStart(microphone, capture_proc));
  ASSERT_EQ(0, AudioDeviceStart(loopback, play_proc));
  RunCycles(clock, {microphone, loopback}, origin, 1, 200);
  done.store(true);
  churn.join();
  ASSERT_EQ(0, AudioDeviceStop(microphone, capture_proc));
  ASSERT_EQ(0, AudioDeviceStop(loopback, play_proc));
  // Drains queued notifications before `notified`, which the listener writes through, goes out of
  // scope.
  hw_.FlushNotifications();
  EXPECT_EQ(200u, capture.cycles().size());
  EXPECT_EQ(200u, play.cycles().size());
}

}  // namespace
}  // namespace audio_hw_sim
