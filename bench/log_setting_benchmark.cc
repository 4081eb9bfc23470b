// The logging thread under load: lines per second from a caller through the
// logging thread into a compressed .clog (level 9 deflate with a sync flush
// per line), and the writer alone. Counters: bytes on disk per line.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/base/bind.h"
#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_util.h"
#include "platform/base/synchronization/waitable_event.h"
#include "tamrel_base/log_setting/log_setting.h"
#include "tamrel_base/log_setting/logging_thread.h"
#include "tamrel_base/logger/log_message.h"

namespace tamrel {
namespace {

constexpr int kBatch = 10000;

void WaitFor(const base::scoped_refptr<base::SingleThreadTaskRunner>& runner) {
  base::WaitableEvent done;
  runner->PostTask(FROM_HERE,
                   base::BindOnce(&base::WaitableEvent::Signal, base::Unretained(&done)));
  done.Wait();
}

int64_t BytesOnDisk(const base::FilePath& dir) {
  int64_t total = 0;
  base::FileEnumerator files(dir, true, base::FileEnumerator::FILES, "Tamrel_*.clog");
  for (base::FilePath path = files.Next(); !path.empty(); path = files.Next())
    total += files.GetInfo().GetSize();
  return total;
}

// A line of the usual shape: prefix, tag and a few changing numbers.
void LogOneLine(int64_t i) {
  LogMessage("../../audio/engine2/io_service/audio_io_service_impl.cc", 812, "Bench", LOG_INFO)
          .stream()
      << "[audio_log]track " << (i % 7) << " mixed frames:" << i << " cache_ms:" << (i * 37 % 500)
      << " underruns:" << (i / 4096);
}

// Caller formats the line; the logging thread takes the callback slot,
// compresses and writes. Each iteration is a batch of lines and waits until
// the thread has written them all.
void BM_LinesThroughTheLoggingThread(benchmark::State& state) {
  // Logging starts once per process; its folder goes at exit.
  static const base::FilePath* const dir = [] {
    auto* path = new base::FilePath;
    base::CreateNewTempDirectory("kelvora_log_bench_", path);
    SetLogPath(path->value());
    InitializeLogging();
    return path;
  }();
  static const bool cleanup_registered = atexit([] { base::DeletePathRecursively(*dir); }) == 0;
  benchmark::DoNotOptimize(cleanup_registered);
  SetConsoleLogMinSeverity(LOG_FATAL);
  const auto runner = LogSetting::GetInstance()->GetLoggingTaskRunner();
  WaitFor(runner);
  const int64_t bytes_before = BytesOnDisk(*dir);
  int64_t i = 0;
  for (auto _ : state) {
    for (int n = 0; n < kBatch; ++n)
      LogOneLine(++i);
    WaitFor(runner);
  }
  state.SetItemsProcessed(i);
  state.counters["disk_bytes_per_line"] =
      i ? static_cast<double>(BytesOnDisk(*dir) - bytes_before) / static_cast<double>(i) : 0;
}
BENCHMARK(BM_LinesThroughTheLoggingThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The writer alone: prepared lines written on the logging thread.
void BM_LoggingThreadWrite(benchmark::State& state) {
  base::FilePath dir;
  base::CreateNewTempDirectory("kelvora_log_bench_", &dir);
  LoggingThread logging;
  logging.Init();
  logging.SetLogDirectory(dir);
  std::string line =
      "[I][12-13/17:07:33.045+0.0][4321,4330][audio_io_service_impl.cc:812][audio_log]track 3 "
      "mixed frames:000000 cache_ms:120 underruns:0\n";
  const size_t number_at = line.find("000000");
  int64_t i = 0;
  for (auto _ : state) {
    logging.task_runner()->PostTask(
        FROM_HERE,
        base::BindOnce(
            [](LoggingThread* logging, std::string line, size_t number_at, int64_t first) {
              for (int n = 0; n < kBatch; ++n) {
                const std::string number = std::to_string(1000000 + first + n);
                line.replace(number_at, 6, number, 1, 6);
                logging->Write(line);
              }
            },
            &logging, line, number_at, i));
    WaitFor(logging.task_runner());
    i += kBatch;
  }
  state.SetItemsProcessed(i);
  state.SetBytesProcessed(i * static_cast<int64_t>(line.size()));
  state.counters["disk_bytes_per_line"] =
      i ? static_cast<double>(BytesOnDisk(dir)) / static_cast<double>(i) : 0;
  base::DeletePathRecursively(dir);
}
BENCHMARK(BM_LoggingThreadWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tamrel
