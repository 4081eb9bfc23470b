// The offline synthesiser's post-processing. The noise-frame detector on one
// second of sound at 16 and 22.05 kHz (the time of one iteration is the cost
// per second of audio), and the vocoder's complex FFT plan (two real
// transforms of the signal library and their recombination, values in
// double) beside FFTW3f's complex transform of the same size, round by round
// in one binary, at the detector's transform sizes 1024 and 2048. The
// plan's floor comes last: its two real transforms of the signal library
// alone, beside the same FFTW3f transform.
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include "bench/peer_comparison.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/complex_fft_plan.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/noise_frame_detector.h"
#include "src/common/ruvo_real_fft.h"

namespace tamrel::bench {
namespace {

using kelvora::tts::ComplexFftPlan;
using kelvora::tts::DetectNoiseFrames;

// A voiced half second at 150 Hz, then a half second of noise.
std::vector<double> VoicedThenNoise(int32_t fs) {
  std::mt19937 random(5);
  std::normal_distribution<double> normal(0.0, 0.05);
  std::vector<double> x(static_cast<size_t>(fs));
  for (size_t t = 0; t < x.size(); ++t) {
    if (t < x.size() / 2) {
      for (int k = 1; 150.0 * k < fs / 2.0; ++k)
        x[t] += 0.3 / k * std::sin(2.0 * M_PI * 150.0 * k * t / fs + 0.7 * k);
    } else {
      x[t] = normal(random);
    }
  }
  return x;
}

void BM_DetectNoiseFramesPerSecond(benchmark::State& state) {
  const int32_t fs = static_cast<int32_t>(state.range(0));
  const std::vector<double> samples = VoicedThenNoise(fs);
  const std::vector<uint8_t> mask(samples.size(), 1);
  std::vector<uint8_t> flags;
  for (auto _ : state) {
    if (DetectNoiseFrames(samples, fs, mask, &flags) != 0)
      state.SkipWithError("detector failed");
    benchmark::DoNotOptimize(flags.data());
  }
}
BENCHMARK(BM_DetectNoiseFramesPerSecond)
    ->Arg(16000)
    ->Arg(22050)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

constexpr int kTransformsPerRound = 200;

std::vector<std::complex<double>> RandomComplex(int n) {
  std::mt19937 random(9);
  std::normal_distribution<double> normal;
  std::vector<std::complex<double>> z(static_cast<size_t>(n));
  for (auto& value : z)
    value = {normal(random), normal(random)};
  return z;
}

// FFTW3f's forward complex transform of n points over `input`, measured
// once; runs it `kTransformsPerRound` times per call.
class FftwComplexPeer {
 public:
  explicit FftwComplexPeer(const std::vector<std::complex<double>>& input)
      : n_(static_cast<int>(input.size())),
        in_(fftwf_alloc_complex(input.size())),
        out_(fftwf_alloc_complex(input.size())),
        plan_(fftwf_plan_dft_1d(n_, in_, out_, FFTW_FORWARD, FFTW_MEASURE)) {
    for (int t = 0; t < n_; ++t) {
      in_[t][0] = static_cast<float>(input[t].real());
      in_[t][1] = static_cast<float>(input[t].imag());
    }
  }
  ~FftwComplexPeer() {
    fftwf_destroy_plan(plan_);
    fftwf_free(in_);
    fftwf_free(out_);
  }
  void operator()() {
    for (int i = 0; i < kTransformsPerRound; ++i)
      fftwf_execute(plan_);
    benchmark::DoNotOptimize(out_);
  }

 private:
  int n_;
  fftwf_complex* in_;
  fftwf_complex* out_;
  fftwf_plan plan_;
};

// Rounds of `ours` beside the peer's kTransformsPerRound transforms,
// reported per transform of the peer.
template <typename Ours>
void CompareWithFftw(benchmark::State& state, const std::vector<std::complex<double>>& input,
                     Ours&& ours) {
  FftwComplexPeer peer(input);
  PeerComparison comparison;
  for (auto _ : state)
    comparison.Round(state, ours, peer);
  comparison.Report(state, kTransformsPerRound);
}

void BM_ComplexFftPlanBesideFftw(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::complex<double>> input = RandomComplex(n);
  ComplexFftPlan plan(n);
  std::vector<std::complex<double>> output;
  CompareWithFftw(state, input, [&] {
    for (int i = 0; i < kTransformsPerRound; ++i)
      plan.Forward(input, &output);
    benchmark::DoNotOptimize(output.data());
  });
}
BENCHMARK(BM_ComplexFftPlanBesideFftw)->Arg(1024)->Arg(2048)->Apply([](benchmark::internal::Benchmark* b) {
  Repeated(b);
});

void BM_TwoLibraryRealTransformsBesideFftw(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::complex<double>> input = RandomComplex(n);
  RuvoRealFft* fft = RuvoRealFft_Create(n, n, 0);
  RuvoFloatVector time = {};
  RuvoSplitComplex spectrum = {};
  RuvoFloatVector_Alloc(&time, n);
  RuvoSplitComplex_Alloc(&spectrum, n / 2 + 1);
  for (int t = 0; t < n; ++t)
    time.data[t] = static_cast<float>(input[t].real());
  CompareWithFftw(state, input, [&] {
    for (int i = 0; i < 2 * kTransformsPerRound; ++i)
      RuvoRealFft_Forward(fft, time.data, spectrum.re, spectrum.im, n);
    benchmark::DoNotOptimize(spectrum.re);
  });
  RuvoSplitComplex_Release(&spectrum);
  RuvoFloatVector_Release(&time);
  RuvoRealFft_Free(fft);
}
BENCHMARK(BM_TwoLibraryRealTransformsBesideFftw)
    ->Arg(1024)
    ->Arg(2048)
    ->Apply([](benchmark::internal::Benchmark* b) { Repeated(b); });

}  // namespace
}  // namespace tamrel::bench
