// Per 20 ms frame of 48 kHz stereo: the pitch/tempo processor in place at
// ±1 octave and through Put/Receive at tempo 0.5, 1.5 and 2.0, each beside
// soundtouch::SoundTouch driven directly with the same float frames and
// settings (the library without our 16-bit face, queue and lock; ratio below
// 1.2 is the goal); the exported functions' put and receive at tempo 1.5
// beside the library with the same floats (goal: ratio below 1.2); and the
// scratch effector at speeds ±0.5 to ±12. Counters: ours_ns, peer_ns, ratio,
// and cpu_percent (of real time, one core).
#include <soundtouch/SoundTouch.h>

#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/effects_processing/audio_pitch_tempo_processor.h"
#include "audio/effects_processing/audio_scratch_effector_impl.h"
#include "audio/effects_processing/sound_touch_exports.h"
#include "audio/engine2/sample_conversion.h"
#include "bench/peer_comparison.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::bench {
namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 960;  // 20 ms
constexpr double kFrameSeconds = 0.02;

// Five seconds of music-like stereo, as 16-bit frames and as floats.
struct Material {
  Material() {
    s16 = test::ToS16(test::InterleaveStereo(test::Multitone(kRate, 1500.0, kRate * 5),
                                             test::Sine(kRate, 523.0, 6000.0, kRate * 5)));
    f32.resize(s16.size());
    audio::S16ToFloat(s16.data(), s16.size(), f32.data());
  }
  size_t frames() const { return s16.size() / 2 / kFrames; }
  std::vector<int16_t> s16;
  std::vector<float> f32;
};

const Material& GetMaterial() {
  static const Material* const material = new Material();
  return *material;
}

std::unique_ptr<soundtouch::SoundTouch> MakePeer(double octaves, double tempo) {
  auto peer = std::make_unique<soundtouch::SoundTouch>();
  peer->setSampleRate(kRate);
  peer->setChannels(2);
  peer->setPitchOctaves(octaves);
  peer->setTempo(tempo);
  peer->setSetting(SETTING_SEQUENCE_MS, 40);
  peer->setSetting(SETTING_SEEKWINDOW_MS, 16);
  peer->setSetting(SETTING_OVERLAP_MS, 8);
  peer->setSetting(SETTING_USE_QUICKSEEK, 1);
  return peer;
}

void ReportCpu(benchmark::State& state, PeerComparison& comparison) {
  comparison.Report(state, 0);
  state.counters["cpu_percent"] = state.counters["ours_ns"] * 1e-9 / kFrameSeconds * 100.0;
}

// One 20 ms frame per round through `ours` (the processor, the 16-bit frame)
// and `peer` (the library, the same frame's floats, an output buffer).
template <typename Ours, typename Peer>
void CompareWithLibrary(benchmark::State& state, double octaves, double tempo, Ours ours,
                        Peer peer) {
  const Material& m = GetMaterial();
  audio::AudioPitchTempoProcessor processor;
  processor.SetPitch(static_cast<float>(octaves));
  processor.SetTempo(static_cast<float>(tempo));
  auto library = MakePeer(octaves, tempo);
  std::vector<float> peer_out(kFrames * 2);
  audio::AudioFrame frame(kFrames * 4, kRate, 2);
  PeerComparison comparison;
  size_t index = 0;
  for (auto _ : state) {
    const size_t at = (index++ % m.frames()) * kFrames * 2;
    frame.SetData(reinterpret_cast<const uint8_t*>(m.s16.data() + at), kFrames * 4);
    comparison.Round(
        state, [&] { ours(processor, frame); },
        [&] { peer(*library, m.f32.data() + at, peer_out.data()); });
  }
  ReportCpu(state, comparison);
}

void BM_PitchInPlace(benchmark::State& state) {
  CompareWithLibrary(
      state, static_cast<double>(state.range(0)) / 12.0, 1.0,
      [](audio::AudioPitchTempoProcessor& processor, audio::AudioFrame& frame) {
        processor.ProcessInPlace(frame);
      },
      [](soundtouch::SoundTouch& library, const float* in, float* out) {
        library.putSamples(in, kFrames);
        library.receiveSamples(out, kFrames);
      });
}
BENCHMARK(BM_PitchInPlace)->Arg(12)->Arg(-12)->Iterations(2000)->UseManualTime();

void BM_TempoPutReceive(benchmark::State& state) {
  CompareWithLibrary(
      state, 0.0, static_cast<double>(state.range(0)) / 100.0,
      [](audio::AudioPitchTempoProcessor& processor, audio::AudioFrame& frame) {
        processor.Put(frame);
        while (auto out = processor.Receive())
          benchmark::DoNotOptimize(out->data());
      },
      [](soundtouch::SoundTouch& library, const float* in, float* out) {
        library.putSamples(in, kFrames);
        while (library.receiveSamples(out, kFrames) == kFrames) {
        }
      });
}
BENCHMARK(BM_TempoPutReceive)->Arg(50)->Arg(150)->Arg(200)->Iterations(2000)->UseManualTime();

// The exported functions (float in, 16-bit inside, float out, the table's
// lock) against the library's own float calls, default settings.
void BM_ExportedTempoPutReceive(benchmark::State& state) {
  const Material& m = GetMaterial();
  void* handle = nullptr;
  createSoundtouchInst(&handle);
  soundtouchSetSampleRate(handle, kRate);
  soundtouchSetChannels(handle, 2);
  soundtouchSetTempo(handle, 1.5f);
  soundtouch::SoundTouch library;
  library.setSampleRate(kRate);
  library.setChannels(2);
  library.setTempo(1.5);
  std::vector<float> out(kFrames * 2);
  PeerComparison comparison;
  size_t index = 0;
  for (auto _ : state) {
    const float* in = m.f32.data() + (index++ % m.frames()) * kFrames * 2;
    comparison.Round(
        state,
        [&] {
          soundtouchputSamples(handle, in, kFrames);
          while (soundtouchreceiveSamplesFromBuf(handle, out.data(), kFrames) == kFrames) {
          }
        },
        [&] {
          library.putSamples(in, kFrames);
          while (library.receiveSamples(out.data(), kFrames) == kFrames) {
          }
        });
  }
  ReportCpu(state, comparison);
  destroySoundtouchInst(handle);
}
BENCHMARK(BM_ExportedTempoPutReceive)->Iterations(2000)->UseManualTime();

void BM_ScratchReceive(benchmark::State& state) {
  const double speed = static_cast<double>(state.range(0)) / 10.0;
  const Material& m = GetMaterial();
  audio::AudioScratchEffectorImpl effector;
  effector.SetEnabled(true);
  effector.SetSpeed(static_cast<float>(speed));
  effector.SetSpeed(static_cast<float>(speed));
  // Each block of |speed| x 20 ms reads that much input.
  const int input_frames = static_cast<int>(std::ceil(std::fabs(speed))) * kFrames + 16;
  audio::AudioFrame input(static_cast<size_t>(input_frames) * 4, kRate, 2);
  size_t index = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const size_t at = (index++ % (m.frames() - 14)) * kFrames * 2;
    input.SetData(reinterpret_cast<const uint8_t*>(m.s16.data() + at),
                  static_cast<size_t>(input_frames) * 4);
    effector.Clear();
    effector.Put(input);
    state.ResumeTiming();
    benchmark::DoNotOptimize(effector.Receive());
  }
  state.counters["cpu_percent"] = benchmark::Counter(
      kFrameSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate |
                                 benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScratchReceive)
    ->Arg(5)->Arg(-5)->Arg(20)->Arg(-20)->Arg(120)->Arg(-120)->Iterations(2000);

}  // namespace
}  // namespace tamrel::bench
