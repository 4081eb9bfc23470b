// The mixed-radix FFT engine next to FFTW3f (plans measured outside the timed
// loop) and KissFFT on the same data: one forward and one backward real
// transform per iteration, at the sizes the library uses and at 12288 (the
// GCC-PHAT delay estimator runs three of those per frame). Counter: MFLOPS
// by the usual 2.5·N·log2(N) per transform. After the runs a table gives
// each size's throughput ratios to the peers, from the fastest of five
// repetitions.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fftr.h>

#include "bench/ruvo_benchmark_support.h"
#include "src/common/ruvo_fft.h"

namespace {

// The 12288 entry is the GCC-PHAT delay estimator's transform size. Every size is run by all three
// engines so that main can pair them.
const int kFftBenchSizes[] = {64, 128, 160, 256, 320, 512, 640, 1024, 12288};

// The input is a deterministic mix of two sinusoids, and every engine transforms the same samples.
std::vector<float> FftBenchInput(int n) {
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i)
    x[i] = static_cast<float>(std::sin(0.37 * i) + 0.25 * std::cos(1.91 * i));
  return x;
}

void SetFftCounters(benchmark::State& state, int n) {
  // The operation count covers two transforms per iteration. At n = 256 it is 2 · 2.5 · 256 · 8 =
  // 10240. kIsRate divides the total by the run's time, which gives millions per second.
  const double flops = 2.0 * 2.5 * n * std::log2(static_cast<double>(n));
  state.counters["MFLOPS"] = benchmark::Counter(
      flops * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RuvoFft(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // The setup is built before the loop, so planning cost stays out of the timing.
  RuvoFftSetup* setup = RuvoFft_NewSetup(n, RUVO_FFT_REAL);
  std::vector<float> x = FftBenchInput(n), spectrum(n), back(n);
  for (auto _ : state) {
    RuvoFft_TransformOrdered(setup, x.data(), spectrum.data(), nullptr, RUVO_FFT_FORWARD);
    // The backward transform takes the ordered spectrum just produced, so every iteration is a
    // full round trip.
    RuvoFft_TransformOrdered(setup, spectrum.data(), back.data(), nullptr, RUVO_FFT_BACKWARD);
    benchmark::DoNotOptimize(back.data());
  }
  SetFftCounters(state, n);
  RuvoFft_DestroySetup(setup);
}

void BM_Fftw(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  float* x = fftwf_alloc_real(n);
  float* back = fftwf_alloc_real(n);
  fftwf_complex* spectrum = fftwf_alloc_complex(n / 2 + 1);
  // FFTW_MEASURE runs trial transforms that may overwrite the arrays. The input is therefore
  // copied into x only after both plans exist.
  fftwf_plan forward = fftwf_plan_dft_r2c_1d(n, x, spectrum, FFTW_MEASURE);
  fftwf_plan backward = fftwf_plan_dft_c2r_1d(n, spectrum, back, FFTW_MEASURE);
  const std::vector<float> input = FftBenchInput(n);
  std::copy(input.begin(), input.end(), x);
  for (auto _ : state) {
    // FFTW's complex-to-real transform may destroy its input spectrum. The forward transform
    // rewrites that spectrum on every iteration before it is used, and the out-of-place
    // real-to-complex transform leaves x intact.
    fftwf_execute(forward);
    fftwf_execute(backward);
    benchmark::DoNotOptimize(back);
  }
  SetFftCounters(state, n);
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(backward);
  fftwf_free(x);
  fftwf_free(back);
  fftwf_free(spectrum);
}

void BM_KissFft(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // KissFFT needs a separate configuration for each direction: flag 0 is forward and 1 is inverse.
  kiss_fftr_cfg forward = kiss_fftr_alloc(n, 0, nullptr, nullptr);
  kiss_fftr_cfg backward = kiss_fftr_alloc(n, 1, nullptr, nullptr);
  std::vector<float> x = FftBenchInput(n), back(n);
  // A real transform of n samples yields n/2 + 1 complex bins.
  std::vector<kiss_fft_cpx> spectrum(n / 2 + 1);
  for (auto _ : state) {
    kiss_fftr(forward, x.data(), spectrum.data());
    kiss_fftri(backward, spectrum.data(), back.data());
    benchmark::DoNotOptimize(back.data());
  }
  SetFftCounters(state, n);
  kiss_fftr_free(forward);
  kiss_fftr_free(backward);
}

void FftBenchSizes(benchmark::internal::Benchmark* b) {
  for (int n : kFftBenchSizes)
    b->Arg(n);
  // Every size gets five repetitions with a "min" aggregate. Each repetition runs for at least 0.1
  // s.
  tamrel::bench::WithMinOfRepetitions(b)->MinTime(0.1);
}

BENCHMARK(BM_RuvoFft)->Apply(FftBenchSizes);
BENCHMARK(BM_Fftw)->Apply(FftBenchSizes);
BENCHMARK(BM_KissFft)->Apply(FftBenchSizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tamrel::bench::CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%8s %12s %12s %12s %12s %12s\n", "size", "ruvo MFLOPS", "fftw MFLOPS",
              "kiss MFLOPS", "ruvo/fftw", "ruvo/kiss");
  for (int n : kFftBenchSizes) {
    // The "/n" suffix matches the run names that the reporter stored, for example "BM_Fftw/256".
    const std::string size = std::string("/").append(std::to_string(n));
    const double ruvo = reporter.Seconds("BM_RuvoFft" + size);
    const double fftw = reporter.Seconds("BM_Fftw" + size);
    const double kiss = reporter.Seconds("BM_KissFft" + size);
    // A size is left out of the table unless all three engines produced a time for it.
    if (ruvo <= 0 || fftw <= 0 || kiss <= 0)
      continue;
    // This is millions of operations per iteration. Dividing by seconds per iteration gives
    // MFLOPS, and fftw / ruvo is a time ratio, so 2.00 means the ruvo engine took half of FFTW's
    // time.
    const double flops = 2.0 * 2.5 * n * std::log2(static_cast<double>(n)) * 1e-6;
    std::printf("%8d %12.0f %12.0f %12.0f %12.2f %12.2f\n", n, flops / ruvo, flops / fftw,
                flops / kiss, fftw / ruvo, kiss / ruvo);
  }
  benchmark::Shutdown();
  return 0;
}
