/*
 * Applies the entries of a setPrivateConfig call to a ConfigCenter at its remote level.
 * ApplyPrivateConfig walks the "configs" list in order, skips non-object elements, and hands each
 * object to ApplyEntry. ApplyEntry handles a reset first, then classifies "value" and "default"
 * through ReadInput and picks an integer or a text write. Because entries run in list order, a
 * later entry for the same key overrides an earlier one.
 */
#include "sdk/kelvora/asr/asr_private_config.h"

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/strings/string_number_conversions.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::kelvora {
namespace {

// A "value" or "default" member as the call reads it.
struct ConfigInput {
  // kMissing covers an absent member and also any type other than string or integer, such as a
  // bool or double.
  enum Kind { kMissing, kNil, kInteger, kText } kind = kMissing;
  int64_t integer = 0;
  std::string text;  // of an integer too: its decimal text
};

ConfigInput ReadInput(const base::Value* value) {
  ConfigInput input;
  if (!value)
    return input;
  if (value->is_string()) {
    input.text = value->GetString();
    // "nil" is checked before number parsing: "42" becomes kInteger 42 with text "42", and "4x"
    // stays kText.
    if (input.text == "nil")
      input.kind = ConfigInput::kNil;
    else if (base::StringToInt64(input.text, &input.integer))
      input.kind = ConfigInput::kInteger;
    else
      input.kind = ConfigInput::kText;
  } else if (std::optional<int64_t> integer =
                 value->is_int() ? std::optional<int64_t>(value->GetInt()) : value->GetIfInt64()) {
    input.kind = ConfigInput::kInteger;
    input.integer = *integer;
    // The text is kept so an integer value can still be written as text when its default is text.
    input.text = std::to_string(*integer);
  }
  return input;
}

void ApplyEntry(const base::Value::Dict& entry, ConfigCenter* center) {
  const std::string* key = entry.FindString("key");
  if (!key)
    return;
  const std::string* action = entry.FindString("action");
  // A reset removes the remote level before any value is read, so a reset entry needs no value.
  if (action && *action == "reset") {
    center->Remove(*key, ConfigLevel::kRemote);
    return;
  }
  const ConfigInput value = ReadInput(entry.Find("value"));
  if (value.kind == ConfigInput::kMissing) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__,
             "[kelvora-asr]setPrivateConfig Value Not Found for key[%s]", key->c_str());
    return;
  }
  const ConfigInput fallback = ReadInput(entry.Find("default"));
  // nil counts as integer-compatible, so a nil value with an integer, nil or absent default clears
  // the key through SetInt.
  const bool integer_value = value.kind == ConfigInput::kInteger || value.kind == ConfigInput::kNil;
  // Absent, nil and integer defaults all allow the integer path; only a text default forces text.
  const bool integer_default = fallback.kind != ConfigInput::kText;
  if (integer_value && integer_default) {
    // For example, {"value":"nil"} with no default gives set empty and default_value 0.
    const std::optional<int64_t> set =
        value.kind == ConfigInput::kNil ? std::nullopt : std::optional<int64_t>(value.integer);
    std::optional<int64_t> default_value;
    // An absent default becomes 0, an integer default keeps its number, and a nil default stays
    // empty.
    if (fallback.kind == ConfigInput::kMissing)
      default_value = 0;
    else if (fallback.kind == ConfigInput::kInteger)
      default_value = fallback.integer;
    // Observers are notified here only when SetInt returns true; the text path below makes no
    // NotifyObservers call.
    if (center->SetInt(*key, set, ConfigLevel::kRemote, default_value))
      center->NotifyObservers(*key);
    return;
  }
  // Value 3 with default "abc" reaches here and writes text "3" with default "abc".
  const std::optional<std::string> set =
      value.kind == ConfigInput::kNil ? std::nullopt : std::optional<std::string>(value.text);
  std::optional<std::string> default_value;
  // An absent default takes the value itself (empty for nil), a nil default stays empty, and any
  // other default uses its text.
  if (fallback.kind == ConfigInput::kMissing)
    default_value = set;
  else if (fallback.kind != ConfigInput::kNil)
    default_value = fallback.text;
  center->SetString(*key, set, ConfigLevel::kRemote, default_value);
}

}  // namespace

void ApplyPrivateConfig(const base::Value::Dict& params, ConfigCenter* center) {
  const base::Value::List* configs = params.FindList("configs");
  if (!configs)
    return;
  for (const base::Value& entry : *configs) {
    if (entry.is_dict())
      ApplyEntry(entry.GetDict(), center);
  }
}

}  // namespace tamrel::kelvora
