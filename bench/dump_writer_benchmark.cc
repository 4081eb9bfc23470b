// Cost of the dump writer for its producers: a write to a disabled point (what
// every audio frame pays when dumping is off), the caller's side of a write to
// an enabled point, and the sustained rate with ten enabled points.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "platform/base/time/time.h"
#include "platform/host/host_paths.h"
#include "tamrel_base/dump/dump_writer.h"
#include "tamrel_base/file/persist_storage.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/main_queue.h"
#include "testing/base/run_until_idle.h"
#include "testing/net/rsa_block_signer.h"

namespace {

const std::vector<std::string> kTenPoints = {
    "audio_raw_capture",    "audio_before_dsp_processed", "audio_dsp_processed",
    "audio_effects_processed", "audio_user_capture_processed", "audio_remote_tracks",
    "audio_user_playout_processed", "audio_ear_monitoring", "asr_send", "tts_receive"};

// Two writers over a fresh storage folder: one made while a DEBUG file
// enabling kTenPoints lies there, one after it was removed (nothing
// enabled). Each has had its first reload, so neither reloads again within
// the 30 s the benchmarks take.
struct Writers {
  Writers() {
    base::CreateNewTempDirectory("kelvora_dump_bench_", &folder);
    host::StorageDirectories::Set({.documents = folder.Append("documents").value(),
                                   .caches = folder.Append("caches").value(),
                                   .defaults = folder.Append("defaults").value()});
    tamrel::PersistStorage::ResetForTesting();
    tamrel::RegisterSdkPathProvider();
    base::CreateDirectory(folder.Append("dump"));
    base::PathService::Override(base::DIR_SDK_DUMP, folder.Append("dump"));
    tamrel::test::RsaBlockSigner signer;
    tamrel::DumpWriter::SetDebugFileKey(signer.public_pem());
    std::string config = "{\"timestamp\":" + std::to_string(base::Time::Now().ToTimeT()) +
                         ",\"max_storage_kb\":1048576";
    for (const std::string& point : kTenPoints)
      config += ",\"" + point + "\":true";
    const base::FilePath debug_file = folder.Append("dump").Append("DEBUG");
    base::WriteFile(debug_file, signer.Sign(config + "}"));
    enabled = new tamrel::DumpWriter();
    enabled->IsDumpPointEnabled(kTenPoints[0]);
    Drain();
    base::DeleteFile(debug_file);
    disabled = new tamrel::DumpWriter();
    disabled->IsDumpPointEnabled(kTenPoints[0]);
    Drain();
  }
  void Drain() const { base::test::RunUntilIdle(tamrel::LowPriorityQueue()->GetTaskRunner()); }
  void ClearDumps() const {
    Drain();
    base::DeletePathRecursively(folder.Append("dump").Append("tamrel_debug"));
  }

  base::FilePath folder;
  tamrel::DumpWriter* disabled = nullptr;  // Never destroyed, like the process's writer.
  tamrel::DumpWriter* enabled = nullptr;
};

Writers& TheWriters() {
  static Writers* const writers = new Writers;
  return *writers;
}

// 20 ms of 48 kHz stereo PCM.
const std::string& Block() {
  static const std::string* const block = new std::string(3840, '\x11');
  return *block;
}

void BM_WriteToDisabledPoint(benchmark::State& state) {
  tamrel::DumpWriter* writer = TheWriters().disabled;
  for (auto _ : state)
    writer->Write("audio_raw_capture", "48000-2.pcm", Block().data(), Block().size(), "");
}
BENCHMARK(BM_WriteToDisabledPoint);

// A point the configuration leaves out while others are enabled: one locked
// lookup.
void BM_WriteToPointNotEnabled(benchmark::State& state) {
  tamrel::DumpWriter* writer = TheWriters().enabled;
  for (auto _ : state)
    writer->Write("video_local_encoded", "48000-2.pcm", Block().data(), Block().size(), "");
}
BENCHMARK(BM_WriteToPointNotEnabled);

// The producer's side only: copy and post. The queue is drained off the clock.
void BM_WriteToEnabledPointCallerSide(benchmark::State& state) {
  const Writers& writers = TheWriters();
  int64_t pending = 0;
  for (auto _ : state) {
    writers.enabled->Write("audio_raw_capture", "48000-2.pcm", Block().data(), Block().size(),
                           "");
    if (++pending == 2000) {
      state.PauseTiming();
      writers.ClearDumps();
      pending = 0;
      state.ResumeTiming();
    }
  }
  writers.ClearDumps();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Block().size()));
}
BENCHMARK(BM_WriteToEnabledPointCallerSide);

// Writes to ten points until the files hold them all.
void BM_SustainedTenPoints(benchmark::State& state) {
  const Writers& writers = TheWriters();
  constexpr int kRounds = 50;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (const std::string& point : kTenPoints)
        writers.enabled->Write(point, "48000-2.pcm", Block().data(), Block().size(), "");
    }
    writers.Drain();
    state.PauseTiming();
    writers.ClearDumps();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kRounds * static_cast<int64_t>(kTenPoints.size()) *
                          static_cast<int64_t>(Block().size()));
}
BENCHMARK(BM_SustainedTenPoints)->UseRealTime();

}  // namespace
