#include "sdk/kelvora/data_report/key_metrics_report.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "tamrel_base/data_report/completion_report_channel.h"
#include "tamrel_base/data_report/https/reliable_report_channel_https.h"
#include "tamrel_base/data_report/test/completion_packet_reader.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/http/test/fake_http_client.h"
#include "tamrel_base/init/sdk_version.h"
#include "tamrel_base/main_queue.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel::kelvora {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

const CompletionReportKey kMetricsKey = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// The process's completion report channel, made once on this thread with
// fake clients and a worker the tests run under virtual time.
struct ChannelRig {
  ChannelRig() {
    base::CreateNewTempDirectory("kelvora_metrics_", &folder);
    RegisterSdkPathProvider();
    base::PathService::Override(base::DIR_RELIABLE_REPORT, folder);
    SetCompletionReportKey(kMetricsKey);
    CompletionReportChannel::GetInstance()->SetChannelFactoriesForTesting(
        service.Factory(),
        base::BindRepeating(
            [](std::shared_ptr<DispatchQueue> queue, const std::string&) { return queue; },
            std::shared_ptr<DispatchQueue>(
                std::make_shared<tamrel::test::VirtualTimeDispatchQueue>(runner))));
    service.SetDefaultAnswer({HttpClient::kCompleted, 200, R"({"bytes_errinfo":"success"})"});
    // The rig lives as long as the process; its folder goes with it.
    static const base::FilePath* const kFolder = new base::FilePath(folder);
    std::atexit([] { base::DeletePathRecursively(*kFolder); });
  }

  base::FilePath folder;
  base::test::VirtualTimeTaskRunner runner;
  tamrel::test::FakeHttpService service;
};

ChannelRig& Rig() {
  static ChannelRig* const rig = new ChannelRig;
  return *rig;
}

// What one report posted: the key-metrics packets inside the completion
// packets, with the completion packets' sequences and commands.
struct Posted {
  std::vector<std::string> payloads;
  std::vector<uint32_t> sequences;
  std::vector<std::string> bodies;
};

class KeyMetricsReportTest : public testing::Test {
 protected:
  // The built-in placeholder endpoint is served by the fake service.
  void SetUp() override {
    Rig();
    ReliableReportChannelHttps::SetPlaceholderUrlsPostedForTesting(true);
  }
  void TearDown() override {
    ReliableReportChannelHttps::SetPlaceholderUrlsPostedForTesting(false);
  }

  // Reports, waits for the SDK main queue, lets the channel post, and reads
  // what it posted.
  Posted ReportAndCollect(uint32_t business, const std::string& app_id,
                          const std::string& user_id) {
    const size_t before = Rig().service.requests().size();
    metrics_.Report(business, app_id, user_id);
    EXPECT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner()));
    Rig().runner.FastForwardBy(base::TimeDelta::FromSeconds(1));
    Rig().service.AnswerAll();
    Rig().runner.RunUntilIdle();
    Posted posted;
    const std::vector<tamrel::test::FakeHttpRequest> requests = Rig().service.requests();
    for (size_t i = before; i < requests.size(); ++i) {
      std::optional<tamrel::test::CompletionPacket> packet =
          tamrel::test::ReadCompletionPacket(requests[i].body, kMetricsKey);
      EXPECT_TRUE(packet);
      if (!packet)
        continue;
      posted.sequences.push_back(packet->sequence);
      posted.bodies.push_back(packet->body);
      posted.payloads.push_back(PayloadOf(packet->body));
    }
    return posted;
  }

  // Field 6.2 of a completion body, read with protoc's help: the decoded
  // text of the payload.
  std::string PayloadOf(const std::string& body) {
    return tamrel::test::DecodeRaw(body, Rig().folder.value());
  }

  KeyMetricsReport metrics_;
};

TEST(KeyMetricsAppIdTest, StrtoulRule) {
  EXPECT_EQ(KeyMetricsReport::ParseSdkAppId("1400000000"), 1400000000u);
  EXPECT_EQ(KeyMetricsReport::ParseSdkAppId("4294967295"), 4294967295u);
  EXPECT_EQ(KeyMetricsReport::ParseSdkAppId(" +7"), 7u);
  for (const char* bad : {"", "abc", "123x", "4294967296", "-1", "99999999999999999999999"})
    EXPECT_FALSE(KeyMetricsReport::ParseSdkAppId(bad)) << bad;
}

// The key-metrics packet as protoc reads it: version and platform, counted
// keys in key order, distributions, then the user.
TEST(KeyMetricsPacketTest, DecodesWithProtoc) {
  StatusSnapshot snapshot;
  snapshot.values = {{186302, 2}, {186300, 1}};
  snapshot.distributions[186104] = {{3, 4}, {5, 6}};
  const SharedBuffer packet = KeyMetricsReport::BuildPacket(16909060, snapshot, "voice-7");
  base::FilePath folder;
  ASSERT_TRUE(base::CreateNewTempDirectory("kelvora_metrics_packet_", &folder));
  EXPECT_EQ(
      tamrel::test::DecodeRaw(
          std::string(reinterpret_cast<const char*>(packet.data()), packet.size()), folder.value()),
      "1 {\n  1: 16909060\n  2: 12\n}\n"
      "2 {\n  1: 186300\n  2: 1\n}\n"
      "2 {\n  1: 186302\n  2: 2\n}\n"
      "3 {\n  1: 186104\n  2 {\n    1: 3\n    2: 4\n  }\n  2 {\n    1: 5\n    2: 6\n  }\n}\n"
      "6 {\n  1: \"voice-7\"\n  2: 0\n}\n");
  base::DeletePathRecursively(folder);
}

// Once per process, across sessions; the packet goes through the completion
// channel with the application id as its command and field 4 equal to the
// head's sequence.
TEST_F(KeyMetricsReportTest, SessionStartCountsOncePerProcess) {
  tamrel::test::ScopedLogSinkCapture capture;
  metrics_.CountOnce(KeyMetricsReport::kAsrBusiness, 186300);
  metrics_.CountOnce(KeyMetricsReport::kAsrBusiness, 186300);
  metrics_.Add(KeyMetricsReport::kAsrBusiness, 186301, 1);
  Posted first = ReportAndCollect(KeyMetricsReport::kAsrBusiness, "1400000000", "voice-1");
  ASSERT_EQ(first.payloads.size(), 1u);
  const std::string version = std::to_string(SdkVersionNumber());
  EXPECT_THAT(first.payloads[0],
              HasSubstr("6 {\n  1: 1004\n  2 {\n    1 {\n      1: " + version +
                        "\n      2: 12\n    }\n    2 {\n      1: 186300\n      2: 1\n    }\n"
                        "    2 {\n      1: 186301\n      2: 1\n    }\n    6 {\n      1: \"voice-1\""));
  EXPECT_THAT(first.payloads[0], HasSubstr("1: 1400000000\n2: 0\n"));
  EXPECT_THAT(first.payloads[0], HasSubstr("4: " + std::to_string(first.sequences[0]) + "\n"));

  metrics_.CountOnce(KeyMetricsReport::kAsrBusiness, 186300);
  metrics_.Add(KeyMetricsReport::kAsrBusiness, 186302, 1);
  Posted second = ReportAndCollect(KeyMetricsReport::kAsrBusiness, "1400000000", "voice-2");
  ASSERT_EQ(second.payloads.size(), 1u);
  EXPECT_THAT(second.payloads[0], testing::Not(HasSubstr("186300")));
  EXPECT_THAT(second.payloads[0], HasSubstr("1: 186302"));

  const char kInitialized[] = "initialize completion report channel(hold long-lived reference)";
  EXPECT_EQ(capture.LinesContaining(kInitialized).size(), 1u);
  const char kReported[] =
      "[kelvora-report]Report, business:1, sdk_app_id:1400000000, user_id:voice-1";
  EXPECT_EQ(capture.LinesContaining(kReported).size(), 1u);
}

TEST_F(KeyMetricsReportTest, InvalidAppIdKeepsTheValuesForTheNextReport) {
  tamrel::test::ScopedLogSinkCapture capture;
  metrics_.Add(KeyMetricsReport::kTtsBusiness, 186202, 1);
  for (const char* bad : {"", "abc", "123x", "4294967296", "-1"}) {
    SCOPED_TRACE(bad);
    // Searched among this report's lines, not taken as the last one: a task
    // of another thread that straddles the clock's jump logs a slow-task
    // warning at any time.
    const size_t before = capture.count();
    EXPECT_TRUE(ReportAndCollect(KeyMetricsReport::kTtsBusiness, bad, "user").payloads.empty());
    const std::string aborted =
        std::string("[kelvora-report]DoReport aborted, invalid sdk_app_id:") + bad + "\n";
    EXPECT_EQ(capture.LinesContaining(aborted, before).size(), 1u);
  }
  Posted posted = ReportAndCollect(KeyMetricsReport::kTtsBusiness, "1400000000", "user");
  ASSERT_EQ(posted.payloads.size(), 1u);
  EXPECT_THAT(posted.payloads[0], HasSubstr("1: 186202\n      2: 1\n"));
}

TEST_F(KeyMetricsReportTest, NothingCollectedSkips) {
  tamrel::test::ScopedLogSinkCapture capture;
  EXPECT_TRUE(ReportAndCollect(KeyMetricsReport::kTtsBusiness, "1400000000", "u").payloads.empty());
  const char kSkipped[] =
      "[kelvora-report]DoReport skipped, no key metrics collected, sdk_app_id:1400000000";
  EXPECT_EQ(capture.LinesContaining(kSkipped).size(), 1u);
  // The recognition domain is its own.
  metrics_.Add(KeyMetricsReport::kTtsBusiness, 186103, 1);
  EXPECT_TRUE(ReportAndCollect(KeyMetricsReport::kAsrBusiness, "1400000000", "u").payloads.empty());
}

// Two SDK versions: two packets, the lower version first, each with its own
// sequence; an empty snapshot sends nothing.
TEST_F(KeyMetricsReportTest, OnePacketPerVersionInAscendingOrder) {
  tamrel::test::ScopedLogSinkCapture capture;
  std::map<uint32_t, StatusSnapshot> by_version;
  by_version[0x01020304].values[186202] = 3;
  by_version[0x01010000].values[186203] = 1;
  by_version[0x01030000];  // nothing under it
  const size_t before = Rig().service.requests().size();
  metrics_.SendForTesting("1400000000", 1400000000, "user", by_version);
  Rig().runner.FastForwardBy(base::TimeDelta::FromSeconds(1));
  Rig().service.AnswerAll();
  Rig().runner.RunUntilIdle();
  const std::vector<tamrel::test::FakeHttpRequest> requests = Rig().service.requests();
  ASSERT_EQ(requests.size(), before + 2);
  std::vector<uint32_t> sequences;
  std::vector<std::string> payloads;
  for (size_t i = before; i < requests.size(); ++i) {
    std::optional<tamrel::test::CompletionPacket> packet =
        tamrel::test::ReadCompletionPacket(requests[i].body, kMetricsKey);
    ASSERT_TRUE(packet);
    sequences.push_back(packet->sequence);
    payloads.push_back(PayloadOf(packet->body));
  }
  EXPECT_THAT(payloads[0], HasSubstr("1: 16842752\n"));  // 0x01010000
  EXPECT_THAT(payloads[0], HasSubstr("1: 186203\n"));
  EXPECT_THAT(payloads[1], HasSubstr("1: 16909060\n"));  // 0x01020304
  EXPECT_THAT(payloads[1], HasSubstr("1: 186202\n      2: 3\n"));
  EXPECT_NE(sequences[0], sequences[1]);
  const char kSent[] =
      "[kelvora-report]send packet, sdk_app_id:1400000000, sdk_version:16909060, count_num:1, "
      "distribution_num:0, packet_size:";
  EXPECT_EQ(capture.LinesContaining(kSent).size(), 1u);
}

}  // namespace
}  // namespace tamrel::kelvora
