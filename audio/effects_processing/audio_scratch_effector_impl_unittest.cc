/*
 * Tests for the scratch effector cover clamping and the disabled state, pass-through at steady ±1,
 * the ramp through zero on a direction change, a position left alone when input runs short, a
 * format change, random calls with a range check, and setters racing the audio thread. RampFrame
 * gives each sample its frame index, so output values show where reading happened.
 */
#include "audio/effects_processing/audio_scratch_effector_impl.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel::audio {
namespace {

constexpr int kRate = 48000;

// Stereo frames whose samples are their frame index (both channels), from
// `first` on.
AudioFrame RampFrame(int first, int frames, int rate = kRate) {
  std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i)
    samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(first + i);
  AudioFrame frame(samples.size() * 2, rate, 2);
  frame.SetData(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2);
  return frame;
}

std::vector<int16_t> Samples(const AudioFrame& frame) {
  const auto* data = reinterpret_cast<const int16_t*>(frame.data());
  return std::vector<int16_t>(data, data + frame.size() / 2);
}

TEST(AudioScratchEffectorTest, SpeedIsClampedAndIgnoredWhileDisabled) {
  AudioScratchEffectorImpl effector;
  effector.SetSpeed(3.0f);
  // While disabled, the setter leaves the default target.
  EXPECT_EQ(effector.target_speed_for_testing(), 1.0);  // disabled
  effector.SetEnabled(true);
  EXPECT_TRUE(effector.IsEnabled());
  struct Case {
    float speed;
    double stored;
  };
  // Values beyond ±12 are clamped, and -0.5 is kept as it is.
  for (const Case& c : {Case{-20.0f, -12.0}, Case{20.0f, 12.0}, Case{-0.5f, -0.5}}) {
    effector.SetSpeed(c.speed);
    EXPECT_EQ(effector.target_speed_for_testing(), c.stored);
  }
  effector.Reset();
  EXPECT_FALSE(effector.IsEnabled());
  EXPECT_EQ(effector.target_speed_for_testing(), 1.0);
  EXPECT_EQ(effector.Receive(), nullptr);
}

TEST(AudioScratchEffectorTest, SteadyUnitSpeedsPassInputThrough) {
  for (const float speed : {1.0f, -1.0f}) {
    SCOPED_TRACE(speed);
    auto effector = CreateAudioScratchEffector();
    effector->SetEnabled(true);
    effector->SetSpeed(speed);
    // The second call copies the target into the current speed, so blocks are steady.
    effector->SetSpeed(speed);  // steady: current and target equal
    // 2880 frames are exactly three 20 ms blocks, after which Receive returns null.
    const AudioFrame input = RampFrame(100, 2880);  // 60 ms
    effector->Put(input);
    std::vector<int16_t> out;
    while (auto frame = effector->Receive()) {
      const std::vector<int16_t> samples = Samples(*frame);
      out.insert(out.end(), samples.begin(), samples.end());
    }
    const std::vector<int16_t> in = Samples(input);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out, in);
  }
}

TEST(AudioScratchEffectorTest, DirectionChangeSlowsToZeroThenSpeedsUpReadingForward) {
  AudioScratchEffectorImpl effector;
  effector.SetEnabled(true);
  effector.Put(RampFrame(0, 9600));  // 200 ms
  // The default speeds are a steady 1.0, so this block copies frames 0 to 959.
  ASSERT_NE(effector.Receive(), nullptr);  // steady 1.0: frames 0..959
  // Current becomes 1 and target -1, which takes the sign-change path.
  effector.SetSpeed(-1.0f);
  const auto frame = effector.Receive();
  ASSERT_NE(frame, nullptr);
  const std::vector<int16_t> out = Samples(*frame);
  // 960 frames of two channels.
  ASSERT_EQ(out.size(), 1920u);
  std::vector<int> steps;
  for (size_t i = 2; i < out.size(); i += 2) {
    EXPECT_EQ(out[i], out[i + 1]);
    steps.push_back(out[i] - out[i - 2]);
  }
  // Forward only; about 1 at both ends, about 0 in the middle.
  EXPECT_TRUE(std::all_of(steps.begin(), steps.end(), [](int s) { return s >= 0 && s <= 2; }));
  auto mean = [&](size_t from, size_t count) {
    double sum = 0;
    for (size_t i = from; i < from + count; ++i)
      sum += steps[i];
    return sum / static_cast<double>(count);
  };
  // In the first half the speed is about 1 - k/480, so the first 40 steps average about 1 -
  // 19.5/480, roughly 0.96.
  EXPECT_NEAR(mean(0, 40), 0.96, 0.1);
  // Around the split at frame 480 the speed is near 0.
  EXPECT_NEAR(mean(460, 40), 0.0, 0.1);
  EXPECT_NEAR(mean(steps.size() - 40, 40), 0.96, 0.1);
  // The carried frame from the steady block is 959.
  EXPECT_GE(out[0], 959);  // continues where the steady block ended
}

TEST(AudioScratchEffectorTest, TooLittleInputLeavesThePositionAlone) {
  AudioScratchEffectorImpl effector;
  effector.SetEnabled(true);
  // The first block ramps from 1.0 to 0.5 and moves the position.
  effector.SetSpeed(0.5f);
  effector.Put(RampFrame(0, 9600));
  ASSERT_NE(effector.Receive(), nullptr);
  const double position = effector.position_for_testing();
  effector.SetSpeed(4.0f);
  // A 20 ms block ramping to 4.0 needs far more than the rest of the input.
  while (effector.Receive(5)) {
  }
  const double before = effector.position_for_testing();
  EXPECT_EQ(effector.Receive(20), nullptr);
  // A refused block leaves the position unchanged.
  EXPECT_EQ(effector.position_for_testing(), before);
  // The 5 ms blocks did move it.
  EXPECT_NE(position, before);
}

TEST(AudioScratchEffectorTest, FormatChangeStartsOver) {
  AudioScratchEffectorImpl effector;
  effector.SetEnabled(true);
  effector.Put(RampFrame(0, 960));
  // At 44100 Hz, 20 ms is 44 * 20 = 882 frames, so this frame is exactly one block.
  const AudioFrame other = RampFrame(5000, 882, 44100);
  effector.Put(other);
  const auto frame = effector.Receive();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->sample_rate(), 44100);
  // The 48 kHz input was discarded, and steady 1.0 copies the new frame.
  EXPECT_EQ(Samples(*frame), Samples(other));
  // Input that is not stereo is refused.
  AudioFrame mono(100, kRate, 1);
  mono.Resize(100);
  effector.Put(mono);
  // The queue was emptied by the previous block and the refused mono frame adds nothing.
  EXPECT_EQ(effector.Receive(), nullptr);
}

// The mended renderer reads only held samples: driven at random with tiny
// frames, clears and speed jumps, it stays clean under the sanitizers and
// Valgrind, and every output sample lies within the input's range.
TEST(AudioScratchEffectorTest, RandomCallsReadOnlyHeldSamples) {
  // Interpolating between samples within ±1000 must stay within ±1000.
  constexpr int16_t kLimit = 1000;
  // A fixed seed makes the sequence repeatable.
  std::mt19937 random(7);
  AudioScratchEffectorImpl effector;
  effector.SetEnabled(true);
  std::uniform_int_distribution<int> sample(-kLimit, kLimit);
  for (int call = 0; call < 10000; ++call) {
    switch (random() % 4) {
      case 0:
        // Speeds from -14 to 14 in steps of 0.01, reaching past the clamp.
        effector.SetSpeed(static_cast<float>(random() % 2801) / 100.0f - 14.0f);
        break;
      case 1: {
        // A third of the time the frame holds 0 to 2 frames, otherwise up to 1499.
        const int frames = static_cast<int>(random() % 3 == 0 ? random() % 3 : random() % 1500);
        std::vector<int16_t> data(static_cast<size_t>(frames) * 2);
        for (int16_t& s : data)
          s = static_cast<int16_t>(sample(random));
        // One extra byte makes an odd size, which Put must trim to whole frames.
        AudioFrame frame(data.size() * 2 + 1, kRate, 2);
        frame.SetData(reinterpret_cast<const uint8_t*>(data.data()), data.size() * 2);
        effector.Put(frame);
        break;
      }
      case 2: {
        // Blocks of 1 to 30 ms.
        if (auto frame = effector.Receive(static_cast<int32_t>(1 + random() % 30))) {
          for (const int16_t s : Samples(*frame))
            ASSERT_LE(std::abs(s), kLimit);
        }
        break;
      }
      default:
        // Clear runs on about a tenth of these calls.
        if (random() % 10 == 0)
          effector.Clear();
        break;
    }
  }
}

TEST(AudioScratchEffectorTest, SetterAndAudioThreadsMeet) {
  AudioScratchEffectorImpl effector;
  effector.SetEnabled(true);
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (int i = 0; !stop.load(); ++i) {
      // Speeds from -3 to 3, so the sign changes often.
      effector.SetSpeed(static_cast<float>(i % 7) - 3.0f);
      effector.IsEnabled();
      if (i % 500 == 0)
        effector.Clear();
    }
  });
  // 96 frames, 2 ms at 48 kHz.
  const AudioFrame input = RampFrame(0, 96);  // 2 ms
  for (int i = 0; i < 100000; i += 2) {
    effector.Put(input);
    // There are no assertions; the loop only exercises concurrent use of the lock.
    effector.Receive(1);
  }
  stop = true;
  setter.join();
}

}  // namespace
}  // namespace tamrel::audio
