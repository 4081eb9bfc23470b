#include "src/agc/agc_ebur128.h"

#include <ebur128.h>
#include <stdio.h>

#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/test_signals.h"

namespace {

using ScopedEbuAgc = tamrel::test::RuvoScoped<RuvoAgcEbuR128, RuvoAgcEbuR128_Free>;

RuvoAgcEbuR128Status EbuStatus(const RuvoAgcEbuR128* agc) {
  RuvoAgcEbuR128Status status = {};
  RuvoAgcEbuR128_GetStatus(agc, &status);
  return status;
}

// Feeds mono `signal` at `rate` in 20 ms frames, setting the probabilities
// before each frame (negative: not set); returns the output.
std::vector<int16_t> EbuRun(RuvoAgcEbuR128* agc, const std::vector<int16_t>& signal, int rate,
                            float speech, float music = -1.0f) {
  std::vector<int16_t> out = signal;
  const size_t frame = static_cast<size_t>(rate / 50);
  for (size_t at = 0; at + frame <= out.size(); at += frame) {
    RuvoAgcEbuR128_SetSpeechProbability(agc, speech);
    RuvoAgcEbuR128_SetMusicProbability(agc, music);
    EXPECT_EQ(RuvoAgcEbuR128_Process(agc, &out[at], rate, 1, static_cast<int>(frame)), 0);
  }
  return out;
}

// A mono 1 kHz tone of `peak` (16-bit amplitude) lasting `blocks` blocks of
// 4800 samples.
std::vector<int16_t> EbuTone(double peak, int blocks) {
  return tamrel::test::ToS16(
      tamrel::test::Sine(48000, 1000.0, peak, static_cast<size_t>(4800 * blocks)));
}

TEST(RuvoAgcEbuR128Test, LoudnessRuleTakesTheMeanOfTheReadings) {
  const struct {
    float short_term;
    float integrated;
    float last;
    float gain;
  } kCases[] = {
      {-30.0f, -26.0f, 0.0f, 14.0f},
      {-30.0f, -200.0f, 0.0f, 16.0f},  // only the short-term reading
      {-200.0f, -24.0f, 0.0f, 10.0f},  // only the integrated one
      {-200.0f, -200.0f, 7.5f, 7.5f},  // none: the last desired gain again
      {-10.0f, -12.0f, 3.0f, 0.0f},    // never below 0 dB
      {-49.0f, -49.0f, 0.0f, 35.0f},   // limited later, by the gain control
  };
  for (const auto& c : kCases) {
    EXPECT_FLOAT_EQ(RuvoAgcEbuR128_LoudnessGainDb(c.short_term, c.integrated, -14.0f, c.last),
                    c.gain)
        << c.short_term << " " << c.integrated;
  }
}

TEST(RuvoAgcEbuR128Test, GainStaysAtZeroBeforeTheFirstBlock) {
  ScopedEbuAgc agc(RuvoAgcEbuR128_Create());
  const std::vector<int16_t> tone = EbuTone(3000.0, 1);
  std::vector<int16_t> first(tone.begin(), tone.end() - 960);
  EXPECT_EQ(EbuRun(agc.get(), first, 48000, 1.0f), first);
  EXPECT_EQ(EbuStatus(agc.get()).block_count, 0);
  EXPECT_EQ(EbuStatus(agc.get()).smooth_gain_db, 0.0f);
}

// The state after one block of a tone of `peak` on a fresh gain control.
int OnsetState(double peak, float speech, float music) {
  ScopedEbuAgc agc(RuvoAgcEbuR128_Create());
  EbuRun(agc.get(), EbuTone(peak, 1), 48000, speech, music);
  EXPECT_EQ(EbuStatus(agc.get()).block_count, 1);
  EXPECT_NEAR(EbuStatus(agc.get()).noise_floor, 327.68f, 0.01f);
  return EbuStatus(agc.get()).state;
}

TEST(RuvoAgcEbuR128Test, OnsetNeedsAPeakAboveTheFloorAndSpeech) {
  // The first block sets the floor to -40 dBFS (327.68); onset needs a peak
  // above 2.818 times it (923.4).
  EXPECT_EQ(OnsetState(950.0, 1.0f, -1.0f), 1);
  EXPECT_EQ(OnsetState(900.0, 1.0f, -1.0f), 0);
  EXPECT_EQ(OnsetState(3000.0, 0.76f, -1.0f), 1);
  EXPECT_EQ(OnsetState(3000.0, 0.75f, -1.0f), 0);
  EXPECT_EQ(OnsetState(3000.0, 0.85f, 0.6f), 0);  // with music it needs 0.9
  EXPECT_EQ(OnsetState(3000.0, 0.91f, 0.6f), 1);
  EXPECT_EQ(OnsetState(3000.0, -1.0f, -1.0f), 0);  // no probability is no speech
}

TEST(RuvoAgcEbuR128Test, ActiveStateEndsAfterSpeechlessOrQuietBlocks) {
  const std::vector<int16_t> tone = EbuTone(3000.0, 1);
  const std::vector<int16_t> quiet = EbuTone(300.0, 1);
  {
    ScopedEbuAgc agc(RuvoAgcEbuR128_Create());
    EbuRun(agc.get(), tone, 48000, 1.0f);
    ASSERT_EQ(EbuStatus(agc.get()).state, 1);
    // Blocks whose probability was never set count as speechless.
    for (int i = 0; i < 4; ++i)
      EbuRun(agc.get(), tone, 48000, i % 2 ? 0.5f : -1.0f);
    EXPECT_EQ(EbuStatus(agc.get()).state, 1);
    EbuRun(agc.get(), tone, 48000, 0.2f);
    EXPECT_EQ(EbuStatus(agc.get()).state, 0);
  }
  {
    ScopedEbuAgc agc(RuvoAgcEbuR128_Create());
    EbuRun(agc.get(), tone, 48000, 1.0f);
    EbuRun(agc.get(), quiet, 48000, 1.0f);
    EbuRun(agc.get(), quiet, 48000, 1.0f);
    EXPECT_EQ(EbuStatus(agc.get()).state, 1);
    EbuRun(agc.get(), tone, 48000, 1.0f);  // a loud block starts the count again
    EbuRun(agc.get(), quiet, 48000, 1.0f);
    EbuRun(agc.get(), quiet, 48000, 1.0f);
    EXPECT_EQ(EbuStatus(agc.get()).state, 1);
    EbuRun(agc.get(), quiet, 48000, 1.0f);
    EXPECT_EQ(EbuStatus(agc.get()).state, 0);
  }
}

TEST(RuvoAgcEbuR128Test, DesiredGainIsLimitedToThirtyDb) {
  // Sparse clicks: peaks well above the floor, loudness about -50 LUFS.
  std::vector<int16_t> clicks(4800 * 40, 0);
  for (size_t i = 0; i < clicks.size(); i += 4800)
    clicks[i] = 5000;
  ScopedEbuAgc agc(RuvoAgcEbuR128_Create());
  EbuRun(agc.get(), clicks, 48000, 1.0f);
  const RuvoAgcEbuR128Status status = EbuStatus(agc.get());
  EXPECT_EQ(status.state, 1);
  float integrated = 0.0f;
  ASSERT_EQ(RuvoLoudnessMeter_GetIntegrated(RuvoAgcEbuR128_GetMeter(agc.get()), &integrated), 0);
  EXPECT_LT(integrated, -14.0f - 30.0f - 1.0f);
  EXPECT_EQ(status.desired_gain_db, 30.0f);
}

TEST(RuvoAgcEbuR128Test, LeavingFreezesTheGainAndReenteringRisesFromIt) {
  ScopedEbuAgc agc(RuvoAgcEbuR128_Create());
  // A tone at about -30 LUFS: 20 active blocks move the gain part of the way
  // to 16 dB.
  const std::vector<int16_t> tone = EbuTone(1300.0, 20);
  EbuRun(agc.get(), tone, 48000, 1.0f);
  RuvoAgcEbuR128Status status = EbuStatus(agc.get());
  ASSERT_EQ(status.state, 1);
  ASSERT_GT(status.desired_gain_db, 10.0f);
  ASSERT_GT(status.smooth_gain_db, 3.0f);
  // Five speechless blocks end the state; the gain stays where it was
  // through a pause (silence keeps the noise floor down).
  EbuRun(agc.get(), EbuTone(1300.0, 5), 48000, 0.0f);
  status = EbuStatus(agc.get());
  ASSERT_EQ(status.state, 0);
  const float held = status.held_gain_db;
  EbuRun(agc.get(), std::vector<int16_t>(4800 * 10, 0), 48000, 0.0f);
  status = EbuStatus(agc.get());
  EXPECT_EQ(status.desired_gain_db, held);
  EXPECT_NEAR(status.smooth_gain_db, held, 1e-4f);
  EXPECT_NEAR(status.noise_floor, 327.68f, 0.01f);
  // Speech again: from the held gain towards the loudness rule's gain at the
  // rise rate, 6.24e-5 of the distance per sample.
  EbuRun(agc.get(), EbuTone(1300.0, 1), 48000, 1.0f);
  status = EbuStatus(agc.get());
  ASSERT_EQ(status.state, 1);
  const float desired = status.desired_gain_db;
  const float start = status.smooth_gain_db;
  EbuRun(agc.get(), EbuTone(1300.0, 1), 48000, 1.0f);
  status = EbuStatus(agc.get());
  ASSERT_NEAR(status.desired_gain_db, desired, 0.05f);
  EXPECT_NEAR(status.smooth_gain_db,
              desired - (desired - start) * std::pow(1.0 - 6.240606e-05, 4800.0), 0.01f);
}

TEST(RuvoAgcEbuR128Test, MusicSlowsTheGain) {
  // From the first block on the desired gain is the same in both; the next
  // 4801 samples move towards it at the rise rate without and with music.
  const std::vector<int16_t> tone = EbuTone(1300.0, 2);
  const struct {
    float music;
    double rate;
  } kCases[] = {{0.0f, 6.240606e-05}, {0.8f, 3.0994415e-06}};
  for (const auto& c : kCases) {
    ScopedEbuAgc agc(RuvoAgcEbuR128_Create());
    EbuRun(agc.get(), tone, 48000, 1.0f, c.music);
    const RuvoAgcEbuR128Status status = EbuStatus(agc.get());
    EXPECT_EQ(status.music, c.music > 0.5f ? 1 : 0);
    EXPECT_EQ(status.state, 1);
    EXPECT_NEAR(status.smooth_gain_db,
                status.desired_gain_db * (1.0 - std::pow(1.0 - c.rate, 4801.0)), 0.01)
        << c.music;
  }
}

// libebur128's integrated loudness of a mono signal.
double ReferenceLufs(const std::vector<int16_t>& pcm, int rate = 48000) {
  ebur128_state* state = ebur128_init(1, static_cast<unsigned long>(rate), EBUR128_MODE_I);
  ebur128_add_frames_short(state, pcm.data(), pcm.size());
  double lufs = NAN;
  ebur128_loudness_global(state, &lufs);
  ebur128_destroy(&state);
  return lufs;
}

// Feeds the first `frames` frames of `signal` at `rate` in 20 ms calls with
// speech probability 1; after each call the blocks decided since the first
// must be the whole 4800-frame blocks fed. Calls `each` with the frames fed
// after each call; false at the first wrong count.
bool ExpectABlockPer4800Frames(RuvoAgcEbuR128* agc, const std::vector<int16_t>& signal, int rate,
                               int frames, const std::function<void(int fed)>& each = {}) {
  const int blocks = EbuStatus(agc).block_count;
  std::vector<int16_t> pcm(signal.begin(), signal.begin() + frames);
  const int call = rate / 50;
  for (int fed = 0; fed + call <= frames;) {
    RuvoAgcEbuR128_SetSpeechProbability(agc, 1.0f);
    EXPECT_EQ(RuvoAgcEbuR128_Process(agc, &pcm[fed], rate, 1, call), 0);
    fed += call;
    if (EbuStatus(agc).block_count != blocks + fed / 4800) {
      ADD_FAILURE() << EbuStatus(agc).block_count - blocks << " blocks after " << fed
                    << " frames at " << rate << " Hz";
      return false;
    }
    if (each)
      each(fed);
  }
  return true;
}

TEST(RuvoAgcEbuR128Test, DecidesPer4800FramesWhileTheMeterKeepsItsHundredMillisecondBlocks) {
  for (int rate : {16000, 32000, 44100, 48000}) {
    SCOPED_TRACE(rate);
    ScopedEbuAgc agc(RuvoAgcEbuR128_Create());
    const RuvoLoudnessMeter* meter = RuvoAgcEbuR128_GetMeter(agc.get());
    // A tone heard as speech: every block is active and enters the meter,
    // whose short-term reading comes with its fourth 100 ms block and
    // reads the tone.
    const std::vector<int16_t> tone =
        tamrel::test::ToS16(tamrel::test::Sine(rate, 1000.0, 3000.0, static_cast<size_t>(rate)));
    const double tone_lufs = ReferenceLufs(tone, rate);
    const int64_t meter_block = RuvoLoudnessMeter_BlockFrames(rate);
    const auto meter_reads_the_tone = [&](int fed) {
      float short_term = 0.0f;
      const bool reading = RuvoLoudnessMeter_GetShortTerm(meter, &short_term) == 0;
      EXPECT_EQ(reading, fed / 4800 * 4800 >= 4 * meter_block) << fed;
      if (reading)
        EXPECT_NEAR(short_term, tone_lufs, 0.1) << fed;
    };
    ASSERT_TRUE(ExpectABlockPer4800Frames(agc.get(), tone, rate, rate, meter_reads_the_tone));
    // Another rate drops a partial block: after four 20 ms frames at 48 kHz
    // the next block takes 4800 frames at this rate.
    EbuRun(agc.get(), EbuTone(3000.0, 1), 48000, 1.0f);
    EbuRun(agc.get(), std::vector<int16_t>(tone.begin(), tone.begin() + 4 * 960), 48000, 1.0f);
    if (rate != 48000)
      EXPECT_TRUE(ExpectABlockPer4800Frames(agc.get(), tone, rate, rate / 2));
  }
}

TEST(RuvoAgcEbuR128Test, ClosedLoopBringsASteadyToneToTheTarget) {
  for (int rate : {48000, 16000, 44100}) {
    SCOPED_TRACE(rate);
    // 30 s of a 1 kHz tone at -30 LUFS by the reference meter.
    std::vector<float> tone = tamrel::test::Sine(rate, 1000.0, 1000.0, rate * 30);
    const double input_lufs = ReferenceLufs(tamrel::test::ToS16(tone), rate);
    const float scale = static_cast<float>(std::pow(10.0, (-30.0 - input_lufs) / 20.0));
    for (float& x : tone)
      x *= scale;
    const std::vector<int16_t> input = tamrel::test::ToS16(tone);
    ASSERT_NEAR(ReferenceLufs(input, rate), -30.0, 0.05);

    tamrel::test::ScopedRuvoLogCapture log;
    ScopedEbuAgc agc(RuvoAgcEbuR128_Create());
    const std::vector<int16_t> out = EbuRun(agc.get(), input, rate, 1.0f);
    const double out_lufs =
        ReferenceLufs(std::vector<int16_t>(out.begin() + rate * 20, out.end()), rate);
    printf("-30 LUFS tone at %d Hz: the last 10 s come out at %.2f LUFS\n", rate, out_lufs);
    EXPECT_NEAR(out_lufs, -14.0, 0.5);
    // Status lines at code 9 while the gain moves by more than 1 dB.
    const auto lines =
        log.TextsContaining("ebur128 agc: state=1, desired_gain=16.0 dB, smooth_gain=");
    EXPECT_GE(lines.size(), 3u);
    for (const auto& line : log.lines())
      EXPECT_EQ(line.code, 9);
  }
}

TEST(RuvoAgcEbuR128Test, SpeechSettlesAboutThreeLuShortOfTheTarget) {
  // Speech-like sound at -30 LUFS with speech probability 1. Short of the
  // -14 target at every rate: the gain follows the speech blocks' loudness
  // while the reference meter also hears the pauses, and the limiter takes
  // the peaks: -17.05 LUFS at 48 kHz, -16.74 at 16 kHz.
  for (int rate : {48000, 44100, 32000, 16000}) {
    tamrel::test::SignalRandom random(7);
    std::vector<int16_t> input =
        tamrel::test::ToS16(tamrel::test::SpeechLike(random, rate, rate * 60, -30.0));
    const float scale = static_cast<float>(std::pow(10.0, (-30.0 - ReferenceLufs(input, rate)) / 20.0));
    for (int16_t& x : input)
      x = static_cast<int16_t>(std::lround(x * scale));
    tamrel::test::ScopedRuvoLogCapture log;
    ScopedEbuAgc agc(RuvoAgcEbuR128_Create());
    const std::vector<int16_t> out = EbuRun(agc.get(), input, rate, 1.0f);
    const double out_lufs =
        ReferenceLufs(std::vector<int16_t>(out.begin() + rate * 30, out.end()), rate);
    printf("-30 LUFS speech-like sound at %d Hz: the last 30 s come out at %.2f LUFS\n", rate,
           out_lufs);
    EXPECT_NEAR(out_lufs, -17.0, 0.5) << rate;
  }
}

TEST(RuvoAgcEbuR128Test, KeepsItsOutputAt48kHzBitForBit) {
  // Stereo noise bursts made with integers, with speech probabilities
  // turning on and off: the gains once a second and a hash of the output
  // are those the gain control gave before its blocks followed the rate.
  tamrel::test::SignalRandom random(1770);
  const int kLevels[] = {0, 0, 1, 16, 4, 12, 0};
  std::vector<int16_t> pcm = tamrel::test::NoiseBurstsS16(random, 2, 480000, 7200, kLevels);
  const struct {
    float desired_gain_db;
    float smooth_gain_db;
    int state;
  } kPinned[] = {
      {0x1.8b28ep+2f, 0x1.11231ep+2f, 1},  // 6.1744, 4.2678
      {0x1.8c74p+2f, 0x1.6e7ce4p+2f, 1},  // 6.1946, 5.7264
      {0x1.97023p+2f, 0x1.8f1f96p+2f, 1},  // 6.3595, 6.2363
      {0x1.99072p+2f, 0x1.99072p+2f, 0},  // 6.3911, 6.3911
      {0x1.99072p+2f, 0x1.99072p+2f, 0},  // 6.3911, 6.3911
      {0x1.99072p+2f, 0x1.99072p+2f, 0},  // 6.3911, 6.3911
      {0x1.99072p+2f, 0x1.99072p+2f, 0},  // 6.3911, 6.3911
      {0x1.99072p+2f, 0x1.99072p+2f, 0},  // 6.3911, 6.3911
      {0x1.99072p+2f, 0x1.99072p+2f, 0},  // 6.3911, 6.3911
      {0x1.99072p+2f, 0x1.99072p+2f, 0},  // 6.3911, 6.3911
  };
  tamrel::test::ScopedRuvoLogCapture log;
  ScopedEbuAgc agc(RuvoAgcEbuR128_Create());
  for (int call = 0; call < 500; ++call) {
    RuvoAgcEbuR128_SetSpeechProbability(agc.get(), (call / 10) % 3 ? 1.0f : 0.5f);
    ASSERT_EQ(RuvoAgcEbuR128_Process(agc.get(), &pcm[2 * 960 * call], 48000, 2, 960), 0);
    if ((call + 1) % 50 == 0) {
      const RuvoAgcEbuR128Status status = EbuStatus(agc.get());
      EXPECT_EQ(status.desired_gain_db, kPinned[call / 50].desired_gain_db) << call;
      EXPECT_EQ(status.smooth_gain_db, kPinned[call / 50].smooth_gain_db) << call;
      EXPECT_EQ(status.state, kPinned[call / 50].state) << call;
    }
  }
  uint64_t hash = 14695981039346656037ull;  // FNV-1a over the samples
  for (int16_t x : pcm)
    hash = (hash ^ static_cast<uint16_t>(x)) * 1099511628211ull;
  EXPECT_EQ(hash, 0x156468fbf80e4564ull);
}

TEST(RuvoAgcEbuR128Test, RefusesBadCallsAndAllocatesOnlyAtCreation) {
  EXPECT_EQ((tamrel::test::ExpectCreateHandlesEveryAllocationFailure<RuvoAgcEbuR128_Create,
                                                                     RuvoAgcEbuR128_Free>()),
            4u);  // the record, the meter, the ring and its storage
  ScopedEbuAgc agc(RuvoAgcEbuR128_Create());
  std::vector<int16_t> block(1922, 1234);
  EXPECT_EQ(RuvoAgcEbuR128_Process(agc.get(), block.data(), 48000, 2, 961), -1);
  EXPECT_EQ(RuvoAgcEbuR128_Process(agc.get(), block.data(), 48000, 3, 160), -1);
  EXPECT_EQ(RuvoAgcEbuR128_Process(agc.get(), block.data(), 48000, 1, 0), -1);
  EXPECT_EQ(RuvoAgcEbuR128_Process(agc.get(), block.data(), 500, 1, 10), -1);
  EXPECT_EQ(RuvoAgcEbuR128_Process(agc.get(), nullptr, 48000, 1, 480), -1);
  EXPECT_EQ(RuvoAgcEbuR128_Process(nullptr, block.data(), 48000, 1, 480), -1);
  EXPECT_EQ(block, std::vector<int16_t>(1922, 1234));
  RuvoAgcEbuR128_SetSpeechProbability(nullptr, 1.0f);
  RuvoAgcEbuR128_SetMusicProbability(nullptr, 1.0f);
  RuvoAgcEbuR128_Reset(nullptr);
  RuvoAgcEbuR128_Free(nullptr);

  // Stereo, then mono: the partial stereo block is dropped. The tone is loud
  // enough to need no gain, so that no status line (which allocates its
  // text) is written.
  const std::vector<int16_t> tone = tamrel::test::ToS16(
      tamrel::test::StereoCopy(tamrel::test::Sine(48000, 1000.0, 8000.0, 12000)));
  EXPECT_EQ(tamrel::test::RuvoAllocationsDuring([&] {
              std::vector<int16_t> copy = tone;
              for (size_t at = 0; at + 1920 <= copy.size(); at += 1920) {
                RuvoAgcEbuR128_SetSpeechProbability(agc.get(), 1.0f);
                RuvoAgcEbuR128_Process(agc.get(), &copy[at], 48000, 2, 960);
              }
            }),
            0u);
  EXPECT_EQ(EbuStatus(agc.get()).block_count, 2);
  std::vector<int16_t> mono(960, 1000);
  for (int i = 0; i < 4; ++i)
    RuvoAgcEbuR128_Process(agc.get(), mono.data(), 48000, 1, 960);
  EXPECT_EQ(EbuStatus(agc.get()).block_count, 2);
  RuvoAgcEbuR128_Process(agc.get(), mono.data(), 48000, 1, 960);
  EXPECT_EQ(EbuStatus(agc.get()).block_count, 3);

  RuvoAgcEbuR128_Reset(agc.get());
  const RuvoAgcEbuR128Status status = EbuStatus(agc.get());
  EXPECT_EQ(status.block_count, 0);
  EXPECT_EQ(status.state, 0);
  EXPECT_EQ(status.noise_floor, 0.0f);
}

}  // namespace
