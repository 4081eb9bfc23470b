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
//
// BM_RuvoProcessor_Goal / _AiGoal: the chain's speed goals, the class-based
// processor as the product sets it up against the peers (below); main ends
// with a table of the ratios beside their goals.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include "bench/call_time_percentile.h"
#include "bench/model_kit_bench_support.h"
#include "bench/peer_comparison.h"
#include "ruvo_wrapper/ruvo_wrapper.h"
#include "src/ains/ains_filter_df2_asr_friendly.h"
#include "src/ains/ains_filter_df2_meeting.h"
#include "src/delay/delay_aligner.h"
#include "src/ruvo_audio_enhance.h"
#include "tamrel_base/logger/log_message.h"
#include "testing/ai_models/df2_meeting_contract.h"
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
  // A deque: the references handed out stay valid as scenarios are added.
  static auto* cache = new std::deque<EnhanceBenchSignals>();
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

// ---------------------------------------------------------------------------
// The chain's speed goals: the class-based processor as the product sets it
// up, round by round against each peer on the same 10 ms frames, at 16 and
// 48 kHz mono.
//   handle: filter type 0, echo level 60, noise level 60 (echo cancellation
//     with NLP 1, suppression level 2, the classic speech detector); peers
//     WebRTC audio-processing 0.3 (echo canceller told the delay, moderate
//     noise suppression) and SpeexDSP (canceller with a 400 ms tail,
//     preprocessor denoising with its residual echo suppression).
//   noise: echo level 0, noise level 60; peers WebRTC's moderate noise
//     suppression alone and SpeexDSP's preprocessor denoising alone.
//   ai: the denoise processor's chain, the class-based processor as that
//     processor sets it up (32 kHz processing, filter type 0, echo and gain
//     off, noise level 120 with the strategy's AI suppressor on a test-model
//     kit contract); peer the suppressor alone on the 32 kHz frames the core
//     gives it, so that the ratio less one is the chain's own cost over the
//     filter's.
// Counter "ratio": the median round of ours over the peer's; with the
// repetitions, main prints the median of their ratios beside the goal.

enum class GoalConfig { kHandle, kNoise };

// SpeexDSP's canceller has no delay aligner: its tail covers the bulk delay
// and the path, as the end-to-end quality test runs it.
constexpr int kGoalSpeexTailMs = 400;

// A peer working on 10 ms frames.
class GoalPeer {
 public:
  virtual ~GoalPeer() = default;
  virtual void Run10ms(const int16_t* near, const int16_t* far) = 0;
};

class GoalWebRtcPeer : public GoalPeer {
 public:
  GoalWebRtcPeer(int rate, bool echo) : rate_(rate), echo_(echo) {
    apm_.reset(webrtc::AudioProcessing::Create());
    apm_->Initialize(rate, rate, rate, webrtc::AudioProcessing::kMono,
                     webrtc::AudioProcessing::kMono, webrtc::AudioProcessing::kMono);
    apm_->echo_cancellation()->Enable(echo);
    apm_->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
    apm_->noise_suppression()->Enable(true);
    for (webrtc::AudioFrame* a : {&near_, &far_}) {
      a->sample_rate_hz_ = rate;
      a->num_channels_ = 1;
      a->samples_per_channel_ = static_cast<size_t>(rate / 100);
    }
  }
  void Run10ms(const int16_t* near, const int16_t* far) override {
    const size_t n = static_cast<size_t>(rate_ / 100);
    std::memcpy(near_.data_, near, sizeof(int16_t) * n);
    if (echo_) {
      std::memcpy(far_.data_, far, sizeof(int16_t) * n);
      failed_ |= apm_->AnalyzeReverseStream(&far_) != webrtc::AudioProcessing::kNoError;
      apm_->set_stream_delay_ms(static_cast<int>(kEnhanceBenchDelayMs));
    }
    failed_ |= apm_->ProcessStream(&near_) != webrtc::AudioProcessing::kNoError;
    benchmark::DoNotOptimize(near_.data_);
  }
  bool failed() const { return failed_; }

 private:
  int rate_;
  bool echo_;
  bool failed_ = false;
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  webrtc::AudioFrame near_, far_;
};

class GoalSpeexPeer : public GoalPeer {
 public:
  GoalSpeexPeer(int rate, bool echo) : frame_(rate / 100), out_(static_cast<size_t>(frame_)) {
    if (echo) {
      echo_ = speex_echo_state_init(frame_, rate * kGoalSpeexTailMs / 1000);
      speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    }
    pre_ = speex_preprocess_state_init(frame_, rate);
    int on = 1;
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DENOISE, &on);
    if (echo_)
      speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
  }
  ~GoalSpeexPeer() override {
    speex_preprocess_state_destroy(pre_);
    if (echo_)
      speex_echo_state_destroy(echo_);
  }
  void Run10ms(const int16_t* near, const int16_t* far) override {
    if (echo_)
      speex_echo_cancellation(echo_, near, far, out_.data());
    else
      std::memcpy(out_.data(), near, sizeof(int16_t) * out_.size());
    speex_preprocess_run(pre_, out_.data());
    benchmark::DoNotOptimize(out_.data());
  }

 private:
  int frame_;
  std::vector<int16_t> out_;
  SpeexEchoState* echo_ = nullptr;
  SpeexPreprocessState* pre_ = nullptr;
};

struct GoalProcessorFree {
  void operator()(RuvoProcessor* p) const { DestroyRuvoProcessorInstance(p); }
};
using GoalProcessor = std::unique_ptr<RuvoProcessor, GoalProcessorFree>;

void GoalQuietLog(void*, int, const char*) {}

GoalProcessor MakeGoalProcessor(GoalConfig config) {
  SetRuvoWrapperLogCallback(&GoalQuietLog);
  GoalProcessor p(CreateRuvoProcessorInstance(false, 0, false, nullptr));
  p->SetAecLevel(config == GoalConfig::kHandle ? 60 : 0);
  p->SetAnsLevel(60);
  return p;
}

// range: configuration, rate, peer (0 WebRTC, 1 SpeexDSP).
void BM_RuvoProcessor_Goal(benchmark::State& state) {
  const auto config = static_cast<GoalConfig>(state.range(0));
  const int rate = static_cast<int>(state.range(1));
  const bool echo = config == GoalConfig::kHandle;
  std::unique_ptr<GoalPeer> peer;
  GoalWebRtcPeer* webrtc = nullptr;
  if (state.range(2) == 0) {
    webrtc = new GoalWebRtcPeer(rate, echo);
    peer.reset(webrtc);
  } else {
    peer = std::make_unique<GoalSpeexPeer>(rate, echo);
  }
  const EnhanceBenchSignals& s = EnhanceBenchScenario(rate, 1);
  GoalProcessor ours = MakeGoalProcessor(config);
  const int n = rate / 50;
  std::vector<int16_t> frame(static_cast<size_t>(n));
  tamrel::bench::PeerComparison comparison;
  std::vector<int64_t> ours_ns, peer_ns;
  size_t f = 0;
  for (auto _ : state) {
    const int16_t* near = &s.near[f * n];
    const int16_t* far = &s.far[f * n];
    std::memcpy(frame.data(), near, sizeof(int16_t) * frame.size());
    comparison.Round(
        state,
        [&] {
          const auto start = std::chrono::steady_clock::now();
          ours->PushFarend(far, rate, 1, n);
          ours->Process(frame.data(), rate, 1, n, 1);
          benchmark::DoNotOptimize(frame.data());
          ours_ns.push_back(EnhanceBenchNs(start));
        },
        [&] {
          const auto start = std::chrono::steady_clock::now();
          peer->Run10ms(near, far);
          peer->Run10ms(near + n / 2, far + n / 2);
          peer_ns.push_back(EnhanceBenchNs(start));
        });
    f = (f + 1) % s.frames();
  }
  comparison.Report(state, 2);
  EnhanceBenchPercentiles(state, "", ours_ns);
  EnhanceBenchPercentiles(state, "peer_", peer_ns);
  if (webrtc && webrtc->failed())
    state.SkipWithError("the peer refused a frame");
}

// 1000 rounds, five repetitions; with RUVO_BENCH_PROFILE set in the
// environment, one run of 200 rounds (the 4 s scenario once), for a
// profiler.
void GoalRounds(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMicrosecond);
  if (getenv("RUVO_BENCH_PROFILE")) {
    b->Iterations(200)->UseManualTime();
    return;
  }
  tamrel::bench::Repeated(b->Iterations(1000));
}

void GoalArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"config", "rate", "peer"});
  for (GoalConfig config : {GoalConfig::kHandle, GoalConfig::kNoise})
    for (int rate : {16000, 48000})
      for (int peer : {0, 1})
        b->Args({static_cast<int>(config), rate, peer});
  GoalRounds(b);
}

BENCHMARK(BM_RuvoProcessor_Goal)->Apply(GoalArgs);


// The denoise processor's strategies with a contract model in the kit.
struct GoalAiStrategy {
  RuvoModelId model_id;
  RuvoAiFilterCreator creator;
  void (RuvoProcessor::*set_creator)(RuvoAiFilterCreator);
  tamrel::test::ModelContract (*contract)();
};

tamrel::test::ModelContract GoalDf2MeetingContract() {
  return tamrel::test::Df2MeetingContract(1.f);
}

const GoalAiStrategy kGoalAiStrategies[] = {
    {kRuvoModelAiNsAsr, &AinsFilterDf2AsrFriendly::Create,
     &RuvoProcessor::SetAinsDf2AsrFilterCreator, &tamrel::bench::Df2AsrPassThroughContract},
    {kRuvoModelAiNsDf2Meeting32K, &AinsFilterDf2Meeting::Create,
     &RuvoProcessor::SetAinsDf2MeetingFilterCreator, &GoalDf2MeetingContract},
};

// range: strategy (0 DF2 ASR-friendly, 1 DF2 meeting), rate.
void BM_RuvoProcessor_AiGoal(benchmark::State& state) {
  const GoalAiStrategy& strategy = kGoalAiStrategies[state.range(0)];
  const int rate = static_cast<int>(state.range(1));
  tamrel::LogOutputSettings quiet;
  quiet.log_to_console = false;
  tamrel::InitLogMessageOutput(quiet);
  SetRuvoWrapperLogCallback(&GoalQuietLog);
  GoalProcessor ours(
      CreateRuvoProcessorInstance(true, 0, false, &tamrel::test::CreateModelKitEngine));
  ours->SetAecLevel(0);
  ours->SetAgcLevel(0);
  (ours.get()->*strategy.set_creator)(strategy.creator);
  std::unique_ptr<RuvoAinsFilter> filter(
      static_cast<RuvoAinsFilter*>(strategy.creator(&tamrel::test::CreateModelKitEngine)));
  filter->SetEnabled(1);
  const std::string error =
      tamrel::bench::LoadKitContract(strategy.contract(), [&](const char* weights,
                                                              const char* graph) {
        ours->SetModel(strategy.model_id, weights, graph);
        ours->SetAnsLevel(120);
        ours->SetFarFieldThreshold(0.0f);
        return filter->SetModelFilePath(weights, graph);
      });
  if (!error.empty()) {
    state.SkipWithError(("contract model: " + error).c_str());
    return;
  }
  const EnhanceBenchSignals& s = EnhanceBenchScenario(rate, 1);
  const EnhanceBenchSignals& s32 = EnhanceBenchScenario(32000, 1);
  const int n = rate / 50;
  constexpr int kN32 = 640;
  std::vector<int16_t> frame(static_cast<size_t>(n)), frame32(kN32);
  tamrel::bench::PeerComparison comparison;
  std::vector<int64_t> ours_ns, peer_ns;
  size_t f = 0;
  for (auto _ : state) {
    std::memcpy(frame.data(), &s.near[f * n], sizeof(int16_t) * frame.size());
    std::memcpy(frame32.data(), &s32.near[f * kN32], sizeof(int16_t) * frame32.size());
    comparison.Round(
        state,
        [&] {
          const auto start = std::chrono::steady_clock::now();
          ours->Process(frame.data(), rate, 1, n, 1);
          benchmark::DoNotOptimize(frame.data());
          ours_ns.push_back(EnhanceBenchNs(start));
        },
        [&] {
          const auto start = std::chrono::steady_clock::now();
          filter->Process32khz(frame32.data(), kN32);
          benchmark::DoNotOptimize(frame32.data());
          peer_ns.push_back(EnhanceBenchNs(start));
        });
    f = (f + 1) % s.frames();
  }
  comparison.Report(state, 2);
  EnhanceBenchPercentiles(state, "", ours_ns);
  EnhanceBenchPercentiles(state, "peer_", peer_ns);
}

void AiGoalArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"strategy", "rate"});
  for (int strategy : {0, 1})
    for (int rate : {16000, 48000})
      b->Args({strategy, rate});
  GoalRounds(b);
}

BENCHMARK(BM_RuvoProcessor_AiGoal)->Apply(AiGoalArgs);

// The goal of each configuration, rate and peer: the largest ratio allowed.
double GoalLimit(int config, int rate, int peer) {
  if (config == static_cast<int>(GoalConfig::kHandle))
    return peer == 0 && rate == 16000 ? 1.5 : 1.0;
  return rate == 16000 ? 3.0 : 1.5;
}

// Prints as the console reporter does and keeps the goal runs' medians.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  struct Row {
    std::string name;
    double ours_us = 0, peer_us = 0, ratio = 0, p99_us = 0, peer_p99_us = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool ai = run.run_name.function_name == "BM_RuvoProcessor_AiGoal";
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median" ||
          (!ai && run.run_name.function_name != "BM_RuvoProcessor_Goal"))
        continue;
      Row row;
      row.name = (ai ? "ai/" : "") + run.run_name.args;
      const auto counter = [&](const char* key) {
        const auto it = run.counters.find(key);
        return it == run.counters.end() ? 0.0 : it->second.value;
      };
      row.ours_us = counter("ours_ns") / 1e3;
      row.peer_us = counter("peer_ns") / 1e3;
      row.ratio = counter("ratio");
      row.p99_us = counter("p99_us");
      row.peer_p99_us = counter("peer_p99_us");
      rows_.push_back(row);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::vector<Row>& rows() const { return rows_; }

 private:
  std::vector<Row> rows_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (!reporter.rows().empty()) {
    printf("\nclass-based processor against its peers, per 10 ms, medians of the repetitions "
           "(config 0: echo 60 + noise 60, type 0; 1: noise 60 alone; peer 0: WebRTC "
           "audio-processing 0.3, 1: SpeexDSP; ai: noise 120 on strategy 0 DF2 ASR-friendly "
           "or 1 DF2 meeting against the filter alone)\n");
    printf("%-28s %10s %10s %8s %8s %10s %10s\n", "run", "ours_us", "peer_us", "ratio",
           "goal", "p99_us", "peer_p99");
    for (const GoalReporter::Row& row : reporter.rows()) {
      int config = 0, rate = 0, peer = 0;
      sscanf(row.name.c_str(), "config:%d/rate:%d/peer:%d", &config, &rate, &peer);
      // The AI chain's own cost at most half the filter's.
      const double limit = row.name.rfind("ai/", 0) == 0 ? 1.5 : GoalLimit(config, rate, peer);
      printf("%-28s %10.1f %10.1f %8.2f %5s%.1f %10.1f %10.1f\n", row.name.c_str(), row.ours_us,
             row.peer_us, row.ratio, row.ratio <= limit ? "ok " : "no ", limit, row.p99_us,
             row.peer_p99_us);
    }
  }
  benchmark::Shutdown();
  return 0;
}
