// The processing handle as its callers drive it: one far push and one
// RuvoAudioEnhance_Process per 20 ms frame, on a speech-like far end whose
// echo (80 ms bulk delay, 60 ms tail) reaches the microphone with near talk
// from the second second on and pink noise 20 dB under the talk. Echo
// cancellation at NLP level 1, noise suppression level 2, gain control
// preset 1 in the given mode with the classic VAD's speech probability.
//
// BM_RuvoAudioEnhance_Process: per 10 ms of audio, the median ("p50_us"),
// 99th percentile ("p99_us") and largest ("max_us") frame cost and the
// real-time factor ("rtf"); beside it a delay aligner made as the handle
// makes its own, fed the same frames and timed apart, gives its share of the
// handle's time ("aligner_share") and its own "aligner_p99_us" and
// "aligner_max_us" (the estimator's spikes).
//
// BM_RuvoAudioEnhance_VsSpeex / _VsWebRtc: 16 kHz mono, filter type 0, AGC
// mode 0, round by round against two 10 ms frames of a peer on the same
// signal: SpeexDSP's canceller (100 ms tail) and preprocessor (denoising and
// residual echo suppression), or WebRTC audio-processing 0.3's echo
// canceller (told the delay), noise suppressor (high) and adaptive digital
// gain control. Counters "ours_ns", "peer_ns", "ratio" (medians; below 1 we
// are faster) and both sides' p99 and maximum.
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include "bench/call_time_percentile.h"
#include "bench/peer_comparison.h"
#include "src/delay/delay_aligner.h"
#include "src/ruvo_audio_enhance.h"
#include "testing/dsp/echo_path.h"
#include "testing/dsp/test_signals.h"

namespace {

constexpr double kEnhanceBenchSeconds = 4.0;
constexpr double kEnhanceBenchDelayMs = 80.0;

// Interleaved 16-bit frames of the scenario at one rate and channel count.
struct EnhanceBenchSignals {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> far, near;
  size_t frames() const { return near.size() / static_cast<size_t>(rate / 50 * channels); }
};

const EnhanceBenchSignals& EnhanceBenchScenario(int rate, int channels) {
  static auto* cache = new std::vector<EnhanceBenchSignals>();
  for (const EnhanceBenchSignals& s : *cache)
    if (s.rate == rate && s.channels == channels)
      return s;
  const auto n = static_cast<size_t>(rate * kEnhanceBenchSeconds);
  tamrel::test::SignalRandom random(21);
  const std::vector<float> far = tamrel::test::SpeechLike(random, rate, n, -20.0);
  const tamrel::test::EchoPath path(random, rate, kEnhanceBenchDelayMs, 60.0, 6.0);
  const std::vector<float> echo = path.Apply(far);
  std::vector<float> talk = tamrel::test::SpeechLike(random, rate, n, -26.0);
  std::fill(talk.begin(), talk.begin() + rate, 0.0f);
  const std::vector<float> noise =
      tamrel::test::PinkNoise(random, n, tamrel::test::DbfsToAmplitude(-46.0));
  std::vector<float> near(n);
  for (size_t i = 0; i < n; ++i)
    near[i] = echo[i] + talk[i] + noise[i];
  EnhanceBenchSignals s;
  s.rate = rate;
  s.channels = channels;
  const std::vector<int16_t> far16 = tamrel::test::ToS16(far);
  const std::vector<int16_t> near16 = tamrel::test::ToS16(near);
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < channels; ++c) {
      s.far.push_back(far16[i]);
      s.near.push_back(near16[i]);
    }
  }
  cache->push_back(std::move(s));
  return cache->back();
}

struct EnhanceBenchFree {
  void operator()(RuvoAudioEnhance* h) const { RuvoAudioEnhance_Free(h); }
};

void EnhanceBenchQuietLog(void*, int, const char*) {}

// type -1: echo cancellation off.
std::unique_ptr<RuvoAudioEnhance, EnhanceBenchFree> MakeBenchEnhance(int type, int agc_mode) {
  const RuvoLogDelegateConfig log = {EnhanceBenchQuietLog, nullptr};
  RuvoAudioEnhance_SetConfig(nullptr, RUVO_ENHANCE_REQUEST_LOG_DELEGATE, &log);
  std::unique_ptr<RuvoAudioEnhance, EnhanceBenchFree> h(
      RuvoAudioEnhance_Create(0, type < 0 ? 0 : type, 0));
  const RuvoAecConfig aec = {type >= 0 ? 1 : 0, 1, -1, 0, 0, 0, nullptr, nullptr, 0};
  RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_AEC, &aec);
  const RuvoAnsConfig ans = {2, 1, nullptr, nullptr, 0.0f, 0};
  RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_ANS, &ans);
  const RuvoAgcConfig agc = {1, agc_mode, 0.0f};
  RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_AGC, &agc);
  const RuvoAivadConfig vad = {0, 1, nullptr, nullptr};
  RuvoAudioEnhance_SetConfig(h.get(), RUVO_ENHANCE_REQUEST_AIVAD, &vad);
  return h;
}

// One 20 ms frame through the handle: the far push and the processing of a
// copy of the near frame.
class EnhanceBenchFrame {
 public:
  EnhanceBenchFrame(const EnhanceBenchSignals& s, RuvoAudioEnhance* h)
      : s_(s), h_(h), n_(s.rate / 50), frame_(static_cast<size_t>(n_ * s.channels)) {}

  void Load(size_t f) {
    std::memcpy(frame_.data(), &s_.near[f * frame_.size()], frame_.size() * sizeof(int16_t));
  }
  void Run(size_t f) {
    RuvoAudioEnhance_PushFarend(h_, &s_.far[f * frame_.size()], s_.rate, s_.channels, n_);
    RuvoAudioEnhance_Process(h_, frame_.data(), s_.rate, s_.channels, n_);
    benchmark::DoNotOptimize(frame_.data());
  }

 private:
  const EnhanceBenchSignals& s_;
  RuvoAudioEnhance* h_;
  int n_;
  std::vector<int16_t> frame_;
};

int64_t EnhanceBenchNs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              start)
      .count();
}

// Per-10 ms percentiles in µs of per-20 ms-frame costs in ns.
void EnhanceBenchPercentiles(benchmark::State& state, const char* prefix,
                             std::vector<int64_t> ns) {
  const std::string p(prefix);
  state.counters[p + "p50_us"] = bench::CallTimePercentile(ns, 0.5) / 2e3;
  state.counters[p + "p99_us"] = bench::CallTimePercentile(ns, 0.99) / 2e3;
  state.counters[p + "max_us"] = bench::CallTimePercentile(ns, 1.0) / 2e3;
}

// range: rate, channels, filter type (-1: echo cancellation off), AGC mode.
void BM_RuvoAudioEnhance_Process(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  const EnhanceBenchSignals& s = EnhanceBenchScenario(rate, channels);
  auto h = MakeBenchEnhance(static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
  EnhanceBenchFrame frame(s, h.get());
  // The handle's own aligner is 48 kHz mono with GCC-PHAT.
  RuvoDelayAligner* aligner = RuvoDelayAligner_Create(48000, 1, 0);
  const int n = rate / 50;
  std::vector<int16_t> reference(1922);
  std::vector<int64_t> frame_ns, aligner_ns;
  size_t f = 0;
  for (auto _ : state) {
    frame.Load(f);
    auto start = std::chrono::steady_clock::now();
    frame.Run(f);
    frame_ns.push_back(EnhanceBenchNs(start));
    state.SetIterationTime(static_cast<double>(frame_ns.back()) * 1e-9);
    if (state.range(2) >= 0) {
      start = std::chrono::steady_clock::now();
      int out_rate = 0, out_channels = 0, out_samples = 0;
      RuvoDelayAligner_PushFarend(aligner, &s.far[f * n * channels], rate, channels, n);
      RuvoDelayAligner_Process(aligner, &s.near[f * n * channels], rate, channels, n,
                               reference.data(), &out_rate, &out_channels, &out_samples);
      benchmark::DoNotOptimize(reference.data());
      aligner_ns.push_back(EnhanceBenchNs(start));
    }
    f = (f + 1) % s.frames();
  }
  RuvoDelayAligner_Free(aligner);
  double total = 0, aligner_total = 0;
  for (int64_t t : frame_ns)
    total += static_cast<double>(t);
  for (int64_t t : aligner_ns)
    aligner_total += static_cast<double>(t);
  state.counters["rtf"] = total * 1e-9 / (0.02 * static_cast<double>(frame_ns.size()));
  state.counters["aligner_share"] = total > 0 ? aligner_total / total : 0.0;
  EnhanceBenchPercentiles(state, "", frame_ns);
  if (!aligner_ns.empty())
    EnhanceBenchPercentiles(state, "aligner_", aligner_ns);
}

// Ours against `peer`, called on two 10 ms halves of each frame's mono
// signal.
template <typename Peer>
void EnhanceBenchVsPeer(benchmark::State& state, Peer&& peer) {
  constexpr int kRate = 16000;
  constexpr int kN = kRate / 50;
  const EnhanceBenchSignals& s = EnhanceBenchScenario(kRate, 1);
  auto h = MakeBenchEnhance(0, 0);
  EnhanceBenchFrame frame(s, h.get());
  tamrel::bench::PeerComparison comparison;
  std::vector<int64_t> ours_ns, peer_ns;
  size_t f = 0;
  for (auto _ : state) {
    frame.Load(f);
    comparison.Round(
        state,
        [&] {
          const auto start = std::chrono::steady_clock::now();
          frame.Run(f);
          ours_ns.push_back(EnhanceBenchNs(start));
        },
        [&] {
          const auto start = std::chrono::steady_clock::now();
          for (int half = 0; half < 2; ++half)
            peer(&s.near[f * kN + half * kN / 2], &s.far[f * kN + half * kN / 2]);
          peer_ns.push_back(EnhanceBenchNs(start));
        });
    f = (f + 1) % s.frames();
  }
  comparison.Report(state, 2);
  double total = 0;
  for (int64_t t : ours_ns)
    total += static_cast<double>(t);
  state.counters["rtf"] = total * 1e-9 / (0.02 * static_cast<double>(ours_ns.size()));
  EnhanceBenchPercentiles(state, "", ours_ns);
  EnhanceBenchPercentiles(state, "peer_", peer_ns);
}

void BM_RuvoAudioEnhance_VsSpeex(benchmark::State& state) {
  constexpr int kFrame = 160;
  SpeexEchoState* echo = speex_echo_state_init(kFrame, 1600);
  int rate = 16000;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  SpeexPreprocessState* pre = speex_preprocess_state_init(kFrame, rate);
  int on = 1;
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  std::vector<int16_t> out(kFrame);
  EnhanceBenchVsPeer(state, [&](const int16_t* near, const int16_t* far) {
    speex_echo_cancellation(echo, near, far, out.data());
    speex_preprocess_run(pre, out.data());
    benchmark::DoNotOptimize(out.data());
  });
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
}

void BM_RuvoAudioEnhance_VsWebRtc(benchmark::State& state) {
  constexpr int kRate = 16000;
  constexpr int kFrame = 160;
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
  apm->Initialize(kRate, kRate, kRate, webrtc::AudioProcessing::kMono,
                  webrtc::AudioProcessing::kMono, webrtc::AudioProcessing::kMono);
  apm->echo_cancellation()->Enable(true);
  apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
  apm->noise_suppression()->Enable(true);
  apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
  apm->gain_control()->Enable(true);
  webrtc::AudioFrame near_frame, far_frame;
  for (webrtc::AudioFrame* a : {&near_frame, &far_frame}) {
    a->sample_rate_hz_ = kRate;
    a->num_channels_ = 1;
    a->samples_per_channel_ = kFrame;
  }
  bool failed = false;
  EnhanceBenchVsPeer(state, [&](const int16_t* near, const int16_t* far) {
    std::memcpy(far_frame.data_, far, sizeof(int16_t) * kFrame);
    std::memcpy(near_frame.data_, near, sizeof(int16_t) * kFrame);
    failed |= apm->AnalyzeReverseStream(&far_frame) != webrtc::AudioProcessing::kNoError;
    apm->set_stream_delay_ms(static_cast<int>(kEnhanceBenchDelayMs));
    failed |= apm->ProcessStream(&near_frame) != webrtc::AudioProcessing::kNoError;
    benchmark::DoNotOptimize(near_frame.data_);
  });
  if (failed)
    state.SkipWithError("the peer refused a frame");
}

// A representative part of {16, 32, 44.1, 48 kHz} × {mono, stereo} ×
// {echo cancellation off, types 0, 1, 2} × {AGC modes 0, 1, 2}: every rate
// and channel count with type 0 and mode 0; each type and "off" at 16 kHz
// mono and 48 kHz stereo; each mode there with type 0.
void EnhanceBenchArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rate", "channels", "type", "agc"});
  for (int rate : {16000, 32000, 44100, 48000})
    for (int channels : {1, 2})
      b->Args({rate, channels, 0, 0});
  for (const auto& [rate, channels] : {std::pair{16000, 1}, std::pair{48000, 2}}) {
    for (int type : {-1, 1, 2})
      b->Args({rate, channels, type, 0});
    for (int agc : {1, 2})
      b->Args({rate, channels, 0, agc});
  }
  // Eight passes over the scenario: the estimator's every spike counts.
  b->Iterations(1600)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_RuvoAudioEnhance_Process)->Apply(EnhanceBenchArgs);
BENCHMARK(BM_RuvoAudioEnhance_VsSpeex)
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RuvoAudioEnhance_VsWebRtc)
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
