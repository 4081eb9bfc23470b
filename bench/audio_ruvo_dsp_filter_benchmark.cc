// The DSP extension filter's noise-suppression setup as it runs on the
// capture path when the configuration turns AI noise suppression on: one
// ApplyAnsConfig that hands a fresh processor the four AI suppressors'
// creators (each makes its pair of filters) and the model of the style,
// which the style's filters load. Models are contract models written by the
// test-model kit, loaded by the real inference wrapper. The processor is made
// outside the timed part.
//   dccrn:   the super noise reduction style (model file 4);
//   meeting: the meeting style (model file 29, the DF2 meeting suppressor).
//   "frames" is the cost in 20 ms frames of real time on one core.
//
// The filter's own work per 20 ms frame on each audio path, without the
// processor's: 48 kHz stereo capture (device status, command record, stereo
// watch, format check, downmix, processing, delay and content bookkeeping)
// and 48 kHz mono playout (command record, lead check, far end, counters), in
// the default scene with AEC 100, ANS 80 and AGC 100 at 32 kHz. Each
// iteration times one frame through the filter and, apart, the processor
// call the filter makes (Process of the downmixed frame, or PushFarend of
// the played frame) on a twin processor with the same configuration fed the
// same frames. The reported time is the whole call; "filter_us" is the whole
// call less the twin's processor call, "processor_us" the latter. The
// other path runs untimed in every iteration, so echo cancellation has its
// far end. Goal: "filter_us" under 50 us on each path.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/ruvo_benchmark_support.h"
#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/audio_ruvo_dsp_filter.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_ai_filter_creators.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_dsp_internals.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/file/user_defaults_key_value_store.h"
#include "tamrel_base/logger/log_message.h"
#include "testing/ai_models/df2_meeting_contract.h"
#include "testing/ai_models/model_kit.h"

namespace {

constexpr double kFrameSeconds = 0.02;

struct AnsSetupCase {
  int32_t ains_style;
  int32_t model_file_id;
  tamrel::test::ModelContract (*contract)();
};

const AnsSetupCase kDccrnSetup = {1, 4, [] { return tamrel::test::DccrnContract(0.5f); }};
const AnsSetupCase kMeetingSetup = {6, 29, [] { return tamrel::test::Df2MeetingContract(0.5f); }};

void BM_ApplyAnsConfigWithAiSuppressors(benchmark::State& state, const AnsSetupCase& setup) {
  tamrel::LogOutputSettings quiet;
  quiet.log_to_console = false;
  tamrel::InitLogMessageOutput(quiet);
  base::FilePath dir;
  base::CreateNewTempDirectory("ruvo_dsp_filter_bench_", &dir);
  std::string proto;
  std::string model;
  std::string error;
  if (!tamrel::test::WriteModelKitFilesForModel(setup.contract(), setup.model_file_id,
                                                dir.value(), &proto, &model, &error)) {
    base::DeletePathRecursively(dir);
    state.SkipWithError(("contract model: " + error).c_str());
    return;
  }
  // The real filters on the kit's engine, which also runs the contract
  // models' test layers.
  tamrel::RuvoAiFilterCreators creators = tamrel::DefaultRuvoAiFilterCreators();
  creators.engine_factory = &tamrel::test::CreateModelKitEngine;
  auto paths = tamrel::RuvoAiModelPathManager::Create();
  tamrel::RuvoDspInternals::SetModelPaths(*paths, setup.model_file_id, {proto, model});
  tamrel::AudioRuvoDspFilter::Options options;
  options.model_paths = paths;
  options.creators = &creators;
  auto filter = std::make_shared<tamrel::AudioRuvoDspFilter>(std::move(options));

  for (auto _ : state) {
    state.PauseTiming();
    tamrel::RuvoDspInternals::CreateProcessor(*filter, true, 0);
    state.ResumeTiming();
    tamrel::RuvoDspInternals::ApplyAnsConfig(*filter, 120, setup.ains_style, false, false, -1.0f);
  }
  state.counters["frames"] = benchmark::Counter(
      kFrameSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  filter.reset();
  base::DeletePathRecursively(dir);
}
void WithAnsSetupRepetitions(benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b);
}

// --- The audio paths --------------------------------------------------------

constexpr int kPathRate = 48000;
constexpr int kPathSamples = kPathRate / 50;

// 20 ms of two tones and a little noise; `channels` interleaved, the second
// channel at 0.8 of the first.
std::vector<int16_t> PathPcm(int channels, int64_t frame_index) {
  std::vector<int16_t> pcm(static_cast<size_t>(kPathSamples * channels));
  uint32_t noise = static_cast<uint32_t>(frame_index) * 2654435761u + 1u;
  for (int i = 0; i < kPathSamples; ++i) {
    const double t = static_cast<double>(frame_index * kPathSamples + i) / kPathRate;
    noise = noise * 1664525u + 1013904223u;
    const double value = 6000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * t) +
                         2000.0 * std::sin(2.0 * 3.14159265358979 * 1250.0 * t) +
                         static_cast<double>(static_cast<int32_t>(noise >> 20) - 2048);
    for (int channel = 0; channel < channels; ++channel)
      pcm[static_cast<size_t>(i * channels + channel)] =
          static_cast<int16_t>(channel == 0 ? value : value * 0.8);
  }
  return pcm;
}

std::vector<int16_t> MonoOf(const std::vector<int16_t>& stereo) {
  std::vector<int16_t> mono(stereo.size() / 2);
  for (size_t i = 0; i < mono.size(); ++i)
    mono[i] = static_cast<int16_t>((stereo[2 * i] + stereo[2 * i + 1]) / 2);
  return mono;
}

std::shared_ptr<tamrel::audio::AudioFrame> PathFrame(const std::vector<int16_t>& pcm,
                                                     int channels) {
  auto frame = std::make_shared<tamrel::audio::AudioFrame>(0, kPathRate, channels);
  frame->SetData(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2);
  return frame;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A filter and a twin processor in the same configuration, in one duplex
// call on the speakerphone.
struct PathBench {
  PathBench() {
    tamrel::LogOutputSettings quiet;
    quiet.log_to_console = false;
    tamrel::InitLogMessageOutput(quiet);
    // A suite name holding "/" is kept in memory: nothing touches the disk.
    static tamrel::ConfigCenter* const center = new tamrel::ConfigCenter(
        base::MakeRefCounted<tamrel::UserDefaultsKeyValueStore>("memory/bench_dsp_paths"));
    status.is_capturing = true;
    status.is_playing = true;
    status.capture_device_type = tamrel::audio::kAudioDeviceTypeLabBuiltIn;
    status.playout_device_type = tamrel::audio::kAudioDeviceTypeLabBuiltIn;
    status.play_route = tamrel::audio::kAudioRouteSpeakerPhone;
    auto make = [] {
      tamrel::AudioRuvoDspFilter::Options options;
      options.config_center = center;
      return std::make_shared<tamrel::AudioRuvoDspFilter>(std::move(options));
    };
    filter = make();
    twin = make();
    filter->OnAudioDeviceStatus(status);
    twin->OnAudioDeviceStatus(status);
    // The twin's processor sees the capture format the filter's sees.
    twin->ProcessRecordData(PathFrame(PathPcm(2, 0), 2));
  }

  RuvoProcessor& twin_processor() { return *tamrel::RuvoDspInternals::Processor(*twin); }

  // One played frame through both, untimed.
  void Play(int64_t index) {
    const std::vector<int16_t> far = PathPcm(1, index + 7);
    filter->ProcessPlayoutData(PathFrame(far, 1));
    twin_processor().PushFarend(far.data(), kPathRate, 1, kPathSamples);
  }
  // One captured frame through both, untimed.
  void Capture(int64_t index) {
    const std::vector<int16_t> near = PathPcm(2, index);
    filter->OnAudioDeviceStatus(status);
    filter->ProcessRecordData(PathFrame(near, 2));
    std::vector<int16_t> mono = MonoOf(near);
    twin_processor().Process(mono.data(), kPathRate, 1, kPathSamples, 1);
  }

  tamrel::audio::AudioDeviceStatus status;
  std::shared_ptr<tamrel::AudioRuvoDspFilter> filter;
  std::shared_ptr<tamrel::AudioRuvoDspFilter> twin;
};

// One frame of the timed path: the filter's call, and the twin processor's
// call on the same frame.
struct PathCalls {
  std::function<void()> filter_call;
  std::function<void()> processor_call;
};

// Every iteration runs the other path untimed (`other`), then times the
// calls `make` prepares for the frame.
void RunPath(benchmark::State& state, void (PathBench::*other)(int64_t),
             PathCalls (*make)(PathBench&, int64_t)) {
  PathBench bench;
  double whole = 0.0;
  double processor = 0.0;
  int64_t index = 0;
  for (auto _ : state) {
    ++index;
    (bench.*other)(index);
    const PathCalls calls = make(bench, index);
    auto start = std::chrono::steady_clock::now();
    calls.filter_call();
    const double call = SecondsSince(start);
    start = std::chrono::steady_clock::now();
    calls.processor_call();
    processor += SecondsSince(start);
    whole += call;
    state.SetIterationTime(call);
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["filter_us"] = (whole - processor) * 1e6 / frames;
  state.counters["processor_us"] = processor * 1e6 / frames;
}

void BM_FilterCapturePath(benchmark::State& state) {
  RunPath(state, &PathBench::Play, [](PathBench& bench, int64_t index) {
    const std::vector<int16_t> near = PathPcm(2, index);
    std::shared_ptr<tamrel::audio::AudioFrame> frame = PathFrame(near, 2);
    auto mono = std::make_shared<std::vector<int16_t>>(MonoOf(near));
    return PathCalls{[&bench, frame] {
                       bench.filter->OnAudioDeviceStatus(bench.status);
                       bench.filter->ProcessRecordData(frame);
                     },
                     [&bench, mono] {
                       bench.twin_processor().Process(mono->data(), kPathRate, 1, kPathSamples,
                                                      1);
                     }};
  });
}

void BM_FilterPlayoutPath(benchmark::State& state) {
  RunPath(state, &PathBench::Capture, [](PathBench& bench, int64_t index) {
    auto far = std::make_shared<std::vector<int16_t>>(PathPcm(1, index + 7));
    std::shared_ptr<tamrel::audio::AudioFrame> frame = PathFrame(*far, 1);
    return PathCalls{[&bench, frame] { bench.filter->ProcessPlayoutData(frame); },
                     [&bench, far] {
                       bench.twin_processor().PushFarend(far->data(), kPathRate, 1,
                                                         kPathSamples);
                     }};
  });
}

// A fixed count: the untimed path costs far more than the timed filter work,
// which would otherwise set the count.
void WithPathFrames(benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b->UseManualTime()->Iterations(1500));
}

BENCHMARK(BM_FilterCapturePath)->Apply(WithPathFrames);
BENCHMARK(BM_FilterPlayoutPath)->Apply(WithPathFrames);

BENCHMARK_CAPTURE(BM_ApplyAnsConfigWithAiSuppressors, dccrn, kDccrnSetup)
    ->Apply(WithAnsSetupRepetitions);
BENCHMARK_CAPTURE(BM_ApplyAnsConfigWithAiSuppressors, meeting, kMeetingSetup)
    ->Apply(WithAnsSetupRepetitions);

}  // namespace
