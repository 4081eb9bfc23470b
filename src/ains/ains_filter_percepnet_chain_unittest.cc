// The percepnet filter inside the library's chain, reached through the
// class-based processor at noise-suppression level 120 with model id 2.
#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/files/file_util.h"
#include "ruvo_wrapper/ruvo_wrapper.h"
#include "src/ains/ains_filter_percepnet.h"
#include "testing/base/source_paths.h"
#include "testing/dsp/test_signals.h"

namespace {

struct PercepnetChainProcessorDeleter {
  void operator()(RuvoProcessor* processor) const { DestroyRuvoProcessorInstance(processor); }
};

// The output level (dB of the 16-bit scale) of the last second of three
// seconds of speech-like audio at `rate` through a processor that runs the
// percepnet filter with the model at `model_path`.
double PercepnetChainOutputDb(bool use_32k, int rate, const std::string& model_path) {
  std::unique_ptr<RuvoProcessor, PercepnetChainProcessorDeleter> processor(
      CreateRuvoProcessorInstance(use_32k, 1, false, nullptr));
  processor->SetAinsPercepnetFilterCreator(&AinsFilterPercepnet::Create);
  processor->SetModel(kRuvoModelAiNsPercepnet, model_path.c_str(), nullptr);
  processor->SetAnsLevel(120);
  tamrel::test::SignalRandom random(5);
  const size_t frame = static_cast<size_t>(rate / 50);
  const std::vector<int16_t> speech = tamrel::test::ToS16(
      tamrel::test::SpeechLike(random, rate, frame * 150, -20.0));
  double energy = 0.0;
  for (size_t at = 0; at + frame <= speech.size(); at += frame) {
    std::vector<int16_t> pcm(speech.begin() + static_cast<long>(at),
                             speech.begin() + static_cast<long>(at + frame));
    processor->Process(pcm.data(), rate, 1, static_cast<int>(frame), 1);
    if (at >= frame * 100) {
      for (int16_t v : pcm)
        energy += static_cast<double>(v) * v;
    }
  }
  return 10.0 * log10(energy / (frame * 50) + 1e-9);
}

class AinsFilterPercepnetChainTest : public ::testing::Test {};

TEST_F(AinsFilterPercepnetChainTest, RunsAtSixteenAndThirtyTwoKilohertz) {
  // Unit gains keep the speech; zero gains from the same place in the chain
  // silence it, which only the filter can do.
  // Models of PercepnetMadeModels(), which the build wrote.
  const std::string models = base::test::BuildPath(KELVORA_PERCEPNET_TEST_MODELS);
  const std::string unit = models + "/unit.zorvel";
  const std::string zero = models + "/zero.zorvel";
  ASSERT_TRUE(base::PathExists(base::FilePath(unit)));
  ASSERT_TRUE(base::PathExists(base::FilePath(zero)));
  struct Case {
    bool use_32k;
    int rate;
  };
  const Case kCases[] = {{false, 16000}, {false, 32000}, {true, 32000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.rate) + (c.use_32k ? " full band" : " split"));
    const double kept = PercepnetChainOutputDb(c.use_32k, c.rate, unit);
    const double silenced = PercepnetChainOutputDb(c.use_32k, c.rate, zero);
    EXPECT_GT(kept, 40.0);
    EXPECT_LT(silenced, kept - 40.0);
  }
}

}  // namespace
