// Key metrics of the speech services: sessions started, stopped and failed,
// and the offline synthesis speed, counted in two metric domains of the
// status center (business 0 synthesis, 1 recognition) and sent, one packet
// per SDK version, through the completion report channel.
//
// CountOnce and Add from any thread; Report from any thread, its work runs
// on the SDK main queue.
#ifndef SDK_KELVORA_DATA_REPORT_KEY_METRICS_REPORT_H_
#define SDK_KELVORA_DATA_REPORT_KEY_METRICS_REPORT_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "tamrel_base/core/shared_buffer.h"
#include "tamrel_base/init/instance_id.h"
#include "tamrel_base/statistics/status_center.h"

namespace tamrel::kelvora {

class KeyMetricsReport {
 public:
  static constexpr uint32_t kTtsBusiness = 0;
  static constexpr uint32_t kAsrBusiness = 1;
  static constexpr uint32_t kPayloadKind = 1004;

  // Made on first use, never destroyed.
  static KeyMetricsReport* GetInstance();

  KeyMetricsReport();
  KeyMetricsReport(const KeyMetricsReport&) = delete;
  KeyMetricsReport& operator=(const KeyMetricsReport&) = delete;

  // Sets the key to 1 the first time this (business, key) is seen in the
  // process; later calls do nothing, even after a report cleared it.
  void CountOnce(uint32_t business, uint64_t key);
  void Add(uint32_t business, uint64_t key, uint32_t value);
  // Sends what was collected for the business; `user_id` goes into the
  // packet. Values stay collected when `sdk_app_id` is no valid number.
  void Report(uint32_t business, const std::string& sdk_app_id, const std::string& user_id);

  // The application id as a number: decimal digits up to 4294967295, with
  // the leading white space and sign strtoul takes; none otherwise.
  static std::optional<uint32_t> ParseSdkAppId(const std::string& text);
  // The packet of one SDK version's values, or empty when it cannot be
  // encoded.
  static SharedBuffer BuildPacket(uint32_t sdk_version, const StatusSnapshot& snapshot,
                                  const std::string& user_id);
  // What was collected for the business since the last report, by key,
  // taken out as a report takes it (values of every SDK version merged).
  std::map<uint64_t, uint32_t> TakeCollectedForTesting(uint32_t business);
  // DoReport's sending part, for snapshots made by the test.
  void SendForTesting(const std::string& sdk_app_id, uint32_t app_id, const std::string& user_id,
                      const std::map<uint32_t, StatusSnapshot>& by_version);

 private:
  const InstanceId& Domain(uint32_t business) const;
  void DoReport(uint32_t business, const std::string& sdk_app_id, const std::string& user_id);
  void Send(const std::string& sdk_app_id, uint32_t app_id, const std::string& user_id,
            const std::map<uint32_t, StatusSnapshot>& by_version);

  const InstanceId tts_domain_;
  const InstanceId asr_domain_;
  bool channel_acquired_ = false;  // on the SDK main queue
  std::mutex mutex_;
  std::set<std::pair<uint32_t, uint64_t>> counted_once_;  // under mutex_
};

}  // namespace tamrel::kelvora

#endif  // SDK_KELVORA_DATA_REPORT_KEY_METRICS_REPORT_H_
