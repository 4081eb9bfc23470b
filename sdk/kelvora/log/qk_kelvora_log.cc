#include "sdk/kelvora/log/qk_kelvora_log.h"

#include <atomic>
#include <mutex>
#include <string>

#include "platform/base/bind.h"
#include "sdk/kelvora/log/log_callback_slot.h"
#include "tamrel_base/log_setting/log_setting.h"

namespace tamrel {

namespace kelvora {

namespace {

constexpr uint32_t kPublicToInternal[] = {0, 0, 1, 2, 3, 4, 5};
constexpr QKKelvoraLogLevel kInternalToPublic[] = {
    QKKelvoraLogLevelVerbose, QKKelvoraLogLevelInfo,  QKKelvoraLogLevelWarning,
    QKKelvoraLogLevelError,   QKKelvoraLogLevelFatal, QKKelvoraLogLevelNone,
};

std::atomic<std::shared_ptr<IQKKelvoraLogCallback>>& Slot() {
  // Never destroyed: the logging thread may still read it at exit.
  static auto* slot = new std::atomic<std::shared_ptr<IQKKelvoraLogCallback>>;
  return *slot;
}

// Keeps the slot and LogSetting's callback in step. Never held while a
// callback runs.
std::mutex& SlotMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Registered with LogSetting while a callback is set; runs on the logging
// thread.
void ForwardLogLine(const std::string& line, int level) {
  // Held for the call, so a replaced owned adaptor outlives it.
  const std::shared_ptr<IQKKelvoraLogCallback> callback = Slot().load();
  if (callback)
    callback->onLog(line.c_str(), InternalToPublicLogLevel(level));
}

}  // namespace

uint32_t PublicToInternalLogLevel(QKKelvoraLogLevel level) {
  const uint32_t value = static_cast<uint32_t>(level);
  return value < std::size(kPublicToInternal) ? kPublicToInternal[value] : kNone;
}

QKKelvoraLogLevel InternalToPublicLogLevel(int level) {
  return level >= 0 && level < static_cast<int>(std::size(kInternalToPublic))
             ? kInternalToPublic[level]
             : QKKelvoraLogLevelNone;
}

void SetSharedLogCallback(std::shared_ptr<IQKKelvoraLogCallback> callback) {
  // Released after the lock: releasing an adaptor may run application code.
  std::shared_ptr<IQKKelvoraLogCallback> replaced;
  std::lock_guard<std::mutex> lock(SlotMutex());
  const bool set = callback != nullptr;
  replaced = Slot().exchange(std::move(callback));
  tamrel::SetLogCallback(set ? base::BindRepeating(&ForwardLogLine) : LogCallback());
}

bool ClearSharedLogCallbackIf(const IQKKelvoraLogCallback* callback) {
  std::shared_ptr<IQKKelvoraLogCallback> replaced;
  std::lock_guard<std::mutex> lock(SlotMutex());
  if (!callback || Slot().load().get() != callback)
    return false;
  replaced = Slot().exchange(nullptr);
  tamrel::SetLogCallback(LogCallback());
  return true;
}

}  // namespace kelvora

void QKKelvoraLog::setLogLevel(QKKelvoraLogLevel level) {
  SetLogLevel(static_cast<LogLevel>(kelvora::PublicToInternalLogLevel(level)));
}

void QKKelvoraLog::setLogPath(const char* path) {
  SetLogPath(path ? path : "");
}

void QKKelvoraLog::setLogCallback(IQKKelvoraLogCallback* callback) {
  // The application owns its object.
  kelvora::SetSharedLogCallback(
      callback ? std::shared_ptr<IQKKelvoraLogCallback>(callback, [](IQKKelvoraLogCallback*) {})
               : nullptr);
}

}  // namespace tamrel
