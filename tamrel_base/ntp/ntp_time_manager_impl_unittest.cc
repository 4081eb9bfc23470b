#include "tamrel_base/ntp/ntp_time_manager_impl.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <cmath>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/time/time.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/config_center/config_keys.h"
#include "tamrel_base/default_dispatch_queue.h"
#include "tamrel_base/file/user_defaults_key_value_store.h"
#include "tamrel_base/ntp/ntp_clock.h"
#include "tamrel_base/statistics/status_center.h"
#include "testing/base/virtual_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

constexpr int64_t kServerOffsetUs = 1500000;  // the server runs 1.5 s ahead
constexpr int kBurst = NtpTimeManagerImpl::kRequestsPerBurst;

void PutUint32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

// An NTP server on a loopback address, served from the test's thread: it
// answers the first `answers` requests of every burst of 20. Its clock runs
// on the virtual monotonic clock, so moving the local wall clock does not
// move it.
class FakeNtpServer {
 public:
  FakeNtpServer(const base::test::ScopedVirtualClock& clock, const net::IPAddress& address,
                uint16_t port)
      : clock_(clock),
        base_us_(clock.Now().ToInternalValue() - clock.NowTicks().ToInternalValue() +
                 kServerOffsetUs),
        fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    EXPECT_TRUE(net::IPEndPoint(address, port)
                    .ToSockAddr(reinterpret_cast<sockaddr*>(&local), &length));
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&local), length), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length), 0);
    endpoint_ = net::IPEndPoint(address, ntohs(local.sin_port));
  }
  ~FakeNtpServer() { close(fd_); }

  const net::IPEndPoint& endpoint() const { return endpoint_; }
  int received() const { return received_; }
  void set_answers(int answers) { answers_ = answers; }
  // Extra offset of the reply to the request with this index.
  void set_offset_pattern(std::function<int64_t(int)> pattern) { pattern_ = std::move(pattern); }
  // The true time, in µs since 1970.
  int64_t UnixNowUs() const {
    return base_us_ + clock_.NowTicks().ToInternalValue() - kMicrosFrom1601To1970;
  }

  // Answers whatever is waiting.
  void Serve() {
    pollfd readable{fd_, POLLIN, 0};
    while (poll(&readable, 1, 0) == 1) {
      uint8_t request[64];
      sockaddr_storage from{};
      socklen_t length = sizeof(from);
      const ssize_t n = recvfrom(fd_, request, sizeof(request), 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
      const int index = received_++;
      if (n != 48 || index % kBurst >= answers_)
        continue;
      uint8_t reply[48] = {};
      reply[0] = 0x24;  // version 4, server
      reply[1] = 2;
      PutUint32(reply + 8, 0x00000100);
      std::memcpy(reply + 24, request + 40, 8);
      const NtpTimestamp now = ToNtpTimestamp(base_us_ + clock_.NowTicks().ToInternalValue() +
                                              (pattern_ ? pattern_(index) : 0));
      for (size_t at : {32u, 40u}) {
        PutUint32(reply + at, now.seconds);
        PutUint32(reply + at + 4, now.fraction);
      }
      EXPECT_EQ(sendto(fd_, reply, sizeof(reply), 0, reinterpret_cast<sockaddr*>(&from), length),
                48);
    }
  }

 private:
  const base::test::ScopedVirtualClock& clock_;
  const int64_t base_us_;  // server time minus virtual ticks
  const int fd_;
  net::IPEndPoint endpoint_;
  int received_ = 0;
  int answers_ = kBurst;
  std::function<int64_t(int)> pattern_;
};

class RecordingObserver : public NtpObserver {
 public:
  struct Result {
    uint32_t code;
    std::string text;
    net::IPEndPoint server;
  };

  void OnNtpResult(uint32_t code, const std::string& text,
                   const net::IPEndPoint* server) override {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back({code, text, *server});
  }
  std::vector<Result> results() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }

 private:
  std::mutex mutex_;
  std::vector<Result> results_;
};

class NtpTimeManagerTest : public testing::Test {
 protected:
  template <typename Task>
  void Run(Task task) {
    std::promise<void> done;
    queue_->PostTask(FROM_HERE, base::BindOnce([&] {
                       task();
                       done.set_value();
                     }));
    done.get_future().wait();
  }

  NtpTimeManagerTest() {
    config_->SetInt(kConfigKeyNtpPort, server_.endpoint().port(), ConfigLevel::kOverride);
    config_->SetString(kConfigKeyNtpServer, std::string("127.0.0.1"), ConfigLevel::kOverride);
    manager_ = std::make_unique<NtpTimeManagerImpl>(queue_, config_.get());
    manager_->AddObserver(observer_);
    // Figures of earlier tests in this process.
    StatusCenter::GetInstance()->TakeSnapshot(0);
    // The queue's loop is up before the clock first moves: a pump still
    // being made must not be woken.
    Run([] {});
  }
  void RecreateManager() {
    Run([&] { manager_.reset(); });
    manager_ = std::make_unique<NtpTimeManagerImpl>(queue_, config_.get());
    manager_->AddObserver(observer_);
  }
  void SetInterval(int64_t seconds) {
    config_->SetInt(kConfigKeyNtpSyncIntervalSeconds, seconds, ConfigLevel::kOverride);
  }
  // |GetNtpTime - the server's time| in µs.
  double NtpTimeError() {
    return std::abs(static_cast<double>(manager_->GetNtpTime() - server_.UnixNowUs()));
  }

  ~NtpTimeManagerTest() override {
    Run([&] {
      manager_.reset();
      config_.reset();
    });
  }

  // Runs what is due, lets the servers answer and the manager read the
  // answers.
  void Settle() {
    // Twice: a task that posts another due at once lets it run too.
    Run([] {});
    Run([] {});
    server_.Serve();
    if (second_server_)
      second_server_->Serve();
    Run([] {});
    Run([] {});
  }
  // Moves virtual time on in 10 ms steps, settling after each.
  void Step(int64_t ms) {
    for (int64_t done = 0; done < ms; done += 10) {
      clock_.Advance(base::TimeDelta::FromMilliseconds(10));
      Settle();
    }
  }
  // Runs one synchronisation of a server answering `answers` of 20 until
  // its report; the time it took in ms, -1 without a report.
  int64_t SyncUntilReport(int answers, int64_t limit_ms = 15000) {
    server_.set_answers(answers);
    const size_t reports = observer_->results().size();
    const base::TimeTicks start = clock_.NowTicks();
    Settle();
    while (observer_->results().size() == reports) {
      if ((clock_.NowTicks() - start).InMilliseconds() >= limit_ms)
        return -1;
      Step(10);
    }
    return (clock_.NowTicks() - start).InMilliseconds();
  }
  size_t LinesWith(const std::string& text) const {
    size_t count = 0;
    for (const auto& line : capture_.lines())
      count += line.text.find(text) != std::string::npos;
    return count;
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& line : capture_.lines())
        printf("%s", line.text.c_str());
    }
  }

  base::test::ScopedVirtualClock clock_;
  test::ScopedLogSinkCapture capture_;
  std::shared_ptr<DispatchQueue> queue_ = std::make_shared<DefaultDispatchQueue>(
      "ntp_manager_test",
      base::BindOnce([](std::unique_ptr<base::Thread> thread) { thread->Stop(); }),
      [] {
        base::Thread::Options options;
        options.message_pump_type = base::MessagePumpType::IO;
        return options;
      }(),
      nullptr);
  std::unique_ptr<ConfigCenter> config_ = std::make_unique<ConfigCenter>(
      base::MakeRefCounted<UserDefaultsKeyValueStore>("memory/ntp"), queue_, queue_);
  FakeNtpServer server_{clock_, net::IPAddress::IPv4Localhost(), 0};
  std::unique_ptr<FakeNtpServer> second_server_;
  std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
  std::unique_ptr<NtpTimeManagerImpl> manager_;
};

TEST_F(NtpTimeManagerTest, FirstCallStartsTheSyncAndLaterCallsUseTheOffset) {
  EXPECT_EQ(manager_->GetNtpTime(), 0);
  Settle();
  // The first reply already gives a time, before any verdict.
  EXPECT_NEAR(static_cast<double>(manager_->GetNtpTime()),
              static_cast<double>(server_.UnixNowUs()), 2.0);
  EXPECT_EQ(SyncUntilReport(kBurst), 200);
  EXPECT_EQ(server_.received(), kBurst);
  const auto results = observer_->results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].code, kNtpResultSuccess);
  EXPECT_EQ(results[0].text, "NTP time sync success");
  EXPECT_EQ(results[0].server, server_.endpoint());
  EXPECT_EQ(LinesWith("NTP time sync successful, took(ms): 200, last request took(ms): 200, use "
                      "sample count:10, success offset(us): "),
            1u);

  // Five minutes on: the corrected time, no new synchronisation.
  Step(1000);
  clock_.Advance(base::TimeDelta::FromMinutes(5));
  EXPECT_NEAR(static_cast<double>(manager_->GetNtpTime()),
              static_cast<double>(server_.UnixNowUs()), 5.0);
  Step(1000);
  EXPECT_EQ(server_.received(), kBurst);

  NtpStatistics statistics = manager_->TakeStatistics();
  ASSERT_EQ(statistics.stats.size(), 2u);
  for (int32_t kind : {kNtpStatsTimeDomain, kNtpStatsSync}) {
    const NtpSyncStats& stats = statistics.stats[kind];
    EXPECT_EQ(stats.kind, kind);
    EXPECT_EQ(stats.count, 1u);
    EXPECT_EQ(stats.success_count, 1u);
    EXPECT_EQ(stats.failure_count, 0u);
    EXPECT_EQ(stats.total_ms, 200u);
    EXPECT_EQ(stats.average_ms, 200u);
    EXPECT_EQ(stats.max_ms, 200u);
  }
  EXPECT_FALSE(statistics.large_deviation);
  const StatusSnapshot snapshot = StatusCenter::GetInstance()->TakeSnapshot(0);
  EXPECT_EQ(snapshot.values, (std::map<uint64_t, uint32_t>{{37003, 1}, {37004, 1}}));
}

TEST_F(NtpTimeManagerTest, EvaluatesByTheNumberOfReplies) {
  struct Case {
    int answers;
    int64_t report_ms;  // after the first request
    uint32_t code;
    int requests;
  };
  const Case kCases[] = {
      {20, 200, kNtpResultSuccess, 20},
      {6, 200, kNtpResultSuccess, 20},  // at the first check after the sixth reply
      {5, 3000, kNtpResultSuccess, 20},
      {4, 3000, kNtpResultSuccess, 20},  // at the first check 3 s on
      // Another burst, three retries in all, then the only address is used up.
      {2, 12000, kNtpResultFailed, 80},
  };
  for (const Case& c : kCases) {
    RecreateManager();
    const int received = server_.received();
    ASSERT_EQ(manager_->Sync(), 0) << c.answers;
    EXPECT_EQ(SyncUntilReport(c.answers), c.report_ms) << c.answers;
    EXPECT_EQ(observer_->results().back().code, c.code) << c.answers;
    EXPECT_EQ(observer_->results().back().text, NtpResultText(c.code)) << c.answers;
    Step(200);
    EXPECT_EQ(server_.received() - received, c.requests) << c.answers;

    const bool success = c.code != kNtpResultFailed;
    NtpStatistics statistics = manager_->TakeStatistics();
    const NtpSyncStats& domain = statistics.stats[kNtpStatsTimeDomain];
    EXPECT_EQ(domain.count, 1u) << c.answers;
    EXPECT_EQ(domain.success_count, success ? 1u : 0u) << c.answers;
    EXPECT_EQ(domain.failure_count, success ? 0u : 1u) << c.answers;
    EXPECT_EQ(domain.max_ms, c.report_ms) << c.answers;
    EXPECT_EQ(statistics.stats[kNtpStatsSync].count, 1u) << c.answers;
    const StatusSnapshot snapshot = StatusCenter::GetInstance()->TakeSnapshot(0);
    std::map<uint64_t, uint32_t> expected = {{37004, 1}};
    if (success)
      expected[37003] = 1;
    EXPECT_EQ(snapshot.values, expected) << c.answers;
  }
}

TEST_F(NtpTimeManagerTest, KeepsTheBestVerdict) {
  // Every other reply 60 ms further ahead: the kept offsets spread too far.
  const auto unsteady = [](int index) -> int64_t { return index % 2 ? 60000 : 0; };

  server_.set_offset_pattern(unsteady);
  // The first GetNtpTime starts it; later calls within 10 minutes don't.
  EXPECT_EQ(manager_->GetNtpTime(), 0);
  ASSERT_EQ(SyncUntilReport(kBurst), 200);
  EXPECT_EQ(observer_->results().back().code, kNtpResultInaccurate);
  EXPECT_EQ(observer_->results().back().text,
            "NTP time sync finished but result maybe inaccurate");
  EXPECT_GT(NtpTimeError(), 20000.0);

  // A success replaces an inaccurate verdict.
  server_.set_offset_pattern(nullptr);
  ASSERT_EQ(manager_->Sync(), 0);
  ASSERT_EQ(SyncUntilReport(kBurst), 200);
  EXPECT_EQ(observer_->results().back().code, kNtpResultSuccess);
  EXPECT_LE(NtpTimeError(), 5.0);

  // A recent, sound result is reported again without asking anybody.
  Step(100);
  const int received = server_.received();
  ASSERT_EQ(manager_->Sync(), 0);
  Settle();
  EXPECT_EQ(server_.received(), received);
  EXPECT_EQ(observer_->results().back().code, kNtpResultSuccess);
  EXPECT_EQ(observer_->results().back().server, net::IPEndPoint());

  // Once the result is old, a new synchronisation runs; its inaccurate
  // verdict does not replace the success, and the report says inaccurate.
  SetInterval(1);
  Step(2000);
  server_.set_offset_pattern(unsteady);
  ASSERT_EQ(manager_->Sync(), 0);
  ASSERT_EQ(SyncUntilReport(kBurst), 200);
  EXPECT_EQ(observer_->results().back().code, kNtpResultInaccurate);
  EXPECT_EQ(LinesWith("]Use last sync result:0, offset:"), 1u);
  EXPECT_LE(NtpTimeError(), 5.0);
}

TEST_F(NtpTimeManagerTest, ResyncsWithAFreshBaseWhenTheWallClockJumps) {
  EXPECT_EQ(manager_->GetNtpTime(), 0);
  ASSERT_EQ(SyncUntilReport(kBurst), 200);
  EXPECT_LE(NtpTimeError(), 5.0);

  clock_.SetWallClock(clock_.Now() + base::TimeDelta::FromSeconds(2));
  clock_.Advance(base::TimeDelta::FromMinutes(10));
  Settle();
  const int received = server_.received();
  // The time line ignores the wall clock: still the server's time.
  EXPECT_LE(NtpTimeError(), 5.0);
  EXPECT_EQ(LinesWith("]Deviation found:2000, ntp:{ now:"), 1u);
  ASSERT_EQ(SyncUntilReport(kBurst), 200);
  EXPECT_EQ(server_.received() - received, kBurst);
  EXPECT_EQ(observer_->results().back().code, kNtpResultSuccess);
  // Measured against the moved wall clock: the server is now 0.5 s behind.
  EXPECT_EQ(LinesWith("success offset(us): -50"), 1u);
  EXPECT_LE(NtpTimeError(), 5.0);
  EXPECT_TRUE(manager_->TakeStatistics().large_deviation);
  EXPECT_FALSE(manager_->TakeStatistics().large_deviation);
}

TEST_F(NtpTimeManagerTest, PeriodicResyncFollowsTheIntervalSetting) {
  struct Case {
    int64_t interval_s;
    bool resyncs;
  };
  const Case kCases[] = {{3600, true}, {0, false}, {7201, false}};
  for (const Case& c : kCases) {
    RecreateManager();
    SetInterval(c.interval_s);
    EXPECT_EQ(manager_->GetNtpTime(), 0);
    ASSERT_EQ(SyncUntilReport(kBurst), 200);
    const int received = server_.received();
    clock_.Advance(base::TimeDelta::FromHours(2));
    manager_->GetNtpTime();
    Settle();
    EXPECT_EQ(server_.received() > received, c.resyncs) << c.interval_s;
    Step(3000);
  }
  EXPECT_EQ(LinesWith("]Periodic Sync:7200, ntp:{ now:"), 1u);
}

TEST_F(NtpTimeManagerTest, CountsSyncCallsAndRefusesOverlaps) {
  EXPECT_EQ(manager_->Sync(), 0);
  EXPECT_EQ(manager_->Sync(), -1);
  EXPECT_EQ(manager_->Sync(), -1);
  EXPECT_EQ(manager_->TakeStatistics().sync_calls, 2u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(manager_->Sync(), -1);
  EXPECT_EQ(manager_->TakeStatistics().sync_calls, 3u);
  ASSERT_EQ(SyncUntilReport(kBurst), 200);
  EXPECT_EQ(observer_->results().size(), 1u);
}

TEST_F(NtpTimeManagerTest, NoServerAddressEndsQuietly) {
  config_->SetString(kConfigKeyNtpServer, std::string(), ConfigLevel::kOverride);
  EXPECT_EQ(manager_->Sync(), 0);
  Settle();
  EXPECT_EQ(LinesWith("]NTP time sync failed: no correct NTP server"), 1u);
  EXPECT_TRUE(observer_->results().empty());
  // Not stuck: the next request starts again.
  EXPECT_EQ(manager_->Sync(), 0);
  Settle();
  EXPECT_EQ(server_.received(), 0);
}

TEST_F(NtpTimeManagerTest, ObserversAreHeldWeaklyAndOnce) {
  auto second = std::make_shared<RecordingObserver>();
  manager_->AddObserver(second);
  manager_->AddObserver(second);
  manager_->AddObserver(observer_);
  auto gone = std::make_shared<RecordingObserver>();
  manager_->AddObserver(gone);
  gone.reset();
  ASSERT_EQ(manager_->Sync(), 0);
  ASSERT_EQ(SyncUntilReport(kBurst), 200);
  EXPECT_EQ(observer_->results().size(), 1u);
  EXPECT_EQ(second->results().size(), 1u);

  manager_->RemoveObserver(second);
  Step(100);
  ASSERT_EQ(manager_->Sync(), 0);  // the kept result
  Settle();
  EXPECT_EQ(observer_->results().size(), 2u);
  EXPECT_EQ(second->results().size(), 1u);
}

TEST_F(NtpTimeManagerTest, AsksEveryAddedDomainAndReportsTheFirstSuccess) {
  // A second server on another loopback address, on the same NTP port.
  second_server_ = std::make_unique<FakeNtpServer>(clock_, net::IPAddress(127, 0, 0, 2),
                                                   server_.endpoint().port());
  manager_->AddNtpService({"127.0.0.1", "127.0.0.2", "127.0.0.1"});
  second_server_->set_answers(kBurst);
  ASSERT_EQ(manager_->Sync(), 0);
  ASSERT_EQ(SyncUntilReport(0), 200);
  EXPECT_EQ(observer_->results().back().code, kNtpResultSuccess);
  EXPECT_EQ(observer_->results().back().server, second_server_->endpoint());
  EXPECT_EQ(server_.received(), kBurst);
  EXPECT_EQ(LinesWith("]Add ntp service:"), 2u);
  NtpStatistics statistics = manager_->TakeStatistics();
  EXPECT_EQ(statistics.stats.count(kNtpStatsTimeDomain), 0u);
  EXPECT_EQ(statistics.stats[kNtpStatsOtherDomain].success_count, 1u);
  EXPECT_EQ(StatusCenter::GetInstance()->TakeSnapshot(0).values,
            (std::map<uint64_t, uint32_t>{{37005, 1}, {37006, 1}}));

  // Both fail: the first to finish waits for the other; the earlier success
  // stays and the result is reported as inaccurate.
  second_server_->set_answers(2);
  Step(100);
  SetInterval(0);
  clock_.SetWallClock(clock_.Now() + base::TimeDelta::FromSeconds(1));  // a deviation
  ASSERT_EQ(manager_->Sync(), 0);
  ASSERT_EQ(SyncUntilReport(0), 12000);
  EXPECT_EQ(observer_->results().back().code, kNtpResultInaccurate);
  EXPECT_EQ(LinesWith("]Use last sync result:1, offset:"), 1u);
  EXPECT_EQ(LinesWith("]127.0.0.1 request not success [-1] and waiting other domain, total retry "
                      "count: 0"),
            1u);
  statistics = manager_->TakeStatistics();
  EXPECT_EQ(statistics.stats[kNtpStatsTimeDomain].failure_count, 1u);
  EXPECT_EQ(statistics.stats[kNtpStatsOtherDomain].failure_count, 1u);
  EXPECT_EQ(statistics.stats[kNtpStatsSync].success_count, 1u);
  EXPECT_EQ(StatusCenter::GetInstance()->TakeSnapshot(0).values,
            (std::map<uint64_t, uint32_t>{{37004, 1}, {37006, 1}}));
}

TEST_F(NtpTimeManagerTest, TheDelayedStopLeavesALaterSyncAlone) {
  ASSERT_EQ(manager_->Sync(), 0);
  ASSERT_EQ(SyncUntilReport(kBurst), 200);
  // The socket closes 30 s after a result; a synchronisation started 20 s
  // after it runs past that moment and still reports.
  Step(20000);
  SetInterval(1);
  ASSERT_EQ(manager_->Sync(), 0);
  EXPECT_EQ(SyncUntilReport(2), 12000);
  EXPECT_EQ(observer_->results().back().code, kNtpResultInaccurate);  // the success is kept
  EXPECT_EQ(LinesWith("]Stop ntp queue"), 0u);
  Step(30000);
  EXPECT_EQ(LinesWith("]Stop ntp queue"), 1u);
}

TEST_F(NtpTimeManagerTest, StopEndsASyncWithoutAReport) {
  ASSERT_EQ(manager_->Sync(), 0);
  server_.set_answers(0);
  Step(500);
  manager_->Stop();
  Step(5000);
  EXPECT_TRUE(observer_->results().empty());
  EXPECT_EQ(server_.received(), kBurst);
  EXPECT_EQ(LinesWith("]Stop ntp queue"), 1u);
  // A new synchronisation opens the socket again.
  ASSERT_EQ(manager_->Sync(), 0);
  EXPECT_EQ(SyncUntilReport(kBurst), 200);
  EXPECT_EQ(observer_->results().back().code, kNtpResultSuccess);
}

}  // namespace
}  // namespace tamrel
