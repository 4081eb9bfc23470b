/*
 * Builds and holds three records for LiveEnvConfigImpl: the remote configuration, the live service
 * URLs and the scheduler. Each is decoded from the stored base64 tables for a numeric code.
 * SetEnvType and SwitchEnvByAPI both end in ApplyEnvType under lock_, which rebuilds all three and
 * stores the code, and the getters return copies under the same lock. Once SwitchEnvByAPI accepts
 * a text, env_config_ is non-empty and SetEnvType has no effect from then on, while later switches
 * still apply. Code 6 clears every record; any code without its own branch gets the domestic,
 * production values.
 */
#include "tamrel_base/environment/impl/live_env_config_impl.h"

#include "tamrel_base/environment/env_decode.h"
#include "tamrel_base/environment/env_type.h"
#include "tamrel_base/environment/impl/env_json_parser.h"
#include "tamrel_base/environment/impl/env_stored_tables.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {
namespace {

namespace tables = env_tables;

// The signed constant is cast to uint32_t, so a code matches only when its bits equal the
// constant's. Every other value falls to the callers' default branch.
bool IsCode(uint32_t code, int32_t expected) {
  return code == static_cast<uint32_t>(expected);
}

// Only app_id, public_key and url depend on the test code. The production url goes through
// UrlForApp with a fallback, while the test url is the plain decoded text.
RemoteConfigEnv BuildRemoteConfigEnv(uint32_t code) {
  const bool test = IsCode(code, kBuildInEnvCodeTest);
  const tables::StoredRemoteConfig& stored =
      test ? tables::kTestRemoteConfig : tables::kProductionRemoteConfig;
  RemoteConfigEnv env;
  env.app_id = std::string(stored.app_id);
  env.product = Base64DecodeToString(tables::kRemoteConfigProduct);
  env.url = test ? Base64DecodeToString(tables::kRemoteConfigTestUrl)
                 : UrlForApp(tables::kRemoteConfigUrl.primary, tables::kRemoteConfigUrl.fallback);
  env.public_key = std::string(stored.public_key);
  env.urls = {
      UrlForApp(tables::kRemoteConfigSecondUrl.primary, tables::kRemoteConfigSecondUrl.fallback)};
  env.domain_words = Base64DecodeList(tables::kRemoteConfigDomainWords);
  return env;
}

LiveServiceUrls BuildLiveServiceUrls(uint32_t code) {
  const tables::StoredLiveServiceUrls& stored = tables::kLiveServiceUrls;
  LiveServiceUrls urls;
  urls.home_url = Base64DecodeToString(stored.home_url);
  urls.cdn_dns_query_url = Base64DecodeToString(stored.cdn_dns_query_url);
  urls.pull_addr_url = Base64DecodeToString(stored.pull_addr_url);
  urls.pull_addr_ipv6_url = Base64DecodeToString(stored.pull_addr_ipv6_url);
  urls.room_url_prefix = Base64DecodeToString(stored.room_url_prefix);
  urls.room_url_alternates = Base64DecodeList(stored.room_url_alternates);
  urls.flv_mock_url = Base64DecodeToString(stored.flv_mock_url);
  urls.hls_mock_url = Base64DecodeToString(stored.hls_mock_url);
  urls.rtmp_mock_url = Base64DecodeToString(stored.rtmp_mock_url);
  urls.p2p_hosts = Base64DecodeList(stored.p2p_hosts);
  // The international code changes only the data collection URL; every other field here is
  // identical for all codes.
  const tables::StoredAppUrl& collect = IsCode(code, kBuildInEnvCodeInternational)
                                            ? tables::kInternationalDataCollectUrl
                                            : tables::kDomesticDataCollectUrl;
  urls.data_collect_url = UrlForApp(collect.primary, collect.fallback);
  return urls;
}

// Takes no code: every non-empty code gets the same scheduler record.
SchedulerEnv BuildSchedulerEnv() {
  SchedulerEnv env;
  env.scheduler_host = Base64DecodeToString(tables::kScheduler.scheduler_host);
  env.signal_scheduler_hosts = Base64DecodeList(tables::kScheduler.signal_scheduler_hosts);
  env.signal_scheduler_ips = Base64DecodeList(tables::kScheduler.signal_scheduler_ips);
  return env;
}

}  // namespace

LiveEnvConfig* LiveEnvConfig::GetInstance() {
  // A function-local static is initialized once even under concurrent first calls. The instance is
  // never deleted.
  static LiveEnvConfig* const instance = new LiveEnvConfigImpl();
  return instance;
}

LiveEnvConfigImpl::LiveEnvConfigImpl() {
  // Goes through SetEnvType so the records are built under the lock like any later change.
  SetEnvType(static_cast<uint32_t>(kBuildInEnvCodeDomestic));
}

LiveEnvConfigImpl::~LiveEnvConfigImpl() = default;

uint32_t LiveEnvConfigImpl::GetEnvType() {
  base::AutoLock lock(lock_);
  return type_;
}

void LiveEnvConfigImpl::SetEnvType(uint32_t type) {
  base::AutoLock lock(lock_);
  // After an accepted switch text this is a no-op, and type_ keeps the switched code.
  if (env_config_.empty())
    ApplyEnvType(type);
}

int32_t LiveEnvConfigImpl::SwitchEnvByAPI(const char* env_config) {
  // A null pointer and an empty string are refused alike, before any logging of the text.
  if (env_config == nullptr || *env_config == '\0') {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__, "SwitchEnv failed: env_config is null");
    return -1;
  }
  LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "SwitchEnvByAPI env_config:%s", env_config);
  const std::string text(env_config);
  // Known names map to their built-in codes; any other text maps to the empty code and must then
  // parse as a switch document.
  const int32_t code = ToBuildInEnvCode(text);
  // A document only has to be valid: code 6 empties the records whatever it says.
  if (code == kBuildInEnvCodeEmpty && !ParseSwitchDocument(text)) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__,
                     "SwitchEnvByAPI failed, env_config is invalid.");
    return -1;
  }
  // Parsing happens before the lock is taken, so readers are not held up by validation.
  base::AutoLock lock(lock_);
  // Storing the text is what locks out SetEnvType from now on.
  env_config_ = text;
  ApplyEnvType(static_cast<uint32_t>(code));
  return 0;
}

RemoteConfigEnv LiveEnvConfigImpl::GetRemoteConfigEnv() {
  base::AutoLock lock(lock_);
  return remote_config_;
}

LiveServiceUrls LiveEnvConfigImpl::GetLiveServiceUrls() {
  base::AutoLock lock(lock_);
  return live_urls_;
}

SchedulerEnv LiveEnvConfigImpl::GetSchedulerEnv() {
  base::AutoLock lock(lock_);
  return scheduler_;
}

// Records are rebuilt from the tables on every call, even when the code is unchanged.
void LiveEnvConfigImpl::ApplyEnvType(uint32_t code) {
  if (IsCode(code, kBuildInEnvCodeEmpty)) {
    remote_config_ = RemoteConfigEnv();
    live_urls_ = LiveServiceUrls();
    scheduler_ = SchedulerEnv();
  } else {
    remote_config_ = BuildRemoteConfigEnv(code);
    live_urls_ = BuildLiveServiceUrls(code);
    scheduler_ = BuildSchedulerEnv();
  }
  type_ = code;
}

}  // namespace tamrel
