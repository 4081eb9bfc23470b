// The echo and noise suppression core per 10 ms of audio at 16, 32 and
// 48 kHz input, linear filter types 0, 1 and 2, in 16 kHz and 32 kHz
// processing, on an echo of speech with near-end noise (NLP level 1,
// classic noise suppression level 2; the far end comes at 48 kHz, as the
// delay aligner hands it over). Each round times one 20 ms frame of ours and
// two 10 ms frames of a peer on the same signal at the input rate, in
// alternating order:
//   - SpeexDSP: its echo canceller with a 100 ms tail, then its preprocessor
//     (noise suppression and residual echo suppression);
//   - WebRTC audio-processing 0.3: its echo canceller and noise suppressor
//     through webrtc::AudioProcessing (the far end through
//     AnalyzeReverseStream, the near end through ProcessStream).
// Counters: "ours_ns" and "peer_ns" per 10 ms, "ratio" (below 1: we are
// faster) and "rtf", our real-time factor.
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include "bench/peer_comparison.h"
#include "src/aecns/ruvo_aecns_impl.h"
#include "src/common/ruvo_resampler.h"
#include "testing/dsp/echo_scenario.h"
#include "testing/dsp/test_signals.h"

namespace {

constexpr double kCoreBenchSeconds = 4.0;

// The scenario at the input rate, and its far end at 48 kHz for the core.
struct CoreBenchSignals {
  std::vector<int16_t> near, far, far_48k;
};

const CoreBenchSignals& CoreBenchEchoOfSpeech(int rate) {
  static auto* cache = new std::vector<CoreBenchSignals>(3);
  CoreBenchSignals& s = (*cache)[rate / 16000 - 1];
  if (s.near.empty()) {
    tamrel::test::EchoScenarioOptions o;
    o.rate = rate;
    o.seconds = kCoreBenchSeconds;
    o.far = tamrel::test::EchoFarKind::kSpeechLike;
    o.near_noise = true;
    o.near_noise_dbfs = -50.0;
    const tamrel::test::EchoScenario scenario = tamrel::test::MakeEchoScenario(o);
    s.near = tamrel::test::ToS16(scenario.near);
    s.far = tamrel::test::ToS16(scenario.far);
    const int n = rate / 50;
    const size_t frames = s.near.size() / n;
    s.far_48k.assign(frames * 960, 0);
    RuvoResampler* resampler = RuvoResampler_Create();
    int16_t converted[1921];
    for (size_t f = 0; f < frames; ++f) {
      RuvoResampler_Process(resampler, &s.far[f * n], rate, 1, n, 48000, 1, converted);
      std::memcpy(&s.far_48k[f * 960], converted, 960 * sizeof(int16_t));
    }
    RuvoResampler_Free(resampler);
  }
  return s;
}

// One 20 ms frame of ours per round against `peer`, two of its 10 ms frames.
template <typename Peer>
void CoreBenchRun(benchmark::State& state, Peer&& peer) {
  const int rate = static_cast<int>(state.range(0));
  const int type = static_cast<int>(state.range(1));
  const bool use_32k = state.range(2) == 32000;
  const int n = rate / 50;
  const CoreBenchSignals& s = CoreBenchEchoOfSpeech(rate);
  RuvoAecAnsCore* core = RuvoAecAnsCore_Create(use_32k, type);
  RuvoAecAnsCore_SetAecEnable(core, 1);
  RuvoAecAnsCore_SetNlpLevel(core, 1);
  RuvoAecAnsCore_SetNsLevel(core, 2);
  const size_t frames = s.near.size() / n;
  std::vector<int16_t> out(n);
  tamrel::bench::PeerComparison comparison;
  size_t f = 0;
  for (auto _ : state) {
    comparison.Round(
        state,
        [&] {
          RuvoAecAnsCore_CountFrame(core);
          RuvoAecAnsCore_Process(core, &s.near[f * n], rate, 1, n, &s.far_48k[f * 960], 48000, 1,
                                 960, out.data());
          benchmark::DoNotOptimize(out.data());
        },
        [&] {
          for (int half = 0; half < 2; ++half)
            peer(&s.near[f * n + half * n / 2], &s.far[f * n + half * n / 2]);
        });
    f = (f + 1) % frames;
  }
  // Two 10 ms units per round.
  comparison.Report(state, 2);
  const auto ours = state.counters.find("ours_ns");
  if (ours != state.counters.end())
    state.counters["rtf"] = ours->second.value * 1e-9 / 0.01;
  RuvoAecAnsCore_Free(core);
}

// range(0) the input rate, range(1) the filter type, range(2) the
// processing rate.
void BM_RuvoAecAnsCoreVsSpeex(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int frame = rate / 100;
  SpeexEchoState* echo = speex_echo_state_init(frame, rate / 10);
  int speex_rate = rate;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &speex_rate);
  SpeexPreprocessState* pre = speex_preprocess_state_init(frame, rate);
  int on = 1;
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  std::vector<int16_t> out(frame);
  CoreBenchRun(state, [&](const int16_t* near, const int16_t* far) {
    speex_echo_cancellation(echo, near, far, out.data());
    speex_preprocess_run(pre, out.data());
    benchmark::DoNotOptimize(out.data());
  });
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
}

void BM_RuvoAecAnsCoreVsWebRtc(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int frame = rate / 100;
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
  apm->Initialize(rate, rate, rate, webrtc::AudioProcessing::kMono,
                  webrtc::AudioProcessing::kMono, webrtc::AudioProcessing::kMono);
  apm->echo_cancellation()->Enable(true);
  apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
  apm->noise_suppression()->Enable(true);
  webrtc::AudioFrame near_frame, far_frame;
  for (webrtc::AudioFrame* a : {&near_frame, &far_frame}) {
    a->sample_rate_hz_ = rate;
    a->num_channels_ = 1;
    a->samples_per_channel_ = static_cast<size_t>(frame);
  }
  bool failed = false;
  CoreBenchRun(state, [&](const int16_t* near, const int16_t* far) {
    std::memcpy(far_frame.data_, far, sizeof(int16_t) * frame);
    std::memcpy(near_frame.data_, near, sizeof(int16_t) * frame);
    failed |= apm->AnalyzeReverseStream(&far_frame) != webrtc::AudioProcessing::kNoError;
    apm->set_stream_delay_ms(0);
    failed |= apm->ProcessStream(&near_frame) != webrtc::AudioProcessing::kNoError;
    benchmark::DoNotOptimize(near_frame.data_);
  });
  if (failed)
    state.SkipWithError("the peer refused a frame");
}

void CoreBenchArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rate", "type", "processing"})
      ->ArgsProduct({{16000, 32000, 48000}, {0, 1, 2}, {16000, 32000}});
  tamrel::bench::Repeated(b);
}

BENCHMARK(BM_RuvoAecAnsCoreVsSpeex)->Apply(CoreBenchArgs);
BENCHMARK(BM_RuvoAecAnsCoreVsWebRtc)->Apply(CoreBenchArgs);

}  // namespace
