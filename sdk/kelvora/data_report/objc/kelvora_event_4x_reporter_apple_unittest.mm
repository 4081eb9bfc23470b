#import "sdk/kelvora/data_report/objc/kelvora_event_4x_reporter_apple.h"

#import <Foundation/NSAutoreleasePool.h>
#import <Foundation/NSString.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "platform/base/json/json_reader.h"
#include "tamrel_base/data_report/event_4x_reporter.h"
#include "tamrel_base/data_report/https/reliable_report_channel_https.h"
#include "tamrel_base/data_report/test/raw_inflate.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/http/test/fake_http_client.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace {

// The registry's channels carry the built-in placeholder addresses, which
// are kept rather than posted; the fake clients stand behind them here.
struct PlaceholderUrlsPosted {
  PlaceholderUrlsPosted() {
    tamrel::ReliableReportChannelHttps::SetPlaceholderUrlsPostedForTesting(true);
  }
  ~PlaceholderUrlsPosted() {
    tamrel::ReliableReportChannelHttps::SetPlaceholderUrlsPostedForTesting(false);
  }
};

// The class driven as a host would, into fake clients behind the registry's
// channels, run under virtual time on this thread.
TEST(KelvoraEvent4XReporterAppleTest, DrivesTheReporterEndToEnd) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  PlaceholderUrlsPosted posted;
  base::FilePath folder;
  ASSERT_TRUE(base::CreateNewTempDirectory("kelvora_event_objc_", &folder));
  tamrel::RegisterSdkPathProvider();
  ASSERT_TRUE(base::PathService::Override(base::DIR_RELIABLE_REPORT, folder));
  base::test::VirtualTimeTaskRunner runner;
  tamrel::test::FakeHttpService service;
  tamrel::Event4xChannelRegistry::GetInstance()->SetChannelFactoriesForTesting(
      service.Factory(),
      base::BindRepeating([](std::shared_ptr<tamrel::DispatchQueue> queue,
                             const std::string&) { return queue; },
                          std::shared_ptr<tamrel::DispatchQueue>(
                              std::make_shared<tamrel::test::VirtualTimeDispatchQueue>(runner))));

  NSString* url = @"rtmp://play.example.test/live/abc.flv?k=v";
  Kelvora_Event4XReporterApple* reporter =
      [[Kelvora_Event4XReporterApple alloc] initWithParams:40101
                                                 module_id:1000
                                                stream_url:url
                                        report_device_info:NO
                                                 data_type:3];
  ASSERT_TRUE(reporter != nil);
  [reporter setCommonStringValue:@"common_text" value:@"c"];
  [reporter setCommonIntValue:@"common_number" value:42];
  [reporter setCommonStringValue:nil value:@"ignored"];
  [reporter setCommonStringValue:@"ignored_key" value:nil];
  [reporter setEventIntValue:nil value:1];
  [reporter setEventStringValue:@"event_text" value:@"e"];
  [reporter setEventIntValue:@"event_number" value:-7];
  [reporter sendReport];
  [reporter reportDau:1 code:-3 info:@"x"];
  EXPECT_EQ([reporter getColdDownTime], 10000);
  runner.FastForwardBy(base::TimeDelta::FromSeconds(1));

  const std::vector<tamrel::test::FakeHttpRequest> requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<base::Value> packets;
  for (const auto& request : requests) {
    std::optional<base::Value> packet =
        base::JSONReader::Read(tamrel::test::InflateRaw(request.body));
    ASSERT_TRUE(packet && packet->is_dict());
    packets.push_back(std::move(*packet));
  }
  const base::Value::Dict& first = (*packets[0].GetDict().FindList("data"))[0].GetDict();
  EXPECT_EQ(*first.FindString("common_text"), "c");
  EXPECT_EQ(first.FindInt("common_number"), 42);
  EXPECT_EQ(*first.FindString("event_text"), "e");
  EXPECT_EQ(first.FindInt("event_number"), -7);
  EXPECT_FALSE(first.Find("ignored_key"));
  EXPECT_EQ(*first.FindString("str_stream_url"), "rtmp://play.example.test/live/abc.flv?k=v");
  EXPECT_EQ(packets[0].GetDict().FindInt("command"), 40101);
  EXPECT_EQ(*packets[0].GetDict().FindString("stream_id"), "abc");
  const base::Value::Dict& second = (*packets[1].GetDict().FindList("data"))[0].GetDict();
  EXPECT_EQ(*second.FindString("event_id"), "1");
  EXPECT_EQ(*second.FindString("err_code"), "-3");
  EXPECT_EQ(*second.FindString("err_info"), "x");
  EXPECT_FALSE(second.Find("event_text"));
  EXPECT_EQ(*second.FindString("common_text"), "c");

  [reporter release];
  tamrel::Event4xChannelRegistry::GetInstance()->OnReleaseEvent();
  // The registry is the process's: its later channels must not reach this
  // case's fake clients and worker, nor its folder, which goes.
  tamrel::Event4xChannelRegistry::GetInstance()->SetChannelFactoriesForTesting({}, {});
  EXPECT_TRUE(base::DeletePathRecursively(folder));
  [pool release];
}

}  // namespace
