/*
 * Carries out the setter's attempt chain and its restore. Run records the current default as
 * previous_ when it is another device, writes the permission pair to the device, sets it as the
 * default and reads the default back. Success or an ending condition finishes the chain through
 * the callback; otherwise the same Run is scheduled on the one timer, with a growing delay and the
 * next attempt number. RestoreDefaultOutput stops that timer, hands the default back only while
 * the target still holds it, clears previous_, and revokes the permission when the target is the
 * virtual device.
 */
#include "audio/engine2/audio_device2/mac/default_output_device_setter.h"

#include <string>
#include <utility>

#include "audio/engine2/audio_device2/mac/core_audio_properties.h"
#include "platform/audio_hw_sim/core_audio.h"
#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/task/thread_task_runner_handle.h"
#include "platform/base/time/time.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

namespace {

constexpr int kLogInfo = 0;
constexpr int kLogWarning = 1;

// Delay after a failed `attempt`: 100, then 200, then 500 ms. With kMaxAttempts at 5, attempts run
// at 0, 100, 300, 800 and 1300 ms, and the failure is reported at 1800 ms.
base::TimeDelta RetryDelay(int attempt) {
  if (attempt == 0)
    return base::TimeDelta::FromMilliseconds(100);
  if (attempt == 1)
    return base::TimeDelta::FromMilliseconds(200);
  return base::TimeDelta::FromMilliseconds(500);
}

}  // namespace

int32_t WriteVirtualDevicePermission(uint32_t device, double first, double second) {
  const AudioObjectPropertyAddress address{kAudioDevicePropertyNominalSampleRate,
                                           kAudioObjectPropertyScopeGlobal, 0};
  const double values[2] = {first, second};
  return AudioObjectSetPropertyData(device, &address, 0, nullptr, sizeof(values), values);
}

DefaultOutputDeviceSetter::DefaultOutputDeviceSetter() = default;

DefaultOutputDeviceSetter::~DefaultOutputDeviceSetter() = default;

void DefaultOutputDeviceSetter::StopRetry() {
  if (timer_)
    timer_->Stop();
}

void DefaultOutputDeviceSetter::Run(int attempt, uint32_t device, Callback callback) {
  // Cancels any pending retry first; that task is dropped along with its bound callback, so the
  // old chain ends without a report.
  StopRetry();
  if (device == 0) {
    LogPrintOnChange(kLogWarning, __FILE__, __LINE__,
                     "DefaultOutputDeviceSetter invaild device. id=%u", device);
    if (callback)
      std::move(callback).Run(0, false);
    return;
  }
  // Reached by the Run scheduled after the fifth failed attempt; nothing is written on it.
  if (attempt >= kMaxAttempts) {
    LogPrintOnChange(kLogWarning, __FILE__, __LINE__, "DefaultOutputDeviceSetter retry failed. %d",
                     attempt);
    if (callback)
      std::move(callback).Run(device, false);
    return;
  }
  // Only another device counts as the one to give back: a re-run while the
  // device is already the default must not make it its own predecessor.
  uint32_t current = 0;
  const OSStatus status = GetDefaultOutputDevice(&current);
  if (status == 0 && current != 0 && current != device)
    previous_ = current;
  LogPrintOnChange(kLogInfo, __FILE__, __LINE__, "Get last default device id=%u code=%d",
                   previous_, static_cast<int>(status));
  // A failed permission write is only logged; the set is still tried, and the read-back decides
  // the outcome.
  if (WriteVirtualDevicePermission(device, 1.0, 1.0) != 0) {
    LogPrintOnChange(kLogWarning, __FILE__, __LINE__,
                     "Set virtual device can be default failed. id=%u", device);
  }
  if (SetDefaultOutputDevice(device) != 0) {
    LogPrintOnChange(kLogWarning, __FILE__, __LINE__, "Set default output device failed. id%u",
                     device);
  }
  uint32_t now_default = 0;
  // The status is ignored: a failed read leaves 0, which cannot equal a device that passed the
  // check above, so it counts as not taken.
  GetDefaultOutputDevice(&now_default);
  if (now_default == device) {
    if (callback)
      std::move(callback).Run(device, true);
    return;
  }
  // The retry timer runs on this thread's task runner; a thread without one
  // (the recorder allows it) ends the chain here instead of aborting.
  if (!base::ThreadTaskRunnerHandle::IsSet()) {
    LogPrintOnChange(kLogWarning, __FILE__, __LINE__,
                     "DefaultOutputDeviceSetter has no task runner to retry on. id=%u", device);
    if (callback)
      std::move(callback).Run(device, false);
    return;
  }
  LogPrintOnChange(kLogWarning, __FILE__, __LINE__,
                   "Retry setting the system default output device. count=%d", attempt + 1);
  if (!timer_)
    timer_ = std::make_unique<base::OneShotTimer>();
  // One timer serves every retry: this may run inside its task, so it is
  // restarted rather than replaced. It stops with the setter, so the task may
  // use the setter unretained.
  timer_->Start(FROM_HERE, RetryDelay(attempt),
                base::BindOnce(&DefaultOutputDeviceSetter::Run, base::Unretained(this),
                               attempt + 1, device, std::move(callback)));
}

void DefaultOutputDeviceSetter::RestoreDefaultOutput() {
  StopRetry();
  uint32_t current = 0;
  GetDefaultOutputDevice(&current);
  // Gives the default back only while the target still holds it; an output chosen meanwhile is
  // left alone.
  if (current != 0 && current == target_) {
    if (HasDeviceChannels(previous_, kAudioObjectPropertyScopeOutput)) {
      LogPrintOnChange(kLogInfo, __FILE__, __LINE__, "Reset default output to %u", previous_);
      SetDefaultOutputDevice(previous_);
    } else {
      LogPrintOnChange(kLogWarning, __FILE__, __LINE__,
                       "Last default output device is invalid. id=%u", previous_);
    }
  }
  // Cleared on every path so a later restore cannot hand back a stale device.
  previous_ = 0;
  std::string name;
  // Revoking depends only on the target's name, not on whether the default was handed back.
  if (target_ != 0 && GetDeviceName(target_, kAudioObjectPropertyScopeOutput, &name) == 0 &&
      name == kVirtualAudioDeviceName) {
    WriteVirtualDevicePermission(target_, 0.0, 0.0);
  }
}

}  // namespace tamrel::audio
