// The ASR-friendly DF2 noise suppressor through the real inference wrapper,
// model format and runtime, on contract models of the test-model kit.
#include "src/ains/ains_filter_df2_asr_friendly.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "src/common/ruvo_log.h"
#include "testing/ai_models/df2_asr_contract.h"
#include "testing/ai_models/model_kit.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"
#include "testing/ncnn/ncnn_test_support.h"

namespace {

using tamrel::test::ClearModelKitRecords;
using tamrel::test::CreateModelKitEngine;
using tamrel::test::Df2AsrContract;
using tamrel::test::ModelContract;
using tamrel::test::ModelKitOutputKind;
using tamrel::test::ModelKitTapRecords;
using tamrel::test::ScopedRuvoLogCapture;

// 160 samples, 10 ms at 16 kHz; the filter runs its network once per hop.
constexpr int kHop = AinsFilterDf2AsrFriendly::kHopSize;
// 320 samples: one 20 ms frame of a single band, i.e. two hops.
constexpr int kBand = AinsFilterDf2AsrFriendly::kBandLength;
// 480 samples, three hops: the latency of every path, so outputs are compared with the input
// shifted by this much.
constexpr int kDelay = AinsFilterDf2AsrFriendly::kDelaySamples;
// The text logged once per hop whose inference fails, with code RUVO_LOG_INFERENCE_FAILED.
constexpr char kInferenceError[] = "ains model asr friendly inference error";

// Bin widths of the 24 bands, summing to 161 bins. Twelve 2-bin bands cover bins 0-23; band 22
// covers bins 118-136 and band 23 covers 137-160. The feature reference below groups bins by these
// widths.
const int kDf2AsrTestWidths[24] = {2, 2, 2, 2, 2, 2, 2,  2,  2,  2,  2,  2,
                                   3, 5, 6, 7, 8, 10, 10, 13, 15, 17, 19, 24};

// Create hands back the filter as a RuvoAinsFilter* turned into void*, so it is cast back through
// that same type. A null result gives an empty pointer.
std::unique_ptr<RuvoAinsFilter> MakeDf2AsrFilter(RuvoNnEngineFactory factory) {
  return std::unique_ptr<RuvoAinsFilter>(
      static_cast<RuvoAinsFilter*>(AinsFilterDf2AsrFriendly::Create(factory)));
}

// 16 kHz audio through lowband_process, one 20 ms frame at a time.
std::vector<int16_t> Df2AsrRunLowBand(RuvoAinsFilter* filter, std::vector<int16_t> pcm) {
  // Whole 320-sample frames only; a shorter tail is left as it was. Passing 320 as both count and
  // band length makes each call one band of two hops.
  for (size_t i = 0; i + kBand <= pcm.size(); i += kBand)
    filter->lowband_process(pcm.data() + i, kBand, kBand);
  // `pcm` was taken by value, so the caller's input stays unchanged for comparison.
  return pcm;
}

// A 1 kHz tone (ten periods per hop), 30000 for `loud_hops`, then 1500.
std::vector<int16_t> Df2AsrToneBursts(int loud_hops, int quiet_hops) {
  // One hop of 160 samples per requested hop, loud hops first.
  std::vector<int16_t> pcm((loud_hops + quiet_hops) * kHop);
  for (size_t n = 0; n < pcm.size(); ++n) {
    // The switch falls exactly on a hop boundary: with 100 loud hops, sample 16000 is the first
    // quiet one.
    const double amplitude = n < static_cast<size_t>(loud_hops * kHop) ? 30000 : 1500;
    // At 16 kHz a 1 kHz sine has 16 samples per period, so every hop starts at phase zero.
    pcm[n] = static_cast<int16_t>(
        std::lround(amplitude * std::sin(2 * std::numbers::pi * 1000.0 * n / 16000)));
  }
  return pcm;
}

// The same seed gives the same samples, so two filters can be fed identical input and their
// outputs compared.
std::vector<int16_t> Df2AsrNoise(uint64_t seed, size_t samples, double dbfs) {
  tamrel::test::SignalRandom random(seed);
  return tamrel::test::ToS16(
      tamrel::test::WhiteNoise(random, samples, tamrel::test::DbfsToAmplitude(dbfs)));
}

// Model-kit tap records are cleared on entry and exit so one test's taps never reach the next.
class AinsFilterDf2AsrFriendlyTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::CreateNewTempDirectory("ains_df2_asr_", &dir_));
    ClearModelKitRecords();
  }
  void TearDown() override {
    EXPECT_TRUE(base::DeletePathRecursively(dir_));
    ClearModelKitRecords();
  }

  // Writes the contract's files under `name`; their paths go to the members.
  void WriteModel(const ModelContract& contract, const std::string& name) {
    // Both files share a stem; only the extension tells graph from weights.
    graph_path_ = dir_.Append(name + ".param").value();
    weights_path_ = dir_.Append(name + ".bin").value();
    std::string error;
    ASSERT_TRUE(tamrel::test::WriteModelKitFiles(contract, graph_path_, weights_path_, &error))
        << error;
  }

  // An enabled filter, loaded with `contract` unless it is null.
  std::unique_ptr<RuvoAinsFilter> MakeFilter(const ModelContract* contract) {
    // The model kit's engine factory; every inference it runs is recorded under its taps.
    auto filter = MakeDf2AsrFilter(&CreateModelKitEngine);
    EXPECT_NE(filter, nullptr);
    if (contract) {
      // A counter gives each load its own file stem, e.g. model0 then model1, so no written model
      // replaces an earlier one.
      WriteModel(*contract, "model" + std::to_string(models_++));
      EXPECT_EQ(filter->SetModelFilePath(weights_path_.c_str(), graph_path_.c_str()), 0);
    }
    // A new filter is inert until enabled.
    filter->SetEnabled(1);
    return filter;
  }

  base::FilePath dir_;
  std::string graph_path_;
  std::string weights_path_;
  int models_ = 0;
};

// With unity gains every path is the input 480 samples late: loud hops and
// the 20 hops after them pass unprocessed, bit for bit; later quiet hops
// are the input scaled by the broadband gain of the resynthesised hop.
TEST_F(AinsFilterDf2AsrFriendlyTest, UnityGainsDelayTheLowBandBy480Samples) {
  constexpr int kLoudHops = 100;
  constexpr int kQuietHops = 40;
  const ModelContract unity = Df2AsrContract({1.0f});
  // Unity gains and no model at all must give the same output, since a filter without a model uses
  // gains of 1.0.
  for (const ModelContract* contract : {&unity, static_cast<const ModelContract*>(nullptr)}) {
    SCOPED_TRACE(contract ? "unity mask" : "no model");
    auto filter = MakeFilter(contract);
    const std::vector<int16_t> in = Df2AsrToneBursts(kLoudHops, kQuietHops);
    std::vector<int16_t> out;
    ScopedRuvoLogCapture log;
    // Counts the signal library's allocations while frames run; none may happen per hop.
    const uint64_t allocations =
        tamrel::test::RuvoAllocationsDuring([&] { out = Df2AsrRunLowBand(filter.get(), in); });
    EXPECT_EQ(allocations, 0u);
    // No line at all: every inference succeeded, and a filter without a model logs nothing per
    // hop.
    EXPECT_TRUE(log.lines().empty());

    // The first three hops after construction are silent.
    for (int n = 0; n < kDelay; ++n)
      ASSERT_EQ(out[n], 0) << n;
    // The loud hops plus the post-processing's hold after them come out as the unprocessed input,
    // bit for bit.
    const int exact_end = (kLoudHops + Df2AsrPostProcess::kPassHoldHops) * kHop;
    for (int n = 0; n < exact_end; ++n)
      ASSERT_EQ(out[n + kDelay], in[n]) << n;
    // The scaled hops up to the end of the output.
    const int scaled_end = static_cast<int>(in.size()) - kDelay;
    std::vector<float> scaled;
    int changed = 0;
    for (int n = exact_end; n < scaled_end; ++n) {
      scaled.push_back(out[n + kDelay]);
      // Quiet hops differ by at most 2 from the 1500-amplitude input, because the gain is close to
      // 1.
      EXPECT_LE(std::abs(out[n + kDelay] - in[n]), 2) << n;
      changed += out[n + kDelay] != in[n];
    }
    // At least one sample differs, so the scaling path really ran on these hops.
    EXPECT_GT(changed, 0);
    // A 60 dB fit to a pure 1 kHz tone: the quiet hops got one broadband gain, not a spectral
    // change.
    EXPECT_GE(tamrel::test::ToneFitSnrDb(scaled, 16000, 1000.0), 60.0);
  }
}

// bin gains 120-159 lie in bands 22 (17 bins) and 23 (23 bins): gains of
// 55/64 and 15/64 there make their mean exactly 0.5.
TEST_F(AinsFilterDf2AsrFriendlyTest, UpperBandsFollowOneGainThreeHopsLate) {
  std::vector<float> mask(24, 1.0f);
  // (17 × 55 + 23 × 15) / 64 / 40 = 1280 / 2560 = 0.5, the mean gain used for the upper bands.
  mask[22] = 0.859375f;
  mask[23] = 0.234375f;
  const ModelContract contract = Df2AsrContract(mask);
  auto filter = MakeFilter(&contract);
  constexpr int kFrames = 6;
  // The second round checks that Reset brings the delay lines back to their 480 zero samples.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "after construction" : "after Reset");
    // Six frames of three bands (5760 samples), with a new seed each round so the rounds can't
    // match by accident.
    const std::vector<int16_t> in = Df2AsrNoise(11 + round, kFrames * 3 * kBand, -12.0);
    std::vector<int16_t> out = in;
    for (int f = 0; f < kFrames; ++f)
      filter->lowband_process(out.data() + f * 3 * kBand, 3 * kBand, kBand);
    for (int band = 0; band < 3; ++band) {
      // Band b of frame f starts at (3f + b) × 320.
      auto at = [band](const std::vector<int16_t>& x, int n) {
        // Maps sample n of one band's stream into the interleaved frames. For n = 500 in band 1:
        // frame 1, so (3 + 1) × 320 + 180 = 1460.
        return x[(n / kBand * 3 + band) * kBand + n % kBand];
      };
      for (int n = 0; n < kDelay; ++n)
        ASSERT_EQ(at(out, n), 0) << "band " << band << " sample " << n;
      // Band 0 past the delay depends on the network and the post-processing, so only its silent
      // start is checked.
      if (band == 0)
        continue;
      // The expected value is integer division by 2, which truncates toward zero. The filter's
      // output must match it exactly, including on odd negative samples.
      for (int n = kDelay; n < kFrames * kBand; ++n)
        ASSERT_EQ(at(out, n), at(in, n - kDelay) / 2) << "band " << band << " sample " << n;
    }
    // Prepares the second round from the reset state.
    filter->Reset();
  }
}

TEST_F(AinsFilterDf2AsrFriendlyTest, DisabledFilterLeavesFramesAndDelayLinesAlone) {
  const ModelContract unity = Df2AsrContract({1.0f});
  auto filter = MakeFilter(&unity);
  // Disabled after loading, so the model is present but must not be used.
  filter->SetEnabled(0);
  const std::vector<int16_t> noise = Df2AsrNoise(5, 3 * kBand, -10.0);
  // Frames of one, two and three bands, all left untouched.
  for (int samples : {kBand, 2 * kBand, 3 * kBand}) {
    std::vector<int16_t> frame(noise.begin(), noise.begin() + samples);
    filter->lowband_process(frame.data(), samples, kBand);
    EXPECT_EQ(frame, std::vector<int16_t>(noise.begin(), noise.begin() + samples));
    // Process32khz takes 640 or 960 samples (32 or 48 kHz), so the single-band frame is skipped.
    if (samples > kBand) {
      filter->Process32khz(frame.data(), samples);
      EXPECT_EQ(frame, std::vector<int16_t>(noise.begin(), noise.begin() + samples));
    }
  }
  // Enabled now, the delay lines still hold only their 480 zero samples.
  filter->SetEnabled(1);
  const std::vector<int16_t> in = Df2AsrNoise(6, 4 * 3 * kBand, -10.0);
  std::vector<int16_t> out = in;
  for (int f = 0; f < 4; ++f)
    filter->lowband_process(out.data() + f * 3 * kBand, 3 * kBand, kBand);
  // Only bands 1 and 2 pass through plain delay lines, whose contents can be predicted exactly.
  for (int band = 1; band < 3; ++band) {
    for (int n = 0; n < 2 * kBand; ++n) {
      const int at = (n / kBand * 3 + band) * kBand + n % kBand;
      // For n from 480 to 639, n − 480 falls inside the first enabled frame's band. The delay
      // lines therefore held only their zeros when re-enabled.
      const int16_t expected = n < kDelay ? 0 : in[band * kBand + n - kDelay];
      ASSERT_EQ(out[at], expected) << "band " << band << " sample " << n;
    }
  }
}

// The band and complex features given to the network, against steps in
// double precision from the transform's own definition; after Reset the
// running normalisations start again from their ramps.
TEST_F(AinsFilterDf2AsrFriendlyTest, TapsSeeTheFeaturesOfEachHopNewestLast) {
  // With taps on, each inference records the band features as tap 0 and the complex features as
  // tap 1.
  const ModelContract contract = Df2AsrContract({1.0f}, /*tap_features=*/true);
  auto filter = MakeFilter(&contract);
  constexpr int kFrames = 4;
  std::vector<std::vector<double>> band_expected, complex_expected;
  // The second round is 15 dB quieter, and its running states must start again from the reset
  // ramps.
  for (int round = 0; round < 2; ++round) {
    // Per round: from the reset state.
    std::vector<double> analysis(2 * kHop, 0.0), erb(24), unit(64);
    // Reset ramp: −60 dB for band 0 down to −90 dB for band 23.
    for (int b = 0; b < 24; ++b)
      erb[b] = -60.0 - b * 30.0 / 23;
    // Reset ramp of the running magnitudes: 0.001 for bin 0 down to 0.0001 for bin 63.
    for (int k = 0; k < 64; ++k)
      unit[k] = 0.001 - k * 0.0009 / 63;
    const std::vector<int16_t> in = Df2AsrNoise(21 + round, kFrames * kBand, -20.0 - 15 * round);
    // The output is not needed; only the recorded taps are checked.
    Df2AsrRunLowBand(filter.get(), in);
    for (int hop = 0; hop < 2 * kFrames; ++hop) {
      // Slides the two-hop window left by one hop, so the newest hop sits at the end.
      std::rotate(analysis.begin(), analysis.begin() + kHop, analysis.end());
      for (int n = 0; n < kHop; ++n)
        analysis[kHop + n] = in[hop * kHop + n] / 32768.0;
      std::vector<std::complex<double>> x(161);
      for (int k = 0; k < 161; ++k) {
        for (int n = 0; n < 2 * kHop; ++n) {
          // A sine window over the 320 samples.
          const double window = std::sin(std::numbers::pi * n / (2 * kHop));
          x[k] += window * analysis[n] * std::polar(1.0, -2 * std::numbers::pi * k * n / 320);
        }
        // Scales the transform by 1/√320.
        x[k] *= std::sqrt(320.0) / 320;
      }
      std::vector<double> levels(24), features(24), complex_features;
      int begin = 0;
      for (int b = 0; b < 24; ++b) {
        double power = 0;
        for (int k = begin; k < begin + kDf2AsrTestWidths[b]; ++k)
          power += std::norm(x[k]);
        begin += kDf2AsrTestWidths[b];
        // Band level in dB of the mean bin power; the 1e-10 floor keeps a silent band finite, at
        // −100 dB.
        levels[b] = 10 * std::log10(power / kDf2AsrTestWidths[b] + 1e-10);
        // The running band level moves about 1% of the way toward each new level.
        erb[b] = 0.99 * erb[b] + 0.00999999 * levels[b];
      }
      double mean = 0;
      for (double state : erb)
        mean += state / 24;
      for (int b = 0; b < 24; ++b)
        features[b] = (levels[b] - mean) * 0.025;
      for (int k = 0; k < 64; ++k) {
        // A running mean magnitude per bin, moving 0.4% per hop.
        unit[k] = 0.996 * unit[k] + 0.004 * std::abs(x[k]);
        const std::complex<double> feature = x[k] / std::sqrt(unit[k] + 1e-10);
        // Real and imaginary parts alternate, giving 128 values per hop.
        complex_features.push_back(feature.real());
        complex_features.push_back(feature.imag());
      }
      band_expected.push_back(features);
      complex_expected.push_back(complex_features);
    }
    filter->Reset();
  }

  const auto band_taps = ModelKitTapRecords(0);
  const auto complex_taps = ModelKitTapRecords(1);
  ASSERT_EQ(band_taps.size(), band_expected.size());
  ASSERT_EQ(complex_taps.size(), complex_expected.size());
  for (size_t s = 0; s < band_taps.size(); ++s) {
    // Three rows of 24 bands: each inference sees the last three hops.
    ASSERT_EQ(band_taps[s].size(), 72u);
    // Three rows of 64 interleaved complex bins.
    ASSERT_EQ(complex_taps[s].size(), 384u);
    // Row r holds hop s − 2 + r of the same round, zeros before its start.
    const size_t hop_in_round = s % (2 * kFrames);
    for (size_t row = 0; row < 3; ++row) {
      // Rows from before the round's first hop stay zero, because Reset zeroes the network's
      // tensors.
      const bool filled = hop_in_round + row >= 2;
      const size_t hop = s + row - 2;
      for (int b = 0; b < 24; ++b) {
        const float tapped = band_taps[s][row * 24 + b];
        if (!filled)
          ASSERT_EQ(tapped, 0.0f) << "session " << s << " row " << row;
        else
          ASSERT_NEAR(tapped, band_expected[hop][b], 1e-4) << "session " << s << " band " << b;
      }
      // The complex tolerance is relative to the hop's largest value. Dividing by the square root
      // of a running magnitude that starts at 0.001 can make these values large.
      double largest = 0;
      if (filled) {
        for (double v : complex_expected[hop])
          largest = std::max(largest, std::abs(v));
      }
      for (int i = 0; i < 128; ++i) {
        const float tapped = complex_taps[s][row * 128 + i];
        if (!filled)
          ASSERT_EQ(tapped, 0.0f) << "session " << s << " row " << row;
        else
          ASSERT_NEAR(tapped, complex_expected[hop][i], 1e-4 * largest)
              << "session " << s << " value " << i;
      }
    }
  }
}

// A model that misses its contract fails the hop: the level-12 line, and the
// hop leaves exactly as without a model.
TEST_F(AinsFilterDf2AsrFriendlyTest, FailingInferenceLogsEachHopAndKeepsUnityGains) {
  struct Case {
    const char* name;
    int blob;
    int values;  // 0: the output is left out
  };
  // Each case breaks one output: the mask removed, or an output given a shape the contract does
  // not give.
  const Case kCases[] = {
      {"mask left out", tamrel::test::kDf2AsrMaskBlob, 0},
      {"23 band gains", tamrel::test::kDf2AsrMaskBlob, 23},
      {"state a of 63", tamrel::test::kDf2AsrStateABlob, 63},
      {"state b of 63", tamrel::test::kDf2AsrStateBBlob, 63},
  };
  constexpr int kFrames = 5;
  const std::vector<int16_t> in = Df2AsrNoise(31, kFrames * kBand, -20.0);
  // Reference output from a filter with no model; the temporary filter is destroyed right after.
  const std::vector<int16_t> without_model = Df2AsrRunLowBand(MakeFilter(nullptr).get(), in);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A mask of 0.25 would change the output if a failed hop still used it.
    ModelContract contract = Df2AsrContract({0.25f});
    auto& outputs = contract.outputs;
    auto it = std::find_if(outputs.begin(), outputs.end(),
                           [&c](const auto& output) { return output.blob == c.blob; });
    ASSERT_NE(it, outputs.end());
    if (c.values == 0) {
      outputs.erase(it);
    } else {
      // Replaces the output with a constant of `values` values, each 0.25.
      it->kind = ModelKitOutputKind::kConstant;
      it->shape = {1, c.values, 1, 1};
      it->values = {0.25f};
    }
    auto filter = MakeFilter(&contract);
    ScopedRuvoLogCapture log;
    EXPECT_EQ(Df2AsrRunLowBand(filter.get(), in), without_model);
    const auto lines = log.lines();
    // One failure line per hop: 5 frames × 2 hops = 10.
    ASSERT_EQ(lines.size(), static_cast<size_t>(2 * kFrames));
    for (const auto& line : lines) {
      EXPECT_EQ(line.code, RUVO_LOG_INFERENCE_FAILED);
      EXPECT_EQ(line.text, kInferenceError);
    }
  }
}

TEST_F(AinsFilterDf2AsrFriendlyTest, LoadsOnceForTheSamePaths) {
  WriteModel(Df2AsrContract(), "good");
  const std::string good_graph = graph_path_, good_weights = weights_path_;
  // A path that is never written, so loading from it fails.
  const std::string missing = dir_.Append("missing").value();
  struct Step {
    const std::string* weights;
    const std::string* graph;
    int result;
    // The line logged, with its code; none when empty.
    const char* line;
    int code;
  };
  // A repeated call with the same paths makes no new attempt and logs nothing, whether the last
  // attempt passed or failed. Returning to the good paths loads again.
  const Step kSteps[] = {
      {&good_weights, &good_graph, 0, "ains df2 load model successful", RUVO_LOG_ORDINARY},
      {&good_weights, &good_graph, 0, "", 0},
      {&missing, &good_graph, -21, "ains df2 load model failed", RUVO_LOG_MODEL_LOAD_FAILED},
      {&missing, &good_graph, -21, "", 0},
      {&good_weights, &good_graph, 0, "ains df2 load model successful", RUVO_LOG_ORDINARY},
  };
  auto filter = MakeDf2AsrFilter(&CreateModelKitEngine);
  for (const Step& step : kSteps) {
    ScopedRuvoLogCapture log;
    EXPECT_EQ(filter->SetModelFilePath(step.weights->c_str(), step.graph->c_str()), step.result);
    const auto lines = log.lines();
    if (*step.line == '\0') {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].text, step.line);
      EXPECT_EQ(lines[0].code, step.code);
    }
  }
  // No engine: nothing loads.
  auto engineless = MakeDf2AsrFilter(nullptr);
  // With no engine factory the model wrapper still exists, so the result is −21 rather than −13.
  EXPECT_EQ(engineless->SetModelFilePath(good_weights.c_str(), good_graph.c_str()), -21);
  // The unused slots.
  EXPECT_EQ(filter->SetWeakSuppress(1), -1);
  int weak = 7;
  EXPECT_EQ(filter->GetWeakSuppress(&weak), -1);
  EXPECT_EQ(weak, 7);
  EXPECT_EQ(filter->GetPendingFrameCount(), 0);
}

// A load whose tensors get no memory fails; the filter then runs as one
// without a model.
TEST_F(AinsFilterDf2AsrFriendlyTest, ALoadWhoseTensorsGetNoMemoryFails) {
  WriteModel(Df2AsrContract(), "good");
  const std::vector<int16_t> noise = Df2AsrNoise(43, 2 * kBand, -10.0);
  const std::vector<int16_t> without_model = Df2AsrRunLowBand(MakeFilter(nullptr).get(), noise);
  ScopedRuvoLogCapture log;
  // The counting hooks go in after the inference layer has put in its own
  // (with its first engine, above) and see every filter made below.
  ncnn_test::CountingAllocHooks hooks;
  // The mallocs one successful load makes, counted on a separate filter.
  long load_mallocs = 0;
  {
    auto filter = MakeDf2AsrFilter(&CreateModelKitEngine);
    const long before = hooks.mallocs();
    ASSERT_EQ(filter->SetModelFilePath(weights_path_.c_str(), graph_path_.c_str()), 0);
    load_mallocs = hooks.mallocs() - before;
  }
  ASSERT_GT(load_mallocs, 0);
  // Each run refuses the runtime's k-th block of the load and every later
  // one: the graph, the weights or the tensors' data.
  for (long k = 1; k <= load_mallocs; ++k) {
    SCOPED_TRACE(k);
    auto filter = MakeFilter(nullptr);
    hooks.FailFrom(k);
    const int loaded = filter->SetModelFilePath(weights_path_.c_str(), graph_path_.c_str());
    hooks.FailFrom(0);
    // Every refused load reports −21. The filter then runs exactly like one without a model.
    EXPECT_EQ(loaded, -21);
    EXPECT_EQ(Df2AsrRunLowBand(filter.get(), noise), without_model);
  }
}

// Any allocation of construction that fails leaves a filter that passes
// frames untouched (and says so once) and has no model wrapper.
TEST_F(AinsFilterDf2AsrFriendlyTest, MissingPartsLeaveFramesUntouched) {
  const std::vector<int16_t> noise = Df2AsrNoise(41, 2 * kBand, -10.0);
  // The lambda returns whether the frame was processed. An enabled complete filter always changes
  // it, because its first 480 output samples are zero and the input noise is not.
  tamrel::test::ExpectEveryAllocationFailureHandled([&] {
    ScopedRuvoLogCapture log;
    auto* filter = static_cast<RuvoAinsFilter*>(AinsFilterDf2AsrFriendly::Create(nullptr));
    // Create may itself return null when an allocation is refused.
    if (!filter)
      return false;
    filter->SetEnabled(1);
    std::vector<int16_t> frame = noise;
    filter->lowband_process(frame.data(), kBand, kBand);
    const bool touched = frame != noise;
    if (!touched) {
      // (A complete filter's splitter would make its bank here.)
      filter->Process32khz(frame.data(), 2 * kBand);
      EXPECT_EQ(frame, noise);
      // Two calls on the incomplete filter, but only one "incomplete" line.
      EXPECT_EQ(log.TextsContaining("incomplete").size(), 1u);
      // −13: an incomplete filter has no model wrapper.
      EXPECT_EQ(filter->SetModelFilePath("a", "b"), -13);
    }
    // Deleting through the base pointer reaches the class's own operator delete.
    delete filter;
    return touched;
  });
}

// The post-processing on hops of constant value, whose levels are exact:
// 1000 is speech (-30 dBFS), 50 is below -50 dBFS and so never raises the
// speech level, 100 is exactly a tenth of it, 99 just below.
TEST(Df2AsrPostProcessTest, PassesSpeechAndItsHoldAndScalesQuietHops) {
  struct Hop {
    int16_t processed;
    int16_t unprocessed;
    int16_t expected;
    int repeat;
  };
  struct Case {
    const char* name;
    std::vector<Hop> hops;
  };
  // Each expected value matches the unprocessed hop scaled by the processed-to-unprocessed ratio,
  // capped at 1, on quiet hops: 50 against 200 gives 50, and 60 against 30 gives 30. Speech hops
  // and their hold give the unprocessed hop.
  const Case kCases[] = {
      {"speech, 20 hops of hold, then scaled",
       {{1000, 1200, 1200, 1}, {50, 200, 200, 20}, {50, 200, 50, 2}}},
      {"a tenth of the speech level is speech",
       {{1000, 1200, 1200, 1}, {50, 200, 200, 20}, {100, 300, 300, 1}, {50, 200, 200, 20},
        {99, 300, 99, 1}}},
      {"no speech yet: every hop scaled",
       {{50, 200, 50, 3}, {100, 100, 100, 1}, {60, 30, 30, 1}, {0, 0, 0, 1}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Df2AsrPostProcess post_process;
    // Reset sets the speech count and level to their start before the first hop.
    post_process.Reset();
    // A one-hop history: each hop is written, then read back by ProcessHop.
    RuvoRingBuffer* history = RuvoRingBuffer_Create(kHop, sizeof(int16_t));
    ASSERT_NE(history, nullptr);
    int index = 0;
    for (const Hop& hop : c.hops) {
      for (int r = 0; r < hop.repeat; ++r, ++index) {
        std::vector<int16_t> unprocessed(kHop, hop.unprocessed), frame(kHop, hop.processed);
        RuvoRingBuffer_WriteAudioData(history, unprocessed.data(), kHop);
        post_process.ProcessHop(history, frame.data());
        ASSERT_EQ(frame, std::vector<int16_t>(kHop, hop.expected)) << "hop " << index;
      }
    }
    RuvoRingBuffer_Free(history);
  }
}

TEST(Df2AsrPostProcessTest, HistoryShortfallKeepsTheProcessedHop) {
  Df2AsrPostProcess post_process;
  post_process.Reset();
  RuvoRingBuffer* history = RuvoRingBuffer_Create(2 * kHop, sizeof(int16_t));
  ASSERT_NE(history, nullptr);
  // 159 samples, one short of a hop, so the history read comes up short.
  const std::vector<int16_t> unprocessed(kHop - 1, 1200);
  RuvoRingBuffer_WriteAudioData(history, unprocessed.data(), kHop - 1);
  ScopedRuvoLogCapture log;
  std::vector<int16_t> frame(kHop, 1000);
  // On a short read the processed hop is kept as it was, and the failure is logged at ordinary
  // level.
  post_process.ProcessHop(history, frame.data());
  EXPECT_EQ(frame, std::vector<int16_t>(kHop, 1000));
  int shortfall_lines = 0;
  for (const auto& line : log.lines()) {
    if (line.text == "read post process history buffer failed") {
      EXPECT_EQ(line.code, RUVO_LOG_ORDINARY);
      ++shortfall_lines;
    }
  }
  EXPECT_EQ(shortfall_lines, 1);
  // Nothing was counted.
  EXPECT_EQ(post_process.speech_count(), 0);
  RuvoRingBuffer_Free(history);
}

TEST(Df2AsrPostProcessTest, SpeechCountStopsAt200) {
  Df2AsrPostProcess post_process;
  post_process.Reset();
  RuvoRingBuffer* history = RuvoRingBuffer_Create(kHop, sizeof(int16_t));
  ASSERT_NE(history, nullptr);
  const std::vector<int16_t> unprocessed(kHop, 1000);
  // 250 speech hops of constant 1000.
  for (int i = 0; i < 250; ++i) {
    std::vector<int16_t> frame(kHop, 1000);
    RuvoRingBuffer_WriteAudioData(history, unprocessed.data(), kHop);
    post_process.ProcessHop(history, frame.data());
  }
  // The speech count saturates at 200.
  EXPECT_EQ(post_process.speech_count(), 200);
  // The mean speech level is the amplitude over full scale: 1000 / 32768.
  EXPECT_FLOAT_EQ(post_process.speech_level_mean(), 1000.0f / 32768);
  RuvoRingBuffer_Free(history);
}

}  // namespace
