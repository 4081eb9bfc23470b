/*
 * Tests for the event-4x reporter against one process-wide channel registry wired to a fake HTTP
 * service and a virtual-time queue. The tests cover stream-id extraction, UUID format and
 * uniqueness, and the JSON layout, which is checked against Python's json module. They also check
 * what a reporter posts and that the event fields are emptied after each send. Last, they check
 * per-endpoint channel sharing and the delayed release after listener event 8.
 */
#include "tamrel_base/data_report/event_4x_reporter.h"

#include <cstdlib>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "platform/base/json/json_reader.h"
#include "tamrel_base/environment/live_env_config.h"
#include "tamrel_base/environment/pemz_env_config.h"
#include "tamrel_base/data_report/https/reliable_report_channel_https.h"
#include "tamrel_base/data_report/test/raw_inflate.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/http/test/fake_http_client.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/thread_manager.h"
#include "testing/base/command_output.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel {
namespace {

using testing::ElementsAre;

// The process's channel registry, set up once on this thread with fake
// clients and a worker the tests run under virtual time.
struct EventRig {
  // Built once per process, since the registry is a process singleton and its factories must be
  // set before its first channel.
  EventRig() {
    base::CreateNewTempDirectory("kelvora_event_4x_", &folder);
    RegisterSdkPathProvider();
    base::PathService::Override(base::DIR_RELIABLE_REPORT, folder);
    Event4xChannelRegistry::GetInstance()->SetChannelFactoriesForTesting(
        service.Factory(),
        base::BindRepeating([](std::shared_ptr<DispatchQueue> queue,
                               const std::string&) { return queue; },
                            std::shared_ptr<DispatchQueue>(
                                std::make_shared<test::VirtualTimeDispatchQueue>(runner))));
    // Every request is answered with success unless a test says otherwise.
    service.SetDefaultAnswer({HttpClient::kCompleted, 200, R"({"bytes_errinfo":"success"})"});
    // The rig lives as long as the process; its folder goes with it.
    static const base::FilePath* const kFolder = new base::FilePath(folder);
    // The folder is deleted at process exit, through a path copy that is never freed.
    std::atexit([] { base::DeletePathRecursively(*kFolder); });
  }

  base::FilePath folder;
  base::test::VirtualTimeTaskRunner runner;
  test::FakeHttpService service;
};

EventRig& Rig() {
  // Never destroyed, so the runner and fake service outlive every channel that uses them.
  static EventRig* const rig = new EventRig;
  return *rig;
}


// The JSON bodies posted since `from`, inflated.
std::vector<std::string> PostedSince(size_t from) {
  // One virtual second lets the channels post what is queued; bodies are inflated because the
  // channels compress.
  Rig().runner.FastForwardBy(base::TimeDelta::FromSeconds(1));
  std::vector<std::string> bodies;
  const std::vector<test::FakeHttpRequest> requests = Rig().service.requests();
  for (size_t i = from; i < requests.size(); ++i)
    bodies.push_back(test::InflateRaw(requests[i].body));
  return bodies;
}

const base::Value::Dict* EventData(const base::Value& packet) {
  const base::Value::List* data = packet.GetDict().FindList("data");
  // Null unless "data" holds exactly one record.
  return data && data->size() == 1 ? &(*data)[0].GetDict() : nullptr;
}

TEST(Event4xStreamIdTest, Table) {
  const std::string prefix = LiveEnvConfig::GetInstance()->GetLiveServiceUrls().room_url_prefix;
  ASSERT_FALSE(prefix.empty());
  std::string upper = prefix;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string url;
    std::string id;
  };
  const std::vector<Case> kCases = {
      {"rtmp://play.example.test/live/abc.flv?txSecret=1&t=2", "abc"},
      {"https://play.example.test/live/?a=1&streamname=xyz", "xyz"},
      {prefix + "?sdkappid=1&roomid=2&userid=u", "1_2_u"},
      {upper + "?userid=u&sdkappid=1", "1__u"},
      {"abc%20def.flv", "abc def.flv"},
      {"%zzabc", "abc"},
      {"abc%4", "abc4"},
      {"a+b%2", "a b2"},
      {"https://h.example.test/x/%41b.c.flv", "Ab"},
      {"https://h.example.test/x/stream", "stream"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(Event4xReporter::ExtractStreamId(c.url), c.id) << c.url;
}

TEST(Event4xUuidTest, VersionFourAndDistinct) {
  const std::regex pattern("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) {
    const std::string uuid = GenerateUuid();
    ASSERT_TRUE(std::regex_match(uuid, pattern)) << uuid;
    seen.insert(uuid);
  }
  // Distinct results over 10000 calls show the generator is not reseeded on each call.
  EXPECT_EQ(seen.size(), 10000u);
}

// The packet is compact JSON with keys in ascending order: Python's json
// writes it back identically with sorted keys and compact separators.
TEST(Event4xPacketTest, CompactSortedJsonWithOrWithoutDeviceInformation) {
  base::FilePath folder;
  ASSERT_TRUE(base::CreateNewTempDirectory("kelvora_event_packet_", &folder));
  for (bool device : {false, true}) {
    SCOPED_TRACE(device);
    base::Value::Dict common = Event4xReporter::BuildCommonFields(
        40101, 1000, "rtmp://play.example.test/live/abc.flv?x=1", device, 7);
    EXPECT_EQ(common.Find("str_stream_url") != nullptr, !device);
    for (const char* key : {"dev_type", "net_type", "dev_id", "dev_uuid", "app_name",
                            "app_version", "sys_version", "sdk_id"}) {
      EXPECT_EQ(common.Find(key) != nullptr, device) << key;
    }
    EXPECT_EQ(*common.FindString("bytes_stream_id"), "abc");
    EXPECT_EQ(*common.FindString("bytes_bizid"), "5000");
    EXPECT_EQ(common.FindInt("uint32_platform"), 8);
    EXPECT_EQ(common.FindInt("uint32_data_type"), 7);
    const std::string text = Event4xReporter::BuildDauPacket(
        40101, 1000, "rtmp://play.example.test/live/abc.flv?x=1", common);
    ASSERT_FALSE(text.empty());
    const base::FilePath file = folder.Append("packet.json");
    ASSERT_TRUE(base::WriteFile(file, text));
    // Python re-serialises the text with sorted keys and compact separators; identical output
    // shows the packet already has that form.
    EXPECT_EQ(base::test::CommandOutput(
                  "/usr/bin/python3 -c \"import json,sys;t=open(sys.argv[1],encoding='utf-8')."
                  "read();sys.stdout.write(json.dumps(json.loads(t),sort_keys=True,"
                  "separators=(',',':'),ensure_ascii=False))\" '" + file.value() + "'"),
              text);
    // Top-level keys in order: app_id, command, data, module_id, stream_id.
    EXPECT_TRUE(text.starts_with(R"({"app_id":0,"command":40101,"data":[{)")) << text;
    EXPECT_TRUE(text.ends_with(R"(}],"module_id":1000,"stream_id":"abc"})")) << text;
  }
  base::DeletePathRecursively(folder);
}

class Event4xReporterTest : public testing::Test {
 protected:
  // The built-in placeholder endpoints are served by the fake service.
  void SetUp() override {
    Rig();
    ReliableReportChannelHttps::SetPlaceholderUrlsPostedForTesting(true);
  }
  void TearDown() override {
    ReliableReportChannelHttps::SetPlaceholderUrlsPostedForTesting(false);
  }
};

TEST_F(Event4xReporterTest, ReportDauSendsStringsAndEmptiesTheEventFields) {
  Event4xReporterCore reporter(40101, 1000, "rtmp://play.example.test/live/room.flv", false, 1);
  reporter.SetCommonStringValue("shared", "common");
  reporter.SetEventStringValue("shared", "event");
  reporter.SetEventIntValue("count", 5);
  const size_t before = Rig().service.requests().size();
  // The code -3 arrives as the text "-3", alongside the other event fields.
  reporter.ReportDau(1, -3, "x");
  EXPECT_EQ(reporter.EventFieldCount(), 0u);
  const std::vector<std::string> bodies = PostedSince(before);
  ASSERT_EQ(bodies.size(), 1u);
  std::optional<base::Value> packet = base::JSONReader::Read(bodies[0]);
  ASSERT_TRUE(packet && packet->is_dict()) << bodies[0];
  const base::Value::Dict* data = EventData(*packet);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data->FindString("event_id"), "1");
  EXPECT_EQ(*data->FindString("err_code"), "-3");
  EXPECT_EQ(*data->FindString("err_info"), "x");
  // The event value overrides the common value for the same key.
  EXPECT_EQ(*data->FindString("shared"), "event");
  EXPECT_EQ(data->FindInt("count"), 5);
  EXPECT_EQ(*data->FindString("bytes_stream_id"), "room");

  // The next event carries the common fields only.
  reporter.SendReport();
  const std::vector<std::string> next = PostedSince(before + 1);
  ASSERT_EQ(next.size(), 1u);
  std::optional<base::Value> plain = base::JSONReader::Read(next[0]);
  ASSERT_TRUE(plain && plain->is_dict());
  EXPECT_FALSE(EventData(*plain)->Find("event_id"));
  EXPECT_EQ(*EventData(*plain)->FindString("shared"), "common");
}

TEST_F(Event4xReporterTest, WritingFailureSendsNothingAndEmptiesTheEventFields) {
  Event4xReporterCore reporter(1, 2, "stream", false, 1);
  // Bytes that are not valid UTF-8 make JSON writing fail.
  reporter.SetEventStringValue("bad", std::string("\xff\xfe", 2));
  const size_t before = Rig().service.requests().size();
  reporter.SendReport();
  EXPECT_EQ(reporter.EventFieldCount(), 0u);
  EXPECT_TRUE(PostedSince(before).empty());
}

// Types 0, 1 and 2 reach their endpoints, 1 and 2 through one channel; event
// 8 lets the channels go 10 s later, and a later call makes new ones.
TEST_F(Event4xReporterTest, ChannelsPerEndpointAndTheirRelease) {
  const std::string pemz_url = PemzEnvConfig::GetInstance()->GetKibanaDomain();
  const std::string live_url = LiveEnvConfig::GetInstance()->GetLiveServiceUrls().data_collect_url;
  ASSERT_FALSE(pemz_url.empty());
  ASSERT_FALSE(live_url.empty());
  std::shared_ptr<Event4xReportChannel> pemz = Event4xReporter::GetReportChannel(0);
  std::shared_ptr<Event4xReportChannel> live = Event4xReporter::GetReportChannel(1);
  ASSERT_TRUE(pemz);
  ASSERT_TRUE(live);
  // Types 1 and 2 resolve to one channel, while types outside 0 to 2 give none.
  EXPECT_EQ(Event4xReporter::GetReportChannel(2), live);
  EXPECT_NE(pemz, live);
  EXPECT_FALSE(Event4xReporter::GetReportChannel(3));
  EXPECT_FALSE(Event4xReporter::GetReportChannel(-1));
  const size_t before = Rig().service.requests().size();
  const uint8_t byte = 'e';
  pemz->SendPacket(&byte, 1, false, false);
  live->SendPacket(&byte, 1, false, false);
  Rig().runner.FastForwardBy(base::TimeDelta::FromSeconds(1));
  std::vector<std::string> urls;
  for (size_t i = before; i < Rig().service.requests().size(); ++i)
    urls.push_back(Rig().service.requests()[i].request.url);
  std::sort(urls.begin(), urls.end());
  std::vector<std::string> expected = {pemz_url, live_url};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(urls, expected);

  // The registry subscribed on the SDK main queue; raise event 8 there.
  ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner()));
  std::weak_ptr<Event4xReportChannel> weak_live = live;
  // Drops the test's references so that the posted release task holds the last one.
  pemz.reset();
  live.reset();
  ListenerRegistry::Get(Event4xChannelRegistry::kListenerKind)
      ->Publish(Event4xChannelRegistry::kReleaseEvent, "");
  // The map is emptied at once; only the destruction waits.
  EXPECT_EQ(Event4xChannelRegistry::GetInstance()->ChannelCount(), 0u);
  const auto release_runner =
      ThreadManager::GetDispatchQueue(Event4xChannelRegistry::kReleaseQueue)->GetTaskRunner();
  // At 9999 ms the release task has not run, so the channel is still alive.
  Rig().runner.AdvanceClock(base::TimeDelta::FromMilliseconds(9999));
  ASSERT_TRUE(base::test::RunUntilIdle(release_runner));
  EXPECT_FALSE(weak_live.expired());
  // The last millisecond reaches kReleaseDelayMs, the task runs and the channel is destroyed.
  Rig().runner.AdvanceClock(base::TimeDelta::FromMilliseconds(1));
  ASSERT_TRUE(base::test::RunUntilIdle(release_runner));
  EXPECT_TRUE(weak_live.expired());
  Rig().runner.RunUntilIdle();

  // After the release a request makes a new channel, which posts to the same live URL.
  std::shared_ptr<Event4xReportChannel> again = Event4xReporter::GetReportChannel(2);
  ASSERT_TRUE(again);
  EXPECT_EQ(Event4xChannelRegistry::GetInstance()->ChannelCount(), 1u);
  again->SendPacket(&byte, 1, false, false);
  Rig().runner.FastForwardBy(base::TimeDelta::FromSeconds(1));
  EXPECT_EQ(Rig().service.requests().back().request.url, live_url);
}

}  // namespace
}  // namespace tamrel
