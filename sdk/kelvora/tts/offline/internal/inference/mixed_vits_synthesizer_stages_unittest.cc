// The synthesiser's stages on the test voice: durations, the sampled latent,
// clause ranges and clause-wise decoding, against numpy's expectations.
#include <array>
#include <chrono>
#include <cmath>
#include <climits>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/temp_dir_test.h"
#include "sdk/kelvora/tts/offline/internal/inference/mixed_vits_synthesizer.h"
#include "testing/ncnn/ncnn_test_support.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/test_voice.h"

namespace tamrel::kelvora::tts {
namespace {

using ncnn_test::MakeMat;
using ncnn_test::ReferenceTensor;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One configuration of the test voice: its sample rate, the suffix of its reference cases, and the
// hop, which times the frame count gives the expected PCM size.
struct Voice {
  int32_t rate;
  const char* suffix;
  int32_t hop;
};
constexpr Voice kVoices[] = {{16000, "_16k", 128}, {22050, "_22k", 256}};

std::string CaseName(const char* name, const Voice& voice) {
  return std::string(name) + voice.suffix;
}

// `config` adjusted by `adjust` before the synthesiser is initialised.
template <typename Adjust>
void InitializeTestVoice(const Voice& voice, MixedVitsSynthesizer* synthesizer, Adjust adjust) {
  // An ASSERT in this helper returns only from the helper; callers carry on after a failed load
  // and fail on their own checks.
  ModelConfig config;
  ASSERT_TRUE(test_voice::LoadConfig(voice.rate, &config));
  adjust(config);
  ASSERT_EQ(synthesizer->Initialize(test_voice::Dir(), config, 1, false, voice.rate), 0);
}

void InitializeTestVoice(const Voice& voice, MixedVitsSynthesizer* synthesizer) {
  InitializeTestVoice(voice, synthesizer, [](ModelConfig&) {});
}

// The token ids are the first input of the voice's encdp reference case.
std::vector<int32_t> CaseTokens(const Voice& voice) {
  return test_voice::Integers(test_voice::Case(CaseName("encdp", voice)).inputs[0]);
}

// Values within `tolerance` of the expected tensor's, in logical order.
void ExpectNear(const std::vector<float>& got, const ReferenceTensor& expected, double tolerance) {
  // Sizes are compared first so the loop never reads past either vector.
  ASSERT_EQ(got.size(), expected.values.size());
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], expected.values[i], tolerance) << "at " << i;
}

// A timing output is the stage's own: positive and within the call.
template <typename Call>
int32_t TimedCall(int64_t* time_us, int64_t* outer_us, Call call) {
  // The outer time brackets the call with steady_clock. Callers seed the stage's time with -5, so
  // the EXPECT_GT shows the stage wrote it.
  const auto start = std::chrono::steady_clock::now();
  const int32_t result = call();
  *outer_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(*time_us, 0);
  EXPECT_LE(*time_us, *outer_us + 1);
  return result;
}

TEST(MixedVitsSynthesizerTest, ResolveDurationsRoundsUpScaledFrames) {
  // The flat order crosses channels: one value per channel here.
  const ncnn::Mat channels = MakeMat(1, 1, 2, {1.5f, -20.f});
  const ncnn::Mat row = MakeMat(2, {1.5f, -20.f});
  struct Case {
    float speed_factor;
    std::vector<int32_t> frames;
  };
  // exp(1.5) = 4.4817; exp(-20) rounds up to one frame.
  const Case kCases[] = {{2.f, {3, 1}}, {1.f, {5, 1}}, {0.5f, {9, 1}}, {4.4816f, {2, 1}}, {4.4818f, {1, 1}}};
  // Speed factors just around 4.4817 straddle a frame: 4.4817 / 4.4816 is 1.00002, rounded up to
  // 2, while 4.4817 / 4.4818 is 0.99998, rounded up to 1.
  for (const Case& c : kCases) {
    for (const ncnn::Mat& m : {channels, row}) {
      // Prefilled so the test sees the call replace the output rather than append to it.
      std::vector<int32_t> frames = {7};
      ASSERT_EQ(MixedVitsSynthesizer::ResolveDurations(m, 2, &frames, c.speed_factor), 0) << c.speed_factor;
      EXPECT_EQ(frames, c.frames) << c.speed_factor;
    }
  }

  struct Failure {
    const char* what;
    ncnn::Mat log_duration;
    size_t n;
    float speed_factor;
    const char* line;
  };
  // exp(30) is about 1.07e13 frames, past int32 for one token. A NaN speed factor fails because
  // the check is a negated greater-than. Three tokens need three values where the row holds two.
  const Failure kFailures[] = {
      {"speed factor 0", row, 2, 0.f, "duration resolution input is invalid"},
      {"speed factor NaN", row, 2, kNaN, "duration resolution input is invalid"},
      {"no tokens", row, 0, 1.f, "duration resolution input is invalid"},
      {"fewer values than tokens", row, 3, 1.f, "duration predictor output shape is invalid"},
      {"no tensor", ncnn::Mat(), 1, 1.f, "duration predictor output shape is invalid"},
      {"beyond int32", MakeMat(2, {1.f, 30.f}), 2, 1.f, "predicted duration cannot be represented"},
      {"infinite", MakeMat(2, {1.f, kInf}), 2, 1.f, "predicted duration cannot be represented"},
      {"not a number", MakeMat(2, {kNaN, 1.f}), 2, 1.f, "predicted duration cannot be represented"},
      // exp(21) = 1.32e9 frames each: the sum passes int32.
      {"sum beyond int32", MakeMat(2, {21.f, 21.f}), 2, 1.f, "predicted frame count cannot be represented"},
  };
  // Each failure must log exactly one line with its message and empty the prefilled output.
  for (const Failure& c : kFailures) {
    tamrel::test::ScopedLogSinkCapture capture;
    std::vector<int32_t> frames = {7};
    EXPECT_EQ(MixedVitsSynthesizer::ResolveDurations(c.log_duration, c.n, &frames, c.speed_factor), -1) << c.what;
    EXPECT_EQ(capture.LinesContaining(c.line).size(), 1u) << c.what;
    EXPECT_TRUE(frames.empty()) << c.what;
  }
  tamrel::test::ScopedLogSinkCapture capture;
  // A null output is caught by the first check, which shares its message with a bad speed factor.
  EXPECT_EQ(MixedVitsSynthesizer::ResolveDurations(row, 2, nullptr, 1.f), -1);
  EXPECT_EQ(capture.LinesContaining("duration resolution input is invalid").size(), 1u);
}

TEST(MixedVitsSynthesizerTest, PrepareGivesTheVoicesFramesAtEverySpeed) {
  for (const Voice& voice : kVoices) {
    SCOPED_TRACE(voice.rate);
    // The voice's log durations are ln(d - 0.5) for whole frame counts d.
    const std::vector<int32_t> whole = test_voice::Integers(test_voice::Case(CaseName("durations", voice)).outputs[0]);
    struct Case {
      float length_scale;
      float speed;
      // Frames per frame of the voice (d - 0.5); never whole, so the float
      // rounding of ln(d - 0.5) cannot move the ceiling.
      double frames_per_unit;
    };
    // Each case gives length scale, speed and the expected multiple of d - 0.5. Length scale 1.5
    // at speed 0.5 gives a factor of 0.5 / 1.5, i.e. three times the frames.
    const Case kCases[] = {{1.f, 0.f, 1.0}, {1.f, 1.f, 1.0}, {1.f, 2.f, 0.5}, {1.5f, 1.f, 1.5}, {1.5f, 0.5f, 3.0}};
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << "length scale " << c.length_scale << " speed " << c.speed);
      MixedVitsSynthesizer synthesizer;
      // A new synthesizer per case, since Initialize refuses a second load.
      InitializeTestVoice(voice, &synthesizer, [&](ModelConfig& config) { config.length_scale = c.length_scale; });
      EXPECT_EQ(synthesizer.sample_rate(), static_cast<uint32_t>(voice.rate));
      PreparedSynthesis prepared;
      // Seeded with -5 so TimedCall can tell a written time from the seed.
      int64_t encoder_us = -5, outer_us = 0;
      ASSERT_EQ(TimedCall(&encoder_us, &outer_us,
                          [&] { return synthesizer.Prepare(CaseTokens(voice), &prepared, &encoder_us, c.speed); }),
                0);
      ASSERT_EQ(prepared.durations.size(), whole.size());
      for (size_t i = 0; i < whole.size(); ++i) {
        // For example, whole 3 at length scale 1.5 and speed 0.5 gives (3 - 0.5) times 3 = 7.5,
        // rounded up to 8, as Prepare's ceil(exp(ln 2.5) times 3) does.
        const int32_t expected = std::max(1, static_cast<int32_t>(std::ceil((whole[i] - 0.5) * c.frames_per_unit)));
        EXPECT_EQ(prepared.durations[i], expected) << i;
      }
      // Prepare keeps mean and log scale for BuildLatent but releases log duration.
      EXPECT_TRUE(prepared.encoder.log_duration.empty());
      EXPECT_FALSE(prepared.encoder.mean.empty());
      EXPECT_FALSE(prepared.encoder.log_scale.empty());
    }
  }
}

TEST(MixedVitsSynthesizerTest, StagesRefuseBadInputsWithTheirOutputsEmptied) {
  const Voice& voice = kVoices[0];
  MixedVitsSynthesizer unready;
  MixedVitsSynthesizer synthesizer;
  InitializeTestVoice(voice, &synthesizer);
  {
    tamrel::test::ScopedLogSinkCapture capture;
    ModelConfig config;
    ASSERT_TRUE(test_voice::LoadConfig(voice.rate, &config));
    EXPECT_EQ(synthesizer.Initialize(test_voice::Dir(), config, 1, false, voice.rate), -1);
    EXPECT_EQ(capture.LinesContaining("mixed VITS model is already loaded").size(), 1u);
  }
  struct Metadata {
    const char* what;
    int32_t hop_length;
    float length_scale, noise_scale, noise_w;
  };
  // One bad constant per case, each refused before the model loads; a NaN length scale fails the
  // negated comparison.
  const Metadata kMetadata[] = {
      {"hop 0", 0, 1.f, 0.5f, 0.5f},      {"length scale 0", 128, 0.f, 0.5f, 0.5f},
      {"length scale NaN", 128, kNaN, 0.5f, 0.5f}, {"noise scale -1", 128, 1.f, -1.f, 0.5f},
      {"noise_w negative", 128, 1.f, 0.5f, -0.1f},
  };
  for (const Metadata& c : kMetadata) {
    tamrel::test::ScopedLogSinkCapture capture;
    ModelConfig config;
    ASSERT_TRUE(test_voice::LoadConfig(voice.rate, &config));
    config.hop_length = c.hop_length;
    config.length_scale = c.length_scale;
    config.noise_scale = c.noise_scale;
    config.noise_w = c.noise_w;
    MixedVitsSynthesizer refused;
    EXPECT_EQ(refused.Initialize(test_voice::Dir(), config, 1, false, voice.rate), -1) << c.what;
    EXPECT_EQ(capture.LinesContaining("model synthesis metadata is invalid").size(), 1u) << c.what;
    // Refused before loading, so the sample rate stays 0.
    EXPECT_EQ(refused.sample_rate(), 0u) << c.what;
  }

  // Prepare: the output and the time are reset whatever the failure.
  struct PrepareCase {
    const char* what;
    MixedVitsSynthesizer* synthesizer;
    std::vector<int32_t> tokens;
    float speed;
    const char* line;
  };
  // Speed -1 makes the factor negative, infinity makes it not finite, and NaN fails both checks.
  // The unready synthesizer fails on the load check first.
  const PrepareCase kPrepare[] = {
      {"not initialised", &unready, {5, 6}, 1.f, "mixed VITS synthesizer is not initialized"},
      {"speed -1", &synthesizer, {5, 6}, -1.f, "speed must be finite and positive"},
      {"infinite speed", &synthesizer, {5, 6}, kInf, "speed must be finite and positive"},
      {"speed NaN", &synthesizer, {5, 6}, kNaN, "speed must be finite and positive"},
  };
  for (const PrepareCase& c : kPrepare) {
    tamrel::test::ScopedLogSinkCapture capture;
    PreparedSynthesis prepared;
    // Stale contents that Prepare must clear even though it fails.
    prepared.durations = {1, 2};
    prepared.encoder.mean = MakeMat(1, {1.f});
    int64_t encoder_us = -5;
    EXPECT_EQ(c.synthesizer->Prepare(c.tokens, &prepared, &encoder_us, c.speed), -1) << c.what;
    EXPECT_EQ(capture.LinesContaining(c.line).size(), 1u) << c.what;
    EXPECT_TRUE(prepared.durations.empty()) << c.what;
    EXPECT_TRUE(prepared.encoder.mean.empty()) << c.what;
    EXPECT_EQ(encoder_us, 0) << c.what;
  }
  {
    tamrel::test::ScopedLogSinkCapture capture;
    // A null output fails first; a null time pointer is allowed.
    EXPECT_EQ(synthesizer.Prepare({5}, nullptr, nullptr, 1.f), -1);
    EXPECT_EQ(capture.LinesContaining("prepared synthesis output must not be null").size(), 1u);
  }

  // No tokens: nothing to run, an empty latent of 0 frames.
  PreparedSynthesis empty;
  int64_t encoder_us = -5;
  // No tokens succeeds on a loaded synthesizer without running the encoder, and the time stays at
  // the 0 written on entry.
  ASSERT_EQ(synthesizer.Prepare({}, &empty, &encoder_us, 1.f), 0);
  EXPECT_TRUE(empty.durations.empty());
  EXPECT_EQ(encoder_us, 0);
  // A stale one-value latent and frame count that BuildLatent must release and zero.
  ncnn::Mat latent = MakeMat(1, {1.f});
  int32_t frames = 9;
  ASSERT_EQ(synthesizer.BuildLatent(empty, &latent, &frames), 0);
  EXPECT_TRUE(latent.empty());
  EXPECT_EQ(frames, 0);

  // BuildLatent without the statistics, or before initialisation.
  PreparedSynthesis prepared;
  // A real Prepare followed by ReleaseEncoderStatistics gives durations without statistics.
  ASSERT_EQ(synthesizer.Prepare({5, 6}, &prepared, nullptr, 1.f), 0);
  prepared.ReleaseEncoderStatistics();
  EXPECT_TRUE(prepared.encoder.mean.empty());
  EXPECT_TRUE(prepared.encoder.log_scale.empty());
  struct LatentCase {
    const char* what;
    MixedVitsSynthesizer* synthesizer;
    bool with_outputs;
    const char* line;
  };
  // Released statistics reach the statistics check once the durations are found non-empty, and the
  // unready synthesizer fails the load check. A null latent fails before anything is reset, so its
  // frames are not checked.
  const LatentCase kLatent[] = {
      {"released statistics", &synthesizer, true, "prepared synthesis input is invalid"},
      {"not initialised", &unready, true, "mixed VITS synthesizer is not initialized"},
      {"null outputs", &synthesizer, false, "latent output must not be null"},
  };
  for (const LatentCase& c : kLatent) {
    tamrel::test::ScopedLogSinkCapture capture;
    latent = MakeMat(1, {1.f});
    frames = 9;
    EXPECT_EQ(c.synthesizer->BuildLatent(prepared, c.with_outputs ? &latent : nullptr, &frames), -1) << c.what;
    EXPECT_EQ(capture.LinesContaining(c.line).size(), 1u) << c.what;
    if (c.with_outputs) {
      EXPECT_TRUE(latent.empty()) << c.what;
      EXPECT_EQ(frames, 0) << c.what;
    }
  }
}

TEST(MixedVitsSynthesizerTest, LatentIsThePriorSampledOverEachTokensFrames) {
  for (const Voice& voice : kVoices) {
    SCOPED_TRACE(voice.rate);
    const ncnn_test::ReferenceCase& encdp = test_voice::Case(CaseName("encdp", voice));
    const ReferenceTensor& mean = encdp.outputs[0];
    const std::vector<int32_t> whole = test_voice::Integers(test_voice::Case(CaseName("durations", voice)).outputs[0]);
    const size_t n = whole.size();

    // Noise scale 0: each token's mean repeated over its frames.
    MixedVitsSynthesizer quiet;
    // Noise scale 0 makes PathAttention draw nothing, so the latent must equal the means exactly,
    // repeated over each token's frames.
    InitializeTestVoice(voice, &quiet, [](ModelConfig& config) { config.noise_scale = 0.f; });
    PreparedSynthesis prepared;
    ASSERT_EQ(quiet.Prepare(CaseTokens(voice), &prepared, nullptr, 1.f), 0);
    ncnn::Mat latent;
    int32_t frames = 0;
    ASSERT_EQ(quiet.BuildLatent(prepared, &latent, &frames), 0);
    ASSERT_EQ(latent.dims, 2);
    // The test voice has 8 hidden channels.
    ASSERT_EQ(latent.h, 8);
    ASSERT_EQ(latent.w, frames);
    int offset = 0;
    for (size_t t = 0; t < n; ++t) {
      for (int f = 0; f < whole[t]; ++f) {
        // mean.values is in flat order, so channel c of token t sits at t + c times n.
        for (int c = 0; c < 8; ++c)
          ASSERT_EQ(latent.row(c)[offset + f], mean.values[t + c * n]) << t << " " << f << " " << c;
      }
      offset += whole[t];
    }
    // The frame count equals the sum of the voice's whole durations.
    EXPECT_EQ(frames, offset);

    // The voice's noise scale: numpy's sampling; a second run the same bits.
    MixedVitsSynthesizer synthesizer;
    InitializeTestVoice(voice, &synthesizer);
    ncnn::Mat runs[2];
    for (ncnn::Mat& run : runs) {
      // Speed 0 means 1, so the voice's own durations come back.
      ASSERT_EQ(synthesizer.Prepare(CaseTokens(voice), &prepared, nullptr, 0.f), 0);
      EXPECT_EQ(prepared.durations, whole);
      ASSERT_EQ(synthesizer.BuildLatent(prepared, &run, &frames), 0);
      ASSERT_EQ(frames, offset);
    }
    ExpectNear(ncnn_test::MatValues(runs[0]), test_voice::Case(CaseName("latent", voice)).outputs[0], 1e-5);
    ASSERT_EQ(runs[0].total(), runs[1].total());
    // Both noise sources restart from the seed on each call, so a second Prepare and BuildLatent
    // on the same synthesizer give identical bits.
    EXPECT_EQ(memcmp(runs[0].data, runs[1].data, runs[0].total() * sizeof(float)), 0);
  }
}

TEST(PathAttentionTest, ClampsTheLogScaleAndRefusesBadInputs) {
  // Token 0 lasts 2 frames, token 1 one; one channel; log scales beyond the
  // clamp. Values in token, frame order take the cosines of pairs 0, 1, 2.
  const auto pairs = test_voice::NoisePairs();
  ASSERT_EQ(pairs.size(), 3u);
  ncnn::Mat latent;
  int32_t frames = 0;
  // Log scales 25 and -25 clamp to 10 and -10. Token 0's two frames take pairs 0 and 1 and token
  // 1's frame takes pair 2, so the first two values are 0.5 + 22026.5 times g times 0.5.
  ASSERT_EQ(PathAttention({2, 1}, MakeMat(2, {0.5f, -0.5f}), MakeMat(2, {25.f, -25.f}), 2, 0.5f, 1, &latent, &frames),
            0);
  ASSERT_EQ(frames, 3);
  const std::vector<float> got = ncnn_test::MatValues(latent);
  const double expected[] = {0.5 + std::exp(10.0) * pairs[0].first * 0.5, 0.5 + std::exp(10.0) * pairs[1].first * 0.5,
                             -0.5 + std::exp(-10.0) * pairs[2].first * 0.5};
  // A relative tolerance, since values near 1e4 carry float rounding well above 1e-5.
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(got[i], expected[i], 1e-5 * std::max(1.0, std::abs(expected[i]))) << i;

  const ncnn::Mat two = MakeMat(2, {0.f, 0.f});
  struct Case {
    const char* what;
    std::vector<int32_t> durations;
    ncnn::Mat mean;
    size_t n;
    float noise_scale;
    int32_t channels;
    const char* line;
  };
  // Each case breaks one check, with log_scale always the two-value tensor. Two channels of one
  // row need 4 values but find 2. INT_MAX + 1 frames passes int32 in the 64-bit sum. The infinite
  // mean with noise 0 reaches the finiteness check unchanged.
  const Case kCases[] = {
      {"no tokens", {}, two, 0, 0.f, 1, "PathAttention dimensions must be positive"},
      {"no channels", {1, 1}, two, 2, 0.f, 0, "PathAttention dimensions must be positive"},
      {"negative noise", {1, 1}, two, 2, -1.f, 1, "PathAttention noise scale is invalid"},
      {"infinite noise", {1, 1}, two, 2, kInf, 1, "PathAttention noise scale is invalid"},
      {"noise NaN", {1, 1}, two, 2, kNaN, 1, "PathAttention noise scale is invalid"},
      {"durations of another length", {1}, two, 2, 0.f, 1, "PathAttention input shape mismatch"},
      {"mean of another size", {1, 1}, MakeMat(3, {0.f, 0.f, 0.f}), 2, 0.f, 1, "PathAttention input shape mismatch"},
      {"two channels of one row", {1, 1}, two, 2, 0.f, 2, "PathAttention input shape mismatch"},
      {"no mean", {1, 1}, ncnn::Mat(), 2, 0.f, 1, "PathAttention input shape mismatch"},
      {"zero frames", {1, 0}, two, 2, 0.f, 1, "PathAttention token duration is invalid"},
      {"frames beyond int32", {INT_MAX, 1}, two, 2, 0.f, 1, "PathAttention token duration is invalid"},
      {"infinite mean", {1, 1}, MakeMat(2, {0.f, kInf}), 2, 0.f, 1, "PathAttention output is not finite"},
  };
  for (const Case& c : kCases) {
    tamrel::test::ScopedLogSinkCapture capture;
    latent = MakeMat(1, {1.f});
    frames = 9;
    EXPECT_EQ(PathAttention(c.durations, c.mean, two, c.n, c.noise_scale, c.channels, &latent, &frames), -1) << c.what;
    EXPECT_EQ(capture.LinesContaining(c.line).size(), 1u) << c.what;
    // The latent is written only on success, so the stale value must be released.
    EXPECT_TRUE(latent.empty()) << c.what;
    EXPECT_EQ(frames, 0) << c.what;
  }
  tamrel::test::ScopedLogSinkCapture capture;
  // A null latent is refused before anything else.
  EXPECT_EQ(PathAttention({1, 1}, two, two, 2, 0.f, 1, nullptr, &frames), -1);
  EXPECT_EQ(capture.LinesContaining("PathAttention output must not be null").size(), 1u);
}

// Each range as {start, end, left context, right context}.
std::vector<std::array<int32_t, 4>> Fields(const std::vector<ClauseLatentRange>& ranges) {
  std::vector<std::array<int32_t, 4>> fields;
  for (const ClauseLatentRange& r : ranges)
    fields.push_back({r.start_frame, r.end_frame, r.left_context_frames, r.right_context_frames});
  return fields;
}

TEST(MixedVitsSynthesizerTest, ClauseRangesTileTheFramesWithTheirContexts) {
  struct Case {
    std::vector<int32_t> durations;
    std::vector<size_t> separators;
    std::vector<std::array<int32_t, 4>> ranges;
  };
  // Separators {0, 2} on durations {3, 2, 4, 1}: ends 3 and 9 close the first two ranges. Left
  // context is the previous separator's frames (0, then 3) and right context the next token's (2,
  // then 1). The rest, [9, 10), takes left 4 and right 0.
  const Case kCases[] = {
      {{3, 2, 4, 1}, {1}, {{0, 5, 0, 4}, {5, 10, 2, 0}}},
      {{3, 2, 4, 1}, {}, {{0, 10, 0, 0}}},
      {{3, 2, 4, 1}, {0, 2}, {{0, 3, 0, 2}, {3, 9, 3, 1}, {9, 10, 4, 0}}},
      {{1}, {}, {{0, 1, 0, 0}}},
  };
  for (const Case& c : kCases) {
    // Prefilled with a stale range that the call must clear.
    std::vector<ClauseLatentRange> ranges = {{1, 2, 3, 4}};
    ASSERT_EQ(MixedVitsSynthesizer::BuildClauseLatentRanges(c.durations, c.separators, &ranges), 0);
    EXPECT_EQ(Fields(ranges), c.ranges);
  }

  struct Failure {
    const char* what;
    std::vector<int32_t> durations;
    std::vector<size_t> separators;
    const char* line;
  };
  // With four tokens a separator must be below 3, and duplicates or descending order fail the
  // strict increase. Zero frames and INT_MAX + 1 fail in the tiling loop, after the separators
  // pass.
  const Failure kFailures[] = {
      {"separator on the last token", {3, 2, 4, 1}, {3}, "clause separator Token index is invalid"},
      {"separator past the end", {3, 2, 4, 1}, {7}, "clause separator Token index is invalid"},
      {"separator twice", {3, 2, 4, 1}, {2, 2}, "clause separator Token index is invalid"},
      {"separators out of order", {3, 2, 4, 1}, {2, 1}, "clause separator Token index is invalid"},
      {"no durations", {}, {}, "clause latent durations must not be empty"},
      {"zero frames", {3, 0, 4, 1}, {1}, "clause latent duration is invalid"},
      {"frames beyond int32", {INT_MAX, 1}, {}, "clause latent duration is invalid"},
  };
  for (const Failure& c : kFailures) {
    tamrel::test::ScopedLogSinkCapture capture;
    std::vector<ClauseLatentRange> ranges = {{1, 2, 3, 4}};
    EXPECT_EQ(MixedVitsSynthesizer::BuildClauseLatentRanges(c.durations, c.separators, &ranges), -1) << c.what;
    EXPECT_EQ(capture.LinesContaining(c.line).size(), 1u) << c.what;
    EXPECT_TRUE(ranges.empty()) << c.what;
  }
  tamrel::test::ScopedLogSinkCapture capture;
  EXPECT_EQ(MixedVitsSynthesizer::BuildClauseLatentRanges({1}, {}, nullptr), -1);
  EXPECT_EQ(capture.LinesContaining("clause latent ranges output must not be null").size(), 1u);
}

TEST(MixedVitsSynthesizerTest, ClausesAreDecodedWithTheirContextAndKeepTheirOwnSamples) {
  for (const Voice& voice : kVoices) {
    SCOPED_TRACE(voice.rate);
    MixedVitsSynthesizer synthesizer;
    InitializeTestVoice(voice, &synthesizer);
    const ncnn_test::ReferenceCase& clauses = test_voice::Case(CaseName("clauses", voice));
    // A 10-frame latent from the reference case.
    const ncnn::Mat latent = ncnn_test::ReferenceMat(clauses.inputs[0]);
    ASSERT_EQ(latent.w, 10);
    std::vector<ClauseLatentRange> ranges;
    // Gives {0, 5, 0, 4} and {5, 10, 2, 0}. The first decodes frames [0, 9) and keeps samples [0,
    // 5 hop); the second decodes [3, 10) and keeps from 2 hop in.
    ASSERT_EQ(MixedVitsSynthesizer::BuildClauseLatentRanges({3, 2, 4, 1}, {1}, &ranges), 0);

    // numpy decoded frames [0, 9) and [3, 10); the decoder's level term
    // makes every sample depend on the frames it was given.
    std::vector<float> pcm = {1.f};
    int64_t decode_us = -5, outer_us = 0;
    ASSERT_EQ(TimedCall(&decode_us, &outer_us,
                        [&] { return synthesizer.DecodeLatentRanges(latent, ranges, &pcm, &decode_us); }),
              0);
    // Five frames from each range, hop samples per frame, with the stale value gone.
    EXPECT_EQ(pcm.size(), 10u * voice.hop);
    ExpectNear(pcm, clauses.outputs[0], 1e-5);

    // A range over the whole latent decodes it as it is.
    ASSERT_EQ(synthesizer.DecodeLatentRanges(latent, {{0, 10, 0, 0}}, &pcm, nullptr), 0);
    ExpectNear(pcm, clauses.outputs[1], 1e-5);
    // The clause-wise and whole decodes differ in their first sample by more than 1e-3, showing
    // the result depends on the frames each decode was given.
    EXPECT_GT(std::abs(clauses.outputs[0].values[0] - clauses.outputs[1].values[0]), 1e-3);
  }
}

TEST(MixedVitsSynthesizerTest, DecodingRefusesBadRangesWithThePcmEmptied) {
  const Voice& voice = kVoices[0];
  MixedVitsSynthesizer unready;
  MixedVitsSynthesizer synthesizer;
  InitializeTestVoice(voice, &synthesizer);
  const ncnn::Mat latent = ncnn_test::ReferenceMat(test_voice::Case(CaseName("clauses", voice)).inputs[0]);
  // The right width, but 7 rows where the voice has 8 hidden channels.
  ncnn::Mat seven_rows(10, 7, size_t{4}, static_cast<ncnn::Allocator*>(nullptr));
  seven_rows.fill(0.f);
  // A 3-D blob with 8 channels; it is refused for having dims 3.
  ncnn::Mat channels(10, 1, 8, size_t{4}, static_cast<ncnn::Allocator*>(nullptr));
  channels.fill(0.f);
  // Frames [0, 5) with one right context frame. It decodes, so cases listing it first fail on
  // their second range.
  const ClauseLatentRange good = {0, 5, 0, 1};
  struct Case {
    const char* what;
    MixedVitsSynthesizer* synthesizer;
    ncnn::Mat latent;
    std::vector<ClauseLatentRange> ranges;
    const char* line;
  };
  // Negative start and empty range fail in the sizing pass before any decoding. Past the latent
  // and negative context fail in DecodeLatentRange after good has appended samples, which the
  // failure clears.
  const Case kCases[] = {
      {"not initialised", &unready, latent, {good}, "latent ranges input is invalid"},
      {"no ranges", &synthesizer, latent, {}, "latent ranges input is invalid"},
      {"negative start", &synthesizer, latent, {{-1, 5, 0, 0}}, "latent range PCM size cannot be represented"},
      {"empty range", &synthesizer, latent, {good, {5, 5, 0, 0}}, "latent range PCM size cannot be represented"},
      {"past the latent", &synthesizer, latent, {good, {5, 11, 0, 0}}, "latent range input is invalid"},
      {"negative context", &synthesizer, latent, {good, {5, 10, -1, 0}}, "latent range input is invalid"},
      {"seven rows", &synthesizer, seven_rows, {good}, "latent range input is invalid"},
      {"channels, not rows", &synthesizer, channels, {good}, "latent range input is invalid"},
      {"no latent", &synthesizer, ncnn::Mat(), {good}, "latent range input is invalid"},
  };
  for (const Case& c : kCases) {
    tamrel::test::ScopedLogSinkCapture capture;
    std::vector<float> pcm = {1.f};
    int64_t decode_us = -5;
    EXPECT_EQ(c.synthesizer->DecodeLatentRanges(c.latent, c.ranges, &pcm, &decode_us), -1) << c.what;
    EXPECT_EQ(capture.LinesContaining(c.line).size(), 1u) << c.what;
    EXPECT_TRUE(pcm.empty()) << c.what;
    // GE rather than EQ, since ranges decoded before the failure keep their time.
    EXPECT_GE(decode_us, 0) << c.what;
  }
  tamrel::test::ScopedLogSinkCapture capture;
  int64_t decode_us = -5;
  // A null pcm is refused after the time is zeroed.
  EXPECT_EQ(synthesizer.DecodeLatentRanges(latent, {good}, nullptr, &decode_us), -1);
  EXPECT_EQ(capture.LinesContaining("PCM output must not be null").size(), 1u);
  EXPECT_EQ(decode_us, 0);
}

// A voice whose decoder gives one sample less than its frames (hop 1, one
// latent row): the range copy must refuse it.
using ShortDecoderTest = base::test::TempDirTest;

// Hop 1 and one hidden channel make the expected decoder output equal the decoded frame count. The
// cropped graph gives one value fewer, so CopyTensorRange's exact total check fails.
TEST_F(ShortDecoderTest, ShortDecoderOutputFailsTheRange) {
  ASSERT_TRUE(test_voice::WriteGraph(
      dir_.value(), "encdp", "7767517\n4 6\nInput a 0 1 a\nInput b 0 1 b\nSplit sa 1 2 a a1 a2\nSplit sb 1 2 b b1 b2\n"));
  // Crop of the last column (axis 1 of a 2-D blob is w).
  ASSERT_TRUE(test_voice::WriteGraph(
      dir_.value(), "flowdec", "7767517\n2 2\nInput x 0 1 x\nCrop c 1 1 x y -23309=1,0 -23310=1,-1 -23311=1,1\n"));
  ModelConfig config;
  config.sample_rate = 16000;
  config.hidden_channels = 1;
  config.hop_length = 1;
  config.length_scale = 1.f;
  config.noise_scale = 0.f;
  config.noise_w = 0.f;
  MixedVitsSynthesizer synthesizer;
  ASSERT_EQ(synthesizer.Initialize(dir_.value(), config, 1, false, 0), 0);
  // Five frames in one row, matching the single hidden channel.
  const ncnn::Mat latent = MakeMat(5, 1, {1, 2, 3, 4, 5});
  // Whole latent: 5 samples are expected and 4 given. Split: the first range decodes [0, 3), gets
  // 2 of 3 and fails before the second runs.
  for (const auto& ranges : {std::vector<ClauseLatentRange>{{0, 5, 0, 0}},
                             std::vector<ClauseLatentRange>{{0, 2, 0, 1}, {2, 5, 1, 0}}}) {
    tamrel::test::ScopedLogSinkCapture capture;
    std::vector<float> pcm = {1.f};
    EXPECT_EQ(synthesizer.DecodeLatentRanges(latent, ranges, &pcm, nullptr), -1);
    EXPECT_EQ(capture.LinesContaining("flow-decoder PCM tensor range is invalid").size(), 1u);
    // The failure clears the stale value.
    EXPECT_TRUE(pcm.empty());
  }
}

}  // namespace
}  // namespace tamrel::kelvora::tts
