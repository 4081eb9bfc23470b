// The process's NTP-corrected clock.
//
// NtpTimeManager measures the offset between the local clock and NTP servers
// in bursts of requests, keeps the best verdict, hands out the corrected time
// and tells its observers about every synchronisation. It synchronises again
// when its last result is old, unreliable or contradicted by the local clock.
//
// The instance is made on first use and never destroyed. Its work runs on the
// "tamrel_common" queue; every operation may be called from any thread.
// Observers are held weakly and called on that queue.
#ifndef TAMREL_BASE_NTP_NTP_TIME_MANAGER_H_
#define TAMREL_BASE_NTP_NTP_TIME_MANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/base/ip_endpoint.h"

namespace tamrel {

// The server host the manager asks when no domain was added (string; default:
// the environment's time domain) and the NTP port (integer, 123).
inline constexpr char kConfigKeyNtpServer[] = "Tamrel.Network.ntp.server";
inline constexpr char kConfigKeyNtpPort[] = "Tamrel.Network.ntp.port";

// Result codes of a synchronisation.
inline constexpr uint32_t kNtpResultSuccess = 0;
inline constexpr uint32_t kNtpResultInaccurate = 1;
inline constexpr uint32_t kNtpResultFailed = 0xFFFFFFFF;

// "NTP time sync success" for 0 and unknown codes, and the texts of 1 and
// 0xFFFFFFFF.
std::string NtpResultText(uint32_t code);

class NtpObserver {
 public:
  // `server` answered; an empty endpoint when a kept result is reported.
  virtual void OnNtpResult(uint32_t code, const std::string& text,
                           const net::IPEndPoint* server) = 0;

 protected:
  virtual ~NtpObserver() = default;
};

// Statistics kinds.
inline constexpr int32_t kNtpStatsOtherDomain = 0;
inline constexpr int32_t kNtpStatsTimeDomain = 1;
inline constexpr int32_t kNtpStatsSync = 2;

struct NtpSyncStats {
  uint32_t average_ms = 0;
  uint32_t max_ms = 0;
  uint32_t count = 0;
  uint32_t success_count = 0;
  int32_t kind = 0;
  uint32_t failure_count = 0;
  uint32_t total_ms = 0;
};

struct NtpStatistics {
  std::map<int32_t, NtpSyncStats> stats;  // by kind
  uint32_t sync_calls = 0;
  bool large_deviation = false;
};

class NtpTimeManager {
 public:
  static NtpTimeManager* GetInstance();

  // An expired observer is ignored; one observer is registered once.
  virtual void AddObserver(std::weak_ptr<NtpObserver> observer) = 0;
  virtual void RemoveObserver(std::weak_ptr<NtpObserver> observer) = 0;
  // 0 when a synchronisation starts or a kept, recent result will be
  // reported; -1 when one is running.
  virtual int32_t Sync() = 0;
  // Ends a running synchronisation without a report and closes the socket.
  virtual void Stop() = 0;
  // Microseconds since 1970-01-01 00:00:00 UTC, or 0 while no offset is
  // known; starts a synchronisation when one is due.
  virtual int64_t GetNtpTime() = 0;
  // Host names asked from the next synchronisation on, beside earlier ones.
  virtual void AddNtpService(const std::vector<std::string>& domains) = 0;
  // The statistics since the last take.
  virtual NtpStatistics TakeStatistics() = 0;
  virtual ~NtpTimeManager() = default;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_NTP_NTP_TIME_MANAGER_H_
