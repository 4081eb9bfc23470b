// What the typing emitter costs: cutting mixed Chinese and English text into
// units (bytes per second), and one tick that spreads a backlog of 100
// pending units over the time left before the next reply.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/base/bind.h"
#include "sdk/kelvora/asr/qk_typing_emitter.h"
#include "testing/base/virtual_clock.h"

namespace tamrel::kelvora {
namespace {

std::string MixedText(size_t bytes) {
  static const char* const kPieces[] = {"今天天气很好，", "we walk to the park ", "然后",
                                        "buy 2 coffees, ", "再回家。", "don't stop! "};
  std::string text;
  for (size_t i = 0; text.size() < bytes; ++i)
    text += kPieces[i % std::size(kPieces)];
  return text;
}

void BM_SplitTypingUnits(benchmark::State& state) {
  const std::string text = MixedText(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(SplitTypingUnits(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitTypingUnits)->Arg(64)->Arg(4096);

void BM_OnTypingTickWith100PendingUnits(benchmark::State& state) {
  base::test::ScopedVirtualClock clock;
  const std::shared_ptr<TypingEmitter> emitter = TypingEmitter::Create(base::BindRepeating(
      [](const RealtimeASRMessage& message, const std::string& text, bool completed) {
        benchmark::DoNotOptimize(message);
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(completed);
      }));
  RealtimeASRMessage message;
  for (auto _ : state) {
    state.PauseTiming();
    // A timer period no tick reaches: the benchmark ticks by hand, with the
    // step the tick computes with set afterwards.
    emitter->Reset();
    emitter->SetStepInterval(1000000);
    // Two replies 2 s apart give a known time to the next one; the current
    // segment is typed, ten queued segments hold 10 ideographs each.
    message.segmentId = "0";
    message.sourceText = "";
    emitter->Emit(message);
    clock.Advance(base::TimeDelta::FromSeconds(2));
    message.segmentId = "1";
    message.sourceText = MixedText(60);
    emitter->Emit(message);
    for (int segment = 2; segment < 12; ++segment) {
      message.segmentId = std::to_string(segment);
      message.sourceText = "字字字字字字字字字字";
      emitter->Emit(message);
    }
    emitter->SetStepInterval(150);
    state.ResumeTiming();
    emitter->OnTypingTick();
  }
}
BENCHMARK(BM_OnTypingTickWith100PendingUnits);

}  // namespace
}  // namespace tamrel::kelvora
