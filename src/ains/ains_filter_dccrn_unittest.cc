/*
 * Exercises AinsFilterDccrn through the model kit's contract engines. A DccrnContract's band gain
 * decides what the network returns, and the tap records capture what each input received on each
 * run. The tests recompute in double the per-bin exponents and weak floor, the triangular band
 * features and their two-frame history, the far-field noise floor and smoothing, and the
 * five-frame level window. They also check the results and log lines of each failure path, the
 * reuse of stored paths on load, and allocation failures both in the filter's own memory and in
 * the inference runtime. Each test writes its model files into a fresh temporary directory and
 * clears the kit's records around it.
 */
#include "src/ains/ains_filter_dccrn.h"

#include <math.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "src/common/ruvo_log.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_noise_generator.h"
#include "src/common/ruvo_real_fft.h"
#include "testing/ai_models/model_kit.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/ncnn/ncnn_test_support.h"

namespace {

using tamrel::test::ClearModelKitRecords;
using tamrel::test::CreateModelKitEngine;
using tamrel::test::DccrnContract;
using tamrel::test::ModelContract;
using tamrel::test::ModelKitOutputKind;
using tamrel::test::ModelKitTapRecords;
using tamrel::test::ScopedRuvoLogCapture;

constexpr int kDccrnBins = 257;
constexpr int kDccrnBands = 72;
// The model output the band gains come from; the level-window test scripts its values per run.
constexpr int kGainsBlob = 78;
constexpr char kLoadedLine[] = "ains dccrn load model successful";
constexpr char kLoadFailedLine[] = "ains dccrn load model failed";
constexpr char kInferenceLine[] = "ains model inference error";

using DccrnFilterPtr = std::unique_ptr<RuvoAinsDccrnFilter>;

// Casts the creator's void* back to the RuvoAinsDccrnFilter it holds; a null result gives an empty
// pointer.
DccrnFilterPtr MakeDccrnFilter(RuvoNnEngineFactory factory = &CreateModelKitEngine) {
  return DccrnFilterPtr(static_cast<RuvoAinsDccrnFilter*>(AinsFilterDccrn::Create(factory)));
}

// The band centres from their rule: steps of 1, 2, 3 and 4 bins, then the
// wide bands of the top octave.
std::vector<int> DccrnTestEdges() {
  // 23 unit steps (0-22), 12 steps of 2, 12 of 3, 16 of 4 and 9 wide ones make 72 edges, the last
  // at 257, matching kBandEdges.
  std::vector<int> edges;
  for (int k = 0; k <= 22; ++k)
    edges.push_back(k);
  for (int k = 24; k <= 46; k += 2)
    edges.push_back(k);
  for (int k = 49; k <= 82; k += 3)
    edges.push_back(k);
  for (int k = 86; k <= 146; k += 4)
    edges.push_back(k);
  for (int k : {152, 160, 170, 182, 195, 209, 224, 240, 257})
    edges.push_back(k);
  return edges;
}

// At bin 144 the ramp already gives 1.2 + 0.05 × 16 = 2.0, so <= 144 agrees with the filter's
// switch to 2.0 at 144.
double DccrnTestExponent(int bin) {
  if (bin <= 128)
    return 1.2;
  if (bin <= 144)
    return 1.2 + 0.05 * (bin - 128);
  return 2.0;
}

// The band magnitudes of one power spectrum, in double.
std::vector<double> DccrnTestFeatures(const std::vector<float>& power,
                                      const std::vector<float>& floor_power) {
  std::vector<double> magnitude(kDccrnBins);
  for (int k = 0; k < kDccrnBins; ++k) {
    const double floor = floor_power.empty() ? 0.0 : floor_power[k];
    // Same order as the filter: power, then the 1e-10 floor, then the reference floor, then the
    // root, times 512/32768.
    magnitude[k] = sqrt(static_cast<double>(power[k]) + 1e-10 + floor) * 512.0 / 32768.0;
  }
  const std::vector<int> edges = DccrnTestEdges();
  std::vector<double> features(kDccrnBands, 0.0);
  // The same triangle split as the filter; the last band only takes upper shares.
  for (int b = 0; b + 1 < kDccrnBands; ++b) {
    const int width = edges[b + 1] - edges[b];
    for (int j = 0; j < width; ++j) {
      features[b] += (1.0 - static_cast<double>(j) / width) * magnitude[edges[b] + j];
      features[b + 1] += static_cast<double>(j) / width * magnitude[edges[b] + j];
    }
  }
  return features;
}

// The power of the reference noise at `threshold`: the noise generator's
// next 512 samples at threshold x 1024, through the windowed transform.
std::vector<float> DccrnTestNoiseFloor(RuvoNoiseGenerator* generator, float threshold) {
  std::vector<float> noise(512), re(257), im(257);
  RuvoNoiseGenerator_SetAmplitude(generator, threshold * 1024.0f);
  RuvoNoiseGenerator_Generate(generator, noise.data(), 512);
  // The same 512-point transform with window offset 320 that the filter's constructor makes.
  RuvoRealFft* fft = RuvoRealFft_Create(512, 320, 1);
  RuvoRealFft_Forward(fft, noise.data(), re.data(), im.data(), 512);
  RuvoRealFft_Free(fft);
  std::vector<float> power(kDccrnBins);
  for (int k = 0; k < kDccrnBins; ++k)
    power[k] = re[k] * re[k] + im[k] * im[k];
  return power;
}

// Each bin is drawn uniformly from [0, scale).
std::vector<float> RandomPower(std::mt19937* random, float scale) {
  std::uniform_real_distribution<float> value(0.0f, scale);
  std::vector<float> power(kDccrnBins);
  for (float& p : power)
    p = value(*random);
  return power;
}

class AinsFilterDccrnTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::CreateNewTempDirectory("ains_dccrn_", &dir_));
    ClearModelKitRecords();
  }
  void TearDown() override {
    EXPECT_TRUE(base::DeletePathRecursively(dir_));
    ClearModelKitRecords();
  }

  // Writes the contract's pair under `name`; returns {weights, graph}.
  std::pair<std::string, std::string> WriteModel(const ModelContract& contract,
                                                 const std::string& name) {
    // Returned weights first, the order SetModelFilePath takes.
    const std::string proto = dir_.Append(name + ".tamrelparams").value();
    const std::string model = dir_.Append(name + ".tamrelbin").value();
    std::string error;
    EXPECT_TRUE(tamrel::test::WriteModelKitFiles(contract, proto, model, &error)) << error;
    return {model, proto};
  }

  // An enabled filter with the contract loaded.
  DccrnFilterPtr LoadedFilter(const ModelContract& contract, const std::string& name = "model") {
    const auto paths = WriteModel(contract, name);
    DccrnFilterPtr filter = MakeDccrnFilter();
    // Enabled before loading, and the load must return 0.
    filter->SetEnabled(1);
    EXPECT_EQ(filter->SetModelFilePath(paths.first.c_str(), paths.second.c_str()), 0);
    return filter;
  }

  base::FilePath dir_;
};

TEST_F(AinsFilterDccrnTest, ConstantBandGainsGiveEachBinItsExponentOrTheWeakFloor) {
  struct Case {
    float gain;
    int weak;
    int bin_count;
  };
  // The cases cover shaped and weak modes and 513-bin requests that need the fill. They also
  // include a gain of 0.14, just below the −17 dB floor of 0.14125374, and a unity gain that every
  // exponent leaves at 1.
  const Case kCases[] = {
      {0.5f, 0, 257}, {0.9f, 0, 257}, {0.05f, 0, 513}, {0.5f, 1, 257},
      {0.05f, 1, 513}, {0.14f, 1, 257}, {1.0f, 0, 513},
  };
  std::mt19937 random(7);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.gain << " weak " << c.weak << " bins " << c.bin_count);
    DccrnFilterPtr filter = LoadedFilter(DccrnContract(c.gain));
    filter->SetWeakSuppress(c.weak);
    int weak = -1;
    filter->GetWeakSuppress(&weak);
    EXPECT_EQ(weak, c.weak);
    const std::vector<float> power = RandomPower(&random, 1e6f);
    // Room past the bins asked for: nothing beyond them is written.
    std::vector<float> gains(c.bin_count + 8, -5.0f);
    uint64_t allocations = 0;
    int result = -1;
    // Three frames, so steady processing is checked for allocations and not only the first frame.
    for (int frame = 0; frame < 3; ++frame) {
      allocations += tamrel::test::RuvoAllocationsDuring(
          [&] { result = filter->Process(power.data(), gains.data(), c.bin_count); });
      ASSERT_EQ(result, 0);
    }
    // Process must allocate nothing in any of the frames.
    EXPECT_EQ(allocations, 0u);
    for (int k = 0; k < kDccrnBins; ++k) {
      // Weak mode expects the gain itself or the floor, with no exponent; shaped mode expects
      // gain^exponent, so 0.5 at bin 200 gives 0.25.
      const double expected =
          c.weak ? std::max(static_cast<double>(c.gain), 0.14125374) : pow(c.gain, DccrnTestExponent(k));
      ASSERT_NEAR(gains[k], expected, 1e-6 * expected) << "bin " << k;
    }
    // The expected fill: the mean of the shaped gains over the 64 bins 192-255.
    double mean = 0.0;
    for (int k = 192; k < 256; ++k)
      mean += gains[k] / 64.0;
    for (int k = kDccrnBins; k < c.bin_count; ++k)
      ASSERT_NEAR(gains[k], mean, 1e-6) << "bin " << k;
    // The −5 sentinel past bin_count must be untouched.
    for (int k = c.bin_count; k < c.bin_count + 8; ++k)
      ASSERT_EQ(gains[k], -5.0f) << "bin " << k;
  }
}

TEST_F(AinsFilterDccrnTest, FeaturesAreTriangularBandMagnitudesWithTwoFramesOfHistory) {
  DccrnFilterPtr filter = LoadedFilter(DccrnContract(0.5f, true));
  std::mt19937 random(11);
  // Loud, quiet, silent (the 1e-10 floor alone) and a single bin.
  std::vector<std::vector<float>> frames = {RandomPower(&random, 1e8f), RandomPower(&random, 1.0f),
                                            std::vector<float>(kDccrnBins, 0.0f),
                                            std::vector<float>(kDccrnBins, 0.0f)};
  // A lone 4e6 in bin 100 gives a magnitude of 2000 × 512/32768 = 31.25 above the silent frame.
  frames[3][100] = 4e6f;
  std::vector<float> gains(kDccrnBins);
  for (const auto& power : frames)
    ASSERT_EQ(filter->Process(power.data(), gains.data(), kDccrnBins), 0);

  const auto features = ModelKitTapRecords(0);
  const auto history = ModelKitTapRecords(1);
  ASSERT_EQ(features.size(), frames.size());
  ASSERT_EQ(history.size(), frames.size());
  for (size_t n = 0; n < frames.size(); ++n) {
    SCOPED_TRACE(n);
    const std::vector<double> expected = DccrnTestFeatures(frames[n], {});
    ASSERT_EQ(features[n].size(), static_cast<size_t>(kDccrnBands));
    // A relative tolerance, since features range from the 1e-10 floor alone to loud frames.
    for (int b = 0; b < kDccrnBands; ++b)
      EXPECT_NEAR(features[n][b], expected[b], 1e-5 * expected[b]) << "band " << b;
    // Older row first; zeros before the first frames.
    ASSERT_EQ(history[n].size(), 2u * kDccrnBands);
    for (int row = 0; row < 2; ++row) {
      // back is 2 for row 0 and 1 for row 1, so row 0 holds the features of two frames earlier.
      const int back = 2 - row;
      for (int b = 0; b < kDccrnBands; ++b) {
        // An exact comparison with the recorded features: the history must be a copy of what the
        // model saw.
        const float want = static_cast<int>(n) >= back ? features[n - back][b] : 0.0f;
        EXPECT_EQ(history[n][row * kDccrnBands + b], want) << "row " << row << " band " << b;
      }
    }
  }
  // The single bin 100 lies between the centres 98 and 102: half to each.
  EXPECT_NEAR(features[3][50], features[2][50] + 0.5 * 2000.0 * 512 / 32768, 1e-4);
  // Bin 100 is j = 2 of width 4 between band 50 (centre 98) and band 51 (centre 102), so each band
  // gains 0.5 × 31.25 = 15.625 over the silent frame.
  EXPECT_NEAR(features[3][51], features[2][51] + 0.5 * 2000.0 * 512 / 32768, 1e-4);
}

TEST_F(AinsFilterDccrnTest, StatesCarryFromFrameToFrameUntilResetOrANewLoad) {
  ModelContract contract = DccrnContract(0.9f);
  // Taps on inputs 2-9, the network's state inputs, so each run's incoming states are recorded.
  contract.outputs.back().taps = {2, 3, 4, 5, 6, 7, 8, 9};
  DccrnFilterPtr filter = LoadedFilter(contract);
  const std::vector<float> loud(kDccrnBins, 1e4f);
  std::vector<float> gains(kDccrnBins);
  // Each state as the session before the frame left it.
  const auto expect_states = [](size_t session, float value) {
    // The contract's states read n on a session's n-th run, so a value of 0 marks a fresh start.
    for (int input = 2; input <= 9; ++input) {
      const auto records = ModelKitTapRecords(input);
      ASSERT_GT(records.size(), session) << input;
      for (float v : records[session])
        ASSERT_EQ(v, value) << "input " << input << " session " << session;
    }
  };
  for (int n = 0; n < 6; ++n)
    ASSERT_EQ(filter->Process(loud.data(), gains.data(), kDccrnBins), 0);
  for (int n = 0; n < 6; ++n)
    expect_states(n, static_cast<float>(n));
  // Six loud frames at gain 0.9 fill and confirm the window, so a speech level exists before the
  // reset.
  const float speech_db = filter->GetSpeechLevelDb();
  EXPECT_LT(speech_db, 0.0f);

  // Reset clears the states, so the next two runs see 0 and 1.
  filter->Reset();
  // The level window outlives a reset.
  EXPECT_EQ(filter->GetSpeechLevelDb(), speech_db);
  ASSERT_EQ(filter->Process(loud.data(), gains.data(), kDccrnBins), 0);
  ASSERT_EQ(filter->Process(loud.data(), gains.data(), kDccrnBins), 0);
  expect_states(6, 0.0f);
  expect_states(7, 1.0f);

  // Another pair: states start over.
  const auto other = WriteModel(contract, "other");
  // Loading a different pair starts the states over as well.
  ASSERT_EQ(filter->SetModelFilePath(other.first.c_str(), other.second.c_str()), 0);
  ASSERT_EQ(filter->Process(loud.data(), gains.data(), kDccrnBins), 0);
  expect_states(8, 0.0f);
}

TEST_F(AinsFilterDccrnTest, FarFieldThresholdSwitchesTheNoiseFloorOnlyInItsRange) {
  struct Case {
    float threshold;
    bool on;
  };
  // Zero, negative, just below 0.01 and above 1.0 all leave far field off; both bounds and a
  // middle value turn it on.
  const Case kCases[] = {{0.0f, false},  {1.5f, false}, {0.009f, false}, {-0.5f, false},
                         {0.01f, true},  {0.5f, true},  {1.0f, true}};
  const std::vector<float> silence(kDccrnBins, 0.0f);
  std::vector<float> gains(kDccrnBins);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.threshold);
    ClearModelKitRecords();
    DccrnFilterPtr filter = LoadedFilter(DccrnContract(0.9f, true));
    EXPECT_EQ(filter->SetFarFieldThreshold(c.threshold), 0);
    float read_back = 7.0f;
    filter->GetFarFieldThreshold(&read_back);
    EXPECT_EQ(read_back, c.on ? c.threshold : -1.0f);
    // A silent frame: with far field off, the features come from the 1e-10 floor alone.
    ASSERT_EQ(filter->Process(silence.data(), gains.data(), kDccrnBins), 0);

    // On, the silent frame reads as the reference noise of the threshold.
    RuvoNoiseGenerator* generator = RuvoNoiseGenerator_Create();
    // Both generators are newly made, so the test's first block reproduces the floor of a filter
    // that set a threshold once.
    const std::vector<float> floor =
        c.on ? DccrnTestNoiseFloor(generator, c.threshold) : std::vector<float>();
    RuvoNoiseGenerator_Free(generator);
    const std::vector<double> expected = DccrnTestFeatures(silence, floor);
    const auto features = ModelKitTapRecords(0);
    ASSERT_EQ(features.size(), 1u);
    for (int b = 0; b < kDccrnBands; ++b)
      ASSERT_NEAR(features[0][b], expected[b], 1e-5 * expected[b]) << "band " << b;
  }
}

TEST_F(AinsFilterDccrnTest, TheSameThresholdAgainMakesNoNewNoiseFloor) {
  // The generator runs on: a second floor would be other noise.
  const std::vector<std::vector<float>> kSettings = {{0.5f}, {0.5f, 0.5f}, {0.5f, 0.6f, 0.5f},
                                                     {0.5f, 0.0f, 0.5f}};
  const std::vector<float> silence(kDccrnBins, 0.0f);
  std::vector<float> gains(kDccrnBins);
  std::vector<std::vector<float>> features;
  // Repeating 0.5 keeps the first floor; with 0.6 in between, or 0.0 (which stores −1.0), the
  // final 0.5 draws a new block.
  for (const auto& setting : kSettings) {
    ClearModelKitRecords();
    DccrnFilterPtr filter = LoadedFilter(DccrnContract(0.9f, true));
    for (float threshold : setting)
      filter->SetFarFieldThreshold(threshold);
    ASSERT_EQ(filter->Process(silence.data(), gains.data(), kDccrnBins), 0);
    features.push_back(ModelKitTapRecords(0).at(0));
  }
  EXPECT_EQ(features[1], features[0]);
  EXPECT_NE(features[2], features[0]);
  EXPECT_NE(features[3], features[0]);
}

TEST_F(AinsFilterDccrnTest, FarFieldScalesSilentFramesByTheCubedLevelRatio) {
  struct Case {
    float threshold;
    float gain;
  };
  const Case kCases[] = {{0.01f, 0.9f}, {0.5f, 0.9f}, {0.5f, 0.3f}, {1.0f, 0.6f}};
  const std::vector<float> silence(kDccrnBins, 0.0f);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.threshold << " gain " << c.gain);
    DccrnFilterPtr filter = LoadedFilter(DccrnContract(c.gain));
    filter->SetFarFieldThreshold(c.threshold);
    RuvoNoiseGenerator* generator = RuvoNoiseGenerator_Create();
    const std::vector<float> floor = DccrnTestNoiseFloor(generator, c.threshold);
    RuvoNoiseGenerator_Free(generator);

    // The smoothing as the steps give it, over frames of silence.
    double odds = 0.0, level = 0.0;
    double smallest_factor = 1.0;
    for (int frame = 0; frame < 12; ++frame) {
      SCOPED_TRACE(frame);
      std::vector<float> gains(kDccrnBins);
      ASSERT_EQ(filter->Process(silence.data(), gains.data(), kDccrnBins), 0);
      double weighted = 0.0, mean = 0.0;
      // Mirrors FarFieldFactor in double over the lowest 16 bins, with magnitudes from the floor
      // alone since the power is silent.
      for (int k = 0; k < 16; ++k) {
        const double g = pow(c.gain, DccrnTestExponent(k));
        weighted += g * sqrt(1e-10 + floor[k]) * 512.0 / 32768.0;
        mean += g / 16.0;
      }
      // The same odds recurrence as the filter, from zero odds and a zero level.
      odds = 0.5 * mean / std::max(1.0 - mean, 0.00001) + 0.5 * odds;
      const double now = std::min(weighted * 66.66667 * odds / 4096.0, 1.0);
      level += (now - level) * (now > level ? 0.99 : 0.04);
      const double ratio = level / c.threshold;
      // The cubed ratio below the threshold; at or above it the gains stay as shaped.
      const double factor = level > c.threshold ? 1.0 : ratio * ratio * ratio;
      smallest_factor = std::min(smallest_factor, factor);
      for (int k = 0; k < kDccrnBins; ++k) {
        const double expected = pow(c.gain, DccrnTestExponent(k)) * factor;
        ASSERT_NEAR(gains[k], expected, 1e-4 * expected + 1e-9) << "bin " << k;
      }
    }
    // Silence stays below every threshold here, so the factor bites.
    EXPECT_LT(smallest_factor, 0.5);
  }
}

TEST_F(AinsFilterDccrnTest, TheLevelWindowMarksNoiseAndConfirmsSpeechOverFiveFrames) {
  // A frame: the band gain the model gives, the flat power inside bins
  // 3-128 and outside them.
  struct Frame {
    float gain;
    float inside;
    float outside;
  };
  // The window sees the unshaped gains, so a constant band gain g gives a speech ratio of g and
  // speech power of g times the total.
  const Frame kSpeech = {0.9f, 1e4f, 1e4f};
  const Frame kQuietSpeech = {0.9f, 1.0f, 1.0f};  // below -40 dB
  const Frame kNoBandPower = {0.9f, 0.0f, 1e4f};  // speech ratio 0
  const Frame kWeakGain = {0.15f, 1e4f, 1e4f};    // ratio below 0.2
  const Frame kMiddleGain = {0.45f, 1e4f, 1e4f};  // neither
  const auto speech_db = [](const Frame& f) {
    // 126 bins lie in 3-128 and 131 outside them; the level is 20·log10 of the amplitude over
    // 32768. kSpeech gives 6.4 × 0.9 × 2.57e6 ≈ 1.48e7, an amplitude of about 3850 and about −18.6
    // dB; kQuietSpeech gives about −58.6 dB.
    return 20.0 * log10(sqrt(6.4 * f.gain * (126.0 * f.inside + 131.0 * f.outside)) / 32768.0);
  };
  const auto noise_db = [](const Frame& f) {
    return 20.0 * log10(sqrt(6.4 * (1.0 - f.gain) * (126.0 * f.inside + 131.0 * f.outside)) /
                        32768.0);
  };
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    // After the last frame: the window's oldest frame reads (NaN: 0.0).
    double noise;
    double speech;
  };
  const double kZero = NAN;
  // A 0.45 frame is neither noise nor speech but blocks confirmation. A frame at ratio 0 or 0.15
  // is marked noise, and the four speech frames beside it cannot be confirmed.
  const Case kCases[] = {
      {"five speech frames", {kSpeech, kSpeech, kSpeech, kSpeech, kSpeech}, kZero,
       speech_db(kSpeech)},
      {"one quiet frame", {kSpeech, kSpeech, kSpeech, kSpeech, kQuietSpeech}, kZero, kZero},
      {"middle ratio", {kMiddleGain, kSpeech, kSpeech, kSpeech, kSpeech}, kZero, kZero},
      {"no band power", {kNoBandPower, kSpeech, kSpeech, kSpeech, kSpeech}, noise_db(kNoBandPower),
       kZero},
      {"weak gain", {kWeakGain, kSpeech, kSpeech, kSpeech, kSpeech}, noise_db(kWeakGain), kZero},
      // Frame 2 was confirmed while frames 2-6 filled the window; the noise
      // frame has left it.
      {"confirmed later",
       {kNoBandPower, kSpeech, kSpeech, kSpeech, kSpeech, kSpeech}, kZero, speech_db(kSpeech)},
      // Frame 2 keeps the confirmation of the first full window after a
      // quiet frame has come in.
      {"confirmation stays", {kSpeech, kSpeech, kSpeech, kSpeech, kSpeech, kQuietSpeech}, kZero,
       speech_db(kSpeech)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearModelKitRecords();
    ModelContract contract = DccrnContract();
    // Scripted output: each run returns the next row of runs as the band gains.
    contract.outputs.back().kind = ModelKitOutputKind::kScripted;
    std::vector<std::vector<float>> runs;
    for (const Frame& f : c.frames)
      runs.push_back(std::vector<float>(kDccrnBands, f.gain));
    tamrel::test::SetScriptedOutput(kGainsBlob, runs);
    DccrnFilterPtr filter = LoadedFilter(contract);
    std::vector<float> gains(kDccrnBins);
    for (size_t n = 0; n < c.frames.size(); ++n) {
      // Outside power everywhere, then the bins 3-128 overwritten with the inside power.
      std::vector<float> power(kDccrnBins, c.frames[n].outside);
      for (int k = 3; k <= 128; ++k)
        power[k] = c.frames[n].inside;
      ASSERT_EQ(filter->Process(power.data(), gains.data(), kDccrnBins), 0);
      // Before the window is full, both getters read 0.0.
      if (n < 4) {
        EXPECT_EQ(filter->GetNoiseLevelDb(), 0.0f) << n;
        EXPECT_EQ(filter->GetSpeechLevelDb(), 0.0f) << n;
      }
    }
    const float noise = filter->GetNoiseLevelDb();
    const float speech = filter->GetSpeechLevelDb();
    if (isnan(c.noise))
      EXPECT_EQ(noise, 0.0f);
    else
      EXPECT_NEAR(noise, c.noise, 0.01);
    if (isnan(c.speech))
      EXPECT_EQ(speech, 0.0f);
    else
      EXPECT_NEAR(speech, c.speech, 0.01);
  }
}

TEST_F(AinsFilterDccrnTest, ResultsAndLinesOfEveryPath) {
  // Three broken contracts: no gains output, 71 gains instead of 72, and a third output of 100
  // constant values; each makes the model's run fail, giving -22.
  ModelContract no_gains = DccrnContract();
  no_gains.outputs.pop_back();
  ModelContract short_gains = DccrnContract();
  short_gains.outputs.back().shape.w = 71;
  ModelContract short_state = DccrnContract();
  short_state.outputs[2].kind = ModelKitOutputKind::kConstant;
  short_state.outputs[2].shape = {1, 100, 1, 1};
  short_state.outputs[2].values = {1.0f};

  struct Case {
    const char* name;
    ModelContract contract;
    int enabled;
    int bin_count;
    int result;
    int inference_lines;
  };
  // Disabled filters return 0 with unity gains for any bin count; 256 bins are refused with -13
  // before inference, so no line is logged.
  const Case kCases[] = {
      {"disabled", DccrnContract(0.3f), 0, 257, 0, 0},
      {"disabled, 513 bins", DccrnContract(0.3f), 0, 513, 0, 0},
      {"no blob 78", no_gains, 1, 257, -22, 1},
      {"71 band gains", short_gains, 1, 513, -22, 1},
      {"short state 3", short_state, 1, 257, -22, 1},
      {"256 bins", DccrnContract(0.3f), 1, 256, -13, 0},
  };
  // 513 bins of flat power, enough for every case.
  std::vector<float> power(513, 100.0f);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DccrnFilterPtr filter = LoadedFilter(c.contract, c.name);
    filter->SetEnabled(c.enabled);
    // Capture starts after loading, so only the lines of processing are counted.
    ScopedRuvoLogCapture log;
    for (int frame = 0; frame < 3; ++frame) {
      std::vector<float> gains(c.bin_count + 4, -5.0f);
      EXPECT_EQ(filter->Process(power.data(), gains.data(), c.bin_count), c.result);
      // Every path fills unity over the bins asked for.
      for (int k = 0; k < c.bin_count; ++k)
        ASSERT_EQ(gains[k], 1.0f) << k;
      // Nothing is written past bin_count.
      EXPECT_EQ(gains[c.bin_count], -5.0f);
    }
    const auto lines = log.lines();
    // One inference line per failing frame, and none for the other paths.
    ASSERT_EQ(lines.size(), static_cast<size_t>(3 * c.inference_lines));
    for (const auto& line : lines) {
      EXPECT_EQ(line.code, RUVO_LOG_INFERENCE_FAILED);
      EXPECT_EQ(line.text, kInferenceLine);
    }
  }
  DccrnFilterPtr filter = LoadedFilter(DccrnContract());
  std::vector<float> gains(kDccrnBins);
  // A null power or gains array is refused with -13.
  EXPECT_EQ(filter->Process(nullptr, gains.data(), kDccrnBins), -13);
  EXPECT_EQ(filter->Process(power.data(), nullptr, kDccrnBins), -13);
}

TEST_F(AinsFilterDccrnTest, LoadingLogsOnceAndTheSamePathsDoNotLoadAgain) {
  const auto good = WriteModel(DccrnContract(0.5f), "good");
  const std::string missing = dir_.Append("missing.tamrelbin").value();
  std::vector<float> power(kDccrnBins, 100.0f), gains(kDccrnBins);

  DccrnFilterPtr filter = MakeDccrnFilter();
  filter->SetEnabled(1);
  ScopedRuvoLogCapture log;
  // Never loaded: unity.
  EXPECT_EQ(filter->Process(power.data(), gains.data(), kDccrnBins), -21);
  EXPECT_EQ(gains, std::vector<float>(kDccrnBins, 1.0f));
  // The paths start empty, so empty paths are the same paths.
  EXPECT_EQ(filter->SetModelFilePath("", nullptr), -21);
  EXPECT_TRUE(log.lines().empty());

  struct Step {
    std::string model;
    std::string proto;
    int result;
    int code;  // of the one line; 0: no line
    const char* text;
  };
  // A missing model fails and logs; the same pair again returns -21 silently; the good pair loads
  // and logs; repeating it is silent; a missing proto fails anew because the pair differs.
  const Step kSteps[] = {
      {missing, good.second, -21, RUVO_LOG_MODEL_LOAD_FAILED, kLoadFailedLine},
      {missing, good.second, -21, 0, ""},
      {good.first, good.second, 0, RUVO_LOG_ORDINARY, kLoadedLine},
      {good.first, good.second, 0, 0, ""},
      {good.first, missing, -21, RUVO_LOG_MODEL_LOAD_FAILED, kLoadFailedLine},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.model + " " + step.proto);
    log.Clear();
    EXPECT_EQ(filter->SetModelFilePath(step.model.c_str(), step.proto.c_str()), step.result);
    const auto lines = log.lines();
    if (step.code == 0) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].code, step.code);
    EXPECT_EQ(lines[0].text, step.text);
  }
  // The last load failed, so Process reports the model as not loaded.
  EXPECT_EQ(filter->Process(power.data(), gains.data(), kDccrnBins), -21);

  // An engine factory that gives nothing leaves a wrapper that cannot load.
  DccrnFilterPtr engineless = MakeDccrnFilter([]() -> void* { return nullptr; });
  log.Clear();
  // The wrapper exists, so the result is -21 with one failure line rather than -13.
  EXPECT_EQ(engineless->SetModelFilePath(good.first.c_str(), good.second.c_str()), -21);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text, kLoadFailedLine);
}

TEST_F(AinsFilterDccrnTest, EveryAllocationFailureLeavesAWorkingFilterOrNone) {
  const auto good = WriteModel(DccrnContract(0.5f), "good");
  std::vector<float> power(kDccrnBins, 100.0f), gains(kDccrnBins);
  int without_wrapper = 0;
  bool made_whole = false;
  // Failure k refuses the k-th allocation made while creating the filter; the loop ends once
  // creation needs fewer than k allocations, so every one has been refused once.
  for (uint64_t k = 1; !made_whole; ++k) {
    SCOPED_TRACE(k);
    const uint64_t before = RuvoMemory_AllocationCount();
    DccrnFilterPtr filter;
    {
      tamrel::test::ScopedRuvoAllocationFailure failure(k);
      filter = MakeDccrnFilter();
    }
    made_whole = RuvoMemory_AllocationCount() - before < k;
    // Only refusing the first allocation, the filter itself, makes Create return nothing.
    if (!filter) {
      EXPECT_EQ(k, 1u);
      continue;
    }
    filter->SetEnabled(1);
    filter->SetFarFieldThreshold(0.5f);
    const int loaded = filter->SetModelFilePath(good.first.c_str(), good.second.c_str());
    // -13 means the model wrapper was not made; Process then reports -21.
    if (loaded == -13) {
      ++without_wrapper;
      EXPECT_EQ(filter->Process(power.data(), gains.data(), kDccrnBins), -21);
    } else {
      // With any other allocation refused, such as the noise buffers, the filter still loads and
      // processes.
      EXPECT_EQ(loaded, 0);
      EXPECT_EQ(filter->Process(power.data(), gains.data(), kDccrnBins), 0);
    }
  }
  // Only the model wrapper's allocation takes the filter's model away.
  EXPECT_EQ(without_wrapper, 1);
}

TEST_F(AinsFilterDccrnTest, ALoadWhoseTensorsGetNoMemoryFailsInsteadOfRunning) {
  const auto good = WriteModel(DccrnContract(0.5f), "good");
  std::vector<float> power(kDccrnBins, 100.0f), gains(kDccrnBins);
  // The inference layer installs its own hooks once, with its first engine;
  // the counting ones go in after that and see every filter made below.
  MakeDccrnFilter();
  ScopedRuvoLogCapture log;
  ncnn_test::CountingAllocHooks hooks;
  long load_mallocs = 0;
  {
    // Counts the runtime's allocations during one successful load, the range the loop below walks.
    DccrnFilterPtr filter = MakeDccrnFilter();
    const long before = hooks.mallocs();
    ASSERT_EQ(filter->SetModelFilePath(good.first.c_str(), good.second.c_str()), 0);
    load_mallocs = hooks.mallocs() - before;
  }
  ASSERT_GT(load_mallocs, 0);
  // Each run refuses the runtime's k-th block of the load and every later
  // one: the graph, the weights or the tensors' data.
  for (long k = 1; k <= load_mallocs; ++k) {
    SCOPED_TRACE(k);
    DccrnFilterPtr filter = MakeDccrnFilter();
    filter->SetEnabled(1);
    // FailFrom(0) ends the failures before processing.
    hooks.FailFrom(k);
    const int loaded = filter->SetModelFilePath(good.first.c_str(), good.second.c_str());
    hooks.FailFrom(0);
    // Each load that runs short of memory reports -21, and processing then gives unity gains.
    EXPECT_EQ(loaded, -21);
    EXPECT_EQ(filter->Process(power.data(), gains.data(), kDccrnBins), -21);
    EXPECT_EQ(gains, std::vector<float>(kDccrnBins, 1.0f));
  }
}

}  // namespace
