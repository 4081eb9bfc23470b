// PemzEnvConfig: switches are applied one at a time under a switch lock; the
// records are built outside the data lock and stored together with the type,
// application id and text they were built for, so readers never see a mix.
// Tests make their own instances; the library uses PemzEnvConfig::GetInstance.
#ifndef TAMREL_BASE_ENVIRONMENT_IMPL_PEMZ_ENV_CONFIG_IMPL_H_
#define TAMREL_BASE_ENVIRONMENT_IMPL_PEMZ_ENV_CONFIG_IMPL_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/synchronization/lock.h"
#include "tamrel_base/environment/impl/pemz_env_records.h"
#include "tamrel_base/environment/pemz_env_config.h"

namespace tamrel {

class PemzEnvConfigImpl : public PemzEnvConfig {
 public:
  // Application ids in [kIotAppIdFirst, kIotAppIdLast] default to "IoT", ids
  // below kDomesticAppIdFirst to "NewGDPR", all others to "default".
  static constexpr uint32_t kDomesticAppIdFirst = 1400000000;
  static constexpr uint32_t kIotAppIdFirst = 1590000000;
  static constexpr uint32_t kIotAppIdLast = 1599999999;

  // Starts at "default" for application id 0.
  PemzEnvConfigImpl();
  ~PemzEnvConfigImpl() override;
  PemzEnvConfigImpl(const PemzEnvConfigImpl&) = delete;
  PemzEnvConfigImpl& operator=(const PemzEnvConfigImpl&) = delete;

  EnvType GetEnvType() override;
  int32_t SwitchEnvByAPI(uint32_t sdk_app_id, const char* env_config) override;
  void SetSdkAppId(uint32_t sdk_app_id) override;
  PemzAccessEnv GetAccessEnv() override;
  PemzLogEnv GetLogEnv() override;
  HyxEnv GetHyxEnv() override;
  PemzProxyEnv GetProxyEnv() override;
  std::vector<std::string> GetPingIpList() override;
  std::string GetSpeedTestUrl() override;
  std::string GetEndReportUrl() override;
  std::string GetTimeDomain() override;
  std::string GetCloudApiUrl() override;
  std::string GetKibanaDomain() override;
  std::string GetIotDomain() override;

 private:
  // Applies `env_config` for `sdk_app_id` unless that exact text is already
  // applied for that id.
  void ApplyEnv(uint32_t sdk_app_id, const std::string& env_config);
  // A copy of one record, taken under the lock.
  template <typename T>
  T CopyOf(T PemzEnvRecords::*field) {
    base::AutoLock lock(lock_);
    return records_.*field;
  }

  // Taken before lock_, never after it.
  base::Lock switch_lock_;
  base::Lock lock_;
  EnvType type_ = kEnvTypeDefault;
  uint32_t sdk_app_id_ = 0;
  // The text the records were built from.
  std::string applied_env_config_;
  std::unordered_map<uint32_t, std::string> env_configs_;
  PemzEnvRecords records_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_ENVIRONMENT_IMPL_PEMZ_ENV_CONFIG_IMPL_H_
