// The logging pipeline under load: lines per second from a LogPrint call
// through the logging thread, level 9 raw deflate with a sync flush per line
// and the .clog file. Beside it in the same run: zlib alone compressing the
// same lines with the same settings into a file (the floor the pipeline is
// held to), and spdlog's asynchronous plain-text file logger for scale.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/peer_comparison.h"
#include "platform/base/bind.h"
#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_util.h"
#include "platform/base/synchronization/waitable_event.h"
#include "tamrel_base/log_setting/log_setting.h"
#include "tamrel_base/log_setting/logging_thread.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::bench {
namespace {

constexpr int kBatch = 10000;
constexpr char kSource[] = "../../audio/engine2/io_service/audio_io_service_impl.cc";
constexpr char kFormat[] = "[audio_log]track %d mixed frames:%lld cache_ms:%d underruns:%d";

void WaitFor(const base::scoped_refptr<base::SingleThreadTaskRunner>& runner) {
  base::WaitableEvent done;
  runner->PostTask(FROM_HERE,
                   base::BindOnce(&base::WaitableEvent::Signal, base::Unretained(&done)));
  done.Wait();
}

int64_t BytesOnDisk(const base::FilePath& dir, const char* pattern) {
  int64_t total = 0;
  base::FileEnumerator files(dir, true, base::FileEnumerator::FILES, pattern);
  for (base::FilePath path = files.Next(); !path.empty(); path = files.Next())
    total += files.GetInfo().GetSize();
  return total;
}

// A line of the usual shape: tag and a few changing numbers.
void LogOneLine(int64_t i) {
  LogPrint(LOG_INFO, kSource, 812, kFormat, static_cast<int>(i % 7), static_cast<long long>(i),
           static_cast<int>(i * 37 % 500), static_cast<int>(i / 4096));
}

// The lines the pipeline writes for a batch, taken through the log callback
// (outside any timing), so that zlib alone compresses exactly those.
std::vector<std::string> CaptureLines(const base::scoped_refptr<base::SingleThreadTaskRunner>& runner,
                                      int64_t* i) {
  auto lines = std::make_shared<std::vector<std::string>>();
  SetLogCallback(base::BindRepeating(
      [](std::shared_ptr<std::vector<std::string>> lines, const std::string& line, int) {
        lines->push_back(line);  // on the logging thread
      },
      lines));
  for (int n = 0; n < kBatch; ++n)
    LogOneLine(++*i);
  WaitFor(runner);
  SetLogCallback(LogCallback());
  WaitFor(runner);
  return std::move(*lines);
}

// zlib alone: the pipeline's stream settings and per-line sync flush, into a
// buffered file.
class ZlibWriter {
 public:
  explicit ZlibWriter(const std::string& path) : file_(fopen(path.c_str(), "ab")) {
    deflateInit2(&stream_, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  }
  ~ZlibWriter() {
    deflateEnd(&stream_);
    if (file_)
      fclose(file_);
  }
  void Write(const std::string& line) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(line.data()));
    stream_.avail_in = static_cast<uInt>(line.size());
    do {
      stream_.next_out = out_;
      stream_.avail_out = sizeof(out_);
      deflate(&stream_, Z_SYNC_FLUSH);
      fwrite(out_, 1, sizeof(out_) - stream_.avail_out, file_);
    } while (stream_.avail_out == 0);
  }
  void Flush() { fflush(file_); }

 private:
  FILE* const file_;
  z_stream stream_{};
  Bytef out_[16384];
};

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                   values.end());
  return values[values.size() / 2];
}

void BM_SustainedLines(benchmark::State& state) {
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
  int64_t i = 0;
  const std::vector<std::string> lines = CaptureLines(runner, &i);
  const int64_t bytes_before = BytesOnDisk(*dir, "Tamrel_*.clog");
  const int64_t lines_before = i;
  const std::string zlib_path = dir->Append("zlib_alone.bin").value();
  ZlibWriter zlib(zlib_path);
  const std::string spdlog_path = dir->Append("spdlog_async.txt").value();

  PeerComparison comparison;
  std::vector<double> spdlog_seconds;
  for (auto _ : state) {
    comparison.Round(
        state,
        [&] {
          for (int n = 0; n < kBatch; ++n)
            LogOneLine(++i);
          WaitFor(runner);
        },
        [&] {
          for (const std::string& line : lines)
            zlib.Write(line);
        });
    // spdlog: formats on the caller, writes on its one worker; the pool's end
    // waits for every queued line.
    const auto start = std::chrono::steady_clock::now();
    {
      auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
      auto logger = std::make_shared<spdlog::async_logger>(
          "bench", std::make_shared<spdlog::sinks::basic_file_sink_st>(spdlog_path), pool,
          spdlog::async_overflow_policy::block);
      for (int n = 0; n < kBatch; ++n)
        logger->info("[audio_log]track {} mixed frames:{} cache_ms:{} underruns:{}", n % 7, n,
                     n * 37 % 500, n / 4096);
      logger.reset();
    }
    spdlog_seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  comparison.Report(state, kBatch);
  state.counters["ours_lines_per_s"] = 1e9 / state.counters["ours_ns"];
  state.counters["zlib_lines_per_s"] = 1e9 / state.counters["peer_ns"];
  // Of what zlib alone achieves: the goal is at least 0.7.
  state.counters["share_of_zlib"] = state.counters["peer_ns"] / state.counters["ours_ns"];
  if (!spdlog_seconds.empty())
    state.counters["spdlog_lines_per_s"] = kBatch / Median(spdlog_seconds);
  // Read once the idle logger has flushed its file.
  std::this_thread::sleep_for(std::chrono::microseconds(
      (LoggingThread::kMaxFlushDelay + base::TimeDelta::FromMilliseconds(200)).InMicroseconds()));
  WaitFor(runner);
  zlib.Flush();
  if (i > lines_before) {
    state.counters["disk_bytes_per_line"] =
        static_cast<double>(BytesOnDisk(*dir, "Tamrel_*.clog") - bytes_before) /
        static_cast<double>(i - lines_before);
  }
}
BENCHMARK(BM_SustainedLines)->Unit(benchmark::kMillisecond)->Apply([](auto* b) { Repeated(b); });

}  // namespace
}  // namespace tamrel::bench
