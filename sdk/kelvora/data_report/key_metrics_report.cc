/*
 * Collects key metrics per business into one of two status-center domains and sends them as
 * protobuf packets over the completion report channel. CountOnce marks a key only when
 * counted_once_ accepts a new entry, and Add accumulates a value; both may be called from any
 * thread. Report logs and then runs DoReport on the main queue, which checks the sdk_app_id,
 * snapshots the domain grouped by SDK version and hands it to Send. Send builds one packet per
 * non-empty version; the channel is acquired on the first send that has data and is held from then
 * on.
 */
#include "sdk/kelvora/data_report/key_metrics_report.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>

#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/rand_util.h"
#include "platform/base/time/time.h"
#include "tamrel_base/data_report/completion_report_channel.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/protobuf/pb_message_builder.h"
#include "tamrel_base/system/system_info.h"

namespace tamrel::kelvora {

// static
KeyMetricsReport* KeyMetricsReport::GetInstance() {
  // Built once and never deleted, so the raw pointer handed out stays valid for the life of the
  // process.
  static KeyMetricsReport* const instance = new KeyMetricsReport();
  return instance;
}

KeyMetricsReport::KeyMetricsReport() : tts_domain_(this), asr_domain_(this) {}

const InstanceId& KeyMetricsReport::Domain(uint32_t business) const {
  // Any business other than kAsrBusiness, including unknown values, goes to the TTS domain.
  return business == kAsrBusiness ? asr_domain_ : tts_domain_;
}

void KeyMetricsReport::CountOnce(uint32_t business, uint64_t key) {
  {
    // The lock covers only the duplicate check; marking runs outside it, and a duplicate returns
    // before it.
    std::lock_guard<std::mutex> guard(mutex_);
    if (!counted_once_.emplace(business, key).second)
      return;
  }
  StatusCenter::MarkForObject(Domain(business), key);
}

void KeyMetricsReport::Add(uint32_t business, uint64_t key, uint32_t value) {
  StatusCenter::AccumulateForObject(Domain(business), key, value);
}

void KeyMetricsReport::Report(uint32_t business, const std::string& sdk_app_id,
                              const std::string& user_id) {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-report]Report, business:%d, sdk_app_id:%s, user_id:%s",
           static_cast<int>(business), sdk_app_id.c_str(), user_id.c_str());
  // The object is never destroyed.
  RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(&KeyMetricsReport::DoReport, base::Unretained(this),
                                                 business, sdk_app_id, user_id));
}

// static
std::optional<uint32_t> KeyMetricsReport::ParseSdkAppId(const std::string& text) {
  if (text.empty())
    return std::nullopt;
  // errno is cleared so that an ERANGE seen below comes from this call. Rejected inputs: "" and
  // "abc" (no digits), "12x" (*end is 'x'), and "4294967296" (above UINT32_MAX).
  errno = 0;
  char* end = nullptr;
  const unsigned long value = strtoul(text.c_str(), &end, 10);
  if (errno == ERANGE || end == text.c_str() || *end != '\0' || value > UINT32_MAX)
    return std::nullopt;
  return static_cast<uint32_t>(value);
}

void KeyMetricsReport::DoReport(uint32_t business, const std::string& sdk_app_id,
                                const std::string& user_id) {
  const std::optional<uint32_t> app_id = ParseSdkAppId(sdk_app_id);
  if (!app_id) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "[kelvora-report]DoReport aborted, invalid sdk_app_id:%s",
             sdk_app_id.c_str());
    return;
  }
  // The snapshot is taken when the posted task runs, so values added between Report and the task
  // are included.
  Send(sdk_app_id, *app_id, user_id, StatusCenter::SnapshotBySdkVersion(Domain(business)));
}

std::map<uint64_t, uint32_t> KeyMetricsReport::TakeCollectedForTesting(uint32_t business) {
  std::map<uint64_t, uint32_t> values;
  // Versions come in ascending order and insert keeps an existing key, so a key present under
  // several versions keeps the lowest version's value; distributions are not returned.
  for (const auto& [version, snapshot] : StatusCenter::SnapshotBySdkVersion(Domain(business)))
    values.insert(snapshot.values.begin(), snapshot.values.end());
  return values;
}

void KeyMetricsReport::SendForTesting(const std::string& sdk_app_id, uint32_t app_id,
                                      const std::string& user_id,
                                      const std::map<uint32_t, StatusSnapshot>& by_version) {
  Send(sdk_app_id, app_id, user_id, by_version);
}

void KeyMetricsReport::Send(const std::string& sdk_app_id, uint32_t app_id,
                            const std::string& user_id,
                            const std::map<uint32_t, StatusSnapshot>& by_version) {
  if (by_version.empty()) {
    LogPrint(LOG_INFO, __FILE__, __LINE__,
             "[kelvora-report]DoReport skipped, no key metrics collected, sdk_app_id:%s",
             sdk_app_id.c_str());
    return;
  }
  CompletionReportChannel* channel = CompletionReportChannel::GetInstance();
  // Acquire happens at most once for the object's life, and nothing here releases it.
  if (!channel_acquired_) {
    LogPrint(LOG_INFO, __FILE__, __LINE__,
             "[kelvora-report]initialize completion report channel(hold long-lived reference)");
    channel->Acquire();
    channel_acquired_ = true;
  }
  // Whole seconds times 1000, so the sub-second part is always zero; the cast keeps only the low
  // 32 bits of the product.
  const uint32_t report_time =
      static_cast<uint32_t>(static_cast<uint64_t>(base::Time::Now().ToTimeT()) * 1000);
  for (const auto& [version, snapshot] : by_version) {
    // A version with nothing collected sends no packet.
    if (snapshot.empty())
      continue;
    const SharedBuffer packet = BuildPacket(version, snapshot, user_id);
    if (packet.empty()) {
      LogPrint(LOG_ERROR, __FILE__, __LINE__,
               "[kelvora-report]encode failed, sdk_app_id:%s, sdk_version:%u", sdk_app_id.c_str(),
               version);
      // An encoding failure drops only this version's packet; the others are still sent.
      continue;
    }
    LogPrint(LOG_INFO, __FILE__, __LINE__,
             "[kelvora-report]send packet, sdk_app_id:%s, sdk_version:%u, count_num:%zu, "
             "distribution_num:%zu, packet_size:%zu",
             sdk_app_id.c_str(), version, snapshot.values.size(), snapshot.distributions.size(),
             packet.size());
    channel->Report(kPayloadKind, packet, app_id, 0, report_time,
                    static_cast<uint32_t>(base::RandInt(0, 2147483647)));
  }
}

// static
SharedBuffer KeyMetricsReport::BuildPacket(uint32_t sdk_version, const StatusSnapshot& snapshot,
                                           const std::string& user_id) {
  // Layout: field 1 holds the SDK version and the platform code; each field 2 holds one counted
  // key and its value; each field 3 holds one distribution key with field-2 (value, count) pairs;
  // field 6 holds the user id and a 0.
  auto message = base::MakeRefCounted<PbMessageBuilder>();
  base::scoped_refptr<PbMessage> head = message->AddSubMessage(1);
  head->SetUInt32(1, sdk_version);
  head->SetUInt32(2, static_cast<uint32_t>(SystemInfo::GetPlatformCode()));
  for (const auto& [key, value] : snapshot.values) {
    base::scoped_refptr<PbMessage> counted = message->AddSubMessage(2);
    // 64-bit keys are written as their low 32 bits.
    counted->SetUInt32(1, static_cast<uint32_t>(key));
    counted->SetUInt32(2, value);
  }
  for (const auto& [key, pairs] : snapshot.distributions) {
    base::scoped_refptr<PbMessage> distribution = message->AddSubMessage(3);
    distribution->SetUInt32(1, static_cast<uint32_t>(key));
    for (const auto& [value, count] : pairs) {
      base::scoped_refptr<PbMessage> pair = distribution->AddSubMessage(2);
      pair->SetUInt32(1, value);
      pair->SetUInt32(2, count);
    }
  }
  base::scoped_refptr<PbMessage> user = message->AddSubMessage(6);
  user->SetString(1, user_id);
  user->SetUInt64(2, 0);
  SharedBuffer packet(message->ByteSize());
  // An empty buffer, whether the message has zero size or fails to serialize, is what Send treats
  // as an encoding failure.
  if (packet.empty() || !message->SerializeToArray(packet.MutableData(), packet.size()))
    return SharedBuffer();
  return packet;
}

}  // namespace tamrel::kelvora
