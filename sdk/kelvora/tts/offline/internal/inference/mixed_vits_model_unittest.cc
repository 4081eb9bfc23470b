/*
 * Checks MixedVitsModel against stored reference cases of the test voice at two sample rates and
 * over one hundred repeated runs. It also covers the argument checks and the errors logged for bad
 * inputs and for an unloaded model. Load failures are provoked by hand-written graph param files
 * in a temporary directory, and each failing check is identified by the log line it emits.
 * CompareWithReference returns an empty string when the values agree within tolerance.
 */
#include "sdk/kelvora/tts/offline/internal/inference/mixed_vits_model.h"

#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/temp_dir_test.h"
#include "sdk/kelvora/tts/offline/internal/inference/mixed_vits_synthesizer.h"
#include "sdk/kelvora/tts/offline/internal/resources/model_config.h"
#include "testing/ncnn/ncnn_test_support.h"
#include "testing/ncnn/reference_cases.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/test_voice.h"

namespace tamrel::kelvora::tts {
namespace {

using ncnn_test::ReferenceCase;

// The test voice of `rate` loaded on one thread.
void LoadTestVoice(int32_t rate, MixedVitsModel* model) {
  ModelConfig config;
  ASSERT_TRUE(test_voice::LoadConfig(rate, &config));
  ASSERT_EQ(model->Load(test_voice::Dir(), config, 1, false, rate), 0);
}

TEST(MixedVitsModelTest, TestVoiceGivesNumpysOutputs) {
  // Each rate has its own file suffix and hop. The PCM length is frames × hop, so 10 latent frames
  // at 22050 give 2560 samples.
  for (const auto& [rate, suffix, hop] : {std::tuple{16000, "_16k", 128}, std::tuple{22050, "_22k", 256}}) {
    SCOPED_TRACE(rate);
    MixedVitsModel model;
    LoadTestVoice(rate, &model);
    EXPECT_TRUE(model.is_loaded());
    EXPECT_EQ(model.sample_rate(), static_cast<uint32_t>(rate));
    // The test voice's config has 8 hidden channels at both rates.
    EXPECT_EQ(model.hidden_channels(), 8u);

    const ReferenceCase& encdp = test_voice::Case(std::string("encdp") + suffix);
    EncoderOutputs outputs;
    ASSERT_EQ(model.RunEncoder(test_voice::Integers(encdp.inputs[0]), ncnn_test::ReferenceMat(encdp.inputs[1]), &outputs), 0);
    const ncnn::Mat* got[] = {&outputs.mean, &outputs.log_scale, &outputs.log_duration};
    for (size_t i = 0; i < 3; ++i)
      EXPECT_EQ(ncnn_test::CompareWithReference(*got[i], encdp.outputs[i], encdp.tolerance), "") << i;

    const ReferenceCase& flowdec = test_voice::Case(std::string("flowdec") + suffix);
    ncnn::Mat pcm;
    ASSERT_EQ(model.RunFlowDecoder(ncnn_test::ReferenceMat(flowdec.inputs[0]), &pcm), 0);
    EXPECT_EQ(pcm.total(), static_cast<size_t>(flowdec.inputs[0].w) * hop);
    EXPECT_EQ(ncnn_test::CompareWithReference(pcm, flowdec.outputs[0], flowdec.tolerance), "");
  }
}

TEST(MixedVitsModelTest, GraphsSurviveRepeatedRunsWithOutputsKept) {
  MixedVitsModel model;
  LoadTestVoice(16000, &model);
  const ReferenceCase& encdp = test_voice::Case("encdp_16k");
  const ReferenceCase& flowdec = test_voice::Case("flowdec_16k");
  const std::vector<int32_t> ids = test_voice::Integers(encdp.inputs[0]);
  const ncnn::Mat noise = ncnn_test::ReferenceMat(encdp.inputs[1]);
  const ncnn::Mat latent = ncnn_test::ReferenceMat(flowdec.inputs[0]);
  std::vector<EncoderOutputs> kept;
  std::vector<ncnn::Mat> pcms;
  // Outputs of every run are kept alive, which checks that later runs on the same graphs do not
  // overwrite earlier results.
  for (int run = 0; run < 100; ++run) {
    EncoderOutputs outputs;
    ASSERT_EQ(model.RunEncoder(ids, noise, &outputs), 0);
    kept.push_back(std::move(outputs));
    pcms.emplace_back();
    ASSERT_EQ(model.RunFlowDecoder(latent, &pcms.back()), 0);
  }
  // Samples runs 0, 33, 66 and 99.
  for (size_t run = 0; run < kept.size(); run += 33) {
    EXPECT_EQ(ncnn_test::CompareWithReference(kept[run].log_duration, encdp.outputs[2], encdp.tolerance), "");
    EXPECT_EQ(ncnn_test::CompareWithReference(pcms[run], flowdec.outputs[0], flowdec.tolerance), "");
  }
}

TEST(MixedVitsModelTest, RunsRefuseBadInputsAndAnUnloadedModel) {
  // Loaded first: the first graph installs the runtime's allocation hooks,
  // which must come before any tensor exists.
  MixedVitsModel model;
  LoadTestVoice(16000, &model);
  // Noise for two tokens, matching the two-id inputs below.
  const ncnn::Mat noise = MakeDurationNoise(2, 1.f);
  {
    MixedVitsModel unloaded;
    tamrel::test::ScopedLogSinkCapture capture;
    EncoderOutputs outputs;
    ncnn::Mat pcm;
    EXPECT_EQ(unloaded.RunEncoder({1, 2}, noise, &outputs), -1);
    // The noise Mat stands in as a latent; the unloaded check fails before the input is used.
    EXPECT_EQ(unloaded.RunFlowDecoder(noise, &pcm), -1);
    EXPECT_EQ(capture.LinesContaining("encoder-duration-predictor is not loaded").size(), 1u);
    EXPECT_EQ(capture.LinesContaining("flow-decoder is not loaded").size(), 1u);
  }
  // w = 2 and h = 2 are right for two tokens, but c = 2 breaks the single-channel rule.
  ncnn::Mat two_channels(2, 2, 2, size_t{4}, nullptr);
  two_channels.fill(0.f);
  struct Case {
    const char* what;
    std::vector<int32_t> ids;
    ncnn::Mat noise;
    bool with_out;
    const char* line;
  };
  // Each case fails a different check in RunEncoder; the null-out case fails before anything else
  // is examined.
  const Case kCases[] = {
      {"null out", {1, 2}, noise, false, "encoder output must not be null"},
      {"no tokens", {}, MakeDurationNoise(1, 1.f), true, "encoder token input must not be empty"},
      {"two noise channels", {1, 2}, two_channels, true, "encoder duration noise shape must be [2, token_count]"},
      {"noise of 3 tokens", {1, 2}, MakeDurationNoise(3, 1.f), true,
       "encoder duration noise shape must be [2, token_count]"},
      {"no noise", {1, 2}, ncnn::Mat(), true, "encoder duration noise shape must be [2, token_count]"},
  };
  for (const Case& c : kCases) {
    tamrel::test::ScopedLogSinkCapture capture;
    EncoderOutputs outputs;
    // A non-empty mean lets the test see that RunEncoder emptied the outputs even though it
    // failed.
    outputs.mean = noise;
    EXPECT_EQ(model.RunEncoder(c.ids, c.noise, c.with_out ? &outputs : nullptr), -1) << c.what;
    EXPECT_EQ(capture.LinesContaining(c.line).size(), 1u) << c.what;
    if (c.with_out) {
      EXPECT_TRUE(outputs.mean.empty()) << c.what;
    }
  }
}

class MixedVitsModelLoadTest : public base::test::TempDirTest {
 protected:
  void WriteGraph(const std::string& name, const std::string& param_text) {
    ASSERT_TRUE(test_voice::WriteGraph(dir_.value(), name, param_text));
  }

  int32_t Load(MixedVitsModel* model, int32_t threads = 1, int32_t rate = 0) {
    ModelConfig config;
    config.sample_rate = 16000;
    return model->Load(dir_.value(), config, threads, false, rate);
  }
};

// Minimal ncnn param texts: a magic number, then the layer and blob counts. Unconsumed blobs count
// as outputs, so kTwoInFourOut reports 2 inputs and 4 outputs, and kThreeIn 3 and 3.
constexpr char kTwoInFourOut[] =
    "7767517\n4 6\nInput a 0 1 a\nInput b 0 1 b\nSplit sa 1 2 a a1 a2\nSplit sb 1 2 b b1 b2\n";
constexpr char kThreeIn[] = "7767517\n3 3\nInput a 0 1 a\nInput b 0 1 b\nInput c 0 1 c\n";
constexpr char kOneInOneOut[] = "7767517\n2 2\nInput x 0 1 x\nNoop n 1 1 x y\n";
constexpr char kOneInTwoOut[] = "7767517\n2 3\nInput x 0 1 x\nSplit s 1 2 x y z\n";

TEST_F(MixedVitsModelLoadTest, FileNamesCarryTheRateSuffix) {
  struct Case {
    int32_t rate;
    const char* file;
  };
  // 16000 and 22050 get their suffixes; 0 and 44100 use the plain name. The directory holds no
  // graphs, so the logged path shows which name was tried.
  const Case kCases[] = {{16000, "encdp_16k.ncnn.tamrelparams"},
                         {22050, "encdp_22k.ncnn.tamrelparams"},
                         {0, "encdp.ncnn.tamrelparams"},
                         {44100, "encdp.ncnn.tamrelparams"}};
  for (const Case& c : kCases) {
    tamrel::test::ScopedLogSinkCapture capture;
    MixedVitsModel model;
    EXPECT_EQ(Load(&model, 1, c.rate), -1);
    EXPECT_EQ(capture.LinesContaining("ncnn load_param failed, path:" + Path(c.file).value() + " code:").size(), 1u)
        << c.rate;
  }
}

TEST_F(MixedVitsModelLoadTest, GraphInterfacesAreChecked) {
  struct Case {
    const char* encdp;
    const char* flowdec;
    const char* line;
  };
  // The first two cases fail on encdp (three inputs, then one input); the last two load encdp and
  // fail on flowdec (two outputs, then two inputs).
  const Case kCases[] = {
      {kThreeIn, kOneInOneOut, "unexpected encdp graph interface, inputs:3 outputs:3"},
      {kOneInOneOut, kOneInOneOut, "unexpected encdp graph interface, inputs:1 outputs:1"},
      {kTwoInFourOut, kOneInTwoOut, "unexpected flowdec graph interface, inputs:1 outputs:2"},
      {kTwoInFourOut, kTwoInFourOut, "unexpected flowdec graph interface, inputs:2 outputs:4"},
  };
  for (const Case& c : kCases) {
    WriteGraph("encdp", c.encdp);
    WriteGraph("flowdec", c.flowdec);
    tamrel::test::ScopedLogSinkCapture capture;
    MixedVitsModel model;
    EXPECT_EQ(Load(&model), -1) << c.line;
    EXPECT_EQ(capture.LinesContaining(c.line).size(), 1u) << c.line;
    EXPECT_FALSE(model.is_loaded());
    // A failed Load leaves the config's rate unrecorded.
    EXPECT_EQ(model.sample_rate(), 0u);
  }

  // Four encdp outputs are accepted; a model loads once.
  WriteGraph("encdp", kTwoInFourOut);
  WriteGraph("flowdec", kOneInOneOut);
  MixedVitsModel model;
  tamrel::test::ScopedLogSinkCapture capture;
  // Zero threads are refused before any file is read, and the model can still load afterwards.
  EXPECT_EQ(Load(&model, 0), -1);
  EXPECT_EQ(capture.LinesContaining("inference thread count must be positive").size(), 1u);
  ASSERT_EQ(Load(&model), 0);
  EXPECT_TRUE(model.is_loaded());
  EXPECT_EQ(model.sample_rate(), 16000u);
  EXPECT_EQ(Load(&model), -1);
  EXPECT_EQ(capture.LinesContaining("mixed VITS model is already loaded").size(), 1u);
  // A null slot is refused before any file is touched.
  EXPECT_EQ(MixedVitsModel::LoadGraph("a", "b", NcnnExecutionOptions(), nullptr), -1);
  EXPECT_EQ(capture.LinesContaining("ncnn graph output must not be null").size(), 1u);
}

}  // namespace
}  // namespace tamrel::kelvora::tts
