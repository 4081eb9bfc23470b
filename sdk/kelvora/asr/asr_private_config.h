// The recognition object's "setPrivateConfig" call: entries written into the
// configuration center's remote level, the public way for an application to
// change the SDK's settings (service addresses, the extra CA file, ...).
// Any thread.
#ifndef SDK_KELVORA_ASR_ASR_PRIVATE_CONFIG_H_
#define SDK_KELVORA_ASR_ASR_PRIVATE_CONFIG_H_

#include "platform/base/json/values.h"

namespace tamrel {
class ConfigCenter;
}  // namespace tamrel

namespace tamrel::kelvora {

// Applies {"configs": [{"key", "value", "default", "action"}, ...]} in
// order: "action" "reset" removes the key; an integer (or decimal text)
// value with an integer or no default is set as an integer, anything else as
// text; "nil" stands for no value. An entry without a usable value is
// skipped with an error line.
void ApplyPrivateConfig(const base::Value::Dict& params, ConfigCenter* center);

}  // namespace tamrel::kelvora

#endif  // SDK_KELVORA_ASR_ASR_PRIVATE_CONFIG_H_
