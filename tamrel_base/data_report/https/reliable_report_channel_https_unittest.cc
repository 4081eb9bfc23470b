/*
 * Tests ReliableReportChannelHttps by driving its worker through virtual time and a fake HTTP
 * service that records each request and answers when the test asks. The fixture points the
 * reliable-report folder at a fresh temp dir and gives every channel the same virtual-time
 * dispatch queue. TearDown stops and drains all of them. Tests move the clock with FastForwardBy,
 * answer waiting requests, and read the channel's counters and pace through GetSnapshotForTesting.
 * A child-process test, a real-thread test and an HTTPS end-to-end test check persistence and
 * restarts outside that setup.
 */
#include "tamrel_base/data_report/https/reliable_report_channel_https.h"

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "platform/base/files/temp_dir_test.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/http/test/fake_http_client.h"
#include "tamrel_base/http/test/http_test_util.h"
#include "testing/base/child_process.h"
#include "testing/base/command_output.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tamrel/run_on_queue.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel {
namespace {

using Channel = ReliableReportChannelHttps;
using test::FakeHttpAnswer;
using testing::ElementsAre;
using testing::HasSubstr;

// Default endpoint of MakeChannel; recorded request URLs are compared against it, and the fake
// service answers in place of any server.
constexpr char kUrl[] = "https://report.example.test/collect";
// Set in a child process started by PersistedMessagesComeBackInANewProcess.
constexpr char kChildFolderVariable[] = "KELVORA_REPORT_CHANNEL_FOLDER";

// Three canned answers: a transport failure with no body, a completed 500, and a completed 200
// whose bytes_errinfo is "success", which the tests treat as delivery and which resets the
// backoff.
const FakeHttpAnswer kFailure{HttpClient::kFailed, HttpClient::kCodeCannotConnect, ""};
const FakeHttpAnswer kServerError{HttpClient::kCompleted, 500, "status 500"};
const FakeHttpAnswer kSuccess{HttpClient::kCompleted, 200, R"({"bytes_errinfo":"success"})"};

// Posted bodies in the order the fake recorded them, so ElementsAre checks sending order as well
// as content.
std::vector<std::string> Bodies(const std::vector<test::FakeHttpRequest>& requests) {
  std::vector<std::string> bodies;
  for (const test::FakeHttpRequest& request : requests)
    bodies.push_back(request.body);
  return bodies;
}

// Counts captured lines that contain text anywhere; a line counts once however often it holds the
// text, so "not initialized" also matches the longer SendPacket line.
size_t CountLines(const test::ScopedLogSinkCapture& capture, const std::string& text) {
  size_t count = 0;
  for (const auto& line : capture.lines())
    count += line.text.find(text) != std::string::npos ? 1 : 0;
  return count;
}

// Registers the SDK path provider, then overrides DIR_RELIABLE_REPORT, the root that
// PersistedReportQueue::GetDirectory reads. ASSERT_TRUE here returns only from this helper, so a
// failed override does not end the calling test.
void OverrideReportFolder(const base::FilePath& folder) {
  RegisterSdkPathProvider();
  ASSERT_TRUE(base::PathService::Override(base::DIR_RELIABLE_REPORT, folder));
}

// A channel on a virtual-time worker queue with fake clients: the test's own
// thread runs the worker's tasks.
class ReportChannelTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Every channel made afterwards stores its files under this test's own temp dir.
    OverrideReportFolder(dir_);
  }
  void TearDown() override {
    // Stop's work runs on the shared queue, so RunUntilIdle lets it finish before the channels are
    // released and TempDirTest removes the folder.
    for (const auto& channel : channels_)
      channel->Stop();
    runner_.RunUntilIdle();
    channels_.clear();
    TempDirTest::TearDown();
  }

  std::shared_ptr<Channel> MakeChannel(const std::string& name, const std::string& url = kUrl,
                                       bool compress = false) {
    // keep_alive is always true here; service_.configs() records it for each client made.
    auto channel = std::make_shared<Channel>(name, url, /*keep_alive=*/true, compress);
    channel->SetHttpClientFactory(service_.Factory());
    // The factory ignores the channel name and hands back queue_, so every channel's worker tasks
    // run on the test thread whenever runner_ runs.
    channel->SetQueueFactory(base::BindRepeating(
        [](std::shared_ptr<DispatchQueue> queue, const std::string&) { return queue; }, queue_));
    // Kept so TearDown can stop it; MakeChannel does not start the channel, which
    // CallsOutsideTheRunningStateOnlyWarnOnceAMinute relies on.
    channels_.push_back(channel);
    return channel;
  }
  std::shared_ptr<Channel> StartChannel(const std::string& name, const std::string& url = kUrl,
                                        bool compress = false) {
    std::shared_ptr<Channel> channel = MakeChannel(name, url, compress);
    channel->Start();
    // Runs the start task, including the load of persisted messages, before the test reads the
    // snapshot.
    runner_.RunUntilIdle();
    return channel;
  }
  void Send(Channel& channel, const std::string& text, bool persist = false, bool urgent = false) {
    // The byte view points into text, which lives until the call returns.
    channel.SendPacket(reinterpret_cast<const uint8_t*>(text.data()), text.size(), persist,
                       urgent);
    // Runs queued tasks without moving the clock: an urgent message can be posted here, while
    // normal ones wait for the next timer tick.
    runner_.RunUntilIdle();
  }
  // Answers what waits, then lets the worker take the answers in.
  size_t AnswerAll() {
    // Returns how many waiting requests got an answer; tests expect 1 when exactly one try is
    // outstanding.
    const size_t answered = service_.AnswerAll();
    runner_.RunUntilIdle();
    return answered;
  }

  // Declared before queue_, whose initializer takes it; members initialize in declaration order.
  base::test::VirtualTimeTaskRunner runner_;
  std::shared_ptr<DispatchQueue> queue_ = std::make_shared<test::VirtualTimeDispatchQueue>(runner_);
  // Makes the channels' clients and records requests, client configs, and how many clients were
  // made and are still alive.
  test::FakeHttpService service_;
  std::vector<std::shared_ptr<Channel>> channels_;
};

TEST_F(ReportChannelTest, FullQueueDropsTheFiftyOldest) {
  service_.SetFailCreation(true);  // nothing leaves the queue
  auto channel = StartChannel("trim");
  for (int i = 0; i < 200; ++i)
    Send(*channel, "m" + std::to_string(i));
  // A second of 100 ms ticks in which no client can be made drops nothing and leaves all 200
  // pending.
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  EXPECT_EQ(channel->GetSnapshotForTesting().pending, 200u);
  EXPECT_EQ(channel->GetSnapshotForTesting().dropped, 0u);
  // 200 messages fill the queue; the 201st first trims the 50 oldest: 200 - 50 + 1 = 151 pending,
  // 50 dropped, while needed counts all 201 accepted.
  Send(*channel, "m200");
  Channel::Snapshot snapshot = channel->GetSnapshotForTesting();
  EXPECT_EQ(snapshot.pending, 151u);
  EXPECT_EQ(snapshot.dropped, 50u);
  EXPECT_EQ(snapshot.needed, 201u);

  // With clients back, the next tick posts the oldest survivor, m50; one request per tick, so only
  // one after 100 ms.
  service_.SetFailCreation(false);
  service_.SetDefaultAnswer(kSuccess);
  runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(100));
  ASSERT_EQ(service_.requests().size(), 1u);
  EXPECT_EQ(service_.requests()[0].body, "m50");
  EXPECT_EQ(service_.requests()[0].request.method, "POST");
  EXPECT_EQ(service_.requests()[0].request.url, kUrl);
  // The request carries no headers; the client config keeps the constructor's keep_alive and sets
  // no SOCKS5 proxy.
  EXPECT_TRUE(service_.requests()[0].request.headers.empty());
  ASSERT_EQ(service_.configs().size(), 1u);
  EXPECT_TRUE(service_.configs()[0].is_keep_alive);
  EXPECT_FALSE(service_.configs()[0].HasSocks5Proxy());
}

// Each failure slows the pace (1, 2, 4, then 8 s); the fifth failed try drops
// the message, and later failures keep the 8 s.
TEST_F(ReportChannelTest, FailuresBackOffAndDropAfterTheLastTry) {
  service_.SetDefaultAnswer(kFailure);
  auto channel = StartChannel("backoff");
  Send(*channel, "always fails");
  const std::vector<int64_t> kPeriods = {1000, 2000, 4000, 8000, 8000};
  for (size_t attempt = 0; attempt < kPeriods.size(); ++attempt) {
    SCOPED_TRACE(attempt);
    // The first try goes at the default 100 ms tick; each later try comes one period after the
    // previous failure: 1000, 2000, 4000, then 8000 ms.
    runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(attempt == 0 ? 100 : kPeriods[attempt - 1]));
    ASSERT_EQ(service_.requests().size(), attempt + 1);
    EXPECT_EQ(AnswerAll(), 1u);
    // After failure n the interval is kPeriods[n]; the min caps it at 8000, which the fifth entry
    // already is.
    EXPECT_EQ(channel->GetSnapshotForTesting().send_interval_ms,
              static_cast<uint32_t>(std::min<int64_t>(kPeriods[attempt], 8000)));
  }
  Channel::Snapshot snapshot = channel->GetSnapshotForTesting();
  // Five failed tries use up the default limit of five and drop the message, leaving nothing
  // pending or in flight.
  EXPECT_EQ(snapshot.failed, 5u);
  EXPECT_EQ(snapshot.dropped, 1u);
  EXPECT_EQ(snapshot.pending + snapshot.in_flight, 0u);
  // Checks the spacing from recorded send times: gaps of 1000, 2000, 4000 and 8000 ms between the
  // five tries.
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_EQ((service_.requests()[i].sent_at - service_.requests()[i - 1].sent_at).InMilliseconds(),
              kPeriods[i - 1]);
  }

  Send(*channel, "fails too");
  // The drop leaves the pace at 8000 ms, so a new message waits a full 8 s.
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(8));
  ASSERT_EQ(service_.requests().size(), 6u);
  AnswerAll();
  EXPECT_EQ(channel->GetSnapshotForTesting().timer_period_ms, 8000);
  // The next try comes exactly 8000 ms after the sixth: 7999 ms send nothing, one more millisecond
  // sends the seventh request.
  runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(7999));
  EXPECT_EQ(service_.requests().size(), 6u);
  runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(service_.requests().size(), 7u);

  // A success brings the 100 ms pace back.
  service_.SetDefaultAnswer(kSuccess);
  AnswerAll();
  EXPECT_EQ(channel->GetSnapshotForTesting().timer_period_ms, 100);
}

TEST_F(ReportChannelTest, ServerReplyTunesThePace) {
  auto channel = StartChannel("tuned");
  // Queued answers are used before the default, so this reply goes to the next request, "first".
  service_.QueueAnswer({HttpClient::kCompleted, 200,
                        R"({"bytes_errinfo":"success","uint32_send_interval":3000,)"
                        R"("uint32_report_duration":60,"uint32_max_resend_count":2})"});
  // Before any reply the report duration is 10000 ms; the server's 60 becomes 60000 ms.
  EXPECT_EQ(channel->GetReportDuration(), 10000u);
  Send(*channel, "first");
  runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(100));
  AnswerAll();
  Channel::Snapshot snapshot = channel->GetSnapshotForTesting();
  // A success reply sets the server interval, the timer period and the retry limit from its
  // fields.
  EXPECT_EQ(snapshot.server_interval_ms, 3000u);
  EXPECT_EQ(snapshot.timer_period_ms, 3000);
  EXPECT_EQ(snapshot.max_resend_count, 2u);
  EXPECT_EQ(channel->GetReportDuration(), 60000u);

  // Failures no longer change the pace; the server's retry limit holds.
  service_.SetDefaultAnswer(kServerError);
  Send(*channel, "second");
  // With a limit of 2, "second" is tried twice at the 3 s pace and then dropped: one request for
  // "first" plus two gives 3.
  for (int i = 0; i < 2; ++i) {
    runner_.FastForwardBy(base::TimeDelta::FromSeconds(3));
    AnswerAll();
    EXPECT_EQ(channel->GetSnapshotForTesting().timer_period_ms, 3000);
  }
  EXPECT_EQ(channel->GetSnapshotForTesting().dropped, 1u);
  EXPECT_EQ(service_.requests().size(), 3u);

  // Replies that do not say "success" change nothing.
  service_.SetDefaultAnswer(
      {HttpClient::kCompleted, 200, R"({"uint32_send_interval":500,"uint32_report_duration":1})"});
  Send(*channel, "third");
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(3));
  AnswerAll();
  // The 500 ms interval and short duration in that reply are ignored because it lacks the success
  // field.
  EXPECT_EQ(channel->GetSnapshotForTesting().server_interval_ms, 3000u);
  EXPECT_EQ(channel->GetReportDuration(), 60000u);

  // SetResendInterval(0) takes the server's pace away.
  channel->SetResendInterval(0);
  // The setter's change shows in the snapshot once the queue has run; 0 returns to the 100 ms
  // default, 1500 gives a 1500 ms period.
  runner_.RunUntilIdle();
  EXPECT_EQ(channel->GetSnapshotForTesting().timer_period_ms, 100);
  channel->SetResendInterval(1500);
  runner_.RunUntilIdle();
  EXPECT_EQ(channel->GetSnapshotForTesting().timer_period_ms, 1500);
}

TEST_F(ReportChannelTest, NoRetriesDropsAtTheFirstFailure) {
  service_.SetDefaultAnswer(kServerError);
  auto channel = StartChannel("no_retries");
  // A limit of 0 still allows the first send; its failure drops the message, and 30 s later no
  // retry has gone out.
  channel->SetMaxResendCount(0);
  Send(*channel, "once");
  runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(100));
  AnswerAll();
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(30));
  EXPECT_EQ(service_.requests().size(), 1u);
  EXPECT_EQ(channel->GetSnapshotForTesting().dropped, 1u);
}

TEST_F(ReportChannelTest, UrgentMessageGoesFirstAtOnce) {
  auto channel = StartChannel("urgent");
  // a and b wait for a tick; Send moves no time, so no request yet.
  Send(*channel, "a");
  Send(*channel, "b");
  EXPECT_TRUE(service_.requests().empty());
  // The urgent message posts during Send's run, ahead of the waiting ones and with no time
  // passing; the next two 100 ms ticks send a and b.
  Send(*channel, "now", /*persist=*/false, /*urgent=*/true);
  EXPECT_THAT(Bodies(service_.requests()), ElementsAre("now"));
  runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(200));
  EXPECT_THAT(Bodies(service_.requests()), ElementsAre("now", "a", "b"));

  // With a server interval an urgent message waits its turn.
  channel->SetResendInterval(1000);
  Send(*channel, "c");
  // At a 1000 ms server pace the urgent "late" keeps its place behind "c": 2 s give two sends, c
  // then late.
  Send(*channel, "late", false, true);
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(2));
  EXPECT_THAT(Bodies(service_.requests()), ElementsAre("now", "a", "b", "c", "late"));
}

TEST_F(ReportChannelTest, CallsOutsideTheRunningStateOnlyWarnOnceAMinute) {
  test::ScopedLogSinkCapture capture;
  auto channel = MakeChannel("early");
  const uint8_t byte = 1;
  // Before Start the channel is stopped; the first call logs one warning, and the second
  // SendPacket and SetMaxResendCount within the same minute log nothing.
  channel->SendPacket(&byte, 1, false, false);
  channel->SendPacket(&byte, 1, false, false);
  channel->SetMaxResendCount(3);
  EXPECT_EQ(CountLines(capture, "SendPacket, channel is not initialized"), 1u);
  EXPECT_EQ(CountLines(capture, "not initialized"), 1u);
  // Moving the clock 60001 ms, just past a minute, lets the next call warn again.
  runner_.AdvanceClock(base::TimeDelta::FromMilliseconds(60001));
  channel->SetResendInterval(5);
  EXPECT_EQ(CountLines(capture, "SetResendInterval, channel is not initialized"), 1u);
  runner_.RunUntilIdle();
  // The calls leave the channel stopped and queue nothing to post.
  EXPECT_EQ(channel->state(), Channel::kStopped);
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(ReportChannelTest, EmptyUrlNeitherCountsNorPosts) {
  // With an empty URL, messages, urgent ones too, are neither counted in needed nor queued, and no
  // client is ever made.
  auto channel = StartChannel("no_url", "");
  Send(*channel, "lost");
  Send(*channel, "lost too", false, true);
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(5));
  EXPECT_EQ(channel->GetSnapshotForTesting().needed, 0u);
  EXPECT_EQ(channel->GetSnapshotForTesting().pending, 0u);
  EXPECT_EQ(service_.clients_made(), 0);
}

TEST_F(ReportChannelTest, IdleClientGoesAfterSixtySeconds) {
  service_.SetDefaultAnswer(kSuccess);
  auto channel = StartChannel("idle");
  Send(*channel, "one");
  runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(100));
  AnswerAll();
  // The client stays after the answer: one alive.
  EXPECT_EQ(service_.clients_alive(), 1);
  // It is removed 60000 ms after the send and answer: still there at 59999 ms, gone one
  // millisecond later.
  runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(59999));
  EXPECT_TRUE(channel->GetSnapshotForTesting().has_client);
  runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  EXPECT_FALSE(channel->GetSnapshotForTesting().has_client);
  EXPECT_EQ(service_.clients_alive(), 0);

  // A new message makes a second client and goes out at the next tick.
  Send(*channel, "two");
  runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(100));
  EXPECT_EQ(service_.clients_made(), 2);
  EXPECT_THAT(Bodies(service_.requests()), ElementsAre("one", "two"));
}

// A 200 whose reply is not "success" logs the body and still counts as
// delivered; an answer for an id the channel does not know changes nothing.
TEST_F(ReportChannelTest, RepliesAndUnknownAnswers) {
  test::ScopedLogSinkCapture capture;
  auto channel = StartChannel("replies");
  Send(*channel, "one");
  Send(*channel, "two");
  runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(200));
  const std::vector<test::FakeHttpRequest> requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // A 200 whose bytes_errinfo is "busy" logs the whole body and still counts as a success.
  ASSERT_TRUE(service_.Answer(requests[0].request.id,
                              {HttpClient::kCompleted, 200, R"({"bytes_errinfo":"busy"})"}));
  // The fake reports this answer under an id the channel never issued, so "two" stays in flight
  // and nothing counts as failed.
  ASSERT_TRUE(service_.Answer(requests[1].request.id, kFailure, /*reported_id=*/987654321));
  runner_.RunUntilIdle();
  EXPECT_EQ(CountLines(capture, R"(response_errinfo is not success, response_msg:{"bytes_errinfo":"busy"})"),
            1u);
  Channel::Snapshot snapshot = channel->GetSnapshotForTesting();
  EXPECT_EQ(snapshot.success, 1u);
  EXPECT_EQ(snapshot.failed, 0u);
  EXPECT_EQ(snapshot.in_flight, 1u);

  // An empty body is its own error line; text that is no JSON object none.
  Send(*channel, "three");
  Send(*channel, "four");
  runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(200));
  // These queued answers go to "three" and "four" in order; both count as delivered, bringing
  // success to 3.
  service_.QueueAnswer({HttpClient::kCompleted, 200, ""});
  service_.QueueAnswer({HttpClient::kCompleted, 200, "[1,2]"});
  const size_t lines = capture.count();
  AnswerAll();
  EXPECT_EQ(CountLines(capture, "body is empty"), 1u);
  // Only the empty body adds a line; "[1,2]" adds none.
  EXPECT_EQ(capture.count(), lines + 1);
  EXPECT_EQ(channel->GetSnapshotForTesting().success, 3u);
}

// The posted bodies are raw deflate streams of the messages, as Python's
// zlib reads them.
TEST_F(ReportChannelTest, CompressedBodiesInflateToTheMessages) {
  // Fixed seed, ten random bytes: data that deflate barely shrinks, next to a one-byte message and
  // a long repetitive text.
  std::mt19937 random(99);
  std::string noise(10, '\0');
  for (char& byte : noise)
    byte = static_cast<char>(random());
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += "event=" + std::to_string(i) + "&kind=report;";
  const std::vector<std::string> messages = {noise, "x", text};
  auto channel = StartChannel("deflate", kUrl, /*compress=*/true);
  for (const std::string& message : messages)
    Send(*channel, message);
  // Three 100 ms ticks, one message each.
  runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(300));
  const std::vector<test::FakeHttpRequest> requests = service_.requests();
  ASSERT_EQ(requests.size(), messages.size());
  // The repetitive text must shrink below a quarter of its length.
  EXPECT_LT(requests[2].body.size(), text.size() / 4);
  for (size_t i = 0; i < messages.size(); ++i) {
    const base::FilePath file = Path("body" + std::to_string(i));
    ASSERT_TRUE(base::WriteFile(file, requests[i].body));
    // wbits -15 makes zlib read a raw deflate stream with no header or checksum; printing hex
    // keeps arbitrary bytes intact through stdout.
    const std::string inflated = base::test::CommandOutput(
        "/usr/bin/python3 -c \"import sys,zlib;"
        "sys.stdout.write(zlib.decompress(open(sys.argv[1],'rb').read(),-15).hex())\" '" +
        file.value() + "'");
    std::string expected;
    // Hex-encodes the message the same way, high nibble first: a byte 0x3f becomes "3f".
    for (unsigned char byte : messages[i]) {
      static const char kDigits[] = "0123456789abcdef";
      expected += kDigits[byte >> 4];
      expected += kDigits[byte & 15];
    }
    EXPECT_EQ(inflated, expected) << i;
  }
  EXPECT_EQ(channel->GetSnapshotForTesting().dropped, 0u);
}

// Persisted messages not yet delivered come back after Stop and Start (those
// in flight first), and go out again; messages not persisted do not.
TEST_F(ReportChannelTest, PersistedMessagesComeBackAfterARestart) {
  auto channel = StartChannel("restart");
  Send(*channel, "posted", /*persist=*/true);
  // "posted" goes out on the first tick and stays in flight, since no answer is given.
  runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(100));
  // "kept" and "transient" are still pending when Stop runs; only "kept" is persisted.
  Send(*channel, "kept", true);
  Send(*channel, "transient", false);
  EXPECT_EQ(service_.requests().size(), 1u);
  channel->Stop();
  runner_.RunUntilIdle();
  EXPECT_EQ(channel->state(), Channel::kStopped);

  channel->Start();
  runner_.RunUntilIdle();
  Channel::Snapshot snapshot = channel->GetSnapshotForTesting();
  // Restart reloads "posted" and "kept" but not "transient"; needed counts the two reloaded, and
  // the retry limit is the default 5.
  EXPECT_EQ(snapshot.pending, 2u);
  EXPECT_EQ(snapshot.needed, 2u);
  EXPECT_EQ(snapshot.max_resend_count, 5u);
  service_.SetDefaultAnswer(kSuccess);
  runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(200));
  // The first "posted" is the request sent before Stop; the reloaded "posted" goes before "kept"
  // because in-flight messages are stored first.
  EXPECT_THAT(Bodies(service_.requests()), ElementsAre("posted", "posted", "kept"));
  AnswerAll();
  channel->Stop();
  runner_.RunUntilIdle();
  channel->Start();
  runner_.RunUntilIdle();
  // After both are answered with success, Stop and Start find nothing stored.
  EXPECT_EQ(channel->GetSnapshotForTesting().pending, 0u);
}

// An endpoint on a placeholder name is not configured: nothing is posted, not
// even an urgent message, and nothing is dropped; the persisted messages go
// out once a channel of the same name has a real endpoint.
TEST_F(ReportChannelTest, PlaceholderEndpointKeepsMessagesForARealOne) {
  // Endpoints the channel treats as not configured.
  const char* const kPlaceholders[] = {"https://report.kelvora-cn.example",
                                       "https://report.kelvora.invalid:443/collect"};
  service_.SetDefaultAnswer(kSuccess);
  for (const char* placeholder : kPlaceholders) {
    SCOPED_TRACE(placeholder);
    // channels_ grows by two each round, so each round gets its own channel name and file.
    const std::string name = "placeholder_" + std::to_string(channels_.size());
    // Requests from earlier rounds are skipped when counting and comparing.
    const size_t before = service_.requests().size();
    auto kept = StartChannel(name, placeholder);
    Send(*kept, "p1", /*persist=*/true);
    Send(*kept, "p2", true, /*urgent=*/true);
    Send(*kept, "transient", false);
    runner_.FastForwardBy(base::TimeDelta::FromMinutes(10));
    EXPECT_EQ(service_.requests().size(), before);
    const Channel::Snapshot snapshot = kept->GetSnapshotForTesting();
    // All three stay pending, "transient" included; the timer period is 0 and no client exists.
    EXPECT_EQ(snapshot.pending, 3u);
    EXPECT_EQ(snapshot.dropped, 0u);
    EXPECT_EQ(snapshot.timer_period_ms, 0);
    EXPECT_FALSE(snapshot.has_client);
    kept->Stop();
    runner_.RunUntilIdle();

    // A new channel with the same name and a real URL loads only the two persisted messages; p2,
    // sent urgent, was stored ahead of p1.
    auto real = StartChannel(name, kUrl);
    runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(300));
    const std::vector<test::FakeHttpRequest> requests = service_.requests();
    EXPECT_THAT(Bodies({requests.begin() + before, requests.end()}), ElementsAre("p2", "p1"));
    AnswerAll();
  }
}

TEST(ReportChannelChild, SendsWhatTheParentLeft) {
  const char* folder = getenv(kChildFolderVariable);
  // Only runs when the parent test starts this process with the folder variable set.
  if (!folder)
    GTEST_SKIP() << "run by PersistedMessagesComeBackInANewProcess";
  // Same folder and channel name as the parent, so Start loads the parent's file.
  OverrideReportFolder(base::FilePath(folder));
  base::test::VirtualTimeTaskRunner runner;
  auto queue = std::make_shared<test::VirtualTimeDispatchQueue>(runner);
  test::FakeHttpService service;
  service.SetDefaultAnswer(kSuccess);
  auto channel = std::make_shared<Channel>("next_process", kUrl, false, false);
  channel->SetHttpClientFactory(service.Factory());
  channel->SetQueueFactory(base::BindRepeating(
      [](std::shared_ptr<DispatchQueue> queue, const std::string&) { return queue; }, queue));
  channel->Start();
  runner.FastForwardBy(base::TimeDelta::FromMilliseconds(300));
  // The two messages the parent persisted come back in their stored order.
  EXPECT_THAT(Bodies(service.requests()), ElementsAre("p1", "p2"));
  // The answers mark both delivered; the parent's restart then finds nothing stored.
  service.AnswerAll();
  runner.RunUntilIdle();
  channel->Stop();
  runner.RunUntilIdle();
}

TEST_F(ReportChannelTest, PersistedMessagesComeBackInANewProcess) {
  // No client can be made, so p1 and p2 stay pending and stored when Stop runs.
  service_.SetFailCreation(true);
  auto channel = StartChannel("next_process");
  Send(*channel, "p1", true);
  Send(*channel, "p2", true);
  channel->Stop();
  runner_.RunUntilIdle();
  // Runs the child test in a new process, passing this test's folder through the variable.
  const base::test::ChildResult child = base::test::RunChildTest(
      "ReportChannelChild.SendsWhatTheParentLeft", {{kChildFolderVariable, dir_.value()}});
  EXPECT_TRUE(child.exited_zero) << child.output;
  // Delivered there: nothing is left here.
  channel->Start();
  // The child's deliveries emptied the shared file, so this restart loads nothing.
  runner_.RunUntilIdle();
  EXPECT_EQ(channel->GetSnapshotForTesting().pending, 0u);
}

// Stop and Start at once on real worker threads: the new worker begins after
// the old one's stop, so the restarted channel sends. (Real time: each round
// waits for one 100 ms tick.)
TEST(ReportChannelThreadsTest, StopThenStartAtOnce) {
  // A folder of its own, since this test has no fixture; it is deleted at the end.
  base::FilePath folder;
  ASSERT_TRUE(base::CreateNewTempDirectory("kelvora_channel_", &folder));
  OverrideReportFolder(folder);
  test::FakeHttpService service;
  // No queue factory is set, so the channel uses a worker queue of its own on a real thread.
  auto channel = std::make_shared<Channel>("restarts", kUrl, false, false);
  channel->SetHttpClientFactory(service.Factory());
  constexpr size_t kRounds = 10;
  for (size_t round = 0; round < kRounds; ++round) {
    // Start, a setter, Stop and Start back to back; the second Start must give a worker that
    // sends.
    channel->Start();
    channel->SetMaxResendCount(3);
    channel->Stop();
    channel->Start();
    const std::string text = "round " + std::to_string(round);
    channel->SendPacket(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false, false);
    // Blocks until the fake holds round + 1 requests, returning false if they never come.
    ASSERT_TRUE(service.WaitForRequests(round + 1)) << round;
    EXPECT_EQ(service.requests()[round].body, text);
    // Taken before Stop so the test can wait on the old worker.
    std::shared_ptr<DispatchQueue> queue = channel->GetQueueForTesting();
    channel->Stop();
    // The worker is done with the folder once its stop has run.
    test::RunOnQueue(*queue, [] { return 0; });
  }
  // Releases the channel before its folder is deleted.
  channel.reset();
  base::DeletePathRecursively(folder);
}

// The real client over HTTPS to the test peer's /echo: each body arrives in
// order and deflated; the echo is a 200 without "bytes_errinfo", which logs
// the error line and counts as delivered. The worker runs on the test's
// thread, so the client is made and destroyed here.
class ReportChannelEndToEndTest : public test::HttpClientTestBase {};

// Sends three persisted messages through a compressing channel over HTTPS; the echo peer returns
// method and body as JSON.
TEST_F(ReportChannelEndToEndTest, PostsToTheEchoPeer) {
  OverrideReportFolder(dir_);
  test::ScopedLogSinkCapture capture;
  test::RecordingHttpClients clients;
  base::test::VirtualTimeTaskRunner runner;
  // keep_alive and compress are both true.
  auto channel = std::make_shared<Channel>("end_to_end", https_server().origin() + "/echo/report",
                                           true, true);
  channel->SetHttpClientFactory(clients.Factory());
  channel->SetQueueFactory(base::BindRepeating(
      [](std::shared_ptr<DispatchQueue> queue, const std::string&) { return queue; },
      std::shared_ptr<DispatchQueue>(std::make_shared<test::VirtualTimeDispatchQueue>(runner))));
  channel->Start();
  const std::vector<std::string> messages = {"first report", "second report", "third report"};
  for (const std::string& message : messages) {
    channel->SendPacket(reinterpret_cast<const uint8_t*>(message.data()), message.size(), true,
                        false);
  }
  runner.FastForwardBy(base::TimeDelta::FromMilliseconds(300));
  // Blocks until the real clients have answered all three.
  ASSERT_TRUE(clients.WaitForAnswers(messages.size()));
  // The answers were handed to the worker before they were recorded.
  runner.RunUntilIdle();
  // Answers may come back in any order; request ids follow the posting order.
  std::vector<test::RecordedHttpAnswer> answers = clients.answers();
  // Sorting by request id puts the answers back in posting order.
  std::sort(answers.begin(), answers.end(),
            [](const auto& a, const auto& b) { return a.request_id < b.request_id; });
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answers[i].state, HttpClient::kCompleted);
    EXPECT_EQ(answers[i].code, 200);
    const base::FilePath file = Path("echo" + std::to_string(i));
    ASSERT_TRUE(base::WriteFile(file, answers[i].body));
    // The echo's body field holds the deflated bytes as latin-1 text; Python inflates it as raw
    // deflate and prints the method with the text, e.g. "POST first report".
    EXPECT_EQ(base::test::CommandOutput(
                  "/usr/bin/python3 -c \"import json,sys,zlib;e=json.load(open(sys.argv[1]));"
                  "sys.stdout.write(e['method']+' '+"
                  "zlib.decompress(e['body'].encode('latin-1'),-15).decode())\" '" +
                  file.value() + "'"),
              "POST " + messages[i]);
  }
  const Channel::Snapshot snapshot = channel->GetSnapshotForTesting();
  EXPECT_EQ(snapshot.success, messages.size());
  EXPECT_EQ(snapshot.pending + snapshot.in_flight, 0u);
  // The echo reply has no bytes_errinfo, so each of the three logs the not-success line yet counts
  // as success.
  EXPECT_EQ(CountLines(capture, "response_errinfo is not success, response_msg:"), messages.size());
  channel->Stop();
  runner.RunUntilIdle();
}

}  // namespace
}  // namespace tamrel
