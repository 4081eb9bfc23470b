#include "sdk/kelvora/asr/asr_experimental_settings.h"

#include <utility>

#include "platform/base/json/json_reader.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::kelvora {
std::string AsrExperimentalSettings::extra_request_params() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return extra_request_params_;
}

void AsrExperimentalSettings::ApplyExtraParams(const base::Value::Dict& params) {
  if (const std::string* extra = params.FindString("extraRequestParams")) {
    {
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
  base::Value::Dict* params = value->GetDict().FindDict("params");
  if (!params) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-asr]%s missing 'params': %s",
             api->c_str(), json.c_str());
    return std::nullopt;
  }
  return ExperimentalCall{*api, std::move(*params)};
}

}  // namespace tamrel::kelvora
