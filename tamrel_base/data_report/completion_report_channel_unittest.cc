/*
 * Tests for CompletionReportChannel: packets built by BuildPacket are read back with the same key
 * by the test reader, which checks the outer head, the enciphered stream, the inner head and the
 * protobuf body. The cipher test checks the TEA block function and the stream framing with its
 * padding and trailing zeros. The last test drives a real channel through a fake HTTP service on a
 * virtual-time queue. It checks that reports before Acquire are dropped, that later Acquires reuse
 * the channel, and what the posted body holds.
 */
#include "tamrel_base/data_report/completion_report_channel.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/files/path_service.h"
#include "platform/base/files/temp_dir_test.h"
#include "tamrel_base/data_report/https/reliable_report_channel_https.h"
#include "tamrel_base/data_report/test/completion_packet_reader.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/http/test/fake_http_client.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel {
namespace {

using testing::HasSubstr;

// Installed as the report key in SetUp and passed to every read, so packets are built and
// deciphered with one key.
const CompletionReportKey kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Copies the buffer's bytes into a string, since the packet reader and the comparisons take text.
std::string Text(const SharedBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

// A payload making a protobuf body of `body_size` bytes with the values below:
// 1: 1400000000 (5 bytes + tag), 2: 0 (2), 3: 123456 (4), 4: 77 (2), 6: nested.
SharedBuffer PayloadForBody(size_t body_size) {
  // Fields 1 to 4 take 6 + 2 + 4 + 2 = 14 bytes; field 6 takes 2 + (3 + 2 + n).
  return SharedBuffer(std::string(body_size - 14 - 7, 'p'));
}

class CompletionReportTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Must come before any packet is built, so that BuildPacket enciphers with kKey.
    SetCompletionReportKey(kKey);
    RegisterSdkPathProvider();
    // Points the reliable-report directory at this test's temporary folder, so files the channel
    // persists stay out of real paths and go away with the folder.
    ASSERT_TRUE(base::PathService::Override(base::DIR_RELIABLE_REPORT, dir_));
    // The built-in placeholder endpoint is served by the fake service.
    ReliableReportChannelHttps::SetPlaceholderUrlsPostedForTesting(true);
  }
  void TearDown() override {
    // Resets the global switch so that later tests see the default behaviour.
    ReliableReportChannelHttps::SetPlaceholderUrlsPostedForTesting(false);
    TempDirTest::TearDown();
  }
  std::optional<test::CompletionPacket> Read(const SharedBuffer& packet) {
    return test::ReadCompletionPacket(Text(packet), kKey);
  }
};

// The two worked sizes of the packet layout, with every head field at its
// offset, and the padding as the cipher's framing says.
TEST_F(CompletionReportTest, PacketLayoutForTwoBodySizes) {
  // One layout: body and inner sizes, pad count, deciphered stream size and whole packet size.
  struct Case {
    size_t body;
    size_t inner;
    int pad;
    size_t stream;
    size_t packet;
  };
  // Stream = inner + 10 + pad, with pad = (8 - (inner + 10) % 8) % 8. For 111 that gives 121 % 8 =
  // 1, so pad 7 and stream 128. For 110 it gives 120 % 8 = 0, so pad 0 and stream 120. The packet
  // is 18 bytes more than the stream (146 and 138). Bodies 35 and 34 thus cover the largest and
  // the smallest pad.
  for (const Case& c : {Case{35, 111, 7, 128, 146}, Case{34, 110, 0, 120, 138}}) {
    SCOPED_TRACE(c.body);
    // The arguments match the field values listed above PayloadForBody: 1004 and the payload go in
    // nested field 6, the others in fields 1 to 4.
    const SharedBuffer packet = CompletionReportChannel::BuildPacket(
        1004, PayloadForBody(c.body), 1400000000, 0, 123456, 77);
    ASSERT_EQ(packet.size(), c.packet);
    std::optional<test::CompletionPacket> read = Read(packet);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->total_length, c.packet);
    EXPECT_EQ(read->magic, 2000u);
    EXPECT_EQ(read->version, 2);
    EXPECT_EQ(read->first_prefix, 4u);
    EXPECT_EQ(read->kind, 30);
    EXPECT_EQ(read->second_prefix, 4u);
    EXPECT_EQ(read->cipher.size(), c.stream);
    EXPECT_EQ(read->stream.size(), c.stream);
    EXPECT_EQ(read->pad, c.pad);
    // Every stream ends in seven zero bytes, whatever its pad.
    EXPECT_EQ(read->stream.substr(c.stream - 7), std::string(7, '\0'));
    ASSERT_EQ(read->inner.size(), c.inner);
    EXPECT_EQ(read->body.size(), c.body);
    // The inner head byte by byte.
    const std::string& inner = read->inner;
    const std::string expected_head =
        std::string("\0\0\0\x48", 4) + std::string("\0\0\0\x4d", 4) +
        std::string("\x53\x72\x4e\x00", 4) + std::string("\x53\x72\x4e\x00", 4) +
        std::string(12, '\0') + std::string("\0\0\0\x04", 4) + std::string("\0\0\0\x1a", 4) +
        "MediaQualityReport.C2S" + std::string("\0\0\0\x04\0\0\0\x04\0\0\0\x04", 12) +
        std::string("\0\x02", 2);
    // The first 72 bytes of the inner head are compared in full, with the service command text
    // embedded among fixed values.
    EXPECT_EQ(inner.substr(0, 72), expected_head);
    // Read as unsigned so the byte compares as a number: 39 for the 35-byte body, 38 for 34.
    EXPECT_EQ(static_cast<uint8_t>(inner[75]), c.body + 4);
    EXPECT_EQ(read->service_command, "MediaQualityReport.C2S");
  }
}

// The test's block function is TEA: at 32 rounds it gives the published
// vector for a zero key and block. And the packet's stream deciphers with it.
TEST_F(CompletionReportTest, CipherIsTeaInItsChainingMode) {
  // The block function must round-trip a zero block under a zero key at 32 rounds, besides
  // matching the fixed words.
  const std::array<uint32_t, 2> vector = test::TeaEncipherWords({0, 0}, test::TeaKey{}, 32);
  EXPECT_EQ(vector[0], 0x41EA3A0Au);
  EXPECT_EQ(vector[1], 0x94BAA940u);
  EXPECT_EQ(test::TeaDecipherWords(vector, test::TeaKey{}, 32), (std::array<uint32_t, 2>{0, 0}));

  const std::string input = "a message of some length, 41 bytes long!!";
  // Lengths 0 to 41 walk through every pad value from 0 to 7 several times.
  for (size_t length = 0; length <= input.size(); ++length) {
    SCOPED_TRACE(length);
    // length + 17 is the largest output: 10 bytes of framing plus at most 7 of pad.
    std::vector<uint8_t> out(length + 17);
    size_t out_length = out.size();
    TeaEncrypt(reinterpret_cast<const uint8_t*>(input.data()), length, kKey, out.data(),
               &out_length);
    ASSERT_EQ(out_length % 8, 0u);
    std::optional<std::string> stream = test::TeaDecryptStream(
        std::string(reinterpret_cast<const char*>(out.data()), out_length), kKey);
    ASSERT_TRUE(stream);
    // The pad count is carried in the low three bits of the first deciphered byte.
    const int pad = static_cast<uint8_t>((*stream)[0]) & 7;
    // For length 0: (8 - 10 % 8) % 8 = 6, so the stream is 16 bytes.
    EXPECT_EQ(static_cast<size_t>(pad), (8 - (length + 10) % 8) % 8);
    EXPECT_EQ(stream->size(), length + 10 + pad);
    // The plaintext starts after the first byte, the pad bytes and two more bytes.
    EXPECT_EQ(stream->substr(3 + pad, length), input.substr(0, length));
    EXPECT_EQ(stream->substr(stream->size() - 7), std::string(7, '\0'));
  }
  // One byte short of room: nothing written, the length left as given.
  std::vector<uint8_t> small(10 + 16, 0xAA);
  size_t small_length = small.size();
  TeaEncrypt(reinterpret_cast<const uint8_t*>(input.data()), 10, kKey, small.data(),
             &small_length);
  EXPECT_EQ(small_length, 26u);
  EXPECT_EQ(small, std::vector<uint8_t>(26, 0xAA));
}

// The enciphered packets differ for identical input while the deciphered inner data is equal, so
// the variation lies within the cipher framing.
TEST_F(CompletionReportTest, SameContentGivesDifferentPackets) {
  const SharedBuffer payload("payload");
  const SharedBuffer first = CompletionReportChannel::BuildPacket(1004, payload, 7, 0, 1, 2);
  const SharedBuffer second = CompletionReportChannel::BuildPacket(1004, payload, 7, 0, 1, 2);
  EXPECT_NE(Text(first), Text(second));
  EXPECT_EQ(Read(first)->inner, Read(second)->inner);
}

// The body decodes with protoc to the fields given; field 4 equals the head's
// sequence, which is cut to 31 bits there.
TEST_F(CompletionReportTest, BodyDecodesWithProtoc) {
  // The sequence 2147483647 fits in 31 bits, so the head and field 4 agree; field 3 takes
  // 4000000000, beyond the signed 32-bit range.
  const SharedBuffer packet = CompletionReportChannel::BuildPacket(
      1004, SharedBuffer(std::string("\x08\x01", 2)), 1400000000, 0, 4000000000u, 2147483647);
  std::optional<test::CompletionPacket> read = Read(packet);
  ASSERT_TRUE(read);
  EXPECT_EQ(test::DecodeRaw(read->body, dir_.value()),
            "1: 1400000000\n2: 0\n3: 4000000000\n4: 2147483647\n6 {\n  1: 1004\n  2 {\n"
            "    1: 1\n  }\n}\n");
  EXPECT_EQ(read->sequence, 2147483647u);
  EXPECT_EQ(read->command, 1400000000u);

  // 0x80000005 keeps only 5 in the head, while body field 4 holds the full value 2147483653.
  const SharedBuffer high = CompletionReportChannel::BuildPacket(1004, SharedBuffer("x"), 1, 0, 1,
                                                                 0x80000005u);
  EXPECT_EQ(Read(high)->sequence, 5u);
  EXPECT_THAT(test::DecodeRaw(Read(high)->body, dir_.value()), HasSubstr("4: 2147483653\n"));
}

// Reports before the first Acquire are dropped; the first Acquire makes the
// channel and later ones only count; a report goes out as its packet.
TEST_F(CompletionReportTest, ChannelIsMadeOnceAndCarriesThePackets) {
  base::test::VirtualTimeTaskRunner runner;
  test::FakeHttpService service;
  CompletionReportChannel reports;
  // The HTTP clients come from the fake service. The queue factory ignores the channel name and
  // always hands back one virtual-time queue, so the runner below drives all the channel's work.
  reports.SetChannelFactoriesForTesting(
      service.Factory(),
      base::BindRepeating([](std::shared_ptr<DispatchQueue> queue,
                             const std::string&) { return queue; },
                          std::shared_ptr<DispatchQueue>(
                              std::make_shared<test::VirtualTimeDispatchQueue>(runner))));
  // No Acquire yet: the report is dropped and no channel exists.
  reports.Report(1004, SharedBuffer("early"), 1, 0, 1, 1);
  EXPECT_FALSE(reports.channel());

  reports.Acquire();
  const std::shared_ptr<ReliableReportChannelHttps> channel = reports.channel();
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->name(), "completion_report");
  // The second Acquire only raises the user count to 2; the channel pointer is unchanged.
  reports.Acquire();
  EXPECT_EQ(reports.channel(), channel);
  EXPECT_EQ(reports.users(), 2u);
  // Lets the channel's start-up tasks finish before a report is queued.
  runner.RunUntilIdle();

  reports.Report(1004, SharedBuffer("metrics"), 1400000000, 0, 99, 12345);
  // 100 ms of virtual time is enough for the channel to post the report.
  runner.FastForwardBy(base::TimeDelta::FromMilliseconds(100));
  const std::vector<test::FakeHttpRequest> requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The completion channel's HTTP client is configured without keep-alive.
  EXPECT_FALSE(service.configs()[0].is_keep_alive);
  std::optional<test::CompletionPacket> read = test::ReadCompletionPacket(requests[0].body, kKey);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->total_length, requests[0].body.size());
  EXPECT_EQ(read->sequence, 12345u);
  EXPECT_EQ(test::DecodeRaw(read->body, dir_.value()),
            "1: 1400000000\n2: 0\n3: 99\n4: 12345\n6 {\n  1: 1004\n  2: \"metrics\"\n}\n");
  // Stops the channel and drains its tasks while the runner and fake service are still alive.
  channel->Stop();
  runner.RunUntilIdle();
}

}  // namespace
}  // namespace tamrel
