// The resampler on 10 ms frames of a 997 Hz tone, 48 -> 16 kHz mono and
// 44.1 -> 48 kHz stereo: RuvoResampler_Process against direct speexdsp calls
// at the same quality on the same input (the wrapper's overhead), with the
// SNR of the wrapper's output against the fitted ideal tone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <speex/speex_resampler.h>

#include "bench/ruvo_benchmark_support.h"
#include "src/common/ruvo_resampler.h"
#include "testing/dsp/signal_measures.h"

namespace {

struct Conversion {
  int in_rate;
  int out_rate;
  int channels;
};

constexpr Conversion kConversions[] = {{48000, 16000, 1}, {44100, 48000, 2}};
constexpr int kSeconds = 1;

// One second of the tone, interleaved.
std::vector<int16_t> ToneInput(const Conversion& c) {
  std::vector<int16_t> tone(static_cast<size_t>(c.in_rate * kSeconds * c.channels));
  for (size_t i = 0; i < tone.size() / c.channels; ++i) {
    const auto s = static_cast<int16_t>(
        std::lround(16000.0 * std::sin(2.0 * M_PI * 997.0 * static_cast<double>(i) / c.in_rate)));
    for (int ch = 0; ch < c.channels; ++ch)
      tone[i * c.channels + ch] = s;
  }
  return tone;
}

// Runs `convert` (input, samples per channel, output) over the tone in 10 ms
// frames, round after round.
template <typename Convert>
void RunFrames(benchmark::State& state, const Conversion& c, Convert convert) {
  const std::vector<int16_t> tone = ToneInput(c);
  const int frame = c.in_rate / 100;
  const int frames = c.in_rate * kSeconds / frame;
  std::vector<int16_t> out(static_cast<size_t>((c.out_rate / 100 + 1) * c.channels));
  int at = 0;
  for (auto _ : state) {
    convert(tone.data() + static_cast<size_t>(at) * frame * c.channels, frame, out.data());
    benchmark::DoNotOptimize(out.data());
    at = (at + 1) % frames;
  }
  tamrel::bench::SetAudioCostCounters(state, 0.01);
}

void BM_RuvoResampler(benchmark::State& state) {
  const Conversion& c = kConversions[state.range(0)];
  RuvoResampler* resampler = RuvoResampler_Create();
  // The SNR of one second through the wrapper, first 100 ms left out.
  {
    const std::vector<int16_t> tone = ToneInput(c);
    std::vector<float> converted;
    const int frame = c.in_rate / 100;
    std::vector<int16_t> out(static_cast<size_t>((c.out_rate / 100 + 1) * c.channels));
    for (size_t at = 0; at + frame * c.channels <= tone.size(); at += frame * c.channels) {
      const int n = RuvoResampler_Process(resampler, tone.data() + at, c.in_rate, c.channels,
                                          frame, c.out_rate, c.channels, out.data());
      for (int i = 0; i < n; ++i)
        converted.push_back(out[static_cast<size_t>(i * c.channels)]);
    }
    converted.erase(converted.begin(), converted.begin() + c.out_rate / 10);
    state.counters["snr_db"] = tamrel::test::ToneFitSnrDb(converted, c.out_rate, 997.0);
  }
  RunFrames(state, c, [&](const int16_t* in, int samples, int16_t* out) {
    RuvoResampler_Process(resampler, in, c.in_rate, c.channels, samples, c.out_rate, c.channels,
                          out);
  });
  RuvoResampler_Free(resampler);
}

void BM_SpeexDirect(benchmark::State& state) {
  const Conversion& c = kConversions[state.range(0)];
  SpeexResamplerState* speex = speex_resampler_init(
      c.channels, c.in_rate, c.out_rate, c.in_rate > c.out_rate ? 3 : 0, nullptr);
  const spx_uint32_t room = static_cast<spx_uint32_t>(c.out_rate / 100 + 1);
  RunFrames(state, c, [&](const int16_t* in, int samples, int16_t* out) {
    spx_uint32_t in_length = static_cast<spx_uint32_t>(samples);
    spx_uint32_t out_length = room;
    speex_resampler_process_interleaved_int(speex, in, &in_length, out, &out_length);
  });
  speex_resampler_destroy(speex);
}

// Arg 0: 48 -> 16 kHz mono; arg 1: 44.1 -> 48 kHz stereo.
BENCHMARK(BM_RuvoResampler)->Arg(0)->Arg(1);
BENCHMARK(BM_SpeexDirect)->Arg(0)->Arg(1);

}  // namespace
