// The CDN configuration over the real HTTP client (its default fetcher)
// against Python's http.server on loopback (test/cdn_config_test_server.py).
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "platform/base/files/temp_dir_test.h"
#include "platform/base/json/json_reader.h"
#include "tamrel_base/cdn_config/global_cdn_config.h"
#include "tamrel_base/cdn_config/test/cdn_config_test_support.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/main_queue.h"
#include "testing/base/child_process.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/source_paths.h"
#include "testing/base/virtual_clock.h"
#include "testing/net/child_program.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Environment variables that pass the temporary folder, the server port and the key text to the
// child test run.
constexpr char kFolderVariable[] = "KELVORA_CDN_E2E_FOLDER";
constexpr char kPortVariable[] = "KELVORA_CDN_E2E_PORT";
constexpr char kKeyVariable[] = "KELVORA_CDN_E2E_KEY";
// Written beside the archive as its .modified file; the day-later check must send it back as
// If-Modified-Since.
constexpr char kServedLastModified[] = "Mon, 07 Dec 2026 10:00:00 GMT";
// Key ids 28 and 29 read the two infolists; the child expects only "0x1234:0x5678" for 28, so the
// number 1 in that list is not returned.
constexpr char kServedDocument[] = R"({
  "windows.audio.external.soundcard.device.vidpid.whitelist": {"infolist": ["0x1234:0x5678", 1]},
  "windows.audio.external.soundcard.device.name.whitelist": {"infolist": ["USB Audio"]}
})";

base::FilePath CdnFolder() {
  base::FilePath cdn;
  EXPECT_TRUE(base::PathService::Get(base::DIR_CDN_CONFIG, &cdn));
  return cdn;
}

// Polls `done` with the low-priority queue drained, for at most 20 s: the
// transfers run on real sockets.
bool WaitFor(const std::function<bool()>& done) {
  // Drains the low-priority queue before each check so work posted by Get has run, then sleeps 10
  // ms between rounds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    EXPECT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The requests the server saw, as (path, If-Modified-Since or "-").
std::vector<std::pair<std::string, std::string>> ServerRequests(const base::FilePath& www) {
  std::vector<std::pair<std::string, std::string>> requests;
  std::string log;
  if (!base::ReadFileToString(www.Append("requests.log"), &log))
    return requests;
  size_t start = 0;
  // Only lines ending in a newline are read, so a line the server is still writing waits for a
  // later call; lines that are not JSON objects are skipped.
  for (size_t end = log.find('\n'); end != std::string::npos; end = log.find('\n', start)) {
    std::optional<base::Value> line = base::JSONReader::Read(log.substr(start, end - start));
    start = end + 1;
    if (!line || !line->is_dict())
      continue;
    const std::string* path = line->GetDict().FindString("path");
    const std::string* since = line->GetDict().FindString("if_modified_since");
    // A request without the header is recorded as "-", and one without a path as an empty string.
    requests.emplace_back(path ? *path : "", since ? *since : "-");
  }
  return requests;
}

std::string ArchiveUrl(const std::string& port) {
  return "http://127.0.0.1:" + port + "/serverconfig_enc.zip";
}

// A port nothing listens on.
std::string ClosedPort() {
  // Port 1 (tcpmux) is not served on a test machine and needs no privilege
  // to be refused.
  return "1";
}

class CdnServer {
 public:
  explicit CdnServer(const base::FilePath& www) : www_(www) {
    // The constructor waits up to 20 s for a port file in the www folder before the port can be
    // used.
    pid_ = test::SpawnProgram(
        {"/usr/bin/python3", base::test::SourcePath(KELVORA_CDN_TEST_SERVER), www.value()}, nullptr);
    EXPECT_GT(pid_, 0);
    EXPECT_TRUE(WaitFor([&] { return base::ReadFileToString(www.Append("port"), &port_); }));
  }
  ~CdnServer() {
    // Stops and reaps the server so no child outlives the test; a failed spawn leaves pid_ at or
    // below 0 and is skipped.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  const std::string& port() const { return port_; }

 private:
  base::FilePath www_;
  pid_t pid_ = -1;
  std::string port_;
};

class GlobalCdnConfigEndToEndTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Points storage at the temporary folder; www holds the enciphered archive with config.json
    // inside, plus its .modified file.
    test::UseStorageIn(dir_);
    www_ = dir_.Append("www");
    ASSERT_TRUE(base::CreateDirectory(www_));
    ASSERT_TRUE(base::WriteFile(www_.Append("serverconfig_enc.zip"),
                                maker_.Enciphered({{"config.json", kServedDocument}})));
    ASSERT_TRUE(base::WriteFile(www_.Append("serverconfig_enc.zip.modified"), kServedLastModified));
  }

  test::CdnArchiveMaker maker_;
  base::FilePath www_;
};

TEST_F(GlobalCdnConfigEndToEndTest, DownloadsStoresAndChecksAgainADayLater) {
  // The virtual clock lets the test move a day ahead without waiting.
  base::test::ScopedVirtualClock clock;
  CdnServer server(www_);
  test::ScopedLogSinkCapture capture;
  // The first URL refuses the connection; the next read takes the second.
  GlobalCdnConfig::SetUrls({ArchiveUrl(ClosedPort()), ArchiveUrl(server.port())},
                           maker_.key_text());
  // Nothing is stored yet, so this Get returns nothing and starts a download from the first URL.
  EXPECT_THAT(GlobalCdnConfig::Get(28), IsEmpty());
  ASSERT_TRUE(WaitFor(
      [&] { return test::Logged(capture, "Request config failed with network state: 1"); }));
  // The refused URL never reached the server.
  EXPECT_THAT(ServerRequests(www_), IsEmpty());

  EXPECT_THAT(GlobalCdnConfig::Get(28), IsEmpty());
  // The stored file is named by the MD5 of the document text.
  const std::string name = test::OpensslMd5(kServedDocument);
  ASSERT_TRUE(WaitFor([&] { return test::EntryNames(CdnFolder()) == std::vector{name}; }));
  ASSERT_TRUE(
      WaitFor([&] { return test::Logged(capture, "Update persist config file success."); }));
  // The first successful request carries no If-Modified-Since.
  EXPECT_THAT(ServerRequests(www_),
              ElementsAre(std::pair<std::string, std::string>("/serverconfig_enc.zip", "-")));

  // A new process reads the list.
  base::test::ChildResult child = base::test::RunChildTest(
      "GlobalCdnConfigEndToEndChild.ReadsOrRefetches", {{kFolderVariable, dir_.value()},
                                                        {kPortVariable, server.port()},
                                                        {kKeyVariable, maker_.key_text()}});
  // The child must both exit with 0 and report its one test as passed, since a skipped test also
  // exits 0.
  EXPECT_TRUE(child.exited_zero) << child.output;
  EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;

  // A day later the check carries If-Modified-Since; 304 stores nothing.
  clock.Advance(base::TimeDelta::FromHours(24) + base::TimeDelta::FromSeconds(1));
  GlobalCdnConfig::SetUrls({ArchiveUrl(server.port())}, maker_.key_text());
  // The result is unused; the call only prompts the check.
  GlobalCdnConfig::Get(28);
  ASSERT_TRUE(WaitFor([&] { return test::Logged(capture, "Config file does not modified."); }));
  EXPECT_EQ(ServerRequests(www_).back().second, kServedLastModified);
  // The folder still holds just the one document.
  EXPECT_THAT(test::EntryNames(CdnFolder()), ElementsAre(name));

  // An edited copy is dropped by the next process, which fetches afresh
  // without If-Modified-Since.
  ASSERT_TRUE(base::AppendToFile(CdnFolder().Append(name), " "));
  child = base::test::RunChildTest("GlobalCdnConfigEndToEndChild.ReadsOrRefetches",
                                   {{kFolderVariable, dir_.value()},
                                    {kPortVariable, server.port()},
                                    {kKeyVariable, maker_.key_text()}});
  EXPECT_TRUE(child.exited_zero) << child.output;
  EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
  EXPECT_EQ(ServerRequests(www_).back(),
            (std::pair<std::string, std::string>("/serverconfig_enc.zip", "-")));
  // The refetched document has the same text, so it is stored under the same name.
  EXPECT_THAT(test::EntryNames(CdnFolder()), ElementsAre(name));
}

// Runs only as the child of the test above: reads the stored list, or, when
// the stored copy was spoilt, reads nothing and waits for the fresh download.
TEST(GlobalCdnConfigEndToEndChild, ReadsOrRefetches) {
  // The parent sets all three variables; run on its own, the test skips.
  const char* folder = std::getenv(kFolderVariable);
  const char* port = std::getenv(kPortVariable);
  const char* key = std::getenv(kKeyVariable);
  if (!folder || !port || !key)
    GTEST_SKIP() << "runs as a child process only";
  test::UseStorageIn(base::FilePath(folder));
  test::ScopedLogSinkCapture capture;
  GlobalCdnConfig::SetUrls({ArchiveUrl(port)}, key);
  const std::vector<std::string> values = GlobalCdnConfig::Get(28);
  // A non-empty list means the stored copy was read intact, as on the first child run; an empty
  // one means the edited copy was dropped, as on the second.
  if (!values.empty()) {
    EXPECT_THAT(values, ElementsAre("0x1234:0x5678"));
    EXPECT_THAT(GlobalCdnConfig::Get(29), ElementsAre("USB Audio"));
    // A condition that is true at once drains the queue only once, so any work Get posted has run
    // before the log is checked.
    EXPECT_TRUE(WaitFor([] { return true; }));
    EXPECT_FALSE(test::Logged(capture, "Try to update config file"));  // the check is a day ahead
    return;
  }
  // The edited copy's MD5 failure is already logged when Get returns, before any download.
  EXPECT_TRUE(test::Logged(capture, "Persist MD5 not match"));
  EXPECT_TRUE(
      WaitFor([&] { return test::Logged(capture, "Update persist config file success."); }));
}

}  // namespace
}  // namespace tamrel
