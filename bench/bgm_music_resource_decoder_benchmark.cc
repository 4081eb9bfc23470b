// The music decoder reading 60 s of 44.1 kHz stereo to 48 kHz stereo chunks,
// beside independent decoders run as child processes on the same files (sox
// for WAV, FLAC and MP3, faad for M4A, both writing raw PCM at the source
// rate; their figures include process start). Also the time from creating
// the decoder to its first chunk.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_factory.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_test_support.h"
#include "bench/peer_comparison.h"
#include "platform/base/files/file_util.h"
#include "tamrel_base/logger/log_message.h"
#include "testing/dsp/test_signals.h"
#include "testing/net/child_program.h"

namespace tamrel::bench {
namespace {

using audio::test::RecordingDecodeCallback;

// Sample rate of the synthesized master. Every fixture is encoded from it, and
// BM_DecodeTo48kStereo resamples it to 48 kHz.
constexpr int kRate = 44100;
constexpr double kSeconds = 60.0;

// One encoded format. encode holds the tool arguments placed between the master path and the
// output path. by_ffmpeg picks ffmpeg over sox as the encoder, and peer_is_faad picks faad over
// sox as the peer decoder.
struct Fixture {
  const char* name;
  std::vector<std::string> encode;  // between the master and the output
  bool by_ffmpeg;
  bool peer_is_faad;
};

// Indexed by the benchmark argument, so this order fixes what DenseRange(0, 3) runs: 0 wav, 1
// flac, 2 mp3, 3 m4a.
const Fixture kFixtures[] = {
    {"wav", {"-b", "16"}, false, false},
    {"flac", {"-b", "16"}, false, false},
    {"mp3", {"-C", "192"}, false, false},
    {"m4a", {"-c:a", "aac", "-b:a", "192k", "-f", "ipod"}, true, true},
};

// The fixtures, made once per process in a fresh folder removed at exit.
struct FixtureFiles {
  ~FixtureFiles() {
    if (!dir.empty())
      base::DeletePathRecursively(dir);
  }
  base::FilePath dir;
  std::map<std::string, std::string> paths;
};

// Returns the fixtures that were made. A format whose tool failed has no entry, and only that
// format's benchmarks are skipped.
const std::map<std::string, std::string>& Files() {
  static FixtureFiles files;
  static const bool made_once = [] {
    tamrel::LogOutputSettings quiet;
    quiet.log_to_console = false;
    tamrel::InitLogMessageOutput(quiet);
    if (!base::CreateNewTempDirectory("kelvora_decoder_bench_", &files.dir))
      return false;
    const std::string folder = files.dir.value();
    // 44100 × 60 = 2,646,000 frames per channel.
    const size_t frames = static_cast<size_t>(kRate * kSeconds);
    // Two different generated signals, interleaved as the two channels of one stereo buffer.
    const std::vector<float> signal = test::InterleaveStereo(
        test::Multitone(kRate, 1500.0, frames), test::Sine(kRate, 523.0, 6000.0, frames));
    const std::string master = folder + "/master.wav";
    audio::test::WriteMasterWav(master, signal, kRate, 2, folder);
    for (const Fixture& fixture : kFixtures) {
      const std::string out = folder + "/music." + fixture.name;
      // ffmpeg gets no stdin, error-only logging, overwrite and the master as input; sox gets the
      // master as input. The encode arguments and then the output path follow.
      std::vector<std::string> argv =
          fixture.by_ffmpeg ? std::vector<std::string>{"/usr/bin/ffmpeg", "-nostdin", "-loglevel",
                                                       "error", "-y", "-i", master}
                            : std::vector<std::string>{"/usr/bin/sox", master};
      argv.insert(argv.end(), fixture.encode.begin(), fixture.encode.end());
      argv.push_back(out);
      if (audio::test::RunTool(argv, folder))
        files.paths[fixture.name] = out;
    }
    // Always true. A fixture that failed is recorded only by its absence from paths, not by this
    // flag.
    return true;
  }();
  (void)made_once;
  return files.paths;
}

// The fixture of the benchmark's argument, labelled; null (the benchmark
// skipped) when it could not be made.
const std::string* FixturePath(benchmark::State& state) {
  // The run is labelled with the format name even when it is then skipped.
  const Fixture& fixture = kFixtures[state.range(0)];
  state.SetLabel(fixture.name);
  // Files() returns the same static map on each call, so comparing against its end() is valid.
  const auto found = Files().find(fixture.name);
  if (found == Files().end()) {
    state.SkipWithError("fixture not made");
    return nullptr;
  }
  return &found->second;
}

void BM_DecodeTo48kStereo(benchmark::State& state) {
  const std::string* found = FixturePath(state);
  if (!found)
    return;
  const std::string& path = *found;
  const Fixture& fixture = kFixtures[state.range(0)];
  // The peer writes raw 16-bit PCM to /dev/null at the source rate: faad with -f 2 for M4A, and
  // sox with -D (no dither) for the others.
  const std::vector<std::string> peer =
      fixture.peer_is_faad
          ? std::vector<std::string>{"/usr/bin/faad", "-q", "-f", "2", "-o", "/dev/null", path}
          : std::vector<std::string>{"/usr/bin/sox", "-D", path, "-t", "raw", "-e", "signed",
                                     "-b", "16", "/dev/null"};
  PeerComparison comparison;
  for (auto _ : state) {
    comparison.Round(
        state,
        [&] {
          int32_t code = 0;
          auto decoder = audio::MusicResourceDecoderFactory::Create(path, &code, 10000000);
          if (!decoder)
            return;
          // Output is 48 kHz stereo, so our part resamples the 44.1 kHz sources and the peer does
          // not.
          decoder->SetOutputFormat(48000, 2);
          RecordingDecodeCallback callback;
          audio::test::DecodeToEnd(decoder.get(), &callback);
          // DoNotOptimize on the collected samples keeps the decode from being optimised away.
          benchmark::DoNotOptimize(callback.samples.data());
        },
        [&] { tamrel::test::RunProgram(peer, "/dev/null"); });
  }
  comparison.Report(state, 0);
  // Counts 60 s of audio per iteration and divides by the measured time. For example, 5 iterations
  // in 2 s give 300 / 2 = 150 times realtime.
  state.counters["ours_x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecodeTo48kStereo)->DenseRange(0, 3)->Iterations(5)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_TimeToFirstChunk(benchmark::State& state) {
  const std::string* path = FixturePath(state);
  if (!path)
    return;
  for (auto _ : state) {
    int32_t code = 0;
    // A new decoder each iteration, so the timed span covers creation, setting the output format
    // and the first Decode.
    auto decoder = audio::MusicResourceDecoderFactory::Create(*path, &code, 10000000);
    // A null decoder ends the loop early.
    if (!decoder)
      break;
    decoder->SetOutputFormat(48000, 2);
    RecordingDecodeCallback callback;
    decoder->SetCallback(&callback);
    decoder->Decode();
    benchmark::DoNotOptimize(callback.chunks.size());
  }
}
BENCHMARK(BM_TimeToFirstChunk)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamrel::bench
