// The AI echo-cancellation filters inside the chain: the class-based
// processor creates them through their creators, passes the model files and
// runs them from the echo-cancellation core's residual echo suppressor at
// AEC level 120.
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo_wrapper/ruvo_wrapper.h"
#include "src/aiec/105m_mdf/aiec_filter_105m_mdf.h"
#include "src/aiec/95m_amdf/aiec_filter_95m_amdf.h"
#include "src/aiec/95m_mdf/aiec_filter_95m_mdf.h"
#include "src/aiec/aiec_filter_test_support.h"

namespace tamrel::test {
namespace {

// The 257-bin KTV filters the chain made, to read their model variant.
std::vector<AiecFilter95mMdf*>& CreatedKtvFilters() {
  static auto* const created = new std::vector<AiecFilter95mMdf*>;
  return *created;
}

void* CreateRecordedKtvFilter(RuvoNnEngineFactory engine_factory) {
  void* object = AiecFilter95mMdf::Create(engine_factory);
  CreatedKtvFilters().push_back(
      static_cast<AiecFilter95mMdf*>(static_cast<RuvoAiecFilter*>(object)));
  return object;
}

struct ChainCase {
  RuvoModelId model_id;
  bool use_32k;
  RuvoAiFilterCreator creator;
  ModelContract (*contract)(AiecContractMode);
  int model_file_id;
  int bins;
  int variant;  // the core's variant for the KTV filter; -1 for the others
};

class AiecFiltersInChainTest : public AiecFilterTestBase {
 protected:
  void TearDown() override {
    CreatedKtvFilters().clear();
    AiecFilterTestBase::TearDown();
  }
};

TEST_F(AiecFiltersInChainTest, EachModelRunsItsFilterOncePerFrame) {
  const ChainCase kCases[] = {
      {kRuvoModelAiEchoCancellationLargeKTV32K, true, &AiecFilter105mMdf::Create,
       &Aiec105mContract, 14, 513, -1},
      {kRuvoModelAiEchoCancellationLargeHIFI, false, &AiecFilter95mAmdf::Create,
       &Aiec95mAmdfContract, 10, 257, -1},
      {kRuvoModelAiEchoCancellationLargeKTV, false, &CreateRecordedKtvFilter,
       &Aiec95mMdfContract, 13, 257, 1},
      {kRuvoModelAiEchoCancellationAsr, false, &CreateRecordedKtvFilter, &Aiec95mMdfContract,
       13, 257, 0},
  };
  constexpr int kFrames = 6;
  for (const ChainCase& c : kCases) {
    SCOPED_TRACE(c.model_id);
    const std::vector<std::string> paths =
        WriteModel(c.contract(AiecContractMode::kTraced), c.model_file_id,
                   "model" + std::to_string(c.model_id));
    CreatedKtvFilters().clear();
    std::unique_ptr<RuvoProcessor> processor(
        CreateRuvoProcessorInstance(c.use_32k, 1, false, &CreateModelKitEngine));
    processor->SetAiecFilterCreator(c.model_id, c.creator);
    processor->SetModel(c.model_id, paths[0].c_str(), paths[1].c_str());
    processor->SetAecLevel(120);
    // The opposite variant first: the core sets its own before each frame.
    for (AiecFilter95mMdf* filter : CreatedKtvFilters())
      filter->SetModelVariant(1 - c.variant);
    ClearModelKitRecords();

    const int rate = c.use_32k ? 32000 : 16000;
    const int samples = rate / 50;
    for (int frame = 0; frame < kFrames; ++frame) {
      std::vector<int16_t> far(samples), near(samples);
      for (int i = 0; i < samples; ++i) {
        far[i] = static_cast<int16_t>(((i * 37 + frame * 11) % 2000) - 1000);
        near[i] = static_cast<int16_t>(far[i] / 2 + ((i * 13) % 200) - 100);
      }
      processor->PushFarend(far.data(), rate, 1, samples);
      processor->Process(near.data(), rate, 1, samples, 1);
    }
    const auto features = ModelKitTapRecords(0);
    ASSERT_EQ(features.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(features.back().size(), 4u * static_cast<size_t>(c.bins));
    if (c.variant >= 0) {
      bool seen = false;
      for (AiecFilter95mMdf* filter : CreatedKtvFilters())
        seen = seen || filter->model_variant() == c.variant;
      EXPECT_TRUE(seen);
    }
  }
}

}  // namespace
}  // namespace tamrel::test
