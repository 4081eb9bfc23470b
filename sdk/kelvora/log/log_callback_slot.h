// The one slot behind QKKelvoraLog::setLogCallback, shared with the
// Objective-C class, which hands over an adaptor it owns.
//
// The logging thread holds a reference to the callback for the length of each
// call, so an owned adaptor replaced meanwhile is released only after that
// call has returned. Any thread.
#ifndef SDK_KELVORA_LOG_LOG_CALLBACK_SLOT_H_
#define SDK_KELVORA_LOG_LOG_CALLBACK_SLOT_H_

#include <memory>

#include "sdk/kelvora/log/qk_kelvora_log.h"

namespace tamrel::kelvora {

// Registers `callback` (null removes it) for all later lines.
void SetSharedLogCallback(std::shared_ptr<IQKKelvoraLogCallback> callback);
// Removes the registered callback when it is `callback`; true when it was.
bool ClearSharedLogCallbackIf(const IQKKelvoraLogCallback* callback);

// The tables between the public levels and the internal ones.
uint32_t PublicToInternalLogLevel(QKKelvoraLogLevel level);
QKKelvoraLogLevel InternalToPublicLogLevel(int level);

}  // namespace tamrel::kelvora

#endif  // SDK_KELVORA_LOG_LOG_CALLBACK_SLOT_H_
