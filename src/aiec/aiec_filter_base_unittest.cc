// What every AI echo-cancellation filter shares: model loading with its
// messages, the disabled and unloaded results, reset.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/aiec/105m_mdf/aiec_filter_105m_mdf.h"
#include "src/aiec/95m_amdf/aiec_filter_95m_amdf.h"
#include "src/aiec/95m_mdf/aiec_filter_95m_mdf.h"
#include "src/aiec/140m_mdf/aiec_filter_140m_mdf.h"
#include "src/aiec/80m_mdf/aiec_filter_80m_mdf.h"
#include "src/aiec/80m_smdf/aiec_filter_80m_smdf.h"
#include "src/aiec/aiec_filter_test_support.h"
#include "testing/ai_models/aiec_iccrn_contracts.h"
#include "testing/ncnn/ncnn_test_support.h"

namespace tamrel::test {
namespace {

struct AiecMember {
  const char* name;  // in the load messages
  RuvoAiFilterCreator creator;
  std::function<ModelContract(AiecContractMode)> contract;
  int model_file_id;
  int model_bins;  // gains the filter always writes
  int state_tap;   // a carried state the traced mask taps
  float state_step;  // what that state gains per frame
  float idle_score;  // the score when nothing ran
};

const std::vector<AiecMember>& Members() {
  static const std::vector<AiecMember>* const members = new std::vector<AiecMember>{
      {"Large-KTV-32K", &AiecFilter105mMdf::Create, &Aiec105mContract, 14, 513, 1, 1, 0},
      {"Large-HiFi", &AiecFilter95mAmdf::Create, &Aiec95mAmdfContract, 10, 257, 6, 1, 0},
      {"Large-KTV", &AiecFilter95mMdf::Create, &Aiec95mMdfContract, 13, 257, 1, 1, 0},
      {"Large-Speech-32K-ICCRN-CF", &AiecFilter140mMdf::Create, &Aiec140mContract, 37, 513, 6,
       6, 1},
      {"Large-Speech-32K-ICCRN", &AiecFilter80mMdf::Create, &Aiec80mContract, 26, 513, 6, 6, 1},
      {"Large-KTV-32K-ICCRN", &AiecFilter80mSmdf::Create, &Aiec80mContract, 24, 513, 6, 6, 1},
  };
  return *members;
}

class AiecFilterCommonTest : public AiecFilterTestBase {};

void* NoEngine() {
  return nullptr;
}

TEST_F(AiecFilterCommonTest, PathsLoadOncePerPairAndAFailedPairIsNotRetried) {
  for (const AiecMember& member : Members()) {
    SCOPED_TRACE(member.name);
    const std::vector<std::string> good =
        WriteModel(member.contract(AiecContractMode::kTraced), member.model_file_id, member.name);
    const std::vector<std::string> other = WriteModel(member.contract(AiecContractMode::kTraced),
                                                      member.model_file_id,
                                                      std::string(member.name) + "_other");
    const std::vector<std::string> missing = {dir_.Append("none.bin").value(),
                                              dir_.Append("none.param").value()};
    const std::string loaded = std::string("Load AIEC ") + member.name + " Model Successful";
    const std::string failed = std::string("Load AIEC ") + member.name + " Model Failed";
    std::unique_ptr<RuvoAiecFilter> filter = MakeFilter(member.creator);
    filter->SetEnabled(1);
    struct Step {
      const char* what;
      std::vector<std::string> paths;
      int result;
      std::vector<ScopedRuvoLogCapture::Line> lines;
      int process_result;
    };
    const Step kSteps[] = {
        {"empty pair on a new filter", {"", ""}, -21, {}, -21},
        {"good pair", good, 0, {{-1, loaded}}, 0},
        {"same pair", good, 0, {}, 0},
        {"missing files", missing, -21, {{11, failed}}, -21},
        {"same failed pair", missing, -21, {}, -21},
        {"other good pair", other, 0, {{-1, loaded}}, 0},
        {"first pair again", good, 0, {{-1, loaded}}, 0},
    };
    for (const Step& step : kSteps) {
      SCOPED_TRACE(step.what);
      log_.Clear();
      EXPECT_EQ(filter->SetModelFilePath(step.paths[0].c_str(), step.paths[1].c_str()),
                step.result);
      const auto lines = Lines();
      ASSERT_EQ(lines.size(), step.lines.size());
      for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].code, step.lines[i].code);
        EXPECT_EQ(lines[i].text, step.lines[i].text);
      }
      EXPECT_EQ(Run(filter.get()).result, step.process_result);
    }
    // NULL paths are empty ones: on a new filter they match the empty copies.
    log_.Clear();
    EXPECT_EQ(MakeFilter(member.creator)->SetModelFilePath(nullptr, nullptr), -21);
    EXPECT_TRUE(Lines().empty());
  }
}

TEST_F(AiecFilterCommonTest, TheSamePairKeepsTheStateWhileANewLoadStartsItAgain) {
  for (const AiecMember& member : Members()) {
    SCOPED_TRACE(member.name);
    const std::vector<std::string> paths =
        WriteModel(member.contract(AiecContractMode::kTraced), member.model_file_id, member.name);
    std::unique_ptr<RuvoAiecFilter> filter = MakeLoaded(member.creator, paths);
    ClearModelKitRecords();
    // The features' tap sees every frame; the first carried state tells the
    // frames since the last load.
    Run(filter.get());
    ASSERT_EQ(filter->SetModelFilePath(paths[0].c_str(), paths[1].c_str()), 0);
    Run(filter.get());
    ASSERT_EQ(filter->SetModelFilePath(paths[0].c_str(), "elsewhere"), -21);
    ASSERT_EQ(filter->SetModelFilePath(paths[0].c_str(), paths[1].c_str()), 0);
    Run(filter.get());
    const auto states = ModelKitTapRecords(member.state_tap);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[0][0], 0.0f);
    EXPECT_EQ(states[1][0], member.state_step);
    EXPECT_EQ(states[2][0], 0.0f);
  }
}

TEST_F(AiecFilterCommonTest, DisabledUnloadedAndEngineLessFiltersPassThrough) {
  for (const AiecMember& member : Members()) {
    SCOPED_TRACE(member.name);
    const std::vector<std::string> paths =
        WriteModel(member.contract(AiecContractMode::kTraced), member.model_file_id, member.name);
    std::unique_ptr<RuvoAiecFilter> disabled = MakeLoaded(member.creator, paths);
    EXPECT_EQ(disabled->SetEnabled(0), 0);
    EXPECT_EQ(disabled->IsEnabled(), 0);
    std::unique_ptr<RuvoAiecFilter> unloaded = MakeFilter(member.creator);
    unloaded->SetEnabled(1);
    std::unique_ptr<RuvoAiecFilter> engine_less = MakeFilter(member.creator, &NoEngine);
    engine_less->SetEnabled(1);
    EXPECT_EQ(engine_less->SetModelFilePath(paths[0].c_str(), paths[1].c_str()), -13);
    struct Case {
      const char* what;
      RuvoAiecFilter* filter;
      int result;
    };
    const Case kCases[] = {
        {"disabled", disabled.get(), 0},
        {"not loaded", unloaded.get(), -21},
        {"no engine", engine_less.get(), -13},
    };
    spectra_.Fill(2, 100.0f, 0.0f);
    ClearModelKitRecords();
    log_.Clear();
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.what);
      const AiecTestFrame frame = Run(c.filter);
      EXPECT_EQ(frame.result, c.result);
      EXPECT_EQ(frame.score, member.idle_score);
      for (int k = 0; k < kAiecTestBins; ++k)
        ASSERT_EQ(frame.gains[k], k < member.model_bins ? 1.0f : -1.0f) << k;
    }
    EXPECT_TRUE(ModelKitComputeOrder().empty());
    EXPECT_TRUE(Lines().empty());
  }
}

// One member per test: refusing blocks of a load one load at a time is slow
// under the sanitizers.
class AiecFilterLoadMemoryTest : public AiecFilterTestBase,
                                 public ::testing::WithParamInterface<size_t> {};

// The blocks of a load of `count` to refuse: each of the first 64 (the graph
// and the first layers), then at most 192 spread evenly to the last. Refusing
// each of the largest model's thousands in turn took over two minutes under
// AddressSanitizer on a busy machine.
std::vector<long> BlocksToRefuse(long count) {
  constexpr long kEach = 64;
  constexpr long kSpread = 192;
  std::vector<long> blocks;
  for (long k = 1; k <= std::min(count, kEach); ++k)
    blocks.push_back(k);
  if (count > kEach) {
    const long stride = (count - kEach + kSpread - 1) / kSpread;
    for (long k = kEach + stride; k < count; k += stride)
      blocks.push_back(k);
    blocks.push_back(count);
  }
  return blocks;
}

// A load whose tensors get no memory fails; the filter then runs as an
// unloaded one.
TEST_P(AiecFilterLoadMemoryTest, ALoadWhoseTensorsGetNoMemoryFails) {
  const AiecMember& member = Members()[GetParam()];
  const std::vector<std::string> paths =
      WriteModel(member.contract(AiecContractMode::kTraced), member.model_file_id, member.name);
  // The counting hooks go in after the inference layer has put in its own
  // (with its first engine) and see every filter made below.
  MakeFilter(member.creator);
  ncnn_test::CountingAllocHooks hooks;
  long load_mallocs = 0;
  {
    std::unique_ptr<RuvoAiecFilter> filter = MakeFilter(member.creator);
    const long before = hooks.mallocs();
    ASSERT_EQ(filter->SetModelFilePath(paths[0].c_str(), paths[1].c_str()), 0);
    load_mallocs = hooks.mallocs() - before;
  }
  ASSERT_GT(load_mallocs, 0);
  // Each run refuses the runtime's k-th block of the load and every later
  // one: the graph, the weights or the tensors' data.
  for (long k : BlocksToRefuse(load_mallocs)) {
    SCOPED_TRACE(k);
    std::unique_ptr<RuvoAiecFilter> filter = MakeFilter(member.creator);
    filter->SetEnabled(1);
    hooks.FailFrom(k);
    const int loaded = filter->SetModelFilePath(paths[0].c_str(), paths[1].c_str());
    hooks.FailFrom(0);
    ASSERT_EQ(loaded, -21);
    EXPECT_EQ(Run(filter.get()).result, -21);
  }
}

std::string MemberTestName(const ::testing::TestParamInfo<size_t>& info) {
  std::string name = Members()[info.param].name;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Members, AiecFilterLoadMemoryTest,
                         ::testing::Range<size_t>(0, Members().size()), MemberTestName);

}  // namespace
}  // namespace tamrel::test
