// The offline synthesiser's post-processing. The noise-frame detector on one
// second of sound at 16 and 22.05 kHz (the time of one iteration is the cost
// per second of audio), and the vocoder's complex FFT plan (two real
// transforms of the signal library and their recombination, values in
// double) beside FFTW3f's complex transform of the same size, round by round
// in one binary, at the detector's transform sizes 1024 and 2048. The
// plan's floor comes last: its two real transforms of the signal library
// alone, beside the same FFTW3f transform. Then the F0 estimator's candidate
// stage on ten seconds of speech at 16 kHz, with the thread's band-pass
// filter cache cold and warm, and the part of it outside the channels; the
// whole F0 estimate on ten seconds of speech at 16 and 22.05 kHz with the
// share of its candidate refinement; the spectral envelope and the
// aperiodicity of ten seconds of speech at 16 kHz, each with the share of
// its transforms beside FFTW3f's real transforms of the same sizes. Last,
// the long-pause trim of 20 pauses and the PAD blend of 10 positions in ten
// seconds of 22.05 kHz PCM, each round by round beside its floor: the same
// samples moved with memmove (the trim, in place) or memcpy into a fresh
// output (the blend, with its averaged stretches), no checks. Last, the F0
// denoise post-processor on two seconds of 16 kHz sound, a fifth of it
// gated and half of that flagged as noise, with the share of each of its
// stages, and the vocoder's synthesis alone on one second.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <ctime>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include "bench/peer_comparison.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/aperiodicity.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/complex_fft_plan.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_denoise_post_processor.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_band_filter_cache.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_candidates.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_decimation.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_estimator.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_refinement.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/noise_frame_detector.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/pad_blend_processor.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/pause_trim_processor.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/real_fft_plan.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/spectral_envelope.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/waveform_synthesis.h"
#include "src/common/ruvo_real_fft.h"
#include "testing/dsp/spoken_sentence.h"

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

// Ten seconds of English speech at `rate` (espeak-ng through sox), as
// doubles in −1 … 1.
std::vector<double> RenderSpeechTenSeconds(int rate) {
  const char* kSentences[] = {
      "The quick brown fox jumps over the lazy dog near the river bank.",
      "She sells sea shells by the sea shore while the sun sets slowly.",
      "A journey of a thousand miles begins with a single careful step.",
  };
  const size_t length = static_cast<size_t>(rate) * 10;
  std::vector<double> x;
  while (x.size() < length) {
    for (const char* sentence : kSentences) {
      for (int16_t s : test::SpokenSentence(sentence, rate, 1))
        x.push_back(s / 32768.0);
    }
    if (x.empty())
      break;
  }
  if (x.size() > length)
    x.resize(length);
  return x;
}

// Rendered once per rate used.
const std::vector<double>& SpeechTenSeconds(int rate = 16000) {
  static const auto* const at16k = new std::vector<double>(RenderSpeechTenSeconds(16000));
  if (rate == 16000)
    return *at16k;
  static const auto* const at22k = new std::vector<double>(RenderSpeechTenSeconds(22050));
  return *at22k;
}

// The thread's CPU time in seconds: the machine is shared, so the figures
// are CPU, not wall time.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The candidate stage with the thread's filter cache warm (range 1) or
// emptied before every run (range 0), over ten seconds of audio: "rtf" is
// the CPU time of one run over 10 s.
void BM_F0CandidatesOnSpeech(benchmark::State& state) {
  const bool warm = state.range(0) != 0;
  const std::vector<double>& speech = SpeechTenSeconds();
  if (speech.size() < 160000) {
    state.SkipWithError("no speech: espeak-ng or sox failed");
    return;
  }
  kelvora::tts::F0Candidates out;
  kelvora::tts::F0BandFilterCache& cache = kelvora::tts::F0BandFilterCache::ForThisThread();
  cache.Clear();
  if (warm)
    kelvora::tts::ExtractF0Candidates(speech, 16000, 71, 800, &out);
  double seconds = 0.0;
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      cache.Clear();
      state.ResumeTiming();
    }
    const double start = ThreadCpuSeconds();
    if (!kelvora::tts::ExtractF0Candidates(speech, 16000, 71, 800, &out))
      state.SkipWithError("candidate stage failed");
    seconds += ThreadCpuSeconds() - start;
  }
  state.counters["rtf"] = seconds / static_cast<double>(state.iterations()) / 10.0;
  cache.Clear();
}
BENCHMARK(BM_F0CandidatesOnSpeech)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the candidate stage does outside its band-pass channels: the
// decimation, the centred spectrum and the grouping of the candidates.
void BM_F0CandidatesOutsideChannels(benchmark::State& state) {
  const std::vector<double>& speech = SpeechTenSeconds();
  if (speech.size() < 160000) {
    state.SkipWithError("no speech: espeak-ng or sox failed");
    return;
  }
  kelvora::tts::F0Candidates out;
  kelvora::tts::ExtractF0Candidates(speech, 16000, 71, 800, &out);
  const std::vector<double> boundaries = kelvora::tts::F0ChannelBoundaries(71, 800);
  // Raw candidates shaped as the stage's: the candidates put back on their
  // channels, so that grouping does the same work.
  std::vector<std::vector<double>> raw(boundaries.size(),
                                       std::vector<double>(out.basic_frames, 0.0));
  for (uint64_t i = 0; i < out.basic_frames; ++i) {
    for (double f : out.per_frame[i]) {
      for (size_t c = 1; c + 1 < boundaries.size(); ++c) {
        if (f >= 0.9 * boundaries[c] && f <= 1.1 * boundaries[c])
          raw[c][i] = f;
      }
    }
  }
  for (auto _ : state) {
    std::vector<double> y;
    kelvora::tts::DecimateForF0(speech, 2, &y);
    const int32_t n = kelvora::tts::F0ChannelFftSize(y.size(), 8000, boundaries.front());
    kelvora::tts::RealFftPlan plan(n);
    std::vector<double> padded(static_cast<size_t>(n), 0.0);
    std::copy(y.begin(), y.end(), padded.begin());
    std::vector<std::complex<double>> spectrum;
    plan.Forward(padded, &spectrum);
    benchmark::DoNotOptimize(kelvora::tts::GroupF0Candidates(raw, out.basic_frames));
  }
}
BENCHMARK(BM_F0CandidatesOutsideChannels)->Unit(benchmark::kMillisecond)->Iterations(3);

// Ten seconds at 22050 Hz, hop 256 (861 frames): two phones, then 20 times
// three phones of 5 frames and a PAD of 24 frames, then phones to the end.
struct PausedSegment {
  static constexpr int32_t kHop = 256;
  static constexpr int32_t kPad = 0;
  static constexpr int32_t kThreshold = 20;
  static constexpr int32_t kTarget = 10;
  std::vector<int32_t> ids;
  std::vector<int32_t> durations;
  std::vector<float> pcm;

  PausedSegment() {
    const auto add = [&](int32_t id, int32_t frames) {
      ids.push_back(id);
      durations.push_back(frames);
    };
    add(1, 4);
    add(2, 4);
    for (int pause = 0; pause < 20; ++pause) {
      for (int32_t phone = 3; phone < 6; ++phone)
        add(phone, 5);
      add(kPad, 24);
    }
    int32_t frames = 8 + 20 * 39;
    while (frames < 861) {
      add(6, std::min(3, 861 - frames));
      frames += durations.back();
    }
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.f, 0.3f);
    pcm.resize(static_cast<size_t>(frames) * kHop);
    for (float& x : pcm)
      x = normal(random);
  }

  // Token i starts at sample Start(i).
  size_t Start(size_t i) const {
    size_t frames = 0;
    for (size_t t = 0; t < i; ++t)
      frames += static_cast<size_t>(durations[t]);
    return frames * kHop;
  }
};

void BM_PauseTrim20PausesBesideMemmove(benchmark::State& state) {
  const PausedSegment segment;
  // The floor's cuts: each long PAD keeps 5 frames at each end.
  std::vector<std::pair<size_t, size_t>> cuts;
  for (size_t i = 0; i < segment.ids.size(); ++i) {
    if (segment.ids[i] == PausedSegment::kPad)
      cuts.emplace_back(segment.Start(i) + 5 * PausedSegment::kHop, segment.Start(i + 1) - 5 * PausedSegment::kHop);
  }
  std::vector<float> ours, floor;
  std::vector<int32_t> durations;
  PeerComparison comparison;
  for (auto _ : state) {
    ours = segment.pcm;
    floor = segment.pcm;
    durations = segment.durations;
    comparison.Round(
        state,
        [&] {
          kelvora::tts::PauseTrimProcessor::Process(segment.ids, &durations, PausedSegment::kPad, {},
                                                    PausedSegment::kHop, PausedSegment::kThreshold,
                                                    PausedSegment::kTarget, &ours, nullptr);
          benchmark::DoNotOptimize(ours.data());
        },
        [&] {
          size_t write = 0, read = 0;
          for (const auto& [begin, end] : cuts) {
            memmove(floor.data() + write, floor.data() + read, (begin - read) * sizeof(float));
            write += begin - read;
            read = end;
          }
          memmove(floor.data() + write, floor.data() + read, (floor.size() - read) * sizeof(float));
          floor.resize(write + floor.size() - read);
          benchmark::DoNotOptimize(floor.data());
        });
  }
  comparison.Report(state, 0);
  state.counters["removed_samples"] = static_cast<double>(segment.pcm.size() - ours.size());
}
BENCHMARK(BM_PauseTrim20PausesBesideMemmove)->Apply([](benchmark::internal::Benchmark* b) { Repeated(b); });

void BM_PadBlend10PositionsBesideMemcpy(benchmark::State& state) {
  const PausedSegment segment;
  std::vector<uint64_t> indexes;
  for (size_t i = 0; i < segment.ids.size() && indexes.size() < 10; ++i) {
    if (segment.ids[i] == PausedSegment::kPad)
      indexes.push_back(i);
  }
  // Each PAD goes with 5 frames on each side (its neighbours' 5), which are
  // averaged into 5 frames.
  const size_t overlap = 5 * PausedSegment::kHop;
  std::vector<std::pair<size_t, size_t>> blends;  // s, e
  for (uint64_t b : indexes)
    blends.emplace_back(segment.Start(b) - overlap, segment.Start(b + 1));
  const size_t out_size = segment.pcm.size() - indexes.size() * (overlap + 24 * PausedSegment::kHop);
  std::vector<float> ours;
  PeerComparison comparison;
  for (auto _ : state) {
    ours = segment.pcm;
    comparison.Round(
        state,
        [&] {
          kelvora::tts::PadBlendProcessor::Process(segment.durations, PausedSegment::kHop, indexes, &ours, nullptr);
          benchmark::DoNotOptimize(ours.data());
        },
        [&] {
          const float* in = segment.pcm.data();
          std::unique_ptr<float[]> out(new float[out_size]);
          size_t write = 0, copy = 0;
          for (const auto& [s, e] : blends) {
            memcpy(out.get() + write, in + copy, (s - copy) * sizeof(float));
            write += s - copy;
            for (size_t k = 0; k < overlap; ++k)
              out[write + k] = 0.5f * (in[s + k] + in[e + k]);
            write += overlap;
            copy = e + overlap;
          }
          memcpy(out.get() + write, in + copy, (segment.pcm.size() - copy) * sizeof(float));
          benchmark::DoNotOptimize(out.get());
        });
  }
  comparison.Report(state, 0);
  state.counters["removed_samples"] = static_cast<double>(segment.pcm.size() - ours.size());
}
BENCHMARK(BM_PadBlend10PositionsBesideMemcpy)->Apply([](benchmark::internal::Benchmark* b) { Repeated(b); });

// The whole F0 estimate (floor 71, ceiling 800, 5 ms frames) on ten
// seconds of speech at the given rate, the band-pass filter cache warm as
// it stays on the post-processor's thread. "rtf" is the CPU time of one
// estimate over 10 s; "refinement_share" the part of it that refining the
// candidates takes, timed on its own on the same candidates.
void BM_EstimateF0OnSpeech(benchmark::State& state) {
  const int32_t fs = static_cast<int32_t>(state.range(0));
  const std::vector<double>& speech = SpeechTenSeconds(fs);
  if (speech.size() < static_cast<size_t>(fs) * 10) {
    state.SkipWithError("no speech: espeak-ng or sox failed");
    return;
  }
  kelvora::tts::VocoderAnalysis analysis;
  kelvora::tts::EstimateF0(speech, fs, &analysis, 5.0, 71, 800);
  kelvora::tts::F0Candidates candidates;
  kelvora::tts::ExtractF0Candidates(speech, fs, 71, 800, &candidates);
  double seconds = 0.0;
  double refining = 0.0;
  for (auto _ : state) {
    double start = ThreadCpuSeconds();
    if (!kelvora::tts::EstimateF0(speech, fs, &analysis, 5.0, 71, 800))
      state.SkipWithError("estimate failed");
    seconds += ThreadCpuSeconds() - start;
    state.PauseTiming();
    start = ThreadCpuSeconds();
    benchmark::DoNotOptimize(kelvora::tts::RefineF0Candidates(candidates, 71, 800));
    refining += ThreadCpuSeconds() - start;
    state.ResumeTiming();
  }
  state.counters["rtf"] = seconds / static_cast<double>(state.iterations()) / 10.0;
  state.counters["refinement_share"] = refining / seconds;
}
BENCHMARK(BM_EstimateF0OnSpeech)->Arg(16000)->Arg(22050)->Unit(benchmark::kMillisecond)->Iterations(3);

// CPU seconds of `count` forward transforms of n points: ours (the plan the
// estimators use, values in double) and FFTW3f's real transform.
struct TransformSeconds {
  double ours = 0.0;
  double fftw = 0.0;
};
TransformSeconds TimeTransforms(int32_t n, int64_t count) {
  std::vector<double> signal(static_cast<size_t>(n));
  std::mt19937 random(4);
  std::normal_distribution<double> normal;
  for (double& value : signal)
    value = normal(random);
  TransformSeconds seconds;
  kelvora::tts::RealFftPlan plan(n);
  std::vector<std::complex<double>> spectrum;
  double start = ThreadCpuSeconds();
  for (int64_t i = 0; i < count; ++i)
    plan.Forward(signal, &spectrum);
  seconds.ours = ThreadCpuSeconds() - start;
  float* in = fftwf_alloc_real(static_cast<size_t>(n));
  fftwf_complex* out = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
  fftwf_plan peer = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
  for (int32_t t = 0; t < n; ++t)
    in[t] = static_cast<float>(signal[t]);
  start = ThreadCpuSeconds();
  for (int64_t i = 0; i < count; ++i)
    fftwf_execute(peer);
  seconds.fftw = ThreadCpuSeconds() - start;
  benchmark::DoNotOptimize(out);
  fftwf_destroy_plan(peer);
  fftwf_free(in);
  fftwf_free(out);
  return seconds;
}

// The F0 contour of ten seconds of speech at 16 kHz, for the envelope and
// the aperiodicity.
const kelvora::tts::VocoderAnalysis& SpeechF0() {
  static const auto* const analysis = [] {
    auto* result = new kelvora::tts::VocoderAnalysis;
    kelvora::tts::EstimateF0(SpeechTenSeconds(), 16000, result, 5.0, 71, 800);
    return result;
  }();
  return *analysis;
}

// Sets "rtf" (CPU per run over 10 s), and "fft_share" and
// "fftw_share": the transforms' CPU over the run's, ours and FFTW3f's.
void ReportShares(benchmark::State& state, double seconds, const TransformSeconds& transforms) {
  const double per_run = seconds / static_cast<double>(state.iterations());
  state.counters["rtf"] = per_run / 10.0;
  state.counters["fft_share"] = transforms.ours / per_run;
  state.counters["fftw_share"] = transforms.fftw / per_run;
}

// The CPU seconds of all the state's runs of `run`, which says whether it
// worked; false when the speech or its F0 is missing.
template <typename Run>
bool TimeRunsOnSpeech(benchmark::State& state, Run&& run, double* seconds) {
  if (SpeechTenSeconds().size() < 160000 || SpeechF0().f0.empty()) {
    state.SkipWithError("no speech or no F0");
    return false;
  }
  *seconds = 0.0;
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    if (!run())
      state.SkipWithError("estimator failed");
    *seconds += ThreadCpuSeconds() - start;
  }
  return true;
}

// Three transforms of N per frame: the power spectrum and the cepstral
// liftering's inverse and forward (an inverse costs as a forward).
void BM_SpectralEnvelopeOnSpeech(benchmark::State& state) {
  const kelvora::tts::VocoderAnalysis& f0 = SpeechF0();
  int32_t n = 0;
  std::vector<double> spectrogram;
  double seconds = 0.0;
  if (!TimeRunsOnSpeech(
          state,
          [&] {
            return kelvora::tts::EstimateSpectralEnvelope(SpeechTenSeconds(), 16000, {}, f0, &n,
                                                          &spectrogram);
          },
          &seconds))
    return;
  ReportShares(state, seconds, TimeTransforms(n, 3 * static_cast<int64_t>(f0.f0.size())));
}
BENCHMARK(BM_SpectralEnvelopeOnSpeech)->Unit(benchmark::kMillisecond)->Iterations(3);

// One transform of N_t per voiced frame for the voicing test, and 5 + K
// transforms of N_d per measured frame (its row starts at −60 dB, not at
// the unmeasured value).
void BM_AperiodicityOnSpeech(benchmark::State& state) {
  const kelvora::tts::VocoderAnalysis& f0 = SpeechF0();
  const int32_t n = kelvora::tts::VocoderAnalysisFftSize(16000, 71);
  std::vector<double> aperiodicity;
  double seconds = 0.0;
  if (!TimeRunsOnSpeech(
          state,
          [&] {
            return kelvora::tts::EstimateAperiodicity(SpeechTenSeconds(), 16000, {}, f0, n,
                                                      &aperiodicity);
          },
          &seconds))
    return;
  const kelvora::tts::AperiodicityLayout layout = kelvora::tts::AperiodicityLayoutFor(16000);
  int64_t voiced = 0;
  int64_t measured = 0;
  const size_t bins = static_cast<size_t>(n / 2 + 1);
  for (size_t i = 0; i < f0.f0.size(); ++i) {
    voiced += f0.f0[i] > 0.0;
    measured += aperiodicity[i * bins] != kelvora::tts::kFullAperiodicity;
  }
  const TransformSeconds test = TimeTransforms(layout.test_fft_size, voiced);
  const TransformSeconds measure =
      TimeTransforms(layout.measure_fft_size, (5 + layout.bands) * measured);
  ReportShares(state, seconds, {test.ours + measure.ours, test.fftw + measure.fftw});
  state.counters["measured_frames"] = static_cast<double>(measured);
}
BENCHMARK(BM_AperiodicityOnSpeech)->Unit(benchmark::kMillisecond)->Iterations(3);

// Two seconds of a 150 Hz vowel-like sound with four gated spans of
// 100 ms (a fifth of it); the first and third hold a sibilant instead
// (white noise high-passed by a fourth difference, with a weak 200 Hz
// buzz), which the detector flags.
struct GatedSound {
  std::vector<float> pcm;
  std::vector<uint8_t> mask;
};
GatedSound MakeGatedSound() {
  constexpr int32_t kFs = 16000;
  GatedSound sound{std::vector<float>(2 * kFs, 0.0f), std::vector<uint8_t>(2 * kFs, 0)};
  std::mt19937 random(11);
  std::normal_distribution<double> normal(0.0, 0.01);
  std::vector<double> white(5, 0.0);
  for (size_t t = 0; t < sound.pcm.size(); ++t) {
    const size_t span = t / 1600;
    const bool gated = span % 5 == 2 && span < 20;
    const bool sibilant = gated && (span / 5) % 2 == 0;
    if (gated)
      sound.mask[t] = 1;
    std::rotate(white.begin(), white.begin() + 1, white.end());
    white[4] = normal(random);
    double x = 0.0;
    if (sibilant) {
      x = white[4] - 4 * white[3] + 6 * white[2] - 4 * white[1] + white[0];
      x += 0.01 * std::sin(2.0 * M_PI * 200.0 * static_cast<double>(t) / kFs);
    } else {
      for (int k = 1; k <= 12; ++k)
        x += 0.2 / (k * k) * std::sin(2.0 * M_PI * 150.0 * k * static_cast<double>(t) / kFs);
    }
    sound.pcm[t] = static_cast<float>(x);
  }
  return sound;
}

// "rtf": the post-processor's CPU per run over the two seconds (the real-
// time factor it adds); the stages' shares of it, each timed on its own
// over the same ranges: the detector over every range, the rest over the
// ranges with flagged frames.
void BM_F0DenoiseProcessTwoSeconds(benchmark::State& state) {
  namespace t = kelvora::tts;
  constexpr int32_t kFs = 16000;
  const GatedSound sound = MakeGatedSound();
  const t::F0DenoisePostProcessor processor;
  std::vector<float> out;
  processor.Process(sound.pcm, kFs, sound.mask, &out);  // warms the filter cache
  double seconds = 0.0;
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    if (processor.Process(sound.pcm, kFs, sound.mask, &out) != 0)
      state.SkipWithError("post-processor failed");
    seconds += ThreadCpuSeconds() - start;
  }
  const double per_run = seconds / static_cast<double>(state.iterations());

  double stage[6] = {};
  int64_t flagged = 0;
  const t::VocoderAnalysisOptions options;
  for (const t::F0DenoiseRange& range : t::SelectF0DenoiseRanges(sound.mask, kFs)) {
    const std::vector<double> x(sound.pcm.begin() + range.begin, sound.pcm.begin() + range.end);
    const std::vector<uint8_t> mask(sound.mask.begin() + range.begin,
                                    sound.mask.begin() + range.end);
    std::vector<uint8_t> flags;
    double start = ThreadCpuSeconds();
    t::DetectNoiseFrames(x, kFs, mask, &flags);
    stage[0] += ThreadCpuSeconds() - start;
    const int64_t count = std::count(flags.begin(), flags.end(), 1);
    flagged += count;
    if (count == 0)
      continue;
    t::VocoderAnalysis analysis;
    analysis.frame_period_ms = 5.0;
    start = ThreadCpuSeconds();
    t::EstimateF0(x, kFs, &analysis, 5.0, 71, 800);
    stage[1] += ThreadCpuSeconds() - start;
    start = ThreadCpuSeconds();
    t::EstimateSpectralEnvelope(x, kFs, options, analysis, &analysis.fft_size,
                                &analysis.spectrogram);
    stage[2] += ThreadCpuSeconds() - start;
    start = ThreadCpuSeconds();
    t::EstimateAperiodicity(x, kFs, options, analysis, analysis.fft_size,
                            &analysis.aperiodicity);
    stage[3] += ThreadCpuSeconds() - start;
    std::vector<double> f0 = analysis.f0;
    for (size_t i = 0; i < flags.size() && i < f0.size(); ++i)
      f0[i] = flags[i] ? 0.0 : f0[i];
    std::vector<double> resynthesis;
    start = ThreadCpuSeconds();
    t::SynthesizeWaveform(analysis, f0, kFs, x.size(), &resynthesis);
    stage[4] += ThreadCpuSeconds() - start;
    const std::vector<float> input(x.begin(), x.end());
    std::vector<float> blended;
    start = ThreadCpuSeconds();
    t::BlendResynthesis(input, resynthesis, flags, mask, 5.0, kFs, &blended);
    stage[5] += ThreadCpuSeconds() - start;
  }
  state.counters["rtf"] = per_run / 2.0;
  state.counters["flagged_frames"] = static_cast<double>(flagged);
  const char* kNames[] = {"detector", "estimate", "envelope", "aperiodicity", "synthesis", "blend"};
  for (int i = 0; i < 6; ++i)
    state.counters[kNames[i]] = stage[i] / per_run;
}
BENCHMARK(BM_F0DenoiseProcessTwoSeconds)->Unit(benchmark::kMillisecond)->Iterations(5);

// The vocoder's synthesis of one second of the vowel-like sound from its
// own analysis: "rtf" is its CPU per run over the second.
void BM_SynthesizeWaveformOneSecond(benchmark::State& state) {
  namespace t = kelvora::tts;
  const GatedSound sound = MakeGatedSound();
  const std::vector<double> x(sound.pcm.begin() + 16000, sound.pcm.end());
  t::VocoderAnalysis analysis;
  if (!t::AnalyzeVocoderParameters(x, 16000, {}, &analysis)) {
    state.SkipWithError("analysis failed");
    return;
  }
  std::vector<double> y;
  double seconds = 0.0;
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    if (!t::SynthesizeWaveform(analysis, analysis.f0, 16000, x.size(), &y))
      state.SkipWithError("synthesis failed");
    seconds += ThreadCpuSeconds() - start;
  }
  state.counters["rtf"] = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SynthesizeWaveformOneSecond)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tamrel::bench
