// Costs of a report channel's worker per message: the raw deflate of one
// message through the channel's reused stream against a bare zlib deflate of
// the same bytes (a stream made and freed per message), and the rewrite of
// the persisted queue after a change, for both storage kinds.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "tamrel_base/data_report/https/raw_deflater.h"
#include "tamrel_base/data_report/persisted_report_queue.h"
#include "tamrel_base/file/sdk_paths.h"

namespace {

// A report-like message: key=value text with some random digits.
std::string ReportMessageOfSize(size_t size) {
  std::mt19937 random(static_cast<uint32_t>(size));
  std::string text;
  while (text.size() < size) {
    text += "event_id=" + std::to_string(random() % 100000) + "&sdk_version=1.2.3&uid=" +
            std::to_string(random()) + ";";
  }
  text.resize(size);
  return text;
}

void BM_ChannelDeflate(benchmark::State& state) {
  const std::string message = ReportMessageOfSize(static_cast<size_t>(state.range(0)));
  tamrel::RawDeflater deflater;
  tamrel::SharedBuffer out;
  for (auto _ : state) {
    deflater.Compress(reinterpret_cast<const uint8_t*>(message.data()), message.size(), &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(message.size()));
}
BENCHMARK(BM_ChannelDeflate)->Arg(200)->Arg(1024)->Arg(4096);

// The peer: zlib alone, with the same parameters and a stream per message.
void BM_BareZlibDeflate(benchmark::State& state) {
  const std::string message = ReportMessageOfSize(static_cast<size_t>(state.range(0)));
  std::vector<Bytef> out(compressBound(static_cast<uLong>(message.size())) + 64);
  for (auto _ : state) {
    z_stream stream = {};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(message.data()));
    stream.avail_in = static_cast<uInt>(message.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(message.size()));
}
BENCHMARK(BM_BareZlibDeflate)->Arg(200)->Arg(1024)->Arg(4096);

// The rewrite after one change, with `count` persisted messages of 300 bytes
// queued, in a folder of its own.
void RunRewrite(benchmark::State& state, tamrel::ReportCacheOption option) {
  static const bool folder_ready = [] {
    base::FilePath folder;
    base::CreateNewTempDirectory("kelvora_report_bench_", &folder);
    tamrel::RegisterSdkPathProvider();
    return base::PathService::Override(base::DIR_RELIABLE_REPORT, folder);
  }();
  if (!folder_ready) {
    state.SkipWithError("no report folder");
    return;
  }
  const std::string message = ReportMessageOfSize(300);
  tamrel::PersistedReportQueue queue(
      "bench_" + std::to_string(static_cast<int>(option)) + "_" + std::to_string(state.range(0)),
      option);
  std::list<tamrel::ReportMessage> pending;
  queue.Load(pending);
  for (int64_t i = 0; i < state.range(0); ++i) {
    tamrel::ReportMessage entry;
    entry.data = tamrel::SharedBuffer(message);
    entry.persist = true;
    pending.push_back(std::move(entry));
  }
  const std::map<int64_t, tamrel::ReportMessage> in_flight;
  for (auto _ : state)
    queue.Rewrite(in_flight, pending);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  queue.Rewrite(in_flight, {});
  queue.Close();
}

void BM_RewritePlainCacheFile(benchmark::State& state) {
  RunRewrite(state, tamrel::ReportCacheOption::kPlainFile);
}
BENCHMARK(BM_RewritePlainCacheFile)->Arg(1)->Arg(50)->Arg(200);

void BM_RewriteMappedFile(benchmark::State& state) {
  RunRewrite(state, tamrel::ReportCacheOption::kMappedFile);
}
BENCHMARK(BM_RewriteMappedFile)->Arg(1)->Arg(50)->Arg(200);

}  // namespace
