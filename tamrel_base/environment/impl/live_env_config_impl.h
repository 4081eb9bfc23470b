// LiveEnvConfig: the records are built and stored under the object's lock.
// Tests make their own instances; the library uses LiveEnvConfig::GetInstance.
#ifndef TAMREL_BASE_ENVIRONMENT_IMPL_LIVE_ENV_CONFIG_IMPL_H_
#define TAMREL_BASE_ENVIRONMENT_IMPL_LIVE_ENV_CONFIG_IMPL_H_

#include <cstdint>
#include <string>

#include "platform/base/synchronization/lock.h"
#include "tamrel_base/environment/live_env_config.h"

namespace tamrel {

class LiveEnvConfigImpl : public LiveEnvConfig {
 public:
  // Starts at code 0.
  LiveEnvConfigImpl();
  ~LiveEnvConfigImpl() override;
  LiveEnvConfigImpl(const LiveEnvConfigImpl&) = delete;
  LiveEnvConfigImpl& operator=(const LiveEnvConfigImpl&) = delete;

  uint32_t GetEnvType() override;
  void SetEnvType(uint32_t type) override;
  int32_t SwitchEnvByAPI(const char* env_config) override;
  RemoteConfigEnv GetRemoteConfigEnv() override;
  LiveServiceUrls GetLiveServiceUrls() override;
  SchedulerEnv GetSchedulerEnv() override;

 private:
  // Rebuilds the records for a built-in table code. Lock held.
  void ApplyEnvType(uint32_t code);

  base::Lock lock_;
  uint32_t type_ = 0;
  RemoteConfigEnv remote_config_;
  LiveServiceUrls live_urls_;
  SchedulerEnv scheduler_;
  // The last accepted switch text; while empty, SetEnvType applies.
  std::string env_config_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_ENVIRONMENT_IMPL_LIVE_ENV_CONFIG_IMPL_H_
