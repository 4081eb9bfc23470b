// The completion report channel: the key metrics of the speech services go
// to the report service over one reliable HTTPS channel, "completion_report",
// each as a binary packet. The packet is a protobuf body behind a head naming
// the service command "MediaQualityReport.C2S", enciphered with TEA in a
// random-padded chaining mode (TeaEncrypt) and framed by a short plain outer
// head; all integers of both heads are big-endian. Every report is persisted
// until the service accepts it.
//
// The cipher key is a process-wide setting (SetCompletionReportKey) that must
// match the report service's; it is never logged.
//
// Acquire and Report run on the SDK main queue only; the object has no lock.
// BuildPacket, TeaEncrypt and the key setting are safe from any thread.
#ifndef TAMREL_BASE_DATA_REPORT_COMPLETION_REPORT_CHANNEL_H_
#define TAMREL_BASE_DATA_REPORT_COMPLETION_REPORT_CHANNEL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "tamrel_base/core/shared_buffer.h"
#include "tamrel_base/data_report/https/reliable_report_channel_https.h"
#include "tamrel_base/http/http_client.h"

namespace tamrel {

using CompletionReportKey = std::array<uint8_t, 16>;

// The key the packets are enciphered with; a default of our own until set.
void SetCompletionReportKey(const CompletionReportKey& key);
CompletionReportKey GetCompletionReportKey();

// TEA (16 rounds) over `input` padded with 1 + pad + 2 random bytes in
// front and 7 zero bytes behind (pad making the stream a multiple of 8),
// in the two-layer chaining mode. `output_length` gives the capacity of
// `output` and receives the ciphertext length; below input + 17 bytes of
// capacity nothing is written and it stays as given.
void TeaEncrypt(const uint8_t* input, size_t input_length, const CompletionReportKey& key,
                uint8_t* output, size_t* output_length);

class CompletionReportChannel {
 public:
  static constexpr char kChannelName[] = "completion_report";
  static constexpr char kServiceCommand[] = "MediaQualityReport.C2S";

  // Made on first use, never destroyed.
  static CompletionReportChannel* GetInstance();

  CompletionReportChannel();
  CompletionReportChannel(const CompletionReportChannel&) = delete;
  CompletionReportChannel& operator=(const CompletionReportChannel&) = delete;

  // Makes and starts the channel on the first call (the completion report
  // URL of the environment, keep-alive and compression off); later calls
  // count a user and start it again, which a running channel ignores.
  void Acquire();
  // Queues the packet, persisted; dropped silently before the first Acquire.
  void Report(uint32_t payload_kind, const SharedBuffer& payload, uint32_t command, uint64_t value,
              uint32_t report_time, uint32_t sequence);
  // The packet as posted.
  static SharedBuffer BuildPacket(uint32_t payload_kind, const SharedBuffer& payload,
                                  uint32_t command, uint64_t value, uint32_t report_time,
                                  uint32_t sequence);

  uint32_t users() const { return users_; }
  const std::shared_ptr<ReliableReportChannelHttps>& channel() const { return channel_; }
  // Before the first Acquire: what the channel is made with.
  void SetChannelFactoriesForTesting(HttpClientFactory client_factory,
                                     ReliableReportChannelHttps::QueueFactory queue_factory);

 private:
  uint32_t users_ = 0;
  std::shared_ptr<ReliableReportChannelHttps> channel_;
  HttpClientFactory client_factory_;
  ReliableReportChannelHttps::QueueFactory queue_factory_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_DATA_REPORT_COMPLETION_REPORT_CHANNEL_H_
