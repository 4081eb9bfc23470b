/*
 * Checks the NTP clock conversions, the address rotation of NtpTimeDomainInfo, and NtpClient
 * against a real UDP peer under a virtual clock. NtpClientTest fixes the virtual wall clock at
 * kWallUs and builds the client on its own IO-pump queue, so every request is stamped
 * ToNtpTimestamp(kWallUs) until a test advances the clock. Request has the client send to the
 * PosixPeer and returns the datagram the peer read. BuildReply turns that request and a Reply
 * description into a server answer. Replies either go straight to HandleReply inside Run, with the
 * client's base shifted to fake elapsed time, or go over the socket while RecordingDelegate
 * collects the results under its mutex.
 */
#include "tamrel_base/ntp/ntp_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/time/time.h"
#include "platform/net/socket/socket_test_util.h"
#include "tamrel_base/default_dispatch_queue.h"
#include "tamrel_base/ntp/ntp_clock.h"
#include "tamrel_base/ntp/ntp_time_domain_info.h"
#include "testing/base/virtual_clock.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tamrel/run_on_queue.h"

namespace tamrel {
namespace {

// Microseconds per second.
constexpr int64_t kUs = 1000000;
// 2026-01-01 00:00:00 UTC, as µs since 1601: a whole second, so that its NTP
// form converts back exactly.
constexpr int64_t kWallUs = kMicrosFrom1601To1970 + int64_t{1767225600} * kUs;

// Every case is checked in both directions, so each wall time must have an exact NTP form: half a
// second is fraction 2^31, 1/16 s is 2^28, and the last second of era 0 has all 32 seconds bits
// set.
TEST(NtpClockTest, ConvertsBetweenWallTimeAndNtpTimestamps) {
  struct Case {
    const char* name;
    int64_t wall_us;
    NtpTimestamp ntp;
  };
  // The wall time at which NTP seconds wrap to 0: 2^32 s after the 1601-to-1900 offset.
  const int64_t kEra1Us = (kNtpSecondsFrom1601To1900 + (int64_t{1} << 32)) * kUs;
  // For this case the seconds since 1900 pass 2^32. The uint32_t cast in the expectation keeps the
  // wrapped value, whose top bit is clear, so FromNtpTimestamp adds era 1 back.
  const int64_t k2100Us = kMicrosFrom1601To1970 + int64_t{4102444800} * kUs;
  const Case kCases[] = {
      {"1970 and a half second", kMicrosFrom1601To1970 + 500000, {2208988800u, 2147483648u}},
      {"last second of era 0", kEra1Us - kUs, {0xFFFFFFFFu, 0}},
      {"era 1, 1/16 s", kEra1Us + 62500, {0, 0x10000000u}},
      {"2100 in era 1", k2100Us,
       {static_cast<uint32_t>(int64_t{4102444800} + kNtpSecondsFrom1900To1970), 0}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ToNtpTimestamp(c.wall_us), c.ntp) << c.name;
    EXPECT_EQ(FromNtpTimestamp(c.ntp), c.wall_us) << c.name;
  }
}

// The all-zero timestamp is read as unknown. {2208988799, 0xFFFFFFFF} is the last instant before
// 1970, and 0x80000000 is the smallest seconds value with the top bit set, so both take the
// pre-1970 branch.
TEST(NtpClockTest, ZeroAndPre1970TimestampsGiveZero) {
  EXPECT_EQ(FromNtpTimestamp({0, 0}), 0);
  EXPECT_EQ(FromNtpTimestamp({2208988799u, 0xFFFFFFFFu}), 0);
  EXPECT_EQ(FromNtpTimestamp({0x80000000u, 0}), 0);  // 1968
}

// While the wall clock is not moved, base plus monotonic time tracks base::Time::Now, including
// across the 5 s advance.
TEST(NtpClockTest, BasePlusMonotonicFollowsTheVirtualClock) {
  base::test::ScopedVirtualClock clock;
  const int64_t base = GetWallClockBaseMicros();
  EXPECT_EQ(base + GetMonotonicMicros(), base::Time::Now().ToInternalValue());
  clock.Advance(base::TimeDelta::FromSeconds(5));
  EXPECT_EQ(base + GetMonotonicMicros(), base::Time::Now().ToInternalValue());
  // A change of the wall clock leaves the time line alone.
  clock.SetWallClock(base::Time::Now() + base::TimeDelta::FromHours(1));
  // The wall clock jumped 3600 s but the monotonic clock did not, so the time line now trails it
  // by exactly that amount.
  EXPECT_EQ(base + GetMonotonicMicros() + 3600 * kUs, base::Time::Now().ToInternalValue());
}

TEST(NtpTimeDomainInfoTest, RetriesEachAddressThenSwitchesWhileAllowed) {
  test::ScopedLogSinkCapture capture;
  NtpTimeDomainInfo domain("ntp.test",
                           {net::IPAddress(192, 0, 2, 1), net::IPAddress(192, 0, 2, 2)}, 123);
  EXPECT_THAT(capture.last(),
              testing::EndsWith("]NTP service resolved {ntp.test} to ip [192.0.2.1:123, "
                                "192.0.2.2:123, ]\n"));
  EXPECT_EQ(domain.GetCurrentEndpoint(), net::IPEndPoint(net::IPAddress(192, 0, 2, 1), 123));

  // The switch counter is shared across domains; NextIp updates it through the pointer.
  uint32_t switches = 0;
  // After the fourth call the domain has moved to the second address and logged it. The eighth
  // call returns false and leaves an empty endpoint, with one switch counted in all.
  const bool kExpected[] = {true, true, true, true, true, true, true, false};
  for (size_t i = 0; i < std::size(kExpected); ++i) {
    EXPECT_EQ(domain.NextIp(&switches), kExpected[i]) << i;
    if (i == 3) {
      EXPECT_THAT(capture.last(), testing::EndsWith("]ntp.test retry next ip: 192.0.2.2:123\n"));
      EXPECT_EQ(domain.GetCurrentEndpoint(), net::IPEndPoint(net::IPAddress(192, 0, 2, 2), 123));
    }
  }
  EXPECT_EQ(switches, 1u);
  EXPECT_EQ(domain.GetCurrentEndpoint(), net::IPEndPoint());

  domain.AddSample(1, 2);
  // Reset drops the recorded samples and returns to the first address.
  domain.Reset();
  EXPECT_TRUE(domain.samples()->empty());
  EXPECT_EQ(domain.GetCurrentEndpoint(), net::IPEndPoint(net::IPAddress(192, 0, 2, 1), 123));
  // The caller's switch count is shared: at 3 no domain may move on.
  switches = 3;
  // Three calls still succeed on the first address. The fourth call, the point where the first
  // loop moved to the next address, now returns false.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(domain.NextIp(&switches));
  EXPECT_FALSE(domain.NextIp(&switches));
}

// A literal address yields one IP on the given port. An empty name yields no address, an empty
// endpoint, and a NextIp that fails at once.
TEST(NtpTimeDomainInfoTest, ResolvesLiteralsAndKnowsWhenThereIsNoAddress) {
  NtpTimeDomainInfo literal("127.0.0.1", 12345);
  ASSERT_EQ(literal.ips().size(), 1u);
  EXPECT_EQ(literal.GetCurrentEndpoint(), net::IPEndPoint(net::IPAddress::IPv4Localhost(), 12345));

  NtpTimeDomainInfo empty("");
  uint32_t switches = 0;
  EXPECT_EQ(empty.GetCurrentEndpoint(), net::IPEndPoint());
  EXPECT_FALSE(empty.NextIp(&switches));
}

// Collects the client's delegate calls, which arrive on the queue thread, while the test thread
// reads them; every member access holds mutex_.
class RecordingDelegate : public NtpClientDelegate {
 public:
  struct Sample {
    int64_t offset;
    int64_t delay;
    net::IPEndPoint server;
  };

  // Returning kNtpNoOffsetForTest reports that no offset was held before.
  int64_t SetOffsetIfUnset(int64_t offset_us) override {
    std::lock_guard<std::mutex> lock(mutex_);
    offsets_.push_back(offset_us);
    return kNtpNoOffsetForTest;
  }
  void OnSample(int64_t offset_us, int64_t delay_us, const net::IPEndPoint& server) override {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.push_back({offset_us, delay_us, server});
    // Wakes WaitForSamples after each sample.
    changed_.notify_all();
  }

  // False when fewer than `count` samples came within 10 s.
  bool WaitForSamples(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before sleeping and after every wake-up, so samples that arrived
    // before the call and spurious wake-ups are both handled.
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return samples_.size() >= count; });
  }

  // Returns a copy taken under the lock, so the caller can read it while the queue thread keeps
  // appending.
  std::vector<int64_t> offsets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return offsets_;
  }
  std::vector<Sample> samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    offsets_.clear();
    samples_.clear();
  }

  // INT64_MAX, the same value as kNtpNoOffset.
  static constexpr int64_t kNtpNoOffsetForTest = INT64_MAX;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int64_t> offsets_;
  std::vector<Sample> samples_;
};

// Writes `value` big-endian at byte `at`, the byte order of every NTP field; `at + 3` must lie
// inside the packet.
void PutUint32(std::string* packet, size_t at, uint32_t value) {
  (*packet)[at] = static_cast<char>(value >> 24);
  (*packet)[at + 1] = static_cast<char>(value >> 16);
  (*packet)[at + 2] = static_cast<char>(value >> 8);
  (*packet)[at + 3] = static_cast<char>(value);
}

uint32_t GetUint32(const std::string& packet, size_t at) {
  // Each byte goes through uint8_t first, so a negative char does not sign-extend into the upper
  // bits.
  return (uint32_t{static_cast<uint8_t>(packet[at])} << 24) |
         (uint32_t{static_cast<uint8_t>(packet[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(packet[at + 2])} << 8) |
         uint32_t{static_cast<uint8_t>(packet[at + 3])};
}

// Describes a server reply. The defaults make a good one apart from the timestamps, which stay
// zero until a case sets them.
struct Reply {
  uint8_t header = 0x24;  // leap 0, version 4, mode 4
  uint8_t stratum = 2;
  // NTP short format, 16 bits of seconds and 16 of fraction: 0x100 is 256/65536 s, about 3.9 ms,
  // within the 100 ms limit.
  uint32_t root_dispersion = 0x00000100;
  int64_t receive_us = 0;   // 0: the zero timestamp
  int64_t transmit_us = 0;
  bool echo_originate = true;
  // The datagram length; below 48 the reply is cut, above it zero-padded.
  size_t length = 48;
};

std::string BuildReply(const Reply& reply, const std::string& request) {
  // Built at 48 bytes at least so every field write stays in range, then cut or padded to the
  // wanted length.
  std::string packet(std::max<size_t>(reply.length, 48), '\0');
  packet[0] = static_cast<char>(reply.header);
  packet[1] = static_cast<char>(reply.stratum);
  PutUint32(&packet, 8, reply.root_dispersion);
  // The request's transmit timestamp (bytes 40 to 47) becomes the reply's originate timestamp
  // (bytes 24 to 31), which is what ties the reply to its request.
  PutUint32(&packet, 24, GetUint32(request, 40));
  // Adding one to the fraction makes the originate timestamp match no pending request.
  PutUint32(&packet, 28, GetUint32(request, 44) + (reply.echo_originate ? 0 : 1));
  const auto put_time = [&](size_t at, int64_t us) {
    // Time 0 maps to the all-zero timestamp rather than to whatever ToNtpTimestamp makes of a time
    // before 1900.
    const NtpTimestamp ntp = us ? ToNtpTimestamp(us) : NtpTimestamp();
    PutUint32(&packet, at, ntp.seconds);
    PutUint32(&packet, at + 4, ntp.fraction);
  };
  put_time(32, reply.receive_us);
  put_time(40, reply.transmit_us);
  packet.resize(reply.length);
  return packet;
}

class NtpClientTest : public testing::Test {
 protected:
  // Every use of client_ goes through here, which keeps each client call on its queue as the
  // client requires.
  template <typename Task>
  auto Run(Task task) {
    return test::RunOnQueue(*queue_, std::move(task));
  }

  void SetUp() override {
    // The wall clock is set before GetWallClockBaseMicros reads it, so base plus monotonic time
    // equals kWallUs at the first request.
    clock_.SetWallClock(base::Time::FromInternalValue(kWallUs));
    Run([&] {
      client_ = std::make_unique<NtpClient>(&delegate_, GetWallClockBaseMicros(), queue_);
      client_->Start();
    });
  }
  void TearDown() override {
    // The client is destroyed on its queue as well, so its channel closes there.
    Run([&] { client_.reset(); });
  }

  // The request the peer received; `from` gets the client's address.
  std::string Request(net::IPEndPoint* from = nullptr) {
    Run([&] { client_->SendRequest(peer_.local_address()); });
    net::IPEndPoint sender;
    // `from` receives the datagram's source, which is the client's address; a local variable takes
    // it when the caller passes none.
    return peer_.RecvFrom(from ? from : &sender);
  }

  base::test::ScopedVirtualClock clock_;
  RecordingDelegate delegate_;
  // The client needs an IO pump on its queue to receive datagrams; the lambda builds those options
  // in place.
  std::shared_ptr<DispatchQueue> queue_ = std::make_shared<DefaultDispatchQueue>(
      "ntp_client_test",
      base::BindOnce([](std::unique_ptr<base::Thread> thread) { thread->Stop(); }),
      [] {
        base::Thread::Options options;
        options.message_pump_type = base::MessagePumpType::IO;
        return options;
      }(),
      nullptr);
  std::unique_ptr<NtpClient> client_;
  net::test::PosixPeer peer_{SOCK_DGRAM};
};

// The expected bytes: 0x23 is leap 0, version 4, mode 3 (client); poll is 4; precision is 0xFA, -6
// as a signed byte; root delay and root dispersion are one second in the 16.16 short format; the
// transmit timestamp sits at byte 40; every other byte is zero.
TEST_F(NtpClientTest, SendsAVersion4ClientRequestStampedOnTheTimeLine) {
  const std::string request = Request();
  ASSERT_EQ(request.size(), 48u);
  std::string expected(48, '\0');
  expected[0] = 0x23;
  expected[2] = 4;
  expected[3] = static_cast<char>(0xFA);
  PutUint32(&expected, 4, 0x00010000);
  PutUint32(&expected, 8, 0x00010000);
  const NtpTimestamp t1 = ToNtpTimestamp(kWallUs);
  PutUint32(&expected, 40, t1.seconds);
  PutUint32(&expected, 44, t1.fraction);
  EXPECT_EQ(request, expected);
}

TEST_F(NtpClientTest, ChecksEveryReplyBeforeTakingAnOffset) {
  // The server is 1.5 s ahead; the reply comes 20 ms after the request.
  const int64_t t2 = kWallUs + 1500000;
  // The offset is ((T2 - T1) + (T3 - T4)) / 2 with T1 = kWallUs, T2 = T3 = t2 and T4 = kWallUs +
  // 20 ms, which gives (1500000 + 1480000) / 2.
  const int64_t kOffset = (2 * t2 - kWallUs - (kWallUs + 20000)) / 2;  // 1490000
  // The delay is (T4 - T1) - (T3 - T2), which is 20000 - 0.
  const int64_t kDelay = 20000;
  struct Case {
    const char* name;
    Reply reply;
    bool offset_taken;
    bool sampled;
    int64_t base_shift_us = 0;
  };
  // Order checks: a T2 later than T3 is rejected, and a base shift of -100 ms puts T4 80 ms before
  // T1. A 6.5 s root dispersion still sets the offset but gives no sample, while 0x1999
  // (6553/65536 s, just under 100 ms) passes. Headers 0xE4 and 0x64 carry leap indicators 3 and 1;
  // 0x25 is mode 5.
  const Case kCases[] = {
      {"accepted", {.receive_us = t2, .transmit_us = t2}, true, true},
      {"longer datagram", {.receive_us = t2, .transmit_us = t2, .length = 60}, true, true},
      {"47 bytes", {.receive_us = t2, .transmit_us = t2, .length = 47}, false, false},
      {"receive after transmit", {.receive_us = t2 + 1000, .transmit_us = t2}, false, false},
      {"originate after receipt", {.receive_us = t2, .transmit_us = t2}, false, false, -100000},
      {"dispersion 6.5 s", {.root_dispersion = 0x00068000, .receive_us = t2, .transmit_us = t2},
       true, false},
      {"dispersion 100 ms", {.root_dispersion = 0x00001999, .receive_us = t2, .transmit_us = t2},
       true, true},
      {"zero timestamps", {}, false, false},
      {"zero transmit", {.receive_us = t2}, false, false},
      {"zero receive", {.transmit_us = t2}, false, false},
      {"other originate", {.receive_us = t2, .transmit_us = t2, .echo_originate = false}, false,
       false},
      {"client mode", {.header = 0x23, .receive_us = t2, .transmit_us = t2}, false, false},
      {"broadcast mode", {.header = 0x25, .receive_us = t2, .transmit_us = t2}, false, false},
      {"stratum 0", {.stratum = 0, .receive_us = t2, .transmit_us = t2}, false, false},
      {"stratum 16", {.stratum = 16, .receive_us = t2, .transmit_us = t2}, false, false},
      {"stratum 15", {.stratum = 15, .receive_us = t2, .transmit_us = t2}, true, true},
      {"unsynchronised", {.header = 0xE4, .receive_us = t2, .transmit_us = t2}, false, false},
      {"leap second ahead", {.header = 0x64, .receive_us = t2, .transmit_us = t2}, true, true},
  };
  // Results are cleared and a new request is sent for every case. Because the clock does not move,
  // each request carries the same transmit timestamp.
  for (const Case& c : kCases) {
    delegate_.Clear();
    const std::string request = Request();
    ASSERT_EQ(request.size(), 48u) << c.name;
    const std::string reply = BuildReply(c.reply, request);
    Run([&] {
      // The reply is read 20 ms after the request went out.
      const int64_t base = client_->GetBase();
      // The client reads its times as base plus monotonic time, and the virtual clock does not
      // advance here, so moving the base fakes the elapsed time. Restoring the base keeps the next
      // request stamped at kWallUs.
      client_->SetBase(base + 20000 + c.base_shift_us);
      client_->HandleReply(reinterpret_cast<const uint8_t*>(reply.data()), reply.size(),
                           peer_.local_address());
      client_->SetBase(base);
    });
    // An offset is handed over for every reply that passes the checks; a sample is given only when
    // the root dispersion is also within its limit.
    EXPECT_EQ(delegate_.offsets().size(), c.offset_taken ? 1u : 0u) << c.name;
    const auto samples = delegate_.samples();
    ASSERT_EQ(samples.size(), c.sampled ? 1u : 0u) << c.name;
    if (c.offset_taken) {
      EXPECT_EQ(delegate_.offsets()[0], kOffset) << c.name;
    }
    if (c.sampled) {
      EXPECT_EQ(samples[0].offset, kOffset) << c.name;
      EXPECT_EQ(samples[0].delay, kDelay) << c.name;
    }
  }
}

TEST_F(NtpClientTest, TakesRepliesFromTheSocketOnceEach) {
  constexpr int64_t kSixteenthUs = 62500;  // exact in NTP fractions
  net::IPEndPoint client_address;
  const std::string first = Request(&client_address);
  // Moving the clock gives the second request its own transmit timestamp; both replies are then
  // read at kWallUs + 1/16 s.
  clock_.Advance(base::TimeDelta::FromMicroseconds(kSixteenthUs));
  const std::string second = Request();
  ASSERT_EQ(first.size(), 48u);
  ASSERT_EQ(second.size(), 48u);

  // The server is 250 ms ahead and answers at once.
  const int64_t t2 = kWallUs + 250000;
  const std::string reply = BuildReply({.receive_us = t2, .transmit_us = t2}, first);
  // The first reply is sent, then the same bytes again. The copy must find no pending request,
  // since the first reply consumed it.
  peer_.SendTo(reply, client_address);
  peer_.SendTo(reply, client_address);  // a duplicate
  peer_.SendTo(BuildReply({.receive_us = t2 + kSixteenthUs, .transmit_us = t2 + kSixteenthUs},
                          second),
               client_address);
  // Only two samples may come from the three datagrams.
  ASSERT_TRUE(delegate_.WaitForSamples(2));
  Run([] {});  // whatever is left in the socket has been read by now
  const auto samples = delegate_.samples();
  ASSERT_EQ(samples.size(), 2u);
  // The first reply is read 1/16 s after its request.
  EXPECT_EQ(samples[0].offset, (250000 * 2 - kSixteenthUs) / 2);
  EXPECT_EQ(samples[0].delay, kSixteenthUs);
  // The second request went out at kWallUs + 1/16 s, the moment both replies are read, so its
  // delay is 0 and its offset is the full 250 ms.
  EXPECT_EQ(samples[1].offset, 250000);
  EXPECT_EQ(samples[1].delay, 0);
  for (const auto& sample : samples)
    EXPECT_EQ(sample.server, peer_.local_address());
}

// Each tested reply is sent ahead of a good reply for the same request. If the tested reply is
// taken, it consumes the pending request and the good one finds none; otherwise the good one is
// taken. Either way exactly one sample comes.
TEST_F(NtpClientTest, TakesVersion3Or4RepliesOnlyFromWhereTheRequestWent) {
  // Each reply under test says the server is 1.5 s ahead; a good reply from
  // the server that follows it, 250 ms. The sample tells which was taken.
  const int64_t kTestedAhead = 1500000;
  const int64_t kGoodAhead = 250000;
  struct Case {
    const char* name;
    uint8_t header;
    bool from_another_port;
    bool taken;
  };
  // Header bytes with leap 0 and mode 4: 0x1C is version 3, 0x04 version 0, 0x14 version 2, 0x2C
  // version 5.
  const Case kCases[] = {
      {"version 4", 0x24, false, true},
      {"version 3", 0x1C, false, true},
      {"version 0", 0x04, false, false},
      {"version 2", 0x14, false, false},
      {"version 5", 0x2C, false, false},
      {"another port of the server's host", 0x24, true, false},
  };
  // A second peer socket, so a reply can come from a port the request did not go to.
  net::test::PosixPeer other_port(SOCK_DGRAM);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    delegate_.Clear();
    net::IPEndPoint client_address;
    const std::string request = Request(&client_address);
    ASSERT_EQ(request.size(), 48u);
    const int64_t tested_t2 = kWallUs + kTestedAhead;
    (c.from_another_port ? other_port : peer_)
        .SendTo(BuildReply({.header = c.header, .receive_us = tested_t2, .transmit_us = tested_t2},
                           request),
                client_address);
    const int64_t good_t2 = kWallUs + kGoodAhead;
    peer_.SendTo(BuildReply({.receive_us = good_t2, .transmit_us = good_t2}, request),
                 client_address);
    ASSERT_TRUE(delegate_.WaitForSamples(1));
    Run([] {});  // both replies have been read by now
    const auto samples = delegate_.samples();
    ASSERT_EQ(samples.size(), 1u);
    // No time passes on the virtual clock, so T4 equals T1 and the offset equals the chosen lead
    // exactly.
    EXPECT_EQ(samples[0].offset, c.taken ? kTestedAhead : kGoodAhead);
    EXPECT_EQ(samples[0].server, peer_.local_address());
  }
}

// A socket on [::1], or -1 where the host has no IPv6.
int BindIpv6Loopback(uint16_t* port) {
  const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The descriptor is closed on failure, so only a successful call hands one to the caller.
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin6_port);
  return fd;
}

// After one IPv4 request, a request to [::1] must still reach an IPv6 socket, and a further IPv4
// request must still work.
TEST_F(NtpClientTest, SwitchesToAnIpv6ChannelForAnIpv6Server) {
  uint16_t port = 0;
  const int fd = BindIpv6Loopback(&port);
  if (fd < 0)
    GTEST_SKIP() << "no IPv6 loopback";
  ASSERT_EQ(Request().size(), 48u);
  Run([&] { client_->SendRequest(net::IPEndPoint(net::IPAddress::IPv6Localhost(), port)); });
  pollfd readable{fd, POLLIN, 0};
  // Waits at most 10 s for the datagram.
  ASSERT_EQ(poll(&readable, 1, 10000), 1);
  char buffer[64];
  sockaddr_in6 from{};
  socklen_t length = sizeof(from);
  EXPECT_EQ(recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length),
            48);
  // The source family shows that the request left over IPv6.
  EXPECT_EQ(from.sin6_family, AF_INET6);
  close(fd);
  // And back to IPv4.
  EXPECT_EQ(Request().size(), 48u);
}

}  // namespace
}  // namespace tamrel
