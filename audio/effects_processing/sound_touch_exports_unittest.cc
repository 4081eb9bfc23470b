/*
 * Tests the exported C interface end to end: handles that name no instance, creation and
 * destruction, settings, and the audio that each pitch, tempo and rate change produces. The
 * Instance holder creates and configures a handle and checks that it is destroyed cleanly. Process
 * pushes a whole signal through put, flush and receive-from-buffer, using a sentinel to check that
 * nothing past the received frames is written. The audio tests feed a 440 Hz sine, judge output
 * length against the value of setting 8, and judge pitch by comparing tone amplitudes at 880 Hz
 * and 440 Hz. Further tests cover rejected values, clamping, independence from piece size,
 * dropping output and concurrent instances.
 */
#include "audio/effects_processing/sound_touch_exports.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"

namespace {

constexpr int kRate = 44100;
constexpr float kSentinel = 7.0f;  // outside [-1, 1]: never audio
// One step of a 16-bit sample on the float scale; every value that has passed through 16 bits is a
// multiple of it.
constexpr float kLsb = 1.0f / 32768.0f;

// An instance set up for `channels` at `rate`, destroyed with the holder.
class Instance {
 public:
  // Channels and sample rate are both set before any put, since puts are dropped until both are
  // set.
  explicit Instance(uint32_t channels, uint32_t rate = kRate) {
    EXPECT_EQ(createSoundtouchInst(&handle_), 0);
    EXPECT_NE(handle_, nullptr);
    soundtouchSetChannels(handle_, channels);
    soundtouchSetSampleRate(handle_, rate);
  }
  // Destruction must succeed, so a handle that was lost or freed twice fails the test.
  ~Instance() { EXPECT_EQ(destroySoundtouchInst(handle_), 0); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  void* get() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

// A 440 Hz sine at half scale, in [-1, 1], the same in every channel.
std::vector<float> Sine440(size_t channels, size_t frames) {
  // An amplitude of 16384 on the 16-bit scale, divided by 32768 below, gives 0.5, which is half
  // scale.
  const std::vector<float> mono = tamrel::test::Sine(kRate, 440.0, 16384.0, frames);
  std::vector<float> out(frames * channels);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = mono[i / channels] / 32768.0f;
  return out;
}

// Puts `input` in pieces of `piece` frames (0: one call), flushes and
// receives everything in pieces of `piece` frames (0: one call per 10^6).
std::vector<float> Process(void* handle, const std::vector<float>& input, size_t channels,
                           uint32_t piece, bool flush = true) {
  const uint32_t frames = static_cast<uint32_t>(input.size() / channels);
  const uint32_t put_step = piece ? piece : frames;
  // The last put takes the remainder: 1921 frames in pieces of 960 go as 960, 960 and 1.
  for (uint32_t at = 0; at < frames; at += put_step)
    soundtouchputSamples(handle, input.data() + size_t{at} * channels,
                         std::min(put_step, frames - at));
  if (flush)
    soundtouchflush(handle);
  const uint32_t get_step = piece ? piece : 1000000;
  std::vector<float> out;
  // One spare frame of sentinel beyond get_step frames catches a write that runs one frame past
  // the request.
  std::vector<float> buffer(size_t{get_step} * channels + channels, kSentinel);
  for (;;) {
    const uint32_t got = soundtouchreceiveSamplesFromBuf(handle, buffer.data(), get_step);
    // Nothing beyond the frames received is written.
    EXPECT_TRUE(std::all_of(buffer.begin() + size_t{got} * channels, buffer.end(),
                            [](float v) { return v == kSentinel; }));
    out.insert(out.end(), buffer.begin(), buffer.begin() + size_t{got} * channels);
    // The rest still holds the sentinel, as just checked.
    std::fill(buffer.begin(), buffer.begin() + size_t{got} * channels, kSentinel);
    // The loop runs until a call gives no frames.
    if (got == 0)
      break;
  }
  return out;
}

std::vector<float> Channel0OnS16Scale(const std::vector<float>& x, size_t channels,
                                      size_t skip_frames) {
  std::vector<float> out;
  // Starts at the first value of frame skip_frames and steps one whole frame at a time, so only
  // channel 0 is kept.
  for (size_t i = skip_frames * channels; i < x.size(); i += channels)
    out.push_back(x[i] * 32768.0f);
  return out;
}

enum class HandleKind { kNull, kDestroyed, kMadeUp };

class NullHandleTest : public testing::TestWithParam<HandleKind> {};

// Every function with a handle that names no live instance: nothing happens
// and each gives its answer.
TEST_P(NullHandleTest, EveryFunctionAnswersWithoutEffect) {
  // The made-up handle is this int's address; the last check confirms nothing was written through
  // it.
  int made_up = 0;
  void* handle = nullptr;
  if (GetParam() == HandleKind::kDestroyed) {
    ASSERT_EQ(createSoundtouchInst(&handle), 0);
    ASSERT_EQ(destroySoundtouchInst(handle), 0);
  } else if (GetParam() == HandleKind::kMadeUp) {
    handle = &made_up;
  }
  soundtouchSetRate(handle, 2.0f);
  soundtouchSetTempo(handle, 2.0f);
  soundtouchSetRateChange(handle, 10.0f);
  soundtouchSetTempoChange(handle, 10.0f);
  soundtouchSetPitch(handle, 2.0f);
  soundtouchSetPitchOctaves(handle, 1.0f);
  soundtouchSetPitchSemiTonesByInt(handle, 3);
  soundtouchSetPitchSemiTonesByFloat(handle, 3.0f);
  soundtouchSetChannels(handle, 2);
  soundtouchSetSampleRate(handle, 48000);
  const std::vector<float> samples(3840, 0.5f);
  // 1920 frames at 2 channels exactly fill the 3840 floats.
  soundtouchputSamples(handle, samples.data(), 1920);
  soundtouchflush(handle);
  soundtouchclear(handle);
  EXPECT_FALSE(soundtouchsetSetting(handle, 3, 40));
  EXPECT_EQ(soundtouchgetSetting(handle, 3), -1);
  EXPECT_EQ(soundtouchgetTransposerBaseChannel(handle), -1);
  EXPECT_EQ(soundtouchgetTransposerBaseSderror(handle), -1);
  EXPECT_EQ(soundtouchnumUnprocessedSamples(handle), 0u);
  std::vector<float> out(64, kSentinel);
  EXPECT_EQ(soundtouchreceiveSamplesFromBuf(handle, out.data(), 32), 0u);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == kSentinel; }));
  EXPECT_EQ(soundtouchreceiveSamples(handle, 32), 0u);
  EXPECT_EQ(soundtouchnumSamples(handle), 0u);
  EXPECT_EQ(soundtouchisEmpty(handle), 1);
  // Destroying again also answers -1, whether the handle was never made or is already gone.
  EXPECT_EQ(destroySoundtouchInst(handle), -1);
  EXPECT_EQ(made_up, 0);
}

INSTANTIATE_TEST_SUITE_P(Handles, NullHandleTest,
                         testing::Values(HandleKind::kNull, HandleKind::kDestroyed,
                                         HandleKind::kMadeUp));

TEST(SoundTouchExportsTest, CreateNeedsAPlaceForTheHandle) {
  EXPECT_EQ(createSoundtouchInst(nullptr), -1);
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(createSoundtouchInst(&first), 0);
  ASSERT_EQ(createSoundtouchInst(&second), 0);
  // Two live instances must get distinct handles, since handles are table keys.
  EXPECT_NE(first, second);
  EXPECT_EQ(destroySoundtouchInst(first), 0);
  // A second destroy of the same handle is refused.
  EXPECT_EQ(destroySoundtouchInst(first), -1);
  EXPECT_EQ(destroySoundtouchInst(second), 0);
}

TEST(SoundTouchExportsTest, SettingsReadBack) {
  Instance instance(2);
  struct Case {
    int id, value;
  };
  // Anti-alias filter off, its length, quick seek, then the pitch/tempo
  // processor's sequence 40 ms, seek window 16 ms and overlap 8 ms.
  const Case kCases[] = {{0, 0}, {0, 1}, {1, 16}, {1, 128}, {2, 1}, {3, 40}, {4, 16}, {5, 8}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "setting " << c.id << " = " << c.value);
    // Each accepted value must read back unchanged.
    EXPECT_TRUE(soundtouchsetSetting(instance.get(), c.id, c.value));
    EXPECT_EQ(soundtouchgetSetting(instance.get(), c.id), c.value);
  }
  // Filter lengths outside 8..128 taps in steps of 8 would stop the library.
  for (int length : {0, -8, 4, 30, 136, std::numeric_limits<int>::max()}) {
    EXPECT_FALSE(soundtouchsetSetting(instance.get(), 1, length)) << length;
    // A rejected length leaves the last accepted one, 128, in place.
    EXPECT_EQ(soundtouchgetSetting(instance.get(), 1), 128);
  }
  // Nominal sequences and initial latency: readable, not settable.
  for (int id : {6, 7, 8}) {
    // Read-only ids must report a positive value and refuse writes.
    EXPECT_GT(soundtouchgetSetting(instance.get(), id), 0) << id;
    EXPECT_FALSE(soundtouchsetSetting(instance.get(), id, 100)) << id;
  }
  for (uint32_t channels : {1u, 2u, 6u}) {
    // The constant answers do not depend on the channel count.
    soundtouchSetChannels(instance.get(), channels);
    EXPECT_EQ(soundtouchgetTransposerBaseChannel(instance.get()), 1);
    EXPECT_EQ(soundtouchgetTransposerBaseSderror(instance.get()), 0);
  }
}

TEST(SoundTouchExportsTest, FreshInstanceHasNothingToGive) {
  Instance instance(2);
  std::vector<float> out(256, kSentinel);
  EXPECT_EQ(soundtouchisEmpty(instance.get()), 1);
  EXPECT_EQ(soundtouchreceiveSamplesFromBuf(instance.get(), out.data(), 128), 0u);
  // The unchanged sentinel shows that an empty instance writes nothing into out.
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == kSentinel; }));
  // Before channels and rate are set, puts are dropped.
  void* bare = nullptr;
  ASSERT_EQ(createSoundtouchInst(&bare), 0);
  // bare has no channels or rate yet, so these values are dropped, not queued.
  soundtouchputSamples(bare, out.data(), 128);
  EXPECT_EQ(soundtouchnumUnprocessedSamples(bare), 0u);
  EXPECT_EQ(soundtouchreceiveSamplesFromBuf(bare, out.data(), 128), 0u);
  EXPECT_EQ(destroySoundtouchInst(bare), 0);
}

struct AudioCase {
  const char* name;
  size_t channels;
  std::function<void(void*)> set;
  double length_ratio;  // output frames over input frames
  // True when the output should sit an octave up, at 880 Hz, rather than at 440 Hz.
  bool octave_up;
};

class SoundTouchAudioTest : public testing::TestWithParam<AudioCase> {};

TEST_P(SoundTouchAudioTest, ChangesLengthAndPitchAsAsked) {
  const AudioCase& c = GetParam();
  Instance instance(static_cast<uint32_t>(c.channels));
  c.set(instance.get());
  // Two seconds of input: 88200 frames.
  const size_t frames = 2 * kRate;
  const std::vector<float> out = Process(instance.get(), Sine440(c.channels, frames), c.channels, 0);
  // The value of setting 8 is used as the tolerance on output length.
  const double latency = soundtouchgetSetting(instance.get(), 8);
  const double out_frames = static_cast<double>(out.size() / c.channels);
  // Example: tempo 1.5 expects 88200 / 1.5 = 58800 output frames.
  EXPECT_NEAR(out_frames, frames * c.length_ratio, latency);
  // The same tone in every channel.
  for (size_t i = 0; i + c.channels <= out.size(); i += c.channels)
    ASSERT_EQ(out[i], out[i + c.channels - 1]) << i;
  // The first quarter second, 11025 frames, is skipped before the tone is measured.
  const std::vector<float> tone = Channel0OnS16Scale(out, c.channels, kRate / 4);
  const double at_880 = tamrel::test::ToneAmplitude(tone, kRate, 880.0);
  const double at_440 = tamrel::test::ToneAmplitude(tone, kRate, 440.0);
  if (c.octave_up) {
    // The expected tone must beat the other by more than 30 dB, an amplitude ratio above about
    // 31.6.
    EXPECT_GT(20.0 * std::log10(at_880 / at_440), 30.0);
  } else {
    EXPECT_GT(20.0 * std::log10(at_440 / at_880), 30.0);
  }
}

// Tempo cases keep the pitch and shorten the output by 1 / 1.5; 12 semitones or one octave keep
// the length; rate cases change both. A tempo change of 50 percent is tempo 1.5, and a rate change
// of 100 percent is rate 2.
INSTANTIATE_TEST_SUITE_P(
    Changes, SoundTouchAudioTest,
    testing::Values(
        AudioCase{"MonoTempo", 1, [](void* h) { soundtouchSetTempo(h, 1.5f); }, 1 / 1.5, false},
        AudioCase{"StereoTempo", 2, [](void* h) { soundtouchSetTempo(h, 1.5f); }, 1 / 1.5, false},
        AudioCase{"StereoTempoChange", 2, [](void* h) { soundtouchSetTempoChange(h, 50.0f); },
                  1 / 1.5, false},
        AudioCase{"MonoPitch", 1, [](void* h) { soundtouchSetPitchSemiTonesByInt(h, 12); }, 1.0,
                  true},
        AudioCase{"StereoPitch", 2, [](void* h) { soundtouchSetPitchSemiTonesByFloat(h, 12.0f); },
                  1.0, true},
        AudioCase{"StereoPitchOctaves", 2, [](void* h) { soundtouchSetPitchOctaves(h, 1.0f); },
                  1.0, true},
        // Rate 2 plays faster and higher, as a tape does.
        AudioCase{"StereoRate", 2, [](void* h) { soundtouchSetRate(h, 2.0f); }, 0.5, true},
        AudioCase{"StereoRateChange", 2, [](void* h) { soundtouchSetRateChange(h, 100.0f); }, 0.5,
                  true}),
    [](const testing::TestParamInfo<AudioCase>& info) { return info.param.name; });

// Values the library cannot take (it would abort or crash) are ignored: the
// instance keeps its settings and plays on.
TEST(SoundTouchExportsTest, IgnoresRatesTheLibraryCannotTake) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Each entry passes one value the wrappers reject: a zero, negative, NaN or infinite factor, a
  // percent change at or below -100, or an exponent whose exp2 overflows to infinity or underflows
  // to 0.
  const std::function<void(void*)> kInvalid[] = {
      [](void* h) { soundtouchSetRate(h, 0.0f); },
      [](void* h) { soundtouchSetRate(h, -1.0f); },
      [=](void* h) { soundtouchSetRate(h, nan); },
      [=](void* h) { soundtouchSetTempo(h, 0.0f); },
      [=](void* h) { soundtouchSetTempo(h, inf); },
      [](void* h) { soundtouchSetRateChange(h, -100.0f); },
      [](void* h) { soundtouchSetTempoChange(h, -150.0f); },
      [](void* h) { soundtouchSetPitch(h, 0.0f); },
      [=](void* h) { soundtouchSetPitch(h, -inf); },
      [](void* h) { soundtouchSetPitchOctaves(h, -2000.0f); },
      [](void* h) { soundtouchSetPitchOctaves(h, 2000.0f); },
      [](void* h) { soundtouchSetPitchSemiTonesByInt(h, std::numeric_limits<int>::min()); },
      [=](void* h) { soundtouchSetPitchSemiTonesByFloat(h, nan); },
  };
  for (size_t i = 0; i < std::size(kInvalid); ++i) {
    SCOPED_TRACE(i);
    // A fresh instance for each case, so one rejected value cannot hide another.
    Instance instance(2);
    // Tempo 1.5 is set first; the output length then shows it survived the rejected call.
    soundtouchSetTempo(instance.get(), 1.5f);
    kInvalid[i](instance.get());
    const std::vector<float> out = Process(instance.get(), Sine440(2, kRate / 2), 2, 0);
    // Example: 22050 frames at tempo 1.5 should give about 14700 frames, within the value of
    // setting 8.
    EXPECT_NEAR(out.size() / 2.0, kRate / 2 / 1.5, soundtouchgetSetting(instance.get(), 8));
  }
}

TEST(SoundTouchExportsTest, ValuesBeyondFullScaleComeBackClamped) {
  Instance instance(1);
  // Four times half scale peaks at 2.0, past full scale.
  std::vector<float> loud = Sine440(1, kRate);
  for (float& v : loud)
    v *= 4.0f;
  const std::vector<float> out = Process(instance.get(), loud, 1, 0);
  ASSERT_FALSE(out.empty());
  const auto [low, high] = std::minmax_element(out.begin(), out.end());
  EXPECT_GE(*low, -1.0f);
  // The largest 16-bit value, 32767, comes back as 32767/32768, just under 1.
  EXPECT_LE(*high, 32767 * kLsb);
  // The peak still reaches near full scale, showing the output was clamped rather than silenced.
  EXPECT_GT(*high, 0.9f);
  // Every value went through 16 bits.
  for (float v : out)
    ASSERT_EQ(v, std::round(v / kLsb) * kLsb);
}

// The sanitizers' memmove and realloc are slow on the library's output queue,
// which grows in 4 KiB steps: 10^6 frames in one call take minutes there.
// 10^5 frames (52 conversion pieces) cover the same loop under
// AddressSanitizer; ThreadSanitizer, which looks for races and not for
// overruns, keeps the small counts.
#if defined(__SANITIZE_THREAD__)
#define KELVORA_THREAD_SANITIZER 1
#elif defined(__SANITIZE_ADDRESS__)
#define KELVORA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELVORA_THREAD_SANITIZER 1
#elif __has_feature(address_sanitizer)
#define KELVORA_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(KELVORA_THREAD_SANITIZER)
// The counts are 1, exactly one stereo buffer (1920 frames, two 960-frame pieces) and one frame
// more, which needs a third piece of 1 frame.
constexpr uint32_t kCounts[] = {1, 1920, 1921};
#elif defined(KELVORA_ADDRESS_SANITIZER)
constexpr uint32_t kCounts[] = {1, 1920, 1921, 100000};
#else
constexpr uint32_t kCounts[] = {1, 1920, 1921, 100000, 1000000};
#endif

// Counts above the conversion buffer are moved in pieces: the same audio as
// 960-frame calls.
TEST(SoundTouchExportsTest, AnyCountGivesTheSameAudioAsSmallPieces) {
  for (uint32_t frames : kCounts) {
    SCOPED_TRACE(frames);
    const std::vector<float> input = Sine440(2, frames);
    Instance whole(2);
    Instance pieces(2);
    soundtouchSetTempo(whole.get(), 1.5f);
    soundtouchSetTempo(pieces.get(), 1.5f);
    const std::vector<float> from_whole = Process(whole.get(), input, 2, 0);
    // 960 frames is one stereo conversion piece, so calls on this side never need splitting.
    const std::vector<float> from_pieces = Process(pieces.get(), input, 2, 960);
    ASSERT_EQ(from_whole.size(), from_pieces.size());
    // The outputs must be equal sample for sample, not merely close, so piece boundaries cannot
    // change the result.
    EXPECT_TRUE(from_whole == from_pieces);
    // After the flush and the draining receives, nothing stays queued.
    EXPECT_EQ(soundtouchisEmpty(whole.get()), 1);
  }
}

TEST(SoundTouchExportsTest, ReceiveDropsFramesWithoutOutput) {
  Instance instance(2);
  // Without a flush, Process drains only what is ready, and the tail stays queued.
  Process(instance.get(), Sine440(2, 4410), 2, 441, /*flush=*/false);
  // A second batch adds more ready output, so there is held output to drop.
  soundtouchputSamples(instance.get(), Sine440(2, 4410).data(), 4410);
  const uint32_t held = soundtouchnumSamples(instance.get());
  ASSERT_GT(held, 100u);
  // Exactly 100 frames are dropped, and the held count falls by 100.
  EXPECT_EQ(soundtouchreceiveSamples(instance.get(), 100), 100u);
  EXPECT_EQ(soundtouchnumSamples(instance.get()), held - 100);
  // clear empties both the output and the unprocessed input.
  soundtouchclear(instance.get());
  EXPECT_EQ(soundtouchnumSamples(instance.get()), 0u);
  EXPECT_EQ(soundtouchnumUnprocessedSamples(instance.get()), 0u);
}

// Eight threads, each with its own instance, through put and receive; the
// table is shared.
TEST(SoundTouchExportsTest, ThreadsDriveTheirOwnInstances) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 10000;
  constexpr uint32_t kFrames = 64;
  std::vector<std::thread> threads;
  std::vector<uint64_t> received(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &received] {
      // Each thread creates, drives and destroys its own instance; only the table is shared.
      Instance instance(2, 48000);
      // Odd threads speed up by 1.5, even threads slow to 0.75.
      soundtouchSetTempo(instance.get(), t % 2 ? 1.5f : 0.75f);
      const std::vector<float> input = Sine440(2, kFrames);
      // There is room for 256 stereo frames, four times each put, so the larger slowed output can
      // drain each round.
      std::vector<float> out(4 * kFrames * 2);
      // call steps by 2, so each thread makes 5000 puts and 5000 receives.
      for (int call = 0; call < kCalls; call += 2) {
        soundtouchputSamples(instance.get(), input.data(), kFrames);
        received[t] += soundtouchreceiveSamplesFromBuf(instance.get(), out.data(), 4 * kFrames);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t) {
    // Example: 5000 x 64 = 320000 frames go in; tempo 1.5 gives about 213333 frames out and tempo
    // 0.75 about 426667. The 10% margin leaves room for the unflushed tail that stays queued.
    const double expected = kCalls / 2 * kFrames / (t % 2 ? 1.5 : 0.75);
    EXPECT_NEAR(static_cast<double>(received[t]), expected, 0.1 * expected) << t;
  }
}

}  // namespace
