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
#include "src/aiec/140m_mdf/aiec_filter_140m_mdf.h"
#include "src/aiec/80m_mdf/aiec_filter_80m_mdf.h"
#include "src/aiec/80m_smdf/aiec_filter_80m_smdf.h"
#include "src/aiec/95m_amdf/aiec_filter_95m_amdf.h"
#include "src/aiec/95m_mdf/aiec_filter_95m_mdf.h"
#include "src/aiec/aiec_filter_test_support.h"
#include "testing/ai_models/aiec_iccrn_contracts.h"

namespace tamrel::test {
namespace {

// The 257-bin KTV filters the chain made, to read their model variant.
std::vector<AiecFilter95mMdf*>& CreatedKtvFilters() {
  // The vector is never freed, so it outlives each test; TearDown and each case empty it instead.
  static auto* const created = new std::vector<AiecFilter95mMdf*>;
  return *created;
}

void* CreateRecordedKtvFilter(RuvoNnEngineFactory engine_factory) {
  // Create hands back the interface pointer as a void*, so it is cast to RuvoAiecFilter* before
  // the downcast to reach the right address.
  void* object = AiecFilter95mMdf::Create(engine_factory);
  CreatedKtvFilters().push_back(
      static_cast<AiecFilter95mMdf*>(static_cast<RuvoAiecFilter*>(object)));
  return object;
}

// The 140m filters the chain made, to read their variant.
std::vector<AiecFilter140mMdf*>& Created140mFilters() {
  static auto* const created = new std::vector<AiecFilter140mMdf*>;
  return *created;
}

void* CreateRecorded140mFilter(RuvoNnEngineFactory engine_factory) {
  void* object = AiecFilter140mMdf::Create(engine_factory);
  Created140mFilters().push_back(
      static_cast<AiecFilter140mMdf*>(static_cast<RuvoAiecFilter*>(object)));
  return object;
}

struct ChainCase {
  RuvoModelId model_id;
  bool use_32k;
  RuvoAiFilterCreator creator;
  ModelContract (*contract)(AiecContractMode);
  int model_file_id;
  int bins;
  int variant;  // the core's variant for the KTV and 140m filters; -1 for the others
};

class AiecFiltersInChainTest : public AiecFilterTestBase {
 protected:
  void TearDown() override {
    CreatedKtvFilters().clear();
    Created140mFilters().clear();
    AiecFilterTestBase::TearDown();
  }
};

TEST_F(AiecFiltersInChainTest, EachModelRunsItsFilterOncePerFrame) {
  // The ICCRN members take one 512-value input, so their bins are 512 rather than the 513 that the
  // common tests use.
  const ChainCase kCases[] = {
      {kRuvoModelAiEchoCancellationLargeKTV32K, true, &AiecFilter105mMdf::Create,
       &Aiec105mContract, 14, 513, -1},
      {kRuvoModelAiEchoCancellationLargeHIFI, false, &AiecFilter95mAmdf::Create,
       &Aiec95mAmdfContract, 10, 257, -1},
      {kRuvoModelAiEchoCancellationLargeKTV, false, &CreateRecordedKtvFilter,
       &Aiec95mMdfContract, 13, 257, 1},
      {kRuvoModelAiEchoCancellationAsr, false, &CreateRecordedKtvFilter, &Aiec95mMdfContract,
       13, 257, 0},
      {kRuvoModelAiEchoCancellationIccrnKTV32K, true, &AiecFilter80mSmdf::Create,
       &Aiec80mContract, 24, 512, -1},
      {kRuvoModelAiEchoCancellationIccrnSpeech32K, true, &AiecFilter80mMdf::Create,
       &Aiec80mContract, 26, 512, -1},
      {kRuvoModelAiEchoCancellationIccrnSpeech32KLarge, true, &CreateRecorded140mFilter,
       &Aiec140mContract, 37, 512, 1},
      {kRuvoModelAiEchoCancellationIccrnSpeech32KLargeNs, true, &CreateRecorded140mFilter,
       &Aiec140mContract, 43, 512, 0},
  };
  constexpr int kFrames = 6;
  for (const ChainCase& c : kCases) {
    SCOPED_TRACE(c.model_id);
    const std::vector<std::string> paths =
        WriteModel(c.contract(AiecContractMode::kTraced), c.model_file_id,
                   "model" + std::to_string(c.model_id));
    CreatedKtvFilters().clear();
    Created140mFilters().clear();
    std::unique_ptr<RuvoProcessor> processor(
        CreateRuvoProcessorInstance(c.use_32k, 1, false, &CreateModelKitEngine));
    processor->SetAiecFilterCreator(c.model_id, c.creator);
    processor->SetModel(c.model_id, paths[0].c_str(), paths[1].c_str());
    processor->SetAecLevel(120);
    // The opposite variant first: the core sets its own before each frame.
    for (AiecFilter95mMdf* filter : CreatedKtvFilters())
      filter->SetModelVariant(1 - c.variant);
    for (AiecFilter140mMdf* filter : Created140mFilters())
      filter->SetModelVariant(1 - c.variant);
    // Records are cleared after setup so that the taps count only the processed frames.
    ClearModelKitRecords();

    const int rate = c.use_32k ? 32000 : 16000;
    // Each frame is 1/50 s long: 640 samples at 32 kHz and 320 at 16 kHz.
    const int samples = rate / 50;
    for (int frame = 0; frame < kFrames; ++frame) {
      std::vector<int16_t> far(samples), near(samples);
      for (int i = 0; i < samples; ++i) {
        // The far signal is a repeating ramp in [-1000, 999] that shifts by 11 samples each frame.
        far[i] = static_cast<int16_t>(((i * 37 + frame * 11) % 2000) - 1000);
        // Near holds half of far as an echo plus a small ramp in [-100, 99].
        near[i] = static_cast<int16_t>(far[i] / 2 + ((i * 13) % 200) - 100);
      }
      processor->PushFarend(far.data(), rate, 1, samples);
      processor->Process(near.data(), rate, 1, samples, 1);
    }
    // Tap 0 records once per inference, so exactly kFrames records show one run per frame.
    const auto features = ModelKitTapRecords(0);
    ASSERT_EQ(features.size(), static_cast<size_t>(kFrames));
    // Four feature rows, or one input of 512.
    EXPECT_EQ(features.back().size(), static_cast<size_t>(c.bins == 512 ? 512 : 4 * c.bins));
    if (c.variant >= 0) {
      bool seen = false;
      for (AiecFilter95mMdf* filter : CreatedKtvFilters())
        seen = seen || filter->model_variant() == c.variant;
      for (AiecFilter140mMdf* filter : Created140mFilters())
        seen = seen || filter->variant() == c.variant;
      EXPECT_TRUE(seen);
    }
  }
}

}  // namespace
}  // namespace tamrel::test
