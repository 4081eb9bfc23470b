// The DF2 meeting noise suppressor's real per-frame path (analysis, band and
// complex features, one session of a pass-through contract model carrying
// the 12,800-value state, mask, deep filter, synthesis) per 20 ms frame at
// 32 kHz, as a share of real time; in weak mode also the ring and the
// weak-suppression decision. Goal: at most 2 % of real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/model_kit_bench_support.h"
#include "src/ains/ains_filter_df2_meeting.h"
#include "src/common/ruvo_log.h"
#include "tamrel_base/logger/log_message.h"
#include "testing/ai_models/df2_meeting_contract.h"
#include "testing/ai_models/model_kit.h"
#include "testing/dsp/test_signals.h"

namespace {

constexpr int kHop = 640;
constexpr int kFrames = 500;

void DropRuvoLine(void*, int, const char*) {}

void BM_Df2MeetingFrame(benchmark::State& state) {
  const bool weak = state.range(0) != 0;
  tamrel::LogOutputSettings quiet;
  quiet.log_to_console = false;
  tamrel::InitLogMessageOutput(quiet);
  RuvoLog_SetDelegate(&DropRuvoLine, nullptr);
  std::unique_ptr<RuvoAinsFilter> filter(
      static_cast<RuvoAinsFilter*>(AinsFilterDf2Meeting::Create(&tamrel::test::CreateModelKitEngine)));
  filter->SetEnabled(1);
  filter->SetWeakSuppress(weak ? 1 : 0);
  const std::string error = tamrel::bench::LoadKitContract(
      tamrel::test::Df2MeetingContract(0.5f),
      [&](const char* weights, const char* graph) { return filter->SetModelFilePath(weights, graph); });
  if (!error.empty()) {
    state.SkipWithError(("contract model: " + error).c_str());
    RuvoLog_SetDelegate(nullptr, nullptr);
    return;
  }
  tamrel::test::SignalRandom random(3);
  const std::vector<int16_t> input =
      tamrel::test::ToS16(tamrel::test::SpeechLike(random, 32000, kFrames * kHop, -26.0));
  std::vector<int16_t> frame(kHop);
  int f = 0;
  for (auto _ : state) {
    std::copy_n(input.data() + f * kHop, kHop, frame.data());
    // A level inside the start latch's range, so that weak mode processes.
    filter->SetFrameLevelDb(-30.0f);
    filter->Process32khz(frame.data(), kHop);
    benchmark::DoNotOptimize(frame.data());
    f = (f + 1) % kFrames;
  }
  // Seconds per frame over 20 ms, in percent.
  state.counters["rt_percent"] = benchmark::Counter(
      0.0002, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  filter.reset();
  RuvoLog_SetDelegate(nullptr, nullptr);
}
BENCHMARK(BM_Df2MeetingFrame)->Arg(0)->Arg(1)->ArgName("weak")->Unit(benchmark::kMicrosecond);

}  // namespace
