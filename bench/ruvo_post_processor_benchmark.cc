// The whole post-processor per 10 ms of audio at 16 and 32 kHz processing, on
// an echo of speech with near-end noise behind the type 1 linear filter:
// classic NLP levels 1 and 2 (noise suppression level 1), and the AI
// echo-cancellation path with a model that costs nothing. Each round times one
// 20 ms frame of ours and two 10 ms frames of SpeexDSP's preprocessor (noise
// suppression and residual echo suppression from its echo canceller's state)
// on its own echo canceller's output of the same scenario, in alternating
// order; the echo canceller runs before the timing, as the linear filter does
// for ours. Counters: "ours_ns" and "peer_ns" per 10 ms, "ratio" (below 1: we
// are faster) and "rtf", our real-time factor.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include "bench/peer_comparison.h"
#include "src/aecns/linear_filter_amdf.h"
#include "src/aecns/post_processor.h"
#include "src/aiec/ruvo_aiec_filter.h"
#include "testing/dsp/echo_scenario.h"
#include "testing/dsp/test_signals.h"

namespace {

constexpr double kPostBenchSeconds = 4.0;

// The four inputs of the post-processor, and the same scenario through
// SpeexDSP's echo canceller with that canceller's state at the end.
struct PostBenchSignals {
  std::vector<float> near, error, far, echo;
  std::vector<int16_t> speex_error;
  SpeexEchoState* speex_echo = nullptr;
};

const PostBenchSignals& PostBenchEchoOfSpeech(int rate) {
  auto make = [](int r) {
    tamrel::test::EchoScenarioOptions o;
    o.rate = r;
    o.seconds = kPostBenchSeconds;
    o.far = tamrel::test::EchoFarKind::kSpeechLike;
    o.near_noise = true;
    o.near_noise_dbfs = -50.0;
    const tamrel::test::EchoScenario s = tamrel::test::MakeEchoScenario(o);
    auto* signals = new PostBenchSignals;
    const std::vector<int16_t> near16 = tamrel::test::ToS16(s.near);
    const std::vector<int16_t> far16 = tamrel::test::ToS16(s.far);
    signals->near = tamrel::test::ToFloat(near16);
    signals->far = tamrel::test::ToFloat(far16);

    const int block = r / 200;
    RuvoLinearFilterAmdf* filter = RuvoLinearFilterAmdf_Create(block);
    const size_t blocks = signals->near.size() / block;
    signals->error.resize(blocks * block);
    signals->echo.resize(blocks * block);
    for (size_t b = 0; b < blocks; ++b) {
      const size_t at = b * block;
      RuvoLinearFilterAmdf_Process(filter, &signals->near[at], &signals->far[at],
                                   &signals->error[at], &signals->echo[at], block);
    }
    RuvoLinearFilterAmdf_Free(filter);

    const int frame = r / 100;
    signals->speex_echo = speex_echo_state_init(frame, r / 10);
    int speex_rate = r;
    speex_echo_ctl(signals->speex_echo, SPEEX_ECHO_SET_SAMPLING_RATE, &speex_rate);
    const size_t frames = near16.size() / frame;
    signals->speex_error.resize(frames * frame);
    for (size_t f = 0; f < frames; ++f) {
      speex_echo_cancellation(signals->speex_echo, &near16[f * frame], &far16[f * frame],
                              &signals->speex_error[f * frame]);
    }
    return signals;
  };
  static const PostBenchSignals* s16 = make(16000);
  static const PostBenchSignals* s32 = make(32000);
  return rate == 16000 ? *s16 : *s32;
}

// An AI echo-cancellation model that leaves the mask and score as they are.
class PostBenchIdleAiec : public RuvoAiecFilter {
 public:
  void Reset() override {}
  int Process(const RuvoSplitComplex*, const RuvoSplitComplex*, const RuvoSplitComplex*,
              const RuvoSplitComplex*, int, float*, float*) override {
    return 0;
  }
  int SetEnabled(int) override { return 0; }
  int IsEnabled() override { return 1; }
  int SetModelFilePath(const char*, const char*) override { return 0; }
  void SetModelVariant(int) override {}
};

// range(0) is the rate, range(1) the NLP level (3: the AI path).
void BM_RuvoPostProcessorVsSpeex(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int level = static_cast<int>(state.range(1));
  const int n = rate / 50;
  const int speex_frame = rate / 100;
  const PostBenchSignals& s = PostBenchEchoOfSpeech(rate);

  RuvoPostProcessor* pp = RuvoPostProcessor_Create(n, rate, 1);
  RuvoPostProcessor_SetAiecFilter(pp, RUVO_POST_PROCESSOR_AIEC_60M_AMDF, new PostBenchIdleAiec);
  RuvoPostProcessor_SetAiecModel(pp, "weights", "graph", 1);
  RuvoPostProcessor_SetNlpLevel(pp, level);
  RuvoPostProcessor_SetNsLevel(pp, 1);
  SpeexPreprocessState* pre = speex_preprocess_state_init(speex_frame, rate);
  int on = 1;
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, s.speex_echo);

  const size_t frames = s.error.size() / n;
  std::vector<float> out(n);
  std::vector<int16_t> buffer(speex_frame);
  tamrel::bench::PeerComparison comparison;
  size_t f = 0;
  for (auto _ : state) {
    const size_t at = f * n;
    comparison.Round(
        state,
        [&] {
          RuvoPostProcessor_Process(pp, &s.near[at], &s.error[at], &s.far[at], &s.echo[at],
                                    out.data(), n);
          benchmark::DoNotOptimize(out.data());
        },
        [&] {
          for (int half = 0; half < 2; ++half) {
            std::memcpy(buffer.data(), &s.speex_error[at + half * speex_frame],
                        sizeof(int16_t) * speex_frame);
            speex_preprocess_run(pre, buffer.data());
            benchmark::DoNotOptimize(buffer.data());
          }
        });
    f = (f + 1) % frames;
  }
  // Two 10 ms units per round.
  comparison.Report(state, 2);
  const auto ours = state.counters.find("ours_ns");
  if (ours != state.counters.end())
    state.counters["rtf"] = ours->second.value * 1e-9 / 0.01;
  speex_preprocess_state_destroy(pre);
  RuvoPostProcessor_Free(pp);
}

BENCHMARK(BM_RuvoPostProcessorVsSpeex)
    ->ArgsProduct({{16000, 32000}, {1, 2, 3}})
    ->Apply([](benchmark::internal::Benchmark* b) { tamrel::bench::Repeated(b); });

}  // namespace
