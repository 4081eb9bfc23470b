// The voice of realistic shape (testing/tts/make_bench_voice.py) at reduced
// width: its graphs and the synthesiser's stages over one clause give what
// torch's modules give for a fixed 60-token group. This is what makes the
// full-size voice's timings a statement about the published architecture.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/inference/mixed_vits_model.h"
#include "sdk/kelvora/tts/offline/internal/inference/mixed_vits_synthesizer.h"
#include "testing/tts/test_voice.h"

namespace tamrel::kelvora::tts {
namespace {

// Finds the output tensor named blob. On a miss it records a failure and returns a static empty
// tensor, so the caller keeps a valid reference and the test continues.
const ncnn_test::ReferenceTensor& Output(const ncnn_test::ReferenceCase& c, const char* blob) {
  for (const ncnn_test::ReferenceTensor& t : c.outputs) {
    if (t.blob == blob)
      return t;
  }
  ADD_FAILURE() << "no output " << blob;
  static const auto* none = new ncnn_test::ReferenceTensor;
  return *none;
}

// The largest difference between `got` (flat) and `expected`.
double MaxDifference(const float* got, size_t count, const std::vector<float>& expected) {
  // A count mismatch is reported, but the comparison still runs over the shared prefix.
  EXPECT_EQ(count, expected.size());
  double worst = 0;
  for (size_t i = 0; i < std::min(count, expected.size()); ++i)
    worst = std::max(worst, std::fabs(static_cast<double>(got[i]) - expected[i]));
  return worst;
}

// A 2-D Mat's rows end to end.
std::vector<float> Flat(const ncnn::Mat& m) {
  std::vector<float> values;
  // Copies h rows of w floats each, giving a row-major sequence for comparison with the flat
  // reference values.
  for (int y = 0; y < m.h; ++y)
    values.insert(values.end(), m.row(y), m.row(y) + m.w);
  return values;
}

class ShapeVoiceTest : public testing::Test {
 protected:
  void SetUp() override {
    // Rate 0 selects the unsuffixed files of the shape voice.
    ASSERT_TRUE(test_voice::LoadConfig(0, &config_, nullptr, test_voice::ShapeVoiceDir()));
    const ncnn_test::ReferenceCase& c = test_voice::Case("bench_group", test_voice::ShapeVoiceDir());
    ASSERT_EQ(c.inputs.size(), 2u);
    ids_ = test_voice::Integers(c.inputs[0]);
    // The reference group is a fixed 60-token input.
    ASSERT_EQ(ids_.size(), 60u);
    group_ = &c;
  }

  ModelConfig config_;
  std::vector<int32_t> ids_;
  const ncnn_test::ReferenceCase* group_ = nullptr;
};

TEST_F(ShapeVoiceTest, GraphsGiveTorchsOutputs) {
  MixedVitsModel model;
  ASSERT_EQ(model.Load(test_voice::ShapeVoiceDir(), config_, 1, false, 0), 0);
  // The synthesiser's own noise is what torch was given.
  const ncnn::Mat noise = MakeDurationNoise(static_cast<int>(ids_.size()), config_.noise_w);
  // The noise must match torch's input closely, or the comparisons below would test different
  // inputs.
  EXPECT_LT(MaxDifference(noise, noise.total(), group_->inputs[1].values), 1e-6);
  EncoderOutputs encoder;
  ASSERT_EQ(model.RunEncoder(ids_, noise, &encoder), 0);
  const ncnn_test::ReferenceCase& graph = test_voice::Case("encdp", test_voice::ShapeVoiceDir());
  // mean and log_scale are flattened before comparison. log_duration is compared to the group
  // case, not the encdp graph case.
  for (const auto& [got, blob] : {std::pair{&encoder.mean, "mean"}, std::pair{&encoder.log_scale, "log_scale"}})
    EXPECT_LT(MaxDifference(Flat(*got).data(), got->total(), Output(graph, blob).values), 1e-4) << blob;
  EXPECT_LT(MaxDifference(encoder.log_duration, encoder.log_duration.total(),
                          Output(*group_, "log_duration").values),
            1e-4);

  const ncnn_test::ReferenceCase& decoder = test_voice::Case("flowdec", test_voice::ShapeVoiceDir());
  ncnn::Mat pcm;
  ASSERT_EQ(model.RunFlowDecoder(ncnn_test::ReferenceMat(decoder.inputs[0]), &pcm), 0);
  // PCM gets a looser tolerance, 1e-3, than the encoder outputs.
  EXPECT_LT(MaxDifference(pcm, pcm.total(), Output(decoder, "pcm").values), 1e-3);
}

TEST_F(ShapeVoiceTest, OneClauseThroughTheSynthesiserIsTorchsPcm) {
  MixedVitsSynthesizer synthesizer;
  ASSERT_EQ(synthesizer.Initialize(test_voice::ShapeVoiceDir(), config_, 1, false, 0), 0);
  PreparedSynthesis prepared;
  ASSERT_EQ(synthesizer.Prepare(ids_, &prepared, nullptr, 1.0f), 0);
  // Per-token frame counts must match torch's exactly, since they are integers.
  EXPECT_EQ(prepared.durations, test_voice::Integers(Output(*group_, "frames")));
  ncnn::Mat latent;
  int32_t frames = 0;
  ASSERT_EQ(synthesizer.BuildLatent(prepared, &latent, &frames), 0);
  std::vector<ClauseLatentRange> ranges;
  ASSERT_EQ(MixedVitsSynthesizer::BuildClauseLatentRanges(prepared.durations, {}, &ranges), 0);
  std::vector<float> pcm;
  ASSERT_EQ(synthesizer.DecodeLatentRanges(latent, ranges, &pcm, nullptr), 0);
  // Each latent frame becomes hop_length samples.
  EXPECT_EQ(pcm.size(), static_cast<size_t>(frames) * config_.hop_length);
  const std::vector<float>& expected = Output(*group_, "pcm").values;
  // Not a silent output that any decoder would match.
  EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 0.05f);
  EXPECT_LT(MaxDifference(pcm.data(), pcm.size(), expected), 1e-3);
}

}  // namespace
}  // namespace tamrel::kelvora::tts
