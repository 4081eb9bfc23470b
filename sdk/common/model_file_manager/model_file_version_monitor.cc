/*
 * Copies watched config values into ModelFileDefines as beta versions of models. Create builds the
 * monitor in a shared_ptr and keeps a weak reference to it. Load registers that reference with the
 * config center for each watched key, applies the key's current value at once, and then logs all
 * eight values; Unload removes the same observers. OnConfigChanged maps a key to its model by the
 * key's position in kWatchedModels and skips keys whose model is kModelUnknown.
 */
#include "sdk/common/model_file_manager/model_file_version_monitor.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

#include "sdk/common/model_file_manager/engine_config_keys.h"
#include "sdk/common/model_file_manager/model_file_defines.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

namespace {

// The model each watched key sets, by position from key 27; 0: none (the
// key is only logged).
constexpr int32_t kWatchedModels[] = {
    kModelAiNsPercepnet,                // 27 ai-ns
    kModelUnknown,                      // 28 ai-ec-60m
    kModelAiEchoCancellationLargeHiFi,  // 29 ai-ec-95m
    kModelAiSuperNoiseReduction,        // 30 ai-super-ns
    kModelAiVoiceProtection,            // 31 ai-voice-protection
    kModelAiEchoCancellationLargeKTV,   // 32 ai-ec-95m-mdf
    kModelAiAudioDred,                  // 33 ai-dred
    kModelUnknown,                      // 34 ai-uplink-bicubic
};

// Key i is the config key at kModelAiNsBetaVersion + i, so keys_ and kWatchedModels share indices.
std::vector<std::string> WatchedKeys() {
  std::vector<std::string> keys;
  for (size_t i = 0; i < std::size(kWatchedModels); ++i)
    keys.emplace_back(
        EngineConfigKeys::Get(EngineConfigKeys::kModelAiNsBetaVersion + static_cast<int>(i)));
  return keys;
}

int64_t ReadValue(ConfigCenter* center, const std::string& key) {
  // A key with no value reads as 0.
  return center->GetInt(key, true, 0).value.value_or(0);
}

}  // namespace

std::shared_ptr<ModelFileVersionMonitor> ModelFileVersionMonitor::Create(
    ConfigCenter* center,
    ModelFileDefines* defines) {
  // A null center or defines falls back to the GetInstance object.
  std::shared_ptr<ModelFileVersionMonitor> monitor(
      new ModelFileVersionMonitor(center ? center : ConfigCenter::GetInstance(),
                                  defines ? defines : ModelFileDefines::GetInstance()));
  // weak_this_ must be set before Load hands it to the config center; the monitor keeps no strong
  // reference to itself.
  monitor->weak_this_ = monitor;
  return monitor;
}

ModelFileVersionMonitor::ModelFileVersionMonitor(ConfigCenter* center, ModelFileDefines* defines)
    : center_(center), defines_(defines), keys_(WatchedKeys()) {}

ModelFileVersionMonitor::~ModelFileVersionMonitor() = default;

void ModelFileVersionMonitor::Load() {
  for (const std::string& key : keys_) {
    center_->AddObserver(key, weak_this_);
    // Applies the current value right after registering, so a model gets its version without
    // waiting for a change.
    OnConfigChanged(key);
  }
  // Sized by kWatchedModels, which keys_ matches in length, so the eight indices below are in
  // range.
  int64_t values[std::size(kWatchedModels)];
  for (size_t i = 0; i < keys_.size(); ++i)
    values[i] = ReadValue(center_, keys_[i]);
  LogPrintOnChange(LOG_INFO, __FILE__, __LINE__,
                   "load model file version, ai-ns:%d ai-ec-60m:%d ai-ec-95m:%d ai-super-ns:%d "
                   "ai-voice-protection:%d ai-ec-95m-mdf:%d ai-dred:%d ai-uplink-bicubic:%d",
                   static_cast<int>(values[0]), static_cast<int>(values[1]),
                   static_cast<int>(values[2]), static_cast<int>(values[3]),
                   static_cast<int>(values[4]), static_cast<int>(values[5]),
                   static_cast<int>(values[6]), static_cast<int>(values[7]));
}

void ModelFileVersionMonitor::Unload() {
  // Removes the same weak_this_ that Load registered for each key.
  for (const std::string& key : keys_)
    center_->RemoveObserver(key, weak_this_);
}

void ModelFileVersionMonitor::OnConfigChanged(const std::string& key) {
  const auto it = std::find(keys_.begin(), keys_.end(), key);
  if (it == keys_.end())
    return;
  // keys_ was built in kWatchedModels order, so the key's index selects its model.
  const int32_t model_id = kWatchedModels[it - keys_.begin()];
  if (model_id == kModelUnknown)
    return;
  // A value beyond 32 bits is no version; keep it in range rather than let
  // it wrap into another one.
  const int64_t value =
      std::clamp<int64_t>(ReadValue(center_, key), std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max());
  LogPrintOnChange(LOG_INFO, __FILE__, __LINE__,
                   "update model file version, model_id:%d version:%d", model_id,
                   static_cast<int>(value));
  defines_->SetBetaVersion(model_id, static_cast<int32_t>(value));
}

}  // namespace tamrel
