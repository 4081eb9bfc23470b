// A host may end its process at any moment after the library started: while
// the library's own threads are still starting (the CDN configuration's
// fetch from the loopback HTTPS peer, its deciphering and digests) or while
// one of them downloads over TLS. Child processes start the library and exit
// at drawn moments; none may crash or report.
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "platform/host/host_paths.h"
#include "tamrel_base/cdn_config/cdn_config_state.h"
#include "tamrel_base/cdn_config/global_cdn_config.h"
#include "tamrel_base/cdn_config/test/cdn_config_test_support.h"
#include "tamrel_base/file/persist_storage.h"
#include "tamrel_base/http/http_client.h"
#include "tamrel_base/http/test/http_test_util.h"
#include "tamrel_base/init/tamrel_base_init.h"
#include "testing/base/child_process.h"
#include "testing/base/sanitizer_build.h"

namespace tamrel {
namespace {

constexpr char kExitChildTest[] =
    "TamrelBaseInitExitChild.StartsTheLibraryAndExitsAtTheDrawnMoment";
constexpr char kFolderVariable[] = "KELVORA_EXIT_TEST_FOLDER";
constexpr char kDelayVariable[] = "KELVORA_EXIT_TEST_DELAY_US";
constexpr char kUrlVariable[] = "KELVORA_EXIT_TEST_URL";
constexpr char kCaVariable[] = "KELVORA_EXIT_TEST_CA";
constexpr char kCdnUrlVariable[] = "KELVORA_EXIT_TEST_CDN_URL";
constexpr char kCdnKeyVariable[] = "KELVORA_EXIT_TEST_CDN_KEY";
constexpr char kAfterStoredVariable[] = "KELVORA_EXIT_TEST_AFTER_STORED";
// "...device.vidpid.whitelist", one of the audio device service's lists.
constexpr uint32_t kSoundcardListKey = 28;

// Downloads at once, each by a client of its own, so that some thread is
// inside the crypto library at most moments of the transfer.
constexpr int kDownloads = 4;

// The kinds of runs; each run's moment is drawn afresh. A child
// costs about 0.15 CPU-seconds here, 0.5 to 0.7 in the sanitizer builds,
// which also start and download several times slower.
struct Case {
  const char* name;
  bool download;
  // The drawn moment counts from the configuration's stored download rather
  // than from the start: proves that the children reach the fetch.
  bool after_stored_configuration;
  int max_delay_us;  // the exit comes this long at most after the start returned
};
constexpr int kTimeScale = base::test::kSanitizerBuild ? 4 : 1;
// ThreadSanitizer sees the old race in nearly every run, so fewer do there.
constexpr int kRuns =
    base::test::kThreadSanitizerBuild ? 3 : (base::test::kAddressSanitizerBuild ? 5 : 10);
// The configuration is stored 20 to 40 ms after the start here: the start-up's
// moments span its fetch, deciphering and digests.
const Case kCases[] = {
    {"start-up", false, false, 40000},
    {"after the configuration's download", false, true, 2000},
    {"download", true, false, 60000},
};

// The environment's ThreadSanitizer options without the suppressions: no
// entry there may hide the exit-time races checked here.
std::string ChildTsanOptions() {
  const char* options = std::getenv("TSAN_OPTIONS");
  std::string kept;
  std::string rest = options ? options : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string entry = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    if (!entry.empty() && entry.rfind("suppressions=", 0) != 0)
      kept += (kept.empty() ? "" : ":") + entry;
  }
  return kept;
}

std::string Outcome(const base::test::ChildResult& child) {
  const int status = child.wait_status;
  if (status == -1)
    return "not waited for";
  if (WIFSIGNALED(status))
    return "signal " + std::to_string(WTERMSIG(status));
  return "exit code " + std::to_string(WEXITSTATUS(status));
}

// Polls the global store for the stored configuration's name, for at most
// 30 s: the fetch runs on real sockets.
bool WaitForStoredConfiguration() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const base::scoped_refptr<KeyValueStore> store = PersistStorage::Get(PersistStorage::kGlobalDomain);
  while (!store->GetString(CdnConfigState::kFileNameKey)) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class TamrelBaseInitExitTest : public test::HttpClientTestBase {};

TEST_F(TamrelBaseInitExitTest, ExitAtDrawnMomentsOfStartUpAndOfADownloadNeverCrashes) {
  // A file several TLS records long, so that the transfer outlasts most
  // drawn moments.
  const std::string payload(4 << 20, 'k');
  ASSERT_TRUE(base::WriteFile(served_files().Append("payload.bin"), payload));
  const std::string url = https_server().origin() + "/files/payload.bin";
  // The CDN source of every child: an archive the start-up fetches,
  // deciphers and stores under its digest.
  test::CdnArchiveMaker maker;
  ASSERT_TRUE(base::WriteFile(served_files().Append("serverconfig_enc.zip"),
                              maker.Enciphered({{"config.json", R"({"k": {"infolist": []}})"}})));
  const std::string cdn_url = https_server().origin() + "/files/serverconfig_enc.zip";
  const base::FilePath child_folder = Path("child");

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (const Case& c : kCases) {
    std::uniform_int_distribution<int> delay(0, c.max_delay_us * kTimeScale);
    for (int run = 0; run < kRuns; ++run) {
      const int delay_us = delay(random);
      // Each child starts with empty storage, like a host's first run.
      ASSERT_TRUE(base::DeletePathRecursively(child_folder));
      ASSERT_TRUE(base::CreateDirectory(child_folder));
      std::vector<std::pair<std::string, std::string>> environment = {
          {kFolderVariable, child_folder.value()},
          {kDelayVariable, std::to_string(delay_us)},
          {kCaVariable, certificates().ca_file},
          {kCdnUrlVariable, cdn_url},
          {kCdnKeyVariable, maker.key_text()},
          {"TSAN_OPTIONS", ChildTsanOptions()}};
      if (c.download)
        environment.push_back({kUrlVariable, url});
      if (c.after_stored_configuration)
        environment.push_back({kAfterStoredVariable, "1"});
      const base::test::ChildResult child = base::test::RunChildTest(kExitChildTest, environment);
      // The end of the output holds the crash or the sanitizer's report.
      EXPECT_TRUE(child.exited_zero)
          << c.name << " exit after " << delay_us << " us: " << Outcome(child) << "\n"
          << child.output.substr(child.output.size() > 6000 ? child.output.size() - 6000 : 0);
    }
  }
}

TEST(TamrelBaseInitExitChild, StartsTheLibraryAndExitsAtTheDrawnMoment) {
  const char* folder = std::getenv(kFolderVariable);
  if (!folder)
    GTEST_SKIP() << "runs as the child of ExitAtDrawnMomentsOfStartUpAndOfADownloadNeverCrashes";
  const base::FilePath dir(folder);
  host::StorageDirectories::Set({dir.Append("documents").value(), dir.Append("caches").value(),
                                 dir.Append("defaults").value()});
  const long delay_us = std::strtol(std::getenv(kDelayVariable), nullptr, 10);
  const char* url = std::getenv(kUrlVariable);
  SetHttpExtraCaFile(std::getenv(kCaVariable));

  InitializeTamrelBase(TamrelBaseConfig());
  // The built-in environment names placeholder hosts only, which the
  // start-up drops: the loopback peer stands in for the CDN.
  GlobalCdnConfig::SetUrls({std::getenv(kCdnUrlVariable)}, std::getenv(kCdnKeyVariable));
  // A remote list read as the audio device service reads it when a service
  // starts: the first read starts the configuration's fetch.
  GlobalCdnConfig::Get(kSoundcardListKey);
  if (std::getenv(kAfterStoredVariable))
    ASSERT_TRUE(WaitForStoredConfiguration()) << "the configuration was never fetched and stored";
  // Never destroyed: the downloads still run when the process ends.
  std::vector<std::unique_ptr<HttpClient>> clients;
  if (url) {
    for (int i = 0; i < kDownloads; ++i) {
      clients.push_back(CreateHttpClient(HttpClientConfig()));
      HttpClient::Request request;
      request.url = url;
      request.method = "GET";
      ASSERT_NE(clients.back()->SendRequest(
                    request, base::BindOnce([](HttpClient::State, const HttpClient::Request&,
                                               std::unique_ptr<HttpClient::Response>) {})),
                0);
    }
  }
  // The drawn moment of the exit; nothing is awaited.
  std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
  std::exit(0);
}

}  // namespace
}  // namespace tamrel
