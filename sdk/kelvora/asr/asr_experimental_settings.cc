/*
 * Holds the settings an application changes through experimental JSON calls, and parses those
 * calls. ParseExperimentalCall splits a JSON text into an api name and its params object.
 * ApplyExtraParams and ApplyVoiceprintParams then copy each member that has the expected type into
 * the settings, and leave members that are absent or of another type unchanged. The request-params
 * string and the voiceprint config share mutex_, while the integer and flag settings are atomics
 * stored outside the lock. A reader on another thread may therefore see one call's atomic values
 * apart from its locked ones.
 */
#include "sdk/kelvora/asr/asr_experimental_settings.h"

#include <utility>

#include "platform/base/json/json_reader.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::kelvora {
// Returns a copy taken under the lock, so the caller's string stays valid while another thread
// replaces the member.
std::string AsrExperimentalSettings::extra_request_params() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return extra_request_params_;
}

void AsrExperimentalSettings::ApplyExtraParams(const base::Value::Dict& params) {
  // Each key is applied on its own: a missing or mistyped key, such as "clientMaxReconnectTimes":
  // "5", leaves that setting as it was. Values are stored without any range check.
  if (const std::string* extra = params.FindString("extraRequestParams")) {
    {
      // The lock covers only the assignment; the log line below reads extra, which points into
      // params, not into the member.
      std::lock_guard<std::mutex> lock(mutex_);
      extra_request_params_ = *extra;
    }
    LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]setExtraParams extraRequestParams=%s",
             extra->c_str());
  }
  if (const std::optional<int32_t> strategy = params.FindInt("clientDenoiseStrategy")) {
    denoise_strategy_.store(*strategy);
    LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]setExtraParams clientDenoiseStrategy=%d",
             *strategy);
  }
  if (const std::optional<int32_t> step = params.FindInt("clientTypingStepIntervalMs")) {
    typing_step_interval_ms_.store(*step);
    LogPrint(LOG_INFO, __FILE__, __LINE__,
             "[kelvora-asr]setExtraParams clientTypingStepInterval=%d", *step);
  }
  if (const std::optional<int32_t> times = params.FindInt("clientMaxReconnectTimes")) {
    max_reconnect_times_.store(*times);
    LogPrint(LOG_INFO, __FILE__, __LINE__,
             "[kelvora-asr]setExtraParams clientMaxReconnectTimes=%d", *times);
  }
}

// Copied under the lock, so the caller gets the fields of one whole update rather than a mix of
// two.
VoiceprintDenoiseConfig AsrExperimentalSettings::voiceprint_config() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return voiceprint_config_;
}

AsrExperimentalSettings::VoiceprintChange AsrExperimentalSettings::ApplyVoiceprintParams(
    const base::Value::Dict& params) {
  {
    // All config fields from one call are written under a single lock hold, so voiceprint_config()
    // sees either none or all of them.
    std::lock_guard<std::mutex> lock(mutex_);
    VoiceprintDenoiseConfig& config = voiceprint_config_;
    if (const std::string* path = params.FindString("voiceprint_file_path")) {
      config.voiceprint_file_path = *path;
      LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]enableVoiceprintDenoise path=%s",
               path->c_str());
    }
    if (const std::optional<int32_t> duration = params.FindInt("auto_enroll_duration_ms"))
      config.auto_enroll_duration_ms = *duration;
    // The double is narrowed to float when it is stored.
    if (const std::optional<double> threshold = params.FindDouble("target_threshold"))
      config.target_threshold = static_cast<float>(*threshold);
    // Pairs each key with its field so the four integer members share one lookup loop; the
    // pointers target voiceprint_config_, which stays locked for the loop.
    const std::pair<const char*, int32_t*> kDecisionMembers[] = {
        {"confirm_frames_to_target", &config.confirm_frames_to_target},
        {"confirm_frames_to_non_target", &config.confirm_frames_to_non_target},
        {"infer_window_size_ms", &config.infer_window_size_ms},
        {"infer_frame_counter", &config.infer_frame_counter},
    };
    for (const auto& [key, field] : kDecisionMembers) {
      if (const std::optional<int32_t> value = params.FindInt(key))
        *field = *value;
    }
  }
  VoiceprintChange change;
  // mode_changed is set only when the value differs: with 0 stored, "mode": 0 gives false and
  // "mode": 2 gives true.
  const std::optional<int32_t> mode = params.FindInt("mode");
  if (mode && *mode != voiceprint_mode_.load()) {
    LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]enableVoiceprintDenoise mode: %d -> %d",
             voiceprint_mode_.load(), *mode);
    voiceprint_mode_.store(*mode);
    change.mode_changed = true;
  }
  // Unlike mode_changed, enable_given reports only that the key was present, even when it equals
  // the stored flag.
  if (const std::optional<bool> enable = params.FindBool("enable")) {
    voiceprint_enabled_.store(*enable);
    LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]enableVoiceprintDenoise enable=%s",
             *enable ? "true" : "false");
    change.enable_given = true;
  }
  return change;
}

// Parses with RFC rules and the kAsrJsonDepth nesting limit; each rejection below logs the whole
// text at warning level.
std::optional<ExperimentalCall> ParseExperimentalCall(const std::string& json) {
  std::optional<base::Value> value =
      base::JSONReader::Read(json, base::JSON_PARSE_RFC, kAsrJsonDepth);
  if (!value) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-asr]callExperimentalAPI invalid json: %s",
             json.c_str());
    return std::nullopt;
  }
  // Valid JSON that is no object has no "api" either.
  const std::string* api = value->is_dict() ? value->GetDict().FindString("api") : nullptr;
  if (!api) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-asr]callExperimentalAPI missing 'api': %s",
             json.c_str());
    return std::nullopt;
  }
  // "params" must be an object; a list or string under that key counts as missing.
  base::Value::Dict* params = value->GetDict().FindDict("params");
  if (!params) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-asr]%s missing 'params': %s",
             api->c_str(), json.c_str());
    return std::nullopt;
  }
  // api is copied and params is moved out of the parsed value, which is dropped on return.
  return ExperimentalCall{*api, std::move(*params)};
}

}  // namespace tamrel::kelvora
