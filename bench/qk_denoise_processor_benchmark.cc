// The denoise processor's Process per 20 ms frame for strategies 1, 2 and 3,
// with pass-through models (the networks do next to no work), at 16 kHz mono
// and 48 kHz stereo, beside two peers on the same speech-like audio: the
// class-based wrapper set up as the processor sets it up, given the mono
// block (so the difference is the processor's own: the upgrade check and
// the stereo fold), and the strategy's AI filter alone on the 32 kHz frames
// the cores give it (its Process32khz). Rounds of 50 frames alternate
// between the three; the iteration time is the processor's. Counters per
// frame, "own_percent" (the processor over the wrapper) and "added_percent"
// (the processor, the wrapper and the library around the filter over the
// filter's own time; goal: at most 5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/model_kit_bench_support.h"
#include "bench/ruvo_benchmark_support.h"
#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "sdk/common/model_file_manager/model_file_defines.h"
#include "sdk/common/model_file_manager/test/model_package_test_support.h"
#include "sdk/kelvora/denoise/qk_denoise_processor.h"
#include "src/ains/ains_filter_df2_asr_friendly.h"
#include "src/ains/ains_filter_df2_meeting.h"
#include "src/ains/ains_filter_percepnet.h"
#include "src/common/ruvo_log.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/file/user_defaults_key_value_store.h"
#include "tamrel_base/http/test/fake_http_client.h"
#include "tamrel_base/logger/log_message.h"
#include "testing/ai_models/df2_asr_contract.h"
#include "testing/ai_models/df2_meeting_contract.h"
#include "testing/ai_models/model_kit.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/dsp/test_signals.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"
#include "testing/zorvel/percepnet_test_models.h"

namespace {

// 50 frames of 20 ms make each round one second of audio.
constexpr int kDenoiseBenchFrames = 50;

// Drops every log line, so the library's logging does not mix into the benchmark report.
void QuietDenoiseBenchLine(void* /*context*/, int /*level*/, const char* /*text*/) {}

// The strategy's pass-through model files (name, bytes), "" names on
// failure.
std::vector<tamrel::test::PackageFile> DenoiseBenchModelFiles(int strategy,
                                                               const base::FilePath& staging) {
  // Returns an empty list on any failure (no staging folder, no written files, an unreadable
  // file). The caller treats that as having no package.
  std::vector<std::string> paths;
  if (!base::CreateDirectory(staging))
    return {};
  // Strategy 1 has a single model file. Strategies 2 and 3 write a params file and a weights file,
  // in that order.
  if (strategy == 1) {
    paths.push_back(tamrel::test::WritePercepnetTestModel(
        staging, "ruvo_audio_enhance_model.zorvel", tamrel::test::PercepnetConstantLayers(1.f, 0.f)));
  } else {
    tamrel::test::ModelContract contract;
    if (strategy == 2) {
      contract = tamrel::bench::Df2AsrPassThroughContract();
    } else {
      contract = tamrel::test::Df2MeetingContract(1.f);
    }
    std::string params, weights, error;
    if (tamrel::test::WriteModelKitFilesForModel(
            contract, tamrel::QKDenoiseProcessorImpl::StrategyModelFileId(strategy),
            staging.value(), &params, &weights, &error)) {
      // Params come first and weights last; the loader and the wrapper setup rely on this order.
      paths = {params, weights};
    }
  }
  std::vector<tamrel::test::PackageFile> files;
  for (const std::string& path : paths) {
    std::string bytes;
    // An empty path counts as a failure, just like a file that cannot be read.
    if (path.empty() || !base::ReadFileToString(base::FilePath(path), &bytes))
      return {};
    // Only the base name is kept; the package and the filter place it under the model folder.
    files.push_back({base::FilePath(path).BaseName().value(), bytes});
  }
  return files;
}

// The strategy's filter alone, loaded with the same files.
std::unique_ptr<RuvoAinsFilter> DenoiseBenchFilter(int strategy, const base::FilePath& dir,
                                                   const std::vector<tamrel::test::PackageFile>& files) {
  // Any strategy other than 1 or 2 falls through to the meeting filter.
  RuvoAiFilterCreator creator = strategy == 1   ? &AinsFilterPercepnet::Create
                                : strategy == 2 ? &AinsFilterDf2AsrFriendly::Create
                                                : &AinsFilterDf2Meeting::Create;
  std::unique_ptr<RuvoAinsFilter> filter(
      static_cast<RuvoAinsFilter*>(creator(&tamrel::QKDenoiseProcessor::CreateNnEngine)));
  // Weights are always the last file. Params exist only when there are two files, otherwise "" is
  // passed: strategy 1 gives one file and no params.
  const std::string weights = dir.Append(files.back().name).value();
  const std::string params = files.size() > 1 ? dir.Append(files[0].name).value() : "";
  // nullptr when the filter cannot be made or refuses its files. The benchmark then skips the
  // filter rounds, and added_percent reads 0.
  if (!filter || filter->SetModelFilePath(weights.c_str(), params.c_str()) != 0)
    return nullptr;
  filter->SetEnabled(1);
  return filter;
}

void BM_QKDenoiseProcessor(benchmark::State& state, int strategy, int rate, int channels) {
  tamrel::LogOutputSettings quiet;
  quiet.log_to_console = false;
  tamrel::InitLogMessageOutput(quiet);
  RuvoLog_SetDelegate(&QuietDenoiseBenchLine, nullptr);
  SetRuvoWrapperLogCallback(&QuietDenoiseBenchLine);
  base::FilePath root;
  // The temporary root holds the model folder and the staging files, and is deleted at the end.
  base::CreateNewTempDirectory("qk_denoise_bench_", &root);
  base::PathService::Override(base::DIR_MODEL_FILES, root.Append("tamrel_model_files"));

  // A virtual-time runner and queue: queued work runs only when RunUntilIdle is called.
  base::test::VirtualTimeTaskRunner runner;
  auto queue = std::make_shared<tamrel::test::VirtualTimeDispatchQueue>(runner);
  tamrel::test::FakeHttpService http;
  tamrel::ModelFileDefines defines;
  tamrel::ConfigCenter center(
      base::MakeRefCounted<tamrel::UserDefaultsKeyValueStore>("memory/qk_denoise_bench"), queue,
      queue);
  tamrel::test::ModelPackageMaker maker;
  const int32_t id = tamrel::QKDenoiseProcessorImpl::StrategyModelFileId(strategy);
  // The folder where the defines expect this strategy's model, which is also where the package is
  // made.
  const base::FilePath dir = defines.GetModelFileInfo(id, 0).local_path.DirName();
  const std::vector<tamrel::test::PackageFile> files =
      DenoiseBenchModelFiles(strategy, root.Append("staging"));
  // Skips the benchmark when no files were written or the package could not be made there.
  if (files.empty() || maker.Make(dir, defines.GetModelFileInfo(id, 0).version, files).empty()) {
    state.SkipWithError("no pass-through model package");
    return;
  }
  // Loaded from the same folder and files as the package, so the filter's model matches the
  // processor's.
  std::unique_ptr<RuvoAinsFilter> filter = DenoiseBenchFilter(strategy, dir, files);

  tamrel::ModelFileManager::Options manager_options;
  manager_options.queue = queue;
  manager_options.http_client_factory = http.Factory();
  manager_options.defines = &defines;
  // The manager is given the package maker's public point as its verify key.
  manager_options.verify_key = maker.public_point();
  manager_options.config_center = &center;
  auto manager = std::make_unique<tamrel::ModelFileManager>(std::move(manager_options));
  tamrel::QKDenoiseProcessorOptions options;
  options.model_file_manager = manager.get();
  options.path_manager.queue = queue;
  options.path_manager.defines = &defines;
  auto processor = std::make_unique<tamrel::QKDenoiseProcessor>(std::move(options));
  processor->SetStrategy(strategy, rate, channels);
  runner.RunUntilIdle();  // the model from disk, its paths recorded

  // 20 ms of samples per channel: 320 at 16 kHz, 960 at 48 kHz.
  const int samples = rate / 50;
  tamrel::test::SignalRandom random(11);
  const std::vector<int16_t> mono = tamrel::test::ToS16(tamrel::test::SpeechLike(
      random, rate, static_cast<size_t>(samples) * kDenoiseBenchFrames, -26.0));
  // Interleaves by repeating each mono sample once per channel: mono {a, b} in stereo becomes {a,
  // a, b, b}, so both channels carry the same audio.
  std::vector<int16_t> input(mono.size() * channels);
  for (size_t i = 0; i < input.size(); ++i)
    input[i] = mono[i / channels];
  // The filter gets its own 32 kHz signal of 640-sample frames (20 ms at 32 kHz), matching what
  // Process32khz is given.
  const std::vector<int16_t> filter_input = tamrel::test::ToS16(tamrel::test::SpeechLike(
      random, 32000, static_cast<size_t>(640) * kDenoiseBenchFrames, -26.0));
  std::vector<int16_t> frame(static_cast<size_t>(samples) * channels);
  std::vector<int16_t> filter_frame(640);
  // The first frame applies the model.
  std::copy(input.begin(), input.begin() + frame.size(), frame.begin());
  // This call happens before the timed loop, so model setup is not counted in any round.
  processor->Process(frame.data(), rate, channels, samples);

  // The wrapper as the processor sets it up, on the folded block.
  std::unique_ptr<RuvoProcessor, void (*)(RuvoProcessor*)> wrapper(
      CreateRuvoProcessorInstance(true, 0, false, &tamrel::QKDenoiseProcessor::CreateNnEngine),
      &DestroyRuvoProcessorInstance);
  wrapper->SetAecLevel(0);
  wrapper->SetAgcLevel(0);
  wrapper->SetAinsPercepnetFilterCreator(&AinsFilterPercepnet::Create);
  wrapper->SetAinsDf2AsrFilterCreator(&AinsFilterDf2AsrFriendly::Create);
  wrapper->SetAinsDf2MeetingFilterCreator(&AinsFilterDf2Meeting::Create);
  const std::string weights = dir.Append(files.back().name).value();
  const std::string params = files.size() > 1 ? dir.Append(files[0].name).value() : "";
  wrapper->SetModel(tamrel::RuvoAiModelPathManager::AinsRuvoModelId(id), weights.c_str(),
                    params.c_str());
  wrapper->SetAnsLevel(120);
  wrapper->SetFarFieldThreshold(0.0f);
  // The wrapper is given one mono frame per call, the same audio as the processor's first channel.
  std::vector<int16_t> mono_frame(samples);

  double processor_seconds = 0.0;
  double wrapper_seconds = 0.0;
  double filter_seconds = 0.0;
  int64_t frames = 0;
  // The three blocks run in a fixed order within each round: processor, wrapper, filter. Each
  // block's time includes copying its input frames.
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kDenoiseBenchFrames; ++f) {
      // Each frame is copied from `input` into `frame` before Process, because Process is given a
      // writable pointer to it.
      std::copy(input.begin() + f * frame.size(), input.begin() + (f + 1) * frame.size(),
                frame.begin());
      processor->Process(frame.data(), rate, channels, samples);
      benchmark::DoNotOptimize(frame.data());
    }
    const auto after_processor = std::chrono::steady_clock::now();
    for (int f = 0; f < kDenoiseBenchFrames; ++f) {
      std::copy(mono.begin() + f * samples, mono.begin() + (f + 1) * samples, mono_frame.begin());
      wrapper->Process(mono_frame.data(), rate, 1, samples, 1);
      benchmark::DoNotOptimize(mono_frame.data());
    }
    const auto middle = std::chrono::steady_clock::now();
    if (filter) {
      for (int f = 0; f < kDenoiseBenchFrames; ++f) {
        std::copy(filter_input.begin() + f * 640, filter_input.begin() + (f + 1) * 640,
                  filter_frame.begin());
        filter->Process32khz(filter_frame.data(), 640);
        benchmark::DoNotOptimize(filter_frame.data());
      }
    }
    const auto end = std::chrono::steady_clock::now();
    const double processor_round =
        std::chrono::duration<double>(after_processor - start).count();
    processor_seconds += processor_round;
    wrapper_seconds += std::chrono::duration<double>(middle - after_processor).count();
    filter_seconds += std::chrono::duration<double>(end - middle).count();
    frames += kDenoiseBenchFrames;
    // The manual time is the processor's block only; the wrapper and filter blocks just feed the
    // counters.
    state.SetIterationTime(processor_round);
  }
  // Per-frame averages over every round, not medians.
  const double processor_us = 1e6 * processor_seconds / static_cast<double>(frames);
  const double wrapper_us = 1e6 * wrapper_seconds / static_cast<double>(frames);
  const double filter_us = 1e6 * filter_seconds / static_cast<double>(frames);
  state.counters["processor_us_per_frame"] = processor_us;
  state.counters["wrapper_us_per_frame"] = wrapper_us;
  // Processor over wrapper: 110 µs against 100 µs gives 10.
  state.counters["own_percent"] = 100.0 * (processor_us - wrapper_us) / wrapper_us;
  state.counters["filter_us_per_frame"] = filter_us;
  // Processor over filter: 104 µs against 100 µs gives 4. The value is 0 when the filter was not
  // loaded or took no time.
  state.counters["added_percent"] =
      filter_us > 0.0 ? 100.0 * (processor_us - filter_us) / filter_us : 0.0;

  // The processor goes first because it holds a raw pointer to the manager. RunUntilIdle then runs
  // any work posted during teardown before the log hooks are removed and the folder is deleted.
  processor.reset();
  wrapper.reset();
  filter.reset();
  manager.reset();
  runner.RunUntilIdle();
  RuvoLog_SetDelegate(nullptr, nullptr);
  SetRuvoWrapperLogCallback(nullptr);
  base::DeletePathRecursively(root);
}

void WithDenoiseBenchRounds(benchmark::internal::Benchmark* b) {
  // Manual time over at least one second per run, with three repetitions passed to
  // WithMinOfRepetitions.
  b->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
  tamrel::bench::WithMinOfRepetitions(b, 3);
}

// Captured arguments: strategy, sample rate, channel count.
BENCHMARK_CAPTURE(BM_QKDenoiseProcessor, percepnet_16k_mono, 1, 16000, 1)
    ->Apply(WithDenoiseBenchRounds);
BENCHMARK_CAPTURE(BM_QKDenoiseProcessor, percepnet_48k_stereo, 1, 48000, 2)
    ->Apply(WithDenoiseBenchRounds);
BENCHMARK_CAPTURE(BM_QKDenoiseProcessor, df2_asr_16k_mono, 2, 16000, 1)
    ->Apply(WithDenoiseBenchRounds);
BENCHMARK_CAPTURE(BM_QKDenoiseProcessor, df2_asr_48k_stereo, 2, 48000, 2)
    ->Apply(WithDenoiseBenchRounds);
BENCHMARK_CAPTURE(BM_QKDenoiseProcessor, df2_meeting_16k_mono, 3, 16000, 1)
    ->Apply(WithDenoiseBenchRounds);
BENCHMARK_CAPTURE(BM_QKDenoiseProcessor, df2_meeting_48k_stereo, 3, 48000, 2)
    ->Apply(WithDenoiseBenchRounds);

}  // namespace
