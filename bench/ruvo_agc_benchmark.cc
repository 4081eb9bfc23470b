// The gain controls on a speech-like signal at -30 dBFS, each next to
// WebRTC audio-processing 0.3's gain control on the same signal in the same
// binary. Speed is CPU per 10 ms of audio; main prints the ratios.
//
// Adaptive gain control: one 10 ms block per iteration, mono and stereo at
// 16 and 48 kHz, against the peer's adaptive digital mode.
//
// Per-channel gain control: one 20 ms frame of mono per iteration, against
// the peer's fixed digital mode (its digital compressor is of the same
// family) on 10 ms frames through webrtc::AudioProcessing. At 48 kHz the
// peer also splits and merges three bands around its compressor; at 16 kHz
// it runs on the full band, which is the closer comparison.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include "bench/ruvo_benchmark_support.h"
#include "src/agc/agc_adaptive.h"
#include "src/agc/channel_gain.h"
#include "testing/dsp/test_signals.h"

namespace {

constexpr int kAgcBenchSeconds = 4;

// Four seconds of speech-like signal at `rate`, `channels` interleaved copies.
const std::vector<int16_t>& AgcBenchSpeech(int rate, int channels) {
  static auto* cache = new std::vector<std::vector<int16_t>>(8);
  std::vector<int16_t>& speech = (*cache)[(rate == 48000 ? 4 : 0) + channels];
  if (speech.empty()) {
    tamrel::test::SignalRandom random(2024);
    const std::vector<float> mono =
        tamrel::test::SpeechLike(random, rate, static_cast<size_t>(rate) * kAgcBenchSeconds, -30.0);
    speech = tamrel::test::ToS16(channels == 2 ? tamrel::test::StereoCopy(mono) : mono);
  }
  return speech;
}

// Walks the signal in frames of `frame` samples (all channels), round after
// round, handing each to `process` in a scratch copy.
template <typename Process>
void AgcBenchRunFrames(benchmark::State& state, const std::vector<int16_t>& signal, size_t frame,
                       double frame_seconds, Process process) {
  std::vector<int16_t> pcm(frame);
  size_t at = 0;
  for (auto _ : state) {
    std::copy(signal.begin() + static_cast<ptrdiff_t>(at),
              signal.begin() + static_cast<ptrdiff_t>(at + frame), pcm.begin());
    process(pcm.data());
    benchmark::DoNotOptimize(pcm.data());
    at += frame;
    if (at + frame > signal.size())
      at = 0;
  }
  tamrel::bench::SetAudioCostCounters(state, frame_seconds);
}

void BM_RuvoChannelGain(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  RuvoChannelGain* handle = RuvoChannelGain_Create();
  RuvoChannelGain_SetSpeechProbability(handle, 1.0f);
  AgcBenchRunFrames(state, AgcBenchSpeech(rate, 1), static_cast<size_t>(rate / 50), 0.02,
                    [&](int16_t* pcm) { RuvoChannelGain_Process(handle, pcm, rate / 50); });
  RuvoChannelGain_Free(handle);
}

// The peer: webrtc::AudioProcessing with only its gain control on, in
// `mode`, on 10 ms frames.
void AgcBenchRunWebRtc(benchmark::State& state, webrtc::GainControl::Mode mode, int rate,
                       int channels) {
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
  apm->Initialize(rate, rate, rate,
                  channels == 2 ? webrtc::AudioProcessing::kStereo : webrtc::AudioProcessing::kMono,
                  channels == 2 ? webrtc::AudioProcessing::kStereo : webrtc::AudioProcessing::kMono,
                  webrtc::AudioProcessing::kMono);
  webrtc::GainControl* agc = apm->gain_control();
  agc->set_mode(mode);
  agc->set_target_level_dbfs(4);
  agc->set_compression_gain_db(25);
  agc->enable_limiter(true);
  agc->Enable(true);
  webrtc::AudioFrame frame;
  frame.sample_rate_hz_ = rate;
  frame.num_channels_ = channels;
  frame.samples_per_channel_ = static_cast<size_t>(rate / 100);
  AgcBenchRunFrames(state, AgcBenchSpeech(rate, channels),
                    static_cast<size_t>(rate / 100 * channels), 0.01, [&](int16_t* pcm) {
                      std::copy(pcm, pcm + rate / 100 * channels, frame.data_);
                      apm->set_stream_delay_ms(0);
                      if (apm->ProcessStream(&frame) != webrtc::AudioProcessing::kNoError)
                        state.SkipWithError("the peer refused a frame");
                    });
}

void BM_WebRtcFixedDigital(benchmark::State& state) {
  AgcBenchRunWebRtc(state, webrtc::GainControl::kFixedDigital, static_cast<int>(state.range(0)), 1);
}

void BM_RuvoAgcAdaptive(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  RuvoAgcAdaptive* handle = RuvoAgcAdaptive_Create();
  RuvoAgcAdaptive_SetLevel(handle, 1);
  RuvoAgcAdaptive_SetSpeechProbability(handle, 1.0f);
  AgcBenchRunFrames(
      state, AgcBenchSpeech(rate, channels), static_cast<size_t>(rate / 100 * channels), 0.01,
      [&](int16_t* pcm) { RuvoAgcAdaptive_Process(handle, pcm, rate, channels, rate / 100); });
  RuvoAgcAdaptive_Free(handle);
}

void BM_WebRtcAdaptiveDigital(benchmark::State& state) {
  AgcBenchRunWebRtc(state, webrtc::GainControl::kAdaptiveDigital, static_cast<int>(state.range(0)),
                    static_cast<int>(state.range(1)));
}

void WithAgcBenchRepetitions(benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b);
}

BENCHMARK(BM_RuvoChannelGain)->Arg(48000)->Arg(16000)->Apply(WithAgcBenchRepetitions);
BENCHMARK(BM_WebRtcFixedDigital)->Arg(48000)->Arg(16000)->Apply(WithAgcBenchRepetitions);

void WithAgcBenchLayouts(benchmark::internal::Benchmark* b) {
  b->Args({16000, 1})->Args({16000, 2})->Args({48000, 1})->Args({48000, 2});
  tamrel::bench::WithMinOfRepetitions(b);
}

BENCHMARK(BM_RuvoAgcAdaptive)->Apply(WithAgcBenchLayouts);
BENCHMARK(BM_WebRtcAdaptiveDigital)->Apply(WithAgcBenchLayouts);

// Prints ours next to the peer, CPU per 10 ms of audio, when both ran.
void AgcBenchPrintRatio(const tamrel::bench::CpuTimeReporter& reporter, const char* what,
                        const std::string& ours, double ours_seconds, const std::string& peer,
                        double peer_seconds) {
  const double a = reporter.Seconds(ours) * 0.01 / ours_seconds;
  const double b = reporter.Seconds(peer) * 0.01 / peer_seconds;
  if (a > 0 && b > 0) {
    printf("%s, per 10 ms: ruvo %.2f us, WebRTC %.2f us, ruvo/WebRTC %.3f\n", what, a * 1e6,
           b * 1e6, a / b);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tamrel::bench::CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n");
  for (const char* rate : {"48000", "16000"}) {
    const std::string what =
        std::string("per-channel gain control vs fixed digital, ") + rate + " Hz mono";
    AgcBenchPrintRatio(reporter, what.c_str(), std::string("BM_RuvoChannelGain/") + rate, 0.02,
                       std::string("BM_WebRtcFixedDigital/") + rate, 0.01);
  }
  for (const char* layout : {"16000/1", "16000/2", "48000/1", "48000/2"}) {
    const std::string what =
        std::string("adaptive gain control vs adaptive digital, rate/channels ") + layout;
    AgcBenchPrintRatio(reporter, what.c_str(), std::string("BM_RuvoAgcAdaptive/") + layout, 0.01,
                       std::string("BM_WebRtcAdaptiveDigital/") + layout, 0.01);
  }
  benchmark::Shutdown();
  return 0;
}
