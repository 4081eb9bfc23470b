/*
 * Writes override-level entries into the configuration center and records each key so that Clear
 * can remove them all at once.
 */
#include "testing/speech/sdk_settings_override.h"

#include "tamrel_base/config_center/config_center.h"

namespace tamrel::test {

void SdkSettingsOverride::SetString(const std::string& key, const std::string& value) {
  ConfigCenter::GetInstance()->SetString(key, value, ConfigLevel::kOverride);
  keys_.push_back(key);
}

void SdkSettingsOverride::SetInt(const std::string& key, int64_t value) {
  ConfigCenter* config = ConfigCenter::GetInstance();
  // Observers hear of an integer change only when SetInt reports that it took; SetString notifies
  // nobody here.
  if (config->SetInt(key, value, ConfigLevel::kOverride))
    config->NotifyObservers(key);
  keys_.push_back(key);
}

void SdkSettingsOverride::Clear() {
  for (const std::string& key : keys_)
    ConfigCenter::GetInstance()->Remove(key, ConfigLevel::kOverride);
  keys_.clear();
}

}  // namespace tamrel::test
