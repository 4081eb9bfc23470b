/*
 * Keeps one switch text per application id and turns the text chosen for the current id into a
 * PemzEnvRecords set. SwitchEnvByAPI validates a text, stores it for the id and applies it.
 * SetSdkAppId applies the id's own text, else the id-0 text, else a name chosen by the id's range.
 * Every apply runs under switch_lock_, builds the records outside lock_, then swaps in type, id,
 * text and records in one lock_ hold. The getters copy a single field under lock_.
 */
#include "tamrel_base/environment/impl/pemz_env_config_impl.h"

#include <utility>

#include "tamrel_base/environment/impl/env_json_parser.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {
namespace {

constexpr char kInitialEnvConfig[] = "default";

}  // namespace

PemzEnvConfig* PemzEnvConfig::GetInstance() {
  static PemzEnvConfig* const instance = new PemzEnvConfigImpl();
  return instance;
}

PemzEnvConfigImpl::PemzEnvConfigImpl()
    : applied_env_config_(kInitialEnvConfig),
      records_(BuildPemzEnvRecords(kInitialEnvConfig)) {
  env_configs_.max_load_factor(1.0f);
}

PemzEnvConfigImpl::~PemzEnvConfigImpl() = default;

EnvType PemzEnvConfigImpl::GetEnvType() {
  base::AutoLock lock(lock_);
  return type_;
}

int32_t PemzEnvConfigImpl::SwitchEnvByAPI(uint32_t sdk_app_id, const char* env_config) {
  // Only null is refused here; an empty string goes on to the name check.
  if (env_config == nullptr) {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__, "SwitchEnv failed: env_config is null");
    return -1;
  }
  LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "SwitchEnvByAPI, sdkappid:%u, env_config:%s",
                   sdk_app_id, env_config);
  const std::string text(env_config);
  // Only text naming no built-in type must parse as a document; an empty string or "Custom" itself
  // fails here.
  if (EnvTypeFromName(text) == kEnvTypeCustom && !ParseSwitchDocument(text)) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__,
                     "SwitchEnvByAPI failed, env_config is invalid.");
    return -1;
  }
  {
    base::AutoLock lock(lock_);
    // A later text for the same id replaces the earlier one, and only lock_ is held while the map
    // is written.
    env_configs_[sdk_app_id] = text;
  }
  ApplyEnv(sdk_app_id, text);
  return 0;
}

void PemzEnvConfigImpl::SetSdkAppId(uint32_t sdk_app_id) {
  std::string text;
  {
    base::AutoLock lock(lock_);
    auto it = env_configs_.find(sdk_app_id);
    // An id with no text of its own uses the text stored for id 0, whatever range the id is in.
    if (it == env_configs_.end())
      it = env_configs_.find(0);
    if (it != env_configs_.end()) {
      text = it->second;
    } else if (sdk_app_id >= kIotAppIdFirst && sdk_app_id <= kIotAppIdLast) {
      text = EnvTypeName(kEnvTypeIot);
    } else if (sdk_app_id < kDomesticAppIdFirst) {
      text = EnvTypeName(kEnvTypeNewGdpr);
    } else {
      text = EnvTypeName(kEnvTypeDefault);
    }
  }
  ApplyEnv(sdk_app_id, text);
}

void PemzEnvConfigImpl::ApplyEnv(uint32_t sdk_app_id, const std::string& env_config) {
  // Held for the whole apply so concurrent switches finish one after another. Readers take only
  // lock_ and keep seeing the old records while the new ones are built.
  base::AutoLock switching(switch_lock_);
  const EnvType type = EnvTypeFromName(env_config);
  EnvType old_type;
  {
    base::AutoLock lock(lock_);
    // Names map to types one to one, so for them this is the type check; a
    // different document of the same type is applied.
    if (sdk_app_id == sdk_app_id_ && env_config == applied_env_config_)
      return;
    old_type = type_;
  }
  LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "PemzEnvType Switch from %s to %s",
                   EnvTypeName(old_type).c_str(), EnvTypeName(type).c_str());
  // Building outside lock_ keeps the getters from blocking on table decoding or parsing.
  PemzEnvRecords records = BuildPemzEnvRecords(env_config);
  base::AutoLock lock(lock_);
  type_ = type;
  sdk_app_id_ = sdk_app_id;
  applied_env_config_ = env_config;
  // Type, id, text and records change within one lock_ hold, so a single getter never sees them
  // from different switches.
  records_ = std::move(records);
}

PemzAccessEnv PemzEnvConfigImpl::GetAccessEnv() {
  // Each getter locks on its own, so reading several getters in a row can span a switch.
  return CopyOf(&PemzEnvRecords::access);
}

PemzLogEnv PemzEnvConfigImpl::GetLogEnv() {
  return CopyOf(&PemzEnvRecords::log);
}

HyxEnv PemzEnvConfigImpl::GetHyxEnv() {
  return CopyOf(&PemzEnvRecords::hyx);
}

PemzProxyEnv PemzEnvConfigImpl::GetProxyEnv() {
  return CopyOf(&PemzEnvRecords::proxy);
}

std::vector<std::string> PemzEnvConfigImpl::GetPingIpList() {
  return CopyOf(&PemzEnvRecords::ip_list);
}

std::string PemzEnvConfigImpl::GetSpeedTestUrl() {
  return CopyOf(&PemzEnvRecords::speed_test_url);
}

std::string PemzEnvConfigImpl::GetEndReportUrl() {
  return CopyOf(&PemzEnvRecords::end_report);
}

std::string PemzEnvConfigImpl::GetTimeDomain() {
  return CopyOf(&PemzEnvRecords::time_domain);
}

std::string PemzEnvConfigImpl::GetCloudApiUrl() {
  return CopyOf(&PemzEnvRecords::cloud_api_url);
}

std::string PemzEnvConfigImpl::GetKibanaDomain() {
  return CopyOf(&PemzEnvRecords::kibana_domain);
}

std::string PemzEnvConfigImpl::GetIotDomain() {
  return CopyOf(&PemzEnvRecords::iot_domain);
}

}  // namespace tamrel
