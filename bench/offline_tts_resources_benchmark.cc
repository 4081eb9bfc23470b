// Deciphering and unpacking a 64 MiB common resource archive (pack stored,
// then deflated) beside the two floors it cannot beat, measured in the same
// binary on the same bytes: one EVP_DecryptUpdate pass over the ciphertext,
// and zlib's uncompress of the same pack deflated. Reports MB/s of the
// archive file, the ratio to the sum of the floors, and the peak resident
// memory of a process that makes one call, over the file size.
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/base/files/file_util.h"
#include "platform/base/json/values.h"
#include "sdk/kelvora/tts/offline/internal/resources/common_resource_archive.h"
#include "sdk/kelvora/tts/offline/internal/resources/resource_archive_seeds.h"
#include "testing/tts/resource_archive_fixture.h"

namespace tamrel::bench {
namespace {

using kelvora::tts::DecryptResourceArchive;

constexpr uint64_t kPackBytes = 64ull << 20;
constexpr uint64_t kLimit = 134217728;

// The peak resident memory of a child process that only decrypts `file`,
// forked while this process holds nothing large; -1 when it fails.
double PeakResidentBytesOfOneCall(const base::FilePath& file) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<uint8_t> out;
    _exit(DecryptResourceArchive(1, file, true, kLimit, &out) ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

struct Archive {
  base::FilePath dir;
  double peak_resident_bytes = -1;
  base::FilePath file;
  std::string sealed;
  std::string pack;
  std::string error;
};

Archive MakeArchive(bool stored) {
  Archive archive;
  base::FilePath& dir = archive.dir;
  if (!base::CreateNewTempDirectory("resources_bench_", &dir)) {
    archive.error = "no folder";
    return archive;
  }
  base::Value::Dict recipe;
  recipe.Set("pack_out", dir.Append("common_resources.pack").value());
  recipe.Set("filler_bytes", static_cast<int>(kPackBytes));
  recipe.Set("pack_stored", stored);
  archive.file = dir.Append("common_resources.bin");
  if (!kelvora::tts::test::MakeResourceArchive(std::move(recipe), archive.file) ||
      (archive.peak_resident_bytes = PeakResidentBytesOfOneCall(archive.file)) < 0 ||
      !base::ReadFileToString(archive.file, &archive.sealed) ||
      !base::ReadFileToString(dir.Append("common_resources.pack"), &archive.pack)) {
    archive.error = "make_resources.py failed";
  }
  return archive;
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One EVP_DecryptUpdate pass over the ciphertext with the archive's key.
double CipherFloorSeconds(const std::string& sealed) {
  kelvora::tts::ResourceArchiveSeeds seeds;
  kelvora::tts::GetResourceArchiveSeeds(1, &seeds);
  unsigned char key[32];
  unsigned char iv[32];
  EVP_Digest(seeds.key.data(), seeds.key.size(), key, nullptr, EVP_sha256(), nullptr);
  EVP_Digest(seeds.iv.data(), seeds.iv.size(), iv, nullptr, EVP_sha256(), nullptr);
  std::vector<unsigned char> plain(sealed.size());
  const auto start = std::chrono::steady_clock::now();
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int length = 0;
  EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
  EVP_DecryptInit_ex(context, nullptr, nullptr, key, iv);
  EVP_DecryptUpdate(context, plain.data(), &length,
                    reinterpret_cast<const unsigned char*>(sealed.data()),
                    static_cast<int>(sealed.size() - 16));
  EVP_CIPHER_CTX_free(context);
  const double seconds = Seconds(start);
  benchmark::DoNotOptimize(plain.data());
  return seconds;
}

// zlib's uncompress of the pack deflated (zlib framing around the same
// deflate data the archive carries).
double InflateFloorSeconds(const std::string& pack, const std::string& deflated) {
  std::vector<Bytef> out(pack.size());
  uLongf out_size = static_cast<uLongf>(out.size());
  const auto start = std::chrono::steady_clock::now();
  uncompress(out.data(), &out_size, reinterpret_cast<const Bytef*>(deflated.data()),
             static_cast<uLong>(deflated.size()));
  return Seconds(start);
}

// Filling two fresh buffers, one of the file's size and one of the pack's:
// the file text and the result, which the call cannot do without; on a
// machine whose page faults are dear this outweighs the computing.
double FreshBuffersFloorSeconds(size_t file_bytes, size_t result_bytes) {
  const auto start = std::chrono::steady_clock::now();
  for (size_t bytes : {file_bytes, result_bytes}) {
    std::unique_ptr<char[]> buffer(new char[bytes]);
    std::memset(buffer.get(), 1, bytes);
    benchmark::DoNotOptimize(buffer.get());
  }
  return Seconds(start);
}

void BM_DecryptResourceArchive64MiB(benchmark::State& state) {
  const bool stored = state.range(0) == 1;
  const Archive archive = MakeArchive(stored);
  const struct Cleanup {
    const base::FilePath& dir;
    ~Cleanup() {
      if (!dir.empty())
        base::DeletePathRecursively(dir);
    }
  } cleanup{archive.dir};
  if (!archive.error.empty()) {
    state.SkipWithError(archive.error.c_str());
    return;
  }
  std::string deflated;
  if (!stored) {
    uLongf size = compressBound(static_cast<uLong>(archive.pack.size()));
    deflated.resize(size);
    compress(reinterpret_cast<Bytef*>(deflated.data()), &size,
             reinterpret_cast<const Bytef*>(archive.pack.data()),
             static_cast<uLong>(archive.pack.size()));
    deflated.resize(size);
  }
  std::vector<double> ours;
  std::vector<double> floors;
  std::vector<double> memory_floors;
  for (auto _ : state) {
    std::vector<uint8_t> out;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = DecryptResourceArchive(1, archive.file, true, kLimit, &out);
    ours.push_back(Seconds(start));
    if (!ok || out.size() != archive.pack.size()) {
      state.SkipWithError("the archive did not decrypt to its pack");
      return;
    }
    floors.push_back(CipherFloorSeconds(archive.sealed) +
                     (stored ? 0.0 : InflateFloorSeconds(archive.pack, deflated)));
    memory_floors.push_back(FreshBuffersFloorSeconds(archive.sealed.size(), archive.pack.size()));
    state.SetIterationTime(ours.back());
  }
  std::sort(ours.begin(), ours.end());
  std::sort(floors.begin(), floors.end());
  const double our_median = ours[ours.size() / 2];
  const double floor_median = floors[floors.size() / 2];
  std::sort(memory_floors.begin(), memory_floors.end());
  const double memory_floor_median = memory_floors[memory_floors.size() / 2];
  state.counters["MB_per_s"] = static_cast<double>(archive.sealed.size()) / our_median / 1e6;
  state.counters["floor_MB_per_s"] =
      static_cast<double>(archive.sealed.size()) / floor_median / 1e6;
  state.counters["ratio_to_floors"] = our_median / floor_median;
  state.counters["fresh_buffers_ms"] = memory_floor_median * 1e3;
  state.counters["ratio_to_floors_and_buffers"] =
      our_median / (floor_median + memory_floor_median);
  state.counters["peak_rss_over_file"] =
      archive.peak_resident_bytes / static_cast<double>(archive.sealed.size());
}
BENCHMARK(BM_DecryptResourceArchive64MiB)
    ->Arg(1)  // stored
    ->Arg(0)  // deflated
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamrel::bench
