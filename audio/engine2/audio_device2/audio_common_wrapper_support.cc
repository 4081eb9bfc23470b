/*
 * Implements the helpers that the common wrappers share: the volume type in force, a microsecond
 * clock, the record a wrapper starts from, posting to the audio API queue and to the SDK main
 * queue, the reports of machine results, the debounced restart limiter and the first-frame log.
 * All three reports go through one local helper, which hops to the main queue and runs the report
 * under the machine's lock.
 */
#include "audio/engine2/audio_device2/audio_common_wrapper_support.h"

#include "audio/engine2/audio_device2/audio_device_log.h"
#include "audio/engine2/audio_device2/audio_device_observer.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/thread_manager.h"

namespace tamrel::audio {

namespace {

// Fixed values written into every record's reserved and trailing fields.
constexpr int32_t kReserved = 99;
constexpr int32_t kTrailing = -1;

}  // namespace

int32_t CurrentSystemVolumeType() {
  return GetDefaultDeviceObserver()->GetSystemVolumeType();
}

int64_t MonotonicNowUs() {
  // Returns the raw internal tick value with no conversion here; the header counts it in
  // microseconds.
  return base::TimeTicks::Now().ToInternalValue();
}

AudioIODeviceInfo MakeCommonWrapperRecord(int32_t source, const AudioDeviceInfo& device,
                                          int32_t volume_type) {
  AudioIODeviceInfo record;
  record.source = source;
  record.sample_rate = 0;
  record.channels = 0;
  record.reserved = kReserved;
  record.device = device;
  record.volume_type = volume_type;
  record.last_reserved = kTrailing;
  return record;
}

void PostToAudioApiQueue(const base::Location& from_here, base::OnceClosure task) {
  // Looks the queue up by business id 100 on every post.
  ThreadManager::GetDispatchQueue(kAudioApiQueueBizId, -1)->PostTask(from_here, std::move(task));
}

void PostToMainQueue(const base::Location& from_here, base::OnceClosure task) {
  PostTaskToMainQueue(from_here, std::move(task));
}

namespace {

void ReportToMachine(const std::shared_ptr<GuardedStateMachine>& machine,
                     void (*report)(StateMachine& machine)) {
  // The bound shared_ptr copy keeps the machine alive until the task runs. The report is a plain
  // function pointer, so the callers' lambdas must capture nothing.
  RunOrPostOnMainQueue(
      FROM_HERE, base::BindOnce([](const std::shared_ptr<GuardedStateMachine>& machine,
                                   void (*report)(StateMachine&)) { machine->Locked(report); },
                                machine, report));
}

}  // namespace

void ReportStartResult(const std::shared_ptr<GuardedStateMachine>& machine) {
  // Passes success and code 0 every time, whatever the start body did.
  ReportToMachine(machine, [](StateMachine& m) { m.OnStartResult(true, 0); });
}

void ReportStopResult(const std::shared_ptr<GuardedStateMachine>& machine) {
  ReportToMachine(machine, [](StateMachine& m) { m.OnStopResult(true); });
}

void ReportRestartResult(const std::shared_ptr<GuardedStateMachine>& machine) {
  ReportToMachine(machine, [](StateMachine& m) { m.OnRestartResult(); });
}

std::unique_ptr<RestartLimiter> MakeRestartLimiter(
    base::RepeatingCallback<void(const AudioIODeviceInfo&)> restart) {
  // The 200 ms window comes from kRestartDebounceMs; `restart` is moved in and held for the
  // limiter's whole life.
  return std::make_unique<RestartLimiter>(kRestartDebounceMs, std::move(restart), nullptr,
                                          RestartLimiter::Options{.restart = true});
}

void PushRestart(RestartLimiter& limiter, const AudioIODeviceInfo& record) {
  // The main-queue runner is passed on every push, so `restart` fires there.
  limiter.Call(record, MainQueueTaskRunner());
}

void LogFirstFrame(const char* what, base::TimeTicks since) {
  // The first %s always receives an empty string; the elapsed time is cast for %lld, so a `since`
  // 1.5 s back logs 1500.
  LogPrintTagged(kAudioDeviceLogInfo, __FILE__, __LINE__, &kAudioDeviceLogTag,
                 "%s%s first frame, duration(ms):%lld", "", what,
                 static_cast<long long>((base::TimeTicks::Now() - since).InMilliseconds()));
}

}  // namespace tamrel::audio
