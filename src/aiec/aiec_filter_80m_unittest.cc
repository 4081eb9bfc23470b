// The two 80 M ICCRN filters: the energy normalisation of their inputs, the
// gains as the model gives them, failure and the compiled weight tables.
#include <math.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "src/aiec/80m_mdf/aiec_filter_80m_mdf.h"
#include "src/aiec/80m_smdf/aiec_filter_80m_smdf.h"
#include "src/aiec/aiec_filter_test_support.h"
#include "testing/ai_models/aiec_iccrn_contracts.h"

namespace tamrel::test {
namespace {

constexpr int kOutputBlob = 551;

// Cycles 0, 1/6, …, 1 over j % 7, so every entry group sees both extreme weights.
std::vector<float> InjectedWeights() {
  std::vector<float> weights(kAiec80mEntries);
  for (int j = 0; j < kAiec80mEntries; ++j)
    weights[j] = static_cast<float>(j % 7) / 6.0f;
  return weights;
}

// Steps 2 to 6 of the normalisation in double precision, frame by frame:
// the six model inputs (normalised magnitudes of L and E, then V's
// imaginary and real parts, then U's).
class NormalisationReference {
 public:
  explicit NormalisationReference(const std::vector<float>& weights) : weights_(weights) {}

  // Index 2 of re and im is the linear output and index 3 the echo estimate, matching the filter's
  // inputs.
  std::vector<std::vector<double>> Frame(const std::vector<float>* re, const std::vector<float>* im,
                                         int bins) {
    std::vector<double> ml(513, 0.0), me(513, 0.0);
    for (int k = 0; k < bins && k < 513; ++k) {
      ml[k] = 2.0 * hypot(re[2][k], im[2][k]);
      me[k] = 2.0 * hypot(re[3][k], im[3][k]);
    }
    std::vector<double> g(1024);
    for (int j = 0; j < 1024; ++j) {
      const double x = j < 512 ? me[j] : ml[j - 512];
      fast_[j] = 0.92 * fast_[j] + 0.08 * x;
      slow_[j] = 0.985 * slow_[j] + 0.015 * x;
      const double m = fast_[j] + 1e-10 + weights_[j] * (slow_[j] - fast_[j]);
      // Mirrors the filter's factor in double, with sqrt(2) for its rounded constant.
      g[j] = (sqrt(x * pow(m, -0.3) + 2.0) - sqrt(2.0)) / (x + 1e-10);
    }
    std::vector<std::vector<double>> inputs(6, std::vector<double>(512));
    for (int k = 0; k < 512; ++k) {
      inputs[0][k] = ml[k] * g[512 + k];
      inputs[1][k] = me[k] * g[k];
      inputs[2][k] = im[3][k] * 2.0 * g[k];
      inputs[3][k] = re[3][k] * 2.0 * g[k];
      inputs[4][k] = im[2][k] * 2.0 * g[512 + k];
      inputs[5][k] = re[2][k] * 2.0 * g[512 + k];
    }
    return inputs;
  }

 private:
  std::vector<float> weights_;
  double fast_[1024] = {};
  double slow_[1024] = {};
};

class AiecFilter80mTest : public AiecFilterTestBase {
 protected:
  void SetUp() override {
    AiecFilterTestBase::SetUp();
    paths_ = WriteModel(Aiec80mContract(AiecContractMode::kTraced), 26);
  }
  std::unique_ptr<RuvoAiecFilter> Injected() {
    // Uses the test table instead of a compiled default table, so weights of exactly 0 and 1 are
    // exercised.
    auto* filter = new AiecFilter80mMdf(&CreateModelKitEngine, weights_.data());
    EXPECT_EQ(filter->SetModelFilePath(paths_[0].c_str(), paths_[1].c_str()), 0);
    filter->SetEnabled(1);
    return std::unique_ptr<RuvoAiecFilter>(filter);
  }
  // Spectra that change from frame to frame.
  void SetFrame(int frame) {
    for (int k = 0; k < kAiecTestBins; ++k) {
      spectra_.re[2][k] = 900.0f * sinf(0.05f * static_cast<float>(k + 7 * frame));
      spectra_.im[2][k] = 300.0f * cosf(0.02f * static_cast<float>(k * (frame + 1)));
      spectra_.re[3][k] = 40.0f * static_cast<float>((k + frame) % 11);
      spectra_.im[3][k] = -25.0f * static_cast<float>(k % 5);
    }
  }

  std::vector<std::string> paths_;
  std::vector<float> weights_ = InjectedWeights();
};

TEST_F(AiecFilter80mTest, InputsAreNormalisedOverTheSmoothedEnergies) {
  std::unique_ptr<RuvoAiecFilter> filter = Injected();
  NormalisationReference reference(weights_);
  ClearModelKitRecords();
  // The 300-bin frame zeroes magnitudes from bin 300 up, while the smoothers still update every
  // entry.
  const int kBins[] = {513, 513, 300};
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    SetFrame(frame);
    ASSERT_EQ(Run(filter.get(), kBins[frame]).result, 0);
    const auto expected = reference.Frame(spectra_.re, spectra_.im, kBins[frame]);
    for (int input = 0; input < 6; ++input) {
      const auto records = ModelKitTapRecords(input);
      // One tap record per frame, in order.
      ASSERT_EQ(records.size(), static_cast<size_t>(frame + 1));
      for (int k = 0; k < 512; ++k) {
        const double want = expected[input][k];
        // The tolerance is relative, so the float filter can differ from the double reference on
        // large values.
        ASSERT_NEAR(records[frame][k], want, 1e-4 * (1.0 + fabs(want)))
            << "input " << input << " bin " << k;
      }
    }
  }
}

TEST_F(AiecFilter80mTest, TheSmoothersRunOnThroughResetWhileTheStatesStartAgain) {
  SetFrame(0);
  std::unique_ptr<RuvoAiecFilter> reset = Injected();
  std::unique_ptr<RuvoAiecFilter> plain = Injected();
  ClearModelKitRecords();
  // The same frame twice gives other inputs: the smoothers moved.
  Run(reset.get());
  Run(reset.get());
  auto first = ModelKitTapRecords(0);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_NE(first[1], first[0]);
  reset->Reset();
  Run(reset.get());
  Run(plain.get());
  Run(plain.get());
  Run(plain.get());
  const auto magnitudes = ModelKitTapRecords(0);
  const auto states = ModelKitTapRecords(6);
  ASSERT_EQ(magnitudes.size(), 6u);
  // Third frames: the same inputs; the reset filter's state is zero again.
  EXPECT_EQ(magnitudes[2], magnitudes[5]);
  // After Reset the state fed to blob 6 is zero, while the plain filter's third frame carries two
  // refreshes.
  EXPECT_EQ(states[2], std::vector<float>(32 * 64, 0.0f));
  EXPECT_EQ(states[5], std::vector<float>(32 * 64, 12.0f));
  // The states take their blobs: T7 and T8 came back + 7 and + 8.
  EXPECT_EQ(ModelKitTapRecords(7)[1], std::vector<float>(32 * 64, 7.0f));
  EXPECT_EQ(ModelKitTapRecords(8)[1], std::vector<float>(32 * 64, 8.0f));
  const std::vector<int> order = ModelKitComputeOrder();
  // Each of the six runs computes four blobs: the three state refresh blobs, then the output.
  ASSERT_EQ(order.size(), 6u * 4u);
  EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 4),
            (std::vector<int>{554, 553, 552, 551}));
}

TEST_F(AiecFilter80mTest, GainsAreTheOutputAsItIs) {
  std::vector<float> out(512);
  for (int k = 0; k < 512; ++k)
    out[k] = 0.01f * static_cast<float>(k) - 1.5f;
  SetScriptedOutput(kOutputBlob, {out});
  std::unique_ptr<RuvoAiecFilter> filter = Injected();
  for (int bins : {513, 300}) {
    SCOPED_TRACE(bins);
    const AiecTestFrame frame = Run(filter.get(), bins);
    ASSERT_EQ(frame.result, 0);
    // The filter passes out a score of 1 on success.
    EXPECT_EQ(frame.score, 1.0f);
    EXPECT_EQ(std::vector<float>(frame.gains.begin(), frame.gains.begin() + 512), out);
    // With 513 bins the extra bin repeats out[511]. With 300 bins the harness's -1 stays, even
    // though the first 512 gains were still written.
    EXPECT_EQ(frame.gains[512], bins == 513 ? out[511] : -1.0f);
  }
}

TEST_F(AiecFilter80mTest, AFailureLogsOnceAndPassesThroughWithScoreOne) {
  // A model without the output blob fails every run at inference.
  const std::vector<std::string> broken =
      WriteModel(WithoutOutput(Aiec80mContract(AiecContractMode::kTraced), kOutputBlob), 24,
                 "broken");
  std::unique_ptr<RuvoAiecFilter> filter = MakeLoaded(&AiecFilter80mSmdf::Create, broken);
  log_.Clear();
  const AiecTestFrame frame = Run(filter.get(), 300);
  // The result is -22 with score 1. Gains below the caller's 300 bins pass through at 1, and the
  // rest keep -1.
  EXPECT_EQ(frame.result, -22);
  EXPECT_EQ(frame.score, 1.0f);
  for (int k = 0; k < kAiecTestBins; ++k)
    ASSERT_EQ(frame.gains[k], k < 300 ? 1.0f : -1.0f) << k;
  const auto lines = Lines();
  // A single log line with code 12 for the failed frame.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, 12);
  EXPECT_EQ(lines[0].text, "aiec model inference error");
}

TEST_F(AiecFilter80mTest, CompiledWeightsHoldTheModelsKnownValues) {
  struct Table {
    const float* weights;
    float first[4];
    float linear_first[4];
    float smallest;
    float largest;
  };
  const Table kTables[] = {
      {AiecFilter80mMdf::DefaultWeights(), {0.6475f, 0.5074f, 0.9271f, 0.04558f},
       {0.9992f, 0.06336f, 0.0001821f, 0.2052f}, 1.603e-05f, 0.9997f},
      {AiecFilter80mSmdf::DefaultWeights(), {0.005f, 0.8821f, 0.6785f, 0.5994f},
       {0.9711f, 0.0016f, 0.0663f, 0.6608f}, 0.0016f, 0.9711f},
  };
  for (const Table& t : kTables) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(t.weights[i], t.first[i]);
      EXPECT_EQ(t.weights[512 + i], t.linear_first[i]);
    }
    // Minimum and maximum are taken over all 1024 entries, echo and linear halves together.
    EXPECT_EQ(*std::min_element(t.weights, t.weights + kAiec80mEntries), t.smallest);
    EXPECT_EQ(*std::max_element(t.weights, t.weights + kAiec80mEntries), t.largest);
  }
}

}  // namespace
}  // namespace tamrel::test
