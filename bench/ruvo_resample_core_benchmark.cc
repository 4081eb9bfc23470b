// The far-end converter on 10 ms frames: ResampleCoreEx_Process from
// 44.1 kHz stereo and from 48 kHz 6-channel to 48 kHz mono, next to libsoxr
// (very high and quick quality) converting the same input averaged to mono;
// and the stereo downmixer alone at 48 kHz in its sum or difference mix and
// in its frequency-domain mix.
#include <benchmark/benchmark.h>

#include <vector>

#include <soxr.h>

#include "bench/ruvo_benchmark_support.h"
#include "src/common/ruvo_resample_core_ex.h"
#include "src/common/ruvo_stereo_downmixer.h"
#include "testing/dsp/test_signals.h"

namespace {

// One input case; the output is always kCoreOutRate mono.
struct CoreConversion {
  int in_rate;
  int channels;
};

// state.range(0) indexes this: 0 is 44.1 kHz stereo, 1 is 48 kHz with six channels.
constexpr CoreConversion kCoreConversions[] = {{44100, 2}, {48000, 6}};
constexpr int kCoreOutRate = 48000;

// One second of independent noise per channel, interleaved.
std::vector<int16_t> CoreInput(int rate, int channels) {
  // The same seed on every call, so BM_ResampleCoreEx and BM_SoxrPeer build identical input;
  // channels draw one after another from this generator, so they differ.
  tamrel::test::SignalRandom random(17);
  std::vector<int16_t> out(static_cast<size_t>(rate * channels));
  for (int c = 0; c < channels; ++c) {
    const std::vector<int16_t> channel =
        tamrel::test::ToS16(tamrel::test::PinkNoise(random, static_cast<size_t>(rate), 3000.0));
    for (int i = 0; i < rate; ++i)
      out[static_cast<size_t>(i * channels + c)] = channel[static_cast<size_t>(i)];
  }
  return out;
}

// Integer division truncates toward zero, e.g. samples 3 and -4 sum to -1 and give 0; an int32 sum
// of six int16 values cannot overflow.
std::vector<int16_t> CoreAveragedToMono(const std::vector<int16_t>& in, int channels) {
  std::vector<int16_t> out(in.size() / static_cast<size_t>(channels));
  for (size_t i = 0; i < out.size(); ++i) {
    int32_t sum = 0;
    for (int c = 0; c < channels; ++c)
      sum += in[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
    out[i] = static_cast<int16_t>(sum / channels);
  }
  return out;
}

void BM_ResampleCoreEx(benchmark::State& state) {
  const CoreConversion& c = kCoreConversions[state.range(0)];
  const std::vector<int16_t> in = CoreInput(c.in_rate, c.channels);
  // 441 samples per channel at 44.1 kHz, 480 at 48 kHz: 100 frames make the one-second input.
  const int frame = c.in_rate / 100;
  // Room for one sample beyond the nominal 480 output samples of a 10 ms frame.
  std::vector<int16_t> out(kCoreOutRate / 100 + 1);
  ResampleCoreEx* h = ResampleCoreEx_Create();
  int at = 0;
  for (auto _ : state) {
    // Interleaved offset: frame 3 of the stereo case starts at 3 * 441 * 2 = 2646.
    ResampleCoreEx_Process(h, in.data() + static_cast<size_t>(at * frame * c.channels), c.in_rate,
                           c.channels, frame, kCoreOutRate, 1, out.data());
    benchmark::DoNotOptimize(out.data());
    // Wraps after one second; the converter's state carries across the wrap.
    at = (at + 1) % 100;
  }
  ResampleCoreEx_Free(h);
  tamrel::bench::SetAudioCostCounters(state, 0.01);
}

// libsoxr streaming the averaged input; range(1) is its quality recipe.
void BM_SoxrPeer(benchmark::State& state) {
  const CoreConversion& c = kCoreConversions[state.range(0)];
  const std::vector<int16_t> mono = CoreAveragedToMono(CoreInput(c.in_rate, c.channels), c.channels);
  const int frame = c.in_rate / 100;
  std::vector<int16_t> out(kCoreOutRate / 100 + 64);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  // range(1) is the quality recipe; no extra flags.
  const soxr_quality_spec_t quality = soxr_quality_spec(static_cast<unsigned long>(state.range(1)), 0);
  soxr_error_t error = nullptr;
  soxr_t soxr = soxr_create(c.in_rate, kCoreOutRate, 1, &error, &io, &quality, nullptr);
  // A failed creation skips this case before any timed iteration.
  if (error) {
    state.SkipWithError(error);
    return;
  }
  int at = 0;
  for (auto _ : state) {
    size_t done = 0;
    // The consumed count is not requested, and the produced count is only written, not checked.
    soxr_process(soxr, mono.data() + static_cast<size_t>(at * frame), static_cast<size_t>(frame),
                 nullptr, out.data(), out.size(), &done);
    benchmark::DoNotOptimize(out.data());
    at = (at + 1) % 100;
  }
  soxr_delete(soxr);
  tamrel::bench::SetAudioCostCounters(state, 0.01);
}

// range(0) 0: sum or difference mix; 1: frequency-domain mix (entered by
// alternating inverted and identical frames).
void BM_StereoDownmixer(benchmark::State& state) {
  // 960 samples per channel: 20 ms at 48 kHz, matching the 0.02 s counter.
  constexpr int kFrame = 960;
  const std::vector<int16_t> in = CoreInput(kCoreOutRate, 2);
  std::vector<int16_t> out(kFrame);
  StereoDownmixer* d = StereoDownmixer_Create();
  // Four untimed frames before timing: right is the negated left on frames 0 and 2 and a copy of
  // left on frames 1 and 3.
  if (state.range(0) == 1) {
    std::vector<int16_t> frame(in.begin(), in.begin() + 2 * kFrame);
    for (int k = 0; k < 4; ++k) {
      for (int i = 0; i < kFrame; ++i)
        frame[static_cast<size_t>(2 * i + 1)] =
            static_cast<int16_t>(k % 2 == 0 ? -frame[static_cast<size_t>(2 * i)]
                                            : frame[static_cast<size_t>(2 * i)]);
      StereoDownmixer_Process(d, frame.data(), 2, kFrame, 1, out.data());
    }
  }
  int at = 0;
  for (auto _ : state) {
    StereoDownmixer_Process(d, in.data() + static_cast<size_t>(at * 2 * kFrame), 2, kFrame, 1,
                            out.data());
    benchmark::DoNotOptimize(out.data());
    // 50 frames of 960 cover the one-second input.
    at = (at + 1) % 50;
  }
  // The mode after the timed run is recorded, so the case meant for the frequency-domain mix can
  // be checked.
  state.counters["mode"] = StereoDownmixer_GetMode(d);
  StereoDownmixer_Free(d);
  tamrel::bench::SetAudioCostCounters(state, 0.02);
}

// The argument indexes kCoreConversions.
BENCHMARK(BM_ResampleCoreEx)->Arg(0)->Arg(1)->Apply([](auto* b) {
  tamrel::bench::WithMinOfRepetitions(b);
});
// Each conversion is timed with both quality recipes, four cases in all.
BENCHMARK(BM_SoxrPeer)
    ->Args({0, SOXR_VHQ})
    ->Args({0, SOXR_QQ})
    ->Args({1, SOXR_VHQ})
    ->Args({1, SOXR_QQ})
    ->Apply([](auto* b) { tamrel::bench::WithMinOfRepetitions(b); });
BENCHMARK(BM_StereoDownmixer)->Arg(0)->Arg(1)->Apply([](auto* b) {
  tamrel::bench::WithMinOfRepetitions(b);
});

}  // namespace
