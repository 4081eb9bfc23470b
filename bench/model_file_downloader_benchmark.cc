// The model downloader's real path over loopback HTTPS (Python's http.server
// with a test CA): a 20 MB package fetched, each chunk appended with a full
// file sync, then unpacked and verified; next to the same transfer through
// the same client written with one sync at the end, then unpacked and verified
// the same way. Reported per iteration pair: MB/s of both and the ratio of
// their times (per-chunk sync over one sync).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "platform/base/bind.h"
#include "platform/base/files/file.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "sdk/common/model_file_manager/model_file_defines.h"
#include "sdk/common/model_file_manager/model_file_downloader.h"
#include "sdk/common/model_file_manager/model_file_verifier.h"
#include "sdk/common/model_file_manager/test/model_package_test_support.h"
#include "tamrel_base/http/http_client.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/http/test/http_test_server.h"
#include "testing/net/test_certificates.h"

namespace {

constexpr int32_t kBenchModelId = 9;
constexpr size_t kBenchWeightBytes = 20 * 1000 * 1000;
constexpr auto kBenchTimeout = std::chrono::minutes(5);

using BenchClock = std::chrono::steady_clock;

// One-shot signal from another thread.
class BenchDone {
 public:
  void Signal(bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    ok_ = ok;
    changed_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBenchTimeout, [&] { return done_; }) && ok_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool ok_ = false;
};

class BenchReceiver : public tamrel::ModelFileDownloader::Receiver {
 public:
  void OnDownloadCompleted(int32_t /*id*/, int32_t err_code, bool /*is_local_cached*/,
                           const base::FilePath& /*model_dir*/,
                           const std::string& /*version*/) override {
    done->Signal(err_code == tamrel::ModelFileDownloader::kReady);
  }
  std::unique_ptr<BenchDone> done;
};

// The transfer written with one sync at the end, then unpacked and verified.
bool DownloadWithOneSync(const std::string& url, const tamrel::ModelFileInfo& info,
                         tamrel::ModelFileDefines* defines, tamrel::ModelFileVerifier* verifier) {
  // The package is unpacked into the folder that holds the archive, the same folder the verifier
  // checks afterwards.
  const base::FilePath dir = info.local_path.DirName();
  if (!base::CreateDirectory(dir))
    return false;
  // CREATE_ALWAYS truncates whatever an earlier run left at this path, and APPEND places each
  // chunk after the previous one.
  base::File file(info.local_path, base::File::FLAG_CREATE_ALWAYS | base::File::FLAG_APPEND);
  if (!file.IsValid())
    return false;
  std::unique_ptr<tamrel::HttpClient> client = tamrel::CreateHttpClient({});
  BenchDone done;
  tamrel::HttpClient::Request request;
  request.url = url;
  request.method = "GET";
  // The callback gets every state of the request. Each kReceiving call writes its chunk with no
  // sync, and any other state ends the wait.
  client->SendRequest(
      request, base::BindRepeating(
                   [](base::File* file, BenchDone* done, tamrel::HttpClient::State state,
                      const tamrel::HttpClient::Request&,
                      std::unique_ptr<tamrel::HttpClient::Response> response,
                      tamrel::HttpClient::CallbackResult*) {
                     if (state == tamrel::HttpClient::kReceiving) {
                       const char* data = reinterpret_cast<const char*>(response->body.data());
                       // A single write can take only part of the chunk, so this loops and
                       // advances `at` by the count written. A zero or negative count leaves the
                       // rest of the chunk unwritten.
                       for (size_t at = 0; at < response->body.size();) {
                         const int n = file->WriteAtCurrentPos(
                             data + at, static_cast<int>(response->body.size() - at));
                         if (n <= 0)
                           break;
                         at += static_cast<size_t>(n);
                       }
                       return;
                     }
                     // Every state except kReceiving signals the waiter, and only kCompleted
                     // counts as success.
                     done->Signal(state == tamrel::HttpClient::kCompleted);
                   },
                   base::Unretained(&file), base::Unretained(&done)));
  if (!done.Wait())
    return false;
  // This is the one sync of this path, made after the whole body has arrived and before the
  // archive is read back for unpacking.
  file.Flush();
  file.Close();
  // Success needs both steps: a failed unzip skips verification, and a failed verification still
  // returns false.
  return defines->Unzip(info.local_path, dir) && verifier->Verify(dir, info.version);
}

// Counts decimal megabytes. For example, 20,000,000 bytes in 0.5 s gives 40 MB/s.
double MegabytesPerSecond(size_t bytes, BenchClock::duration time) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(time).count();
}

void BM_ModelDownloadPerChunkSyncVsOneSync(benchmark::State& state) {
  base::FilePath folder;
  // Overriding DIR_MODEL_FILES puts the downloader's output inside the temporary folder, so the
  // final recursive delete removes it too.
  if (!base::CreateNewTempDirectory("kelvora_model_download_bench_", &folder) ||
      !base::PathService::Override(base::DIR_MODEL_FILES,
                                   folder.Append("res").Append("tamrel_model_files"))) {
    state.SkipWithError("no temporary folder");
    return;
  }
  tamrel::test::TestCertificates certificates;
  std::string error;
  if (!tamrel::test::MakeTestCertificates(folder, &certificates, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  // Makes the HTTP client trust the test CA that signed the server's certificate. It is cleared
  // again before returning.
  tamrel::SetHttpExtraCaFile(certificates.ca_file);
  const base::FilePath served = folder.Append("served");
  base::CreateDirectory(served);
  tamrel::test::HttpTestServer server;
  server.ServeFiles(served.value());
  if (!server.Start(certificates.server.cert_file, certificates.server.key_file, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }

  tamrel::ModelFileDefines defines;
  const std::string url = server.origin() + "/files/package.zip";
  defines.SetModelUrl(kBenchModelId, url);
  const tamrel::ModelFileInfo info = defines.GetModelFileInfo(kBenchModelId, 0);
  // Weights that do not compress, so the archive is as large as the package.
  std::string weights(kBenchWeightBytes, '\0');
  // The fixed seed gives the same weight bytes, and so the same archive, on every run.
  std::mt19937 random(7);
  for (char& byte : weights)
    byte = static_cast<char>(random());
  tamrel::test::ModelPackageMaker maker;
  tamrel::test::PackageOptions package;
  package.zip = served.Append("package.zip");
  if (maker.Make(folder.Append("staging"), info.version,
                 {{"model.tamrelbin", weights}, {"model.tamrelparams", "graph"}}, package)
          .empty()) {
    state.SkipWithError("cannot make the package");
    return;
  }
  // Throughput uses the archive's real size, not kBenchWeightBytes. If the size cannot be read it
  // stays 0, and every reported rate is then 0.
  int64_t archive_size = 0;
  base::GetFileSize(package.zip, &archive_size);
  const size_t bytes = static_cast<size_t>(archive_size);

  BenchReceiver receiver;
  tamrel::ModelFileDownloader::Options options;
  options.defines = &defines;
  // The downloader and the one-sync path's verifier get the same public point, so both accept the
  // same package.
  options.verify_key = maker.public_point();
  std::shared_ptr<tamrel::ModelFileDownloader> downloader =
      tamrel::ModelFileDownloader::Create(&receiver, std::move(options));
  tamrel::ModelFileVerifier verifier(maker.public_point());

  BenchClock::duration per_chunk{}, one_sync{};
  for (auto _ : state) {
    // Deleting the model folder before each download means neither path starts from a copy the
    // other left behind.
    defines.RemoveModelDir(kBenchModelId);
    // BenchDone cannot be reset, so each download gets a fresh one. It must be in place before
    // RequestDownload, because the receiver dereferences it on completion.
    receiver.done = std::make_unique<BenchDone>();
    const BenchClock::time_point start = BenchClock::now();
    downloader->RequestDownload(kBenchModelId, 0);
    if (!receiver.done->Wait()) {
      state.SkipWithError("the download failed");
      break;
    }
    const BenchClock::duration downloaded = BenchClock::now() - start;
    per_chunk += downloaded;
    // With UseManualTime, the framework's own per-iteration time covers only the per-chunk
    // download. The one-sync time appears only in the counters.
    state.SetIterationTime(std::chrono::duration<double>(downloaded).count());

    defines.RemoveModelDir(kBenchModelId);
    const BenchClock::time_point peer_start = BenchClock::now();
    if (!DownloadWithOneSync(url, info, &defines, &verifier)) {
      state.SkipWithError("the one-sync download failed");
      break;
    }
    one_sync += BenchClock::now() - peer_start;
  }
  // The downloader is released before its folder is deleted, and the CA setting is emptied so
  // later clients do not trust it.
  defines.RemoveModelDir(kBenchModelId);
  downloader.reset();
  tamrel::SetHttpExtraCaFile(std::string());
  base::DeletePathRecursively(folder);

  // With 3 iterations of a 20,000,000-byte archive, total is 60,000,000 bytes for each path.
  const size_t total = bytes * static_cast<size_t>(state.iterations());
  // A run skipped before completing an iteration leaves no time to divide by, so it reports no
  // counters.
  if (state.iterations() == 0 || one_sync.count() == 0)
    return;
  state.counters["per_chunk_sync_MB/s"] = MegabytesPerSecond(total, per_chunk);
  state.counters["one_sync_MB/s"] = MegabytesPerSecond(total, one_sync);
  // A per-chunk total of 6 s against a one-sync total of 3 s gives a ratio of 2.0.
  state.counters["time_ratio"] = std::chrono::duration<double>(per_chunk).count() /
                                 std::chrono::duration<double>(one_sync).count();
}
// Three fixed iterations, because every iteration downloads the package twice.
BENCHMARK(BM_ModelDownloadPerChunkSyncVsOneSync)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
