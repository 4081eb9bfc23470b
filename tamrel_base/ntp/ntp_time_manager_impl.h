// The NTP time manager. See ntp_time_manager.h for the contract.
//
// Threads: synchronisations, the client and the domains live on `queue`.
// The verdict (offset, result, flags, base, last sync times) is shared with
// the callers' threads under `verdict_lock_`; the syncing flag is taken by
// compare-and-exchange, so one synchronisation runs at a time.
#ifndef TAMREL_BASE_NTP_NTP_TIME_MANAGER_IMPL_H_
#define TAMREL_BASE_NTP_NTP_TIME_MANAGER_IMPL_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/memory/weak_ptr.h"
#include "platform/net/base/ip_endpoint.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/ntp/ntp_client.h"
#include "tamrel_base/ntp/ntp_sample_evaluation.h"
#include "tamrel_base/ntp/ntp_time_domain_info.h"
#include "tamrel_base/ntp/ntp_time_manager.h"

namespace tamrel {

class ConfigCenter;

// One domain's verdict and timing within a synchronisation.
struct NtpDomainState : NtpVerdict {
  uint32_t took_ms = 0;               // from the domain's first request to its end
  uint32_t last_request_took_ms = 0;  // from its last burst to its end
  int64_t start_time_us = 0;          // on the manager's time line
  int64_t request_time_us = 0;
  bool in_progress = false;
  net::IPEndPoint server;             // the last server that gave a sample
};

class NtpTimeManagerImpl final : public NtpTimeManager, public NtpClientDelegate {
 public:
  static constexpr int kRequestsPerBurst = 20;
  static constexpr int64_t kRequestSpacingMs = 10;
  static constexpr int64_t kWaitCheckIntervalMs = 200;
  static constexpr int64_t kBurstTimeoutUs = 3000000;
  static constexpr size_t kEnoughSamples = 6;
  static constexpr int64_t kStopDelayMs = 30000;
  static constexpr int64_t kTriggerIntervalMs = 600000;
  static constexpr int64_t kDefaultSyncIntervalSeconds = 3600;
  static constexpr uint32_t kMaxGoodRequestMs = 799;
  static constexpr uint32_t kDeviationToleranceMs = 5;
  static constexpr uint32_t kLargeDeviationMs = 501;
  // Status-center keys: synchronisations of the time domain and of other
  // domains, all and successful.
  static constexpr uint64_t kStatusTimeDomainSuccess = 37003;
  static constexpr uint64_t kStatusTimeDomainTotal = 37004;
  static constexpr uint64_t kStatusOtherDomainSuccess = 37005;
  static constexpr uint64_t kStatusOtherDomainTotal = 37006;

  // `queue` must run an IO pump; `config` must outlive the manager. Destroy
  // the manager on `queue` (the process's instance is never destroyed).
  NtpTimeManagerImpl(std::shared_ptr<DispatchQueue> queue, ConfigCenter* config);
  ~NtpTimeManagerImpl() override;
  NtpTimeManagerImpl(const NtpTimeManagerImpl&) = delete;
  NtpTimeManagerImpl& operator=(const NtpTimeManagerImpl&) = delete;

  // NtpTimeManager:
  void AddObserver(std::weak_ptr<NtpObserver> observer) override;
  void RemoveObserver(std::weak_ptr<NtpObserver> observer) override;
  int32_t Sync() override;
  void Stop() override;
  int64_t GetNtpTime() override;
  void AddNtpService(const std::vector<std::string>& domains) override;
  NtpStatistics TakeStatistics() override;

  // NtpClientDelegate, on the queue:
  int64_t SetOffsetIfUnset(int64_t offset_us) override;
  void OnSample(int64_t offset_us, int64_t delay_us, const net::IPEndPoint& server) override;

 private:
  int32_t StartSync();
  // On the queue.
  void DoSync();
  void DoAddNtpService(const std::vector<std::string>& domains);
  void SendBurst(const std::shared_ptr<NtpTimeDomainInfo>& domain);
  void WaitCheck(uint64_t generation, int64_t start_us,
                 const std::shared_ptr<NtpTimeDomainInfo>& domain);
  void EvaluateDomain(const std::shared_ptr<NtpTimeDomainInfo>& domain);
  void FinishDomain(const std::shared_ptr<NtpTimeDomainInfo>& domain, uint32_t code);
  void OnDomainSuccess(const std::shared_ptr<NtpTimeDomainInfo>& domain);
  void FinishSync(const std::shared_ptr<NtpTimeDomainInfo>& domain);
  void KeepVerdict(const NtpDomainState& state, int64_t client_base_us);
  void RecordStatistics(int32_t kind, uint32_t ms, bool success);
  void Report(uint32_t code, const net::IPEndPoint& server);
  void StopCheck();
  void DoStop(uint64_t generation, bool only_if_current);
  void ResetAllDomains();
  // The domain's state; null, with a warning, when it has none.
  NtpDomainState* FindState(const std::shared_ptr<NtpTimeDomainInfo>& domain);

  // Any thread.
  bool NeedsResync();
  // True when the local clock moved as NTP time did since the last success.
  bool CheckDeviation();
  // 0 while no offset is known.
  int64_t NtpTimeNow();
  int64_t NtpTimeNowLocked() const;
  int64_t TimelineNow();
  std::string TimeDomain();
  uint16_t NtpPort();

  const std::shared_ptr<DispatchQueue> queue_;
  ConfigCenter* const config_;

  // Queue only.
  std::unique_ptr<NtpClient> client_;
  std::map<std::string, NtpDomainState> domain_states_;
  std::vector<std::shared_ptr<NtpTimeDomainInfo>> domains_;
  uint32_t switch_count_ = 0;
  std::shared_ptr<NtpTimeDomainInfo> best_domain_;
  bool stop_after_result_ = true;
  // Bumped by every synchronisation, so that its predecessor's delayed
  // checks and stop leave it alone.
  uint64_t generation_ = 0;

  std::mutex observers_lock_;
  std::vector<std::weak_ptr<NtpObserver>> observers_;

  std::mutex statistics_lock_;
  std::map<int32_t, NtpSyncStats> statistics_;

  std::mutex verdict_lock_;
  int64_t offset_us_ = kNtpNoOffset;
  uint32_t result_ = kNtpResultFailed;
  bool rtt_reliable_ = false;
  bool offset_reliable_ = false;
  int64_t base_us_;
  int64_t last_sync_ntp_time_us_ = 0;    // since 1970
  int64_t last_sync_local_time_ms_ = 0;  // since 1601
  uint32_t last_request_took_ms_ = 0;

  std::atomic<bool> syncing_{false};
  std::atomic<int64_t> last_trigger_time_ms_{0};
  std::atomic<uint32_t> sync_calls_{0};
  std::atomic<bool> large_deviation_{false};

  base::WeakPtr<NtpTimeManagerImpl> weak_this_;  // copied by any thread
  base::WeakPtrFactory<NtpTimeManagerImpl> weak_factory_{this};
};

}  // namespace tamrel

#endif  // TAMREL_BASE_NTP_NTP_TIME_MANAGER_IMPL_H_
