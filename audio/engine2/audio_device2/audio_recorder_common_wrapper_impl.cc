/*
 * Wraps a platform audio recorder behind a guarded state machine. Start, Stop and debounced
 * restarts go through the machine, whose DoStart, DoStop and DoRestart post bodies to the audio
 * API queue, and each body reports its result back to the machine. The microphone record is kept
 * under device_mutex_. The platform recorder is created in the start body and released in the stop
 * body, both under platform_mutex_. Captured data flows from the capture thread through this
 * object to the data sink, and platform errors and interruptions are reposted to the SDK main
 * queue for the observer.
 */
#include "audio/engine2/audio_device2/audio_recorder_common_wrapper_impl.h"

#include <optional>
#include <utility>

#include "audio/engine2/audio_device2/audio_device_log.h"
#include "audio/engine2/audio_device2/mac/platform_audio_io_factory.h"
#include "audio/engine2/audio_dump_points.h"
#include "audio/engine2/statistics/audio_status_sets.h"
#include "platform/base/threading/thread_biz_id.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

namespace {

// Every format starts with "%s", which takes an empty text.
#define RECORDER_LOG(format, ...)                                                           \
  LogPrintTaggedOnChange(kAudioDeviceLogInfo, __FILE__, __LINE__, &kAudioDeviceLogTag, format, \
                         "", ##__VA_ARGS__)

// Biz id given to the capture thread when it is not an SDK thread.
constexpr uint32_t kCaptureThreadBizId = 109;
// Dump point for raw captured PCM, written just before the data reaches the sink.
constexpr char kRawCaptureDumpPoint[] = "audio_raw_capture";

// Without a recorder manager this returns an empty record marked as input, with direction 1.
AudioDeviceInfo CurrentMicrophone() {
  std::shared_ptr<AudioRecorderManager> manager = GetAudioRecorderManager();
  AudioDeviceInfo device;
  device.direction = 1;
  return manager ? manager->GetCurrentDevice() : device;
}

void PublishDeviceName(const std::string& name) {
  AudioStatusRegistry::GetCaptureStatusSet()->recorder_device_name.Set(name);
}

}  // namespace

std::shared_ptr<AudioRecorderCommonWrapperImpl> AudioRecorderCommonWrapperImpl::Create() {
  std::shared_ptr<AudioRecorderCommonWrapperImpl> wrapper(new AudioRecorderCommonWrapperImpl);
  // Set before any use, because the posted bodies and the platform, machine and microphone
  // registrations all take weak_self_.
  wrapper->weak_self_ = wrapper;
  return wrapper;
}

AudioRecorderCommonWrapperImpl::AudioRecorderCommonWrapperImpl()
    : state_machine_(std::make_shared<GuardedStateMachine>(kAudioApiQueueBizId)),
      device_(MakeCommonWrapperRecord(kAudioIOSourceRecorder, AudioDeviceInfo(), -1)),
      // Destroyed with the wrapper, waiting for a delivery under way.
      restart_limiter_(MakeRestartLimiter(base::BindRepeating(
          &AudioRecorderCommonWrapperImpl::DebouncedRestart, base::Unretained(this)))) {}

AudioRecorderCommonWrapperImpl::~AudioRecorderCommonWrapperImpl() = default;

// --- The owner's side, on its own threads ---

void AudioRecorderCommonWrapperImpl::Start() {
  RECORDER_LOG("%sTry to start recorder.");
  // The default-device observer hears "running" before the machine starts and "not running" only
  // after the machine stops, so that window covers the machine's whole run.
  GetDefaultDeviceObserver()->OnRecorderRunning(true);
  state_machine_->Locked(
      [](StateMachine& machine) { machine.Start(StateMachine::StartCallback()); });
  // The start/stop listener hears start after the machine is asked to start, and stop before it is
  // asked to stop.
  if (std::shared_ptr<RecorderStartStopListener> listener = listener_.Lock())
    listener->OnRecorderStart();
}

void AudioRecorderCommonWrapperImpl::Stop() {
  RECORDER_LOG("%sTry to stop recorder.");
  if (std::shared_ptr<RecorderStartStopListener> listener = listener_.Lock())
    listener->OnRecorderStop();
  state_machine_->Locked([](StateMachine& machine) { machine.Stop(StateMachine::StopCallback()); });
  GetDefaultDeviceObserver()->OnRecorderRunning(false);
}

// Restarting counts as started, while stopping and stopped do not.
bool AudioRecorderCommonWrapperImpl::IsStarted() {
  const uint32_t state = state_machine_->GetState();
  return state == StateMachine::kStarting || state == StateMachine::kStarted ||
         state == StateMachine::kRestarting;
}

void AudioRecorderCommonWrapperImpl::SetDataSink(std::weak_ptr<AudioRecorderDataSink> sink) {
  data_sink_.Set(std::move(sink));
}

void AudioRecorderCommonWrapperImpl::SetObserver(std::weak_ptr<AudioRecorderObserver> observer) {
  // Only when Set returns true does the wrapper become the machine's listener and a microphone
  // observer.
  if (!observer_.Set(std::move(observer)))
    return;
  state_machine_->Locked([this](StateMachine& machine) { machine.SetListener(weak_self_); });
  if (std::shared_ptr<AudioRecorderManager> manager = GetAudioRecorderManager())
    manager->AddObserver(std::weak_ptr<AudioMicrophoneObserver>(weak_self_));
}

// Device info from the owner is ignored. The record comes only from the current microphone at
// start or from a debounced change.
void AudioRecorderCommonWrapperImpl::SetDeviceInfo(const AudioIODeviceInfo&) {}

void AudioRecorderCommonWrapperImpl::SetStartStopListener(
    std::weak_ptr<RecorderStartStopListener> listener) {
  listener_.Set(std::move(listener));
}

AudioIODeviceInfo AudioRecorderCommonWrapperImpl::device() const {
  // Copied under the lock, because the record is written by the machine's calls and read on the
  // capture thread.
  std::lock_guard<std::mutex> lock(device_mutex_);
  return device_;
}

// --- The state machine's work ---

void AudioRecorderCommonWrapperImpl::DoStart() {
  // The record is fixed on the calling thread and copied into the posted body, so a later change
  // to device_ cannot alter this start.
  const AudioIODeviceInfo record =
      MakeCommonWrapperRecord(kAudioIOSourceRecorder, CurrentMicrophone(), CurrentSystemVolumeType());
  {
    std::lock_guard<std::mutex> lock(device_mutex_);
    device_ = record;
  }
  RECORDER_LOG("%sStarting %s", AudioIODeviceInfoToString(record).c_str());
  PostBodyToAudioApiQueue(FROM_HERE, weak_self_,
                          [record](const std::shared_ptr<AudioRecorderCommonWrapperImpl>& self) {
                            self->StartBody(record);
                          });
}

void AudioRecorderCommonWrapperImpl::DoStop() {
  RECORDER_LOG("%sStopping recorder");
  PostBodyToAudioApiQueue(FROM_HERE, weak_self_,
                          [](const std::shared_ptr<AudioRecorderCommonWrapperImpl>& self) {
                            self->StopBody();
                          });
}

void AudioRecorderCommonWrapperImpl::DoRestart() {
  // Reuses the record last stored in device_, which DebouncedRestart writes just before asking for
  // the restart.
  const AudioIODeviceInfo record = device();
  RECORDER_LOG("%sRestarting %s", AudioIODeviceInfoToString(record).c_str());
  PostBodyToAudioApiQueue(FROM_HERE, weak_self_,
                          [record](const std::shared_ptr<AudioRecorderCommonWrapperImpl>& self) {
                            self->RestartBody(record);
                          });
}

// --- The bodies, on "tamrel_audio_api" ---

std::shared_ptr<PlatformAudioRecorder> AudioRecorderCommonWrapperImpl::platform() const {
  std::lock_guard<std::mutex> lock(platform_mutex_);
  return platform_;
}

void AudioRecorderCommonWrapperImpl::StartPlatform(PlatformAudioRecorder& platform,
                                                   const AudioIODeviceInfo& record) {
  // Resetting to waiting before Start means the first callback after this start reports OnStarted
  // and restarts the delay counting.
  capture_state_.store(kWaitingForFirstFrame);
  start_time_us_.store(MonotonicNowUs());
  PublishDeviceName(record.device.name);
  platform.SetDeviceInfo(record);
  // The wrapper is both sink and observer of the platform recorder, sitting between it and the
  // owner's sink and observer.
  platform.SetDataSink(std::weak_ptr<AudioRecorderDataSink>(weak_self_));
  platform.SetObserver(std::weak_ptr<AudioRecorderObserver>(weak_self_));
  // Failures arrive through OnError.
  platform.Start();
}

void AudioRecorderCommonWrapperImpl::StopPlatform(PlatformAudioRecorder& platform) {
  platform.Stop();
  // OnStopped is reported here on the audio API queue, for stops and restarts alike.
  capture_state_.store(kIdle);
  if (std::shared_ptr<AudioRecorderObserver> observer = observer_.Lock())
    observer->OnStopped();
}

void AudioRecorderCommonWrapperImpl::StartBody(const AudioIODeviceInfo& record) {
  std::shared_ptr<PlatformAudioRecorder> recorder = platform();
  if (!recorder) {
    // Created on the first start and kept until the stop body. If creation returns null nothing
    // starts, but the result is still reported to the machine.
    recorder = CreateAudioRecorder(record);
    std::lock_guard<std::mutex> lock(platform_mutex_);
    // The lock covers the publish because OnCapturedData reads platform_ under the same mutex.
    platform_ = recorder;
  }
  if (recorder)
    StartPlatform(*recorder, record);
  RECORDER_LOG("%sStart recorder end.");
  ReportStartResult(state_machine_);
}

void AudioRecorderCommonWrapperImpl::StopBody() {
  // Without a platform recorder the stop body only reports its result, and no dump, delay or
  // status reset happens.
  if (std::shared_ptr<PlatformAudioRecorder> recorder = platform()) {
    StopPlatform(*recorder);
    {
      std::lock_guard<std::mutex> lock(platform_mutex_);
      // Released under the lock that the delay query in OnCapturedData also takes.
      platform_.reset();
    }
    AudioDumpPoints::Get()->RestartAll();
    delay_.Clear();
    AudioStatusRegistry::GetCaptureStatusSet()->recorder_device_name.Clear();
    RECORDER_LOG("%sStop recorder end.");
  }
  ReportStopResult(state_machine_);
}

void AudioRecorderCommonWrapperImpl::RestartBody(const AudioIODeviceInfo& record) {
  // With no platform recorder, for example when nothing was started, a restart only reports its
  // result.
  if (std::shared_ptr<PlatformAudioRecorder> recorder = platform()) {
    StopPlatform(*recorder);
    AudioDumpPoints::Get()->RestartAll();
    delay_.Clear();
    // The same platform recorder runs on.
    StartPlatform(*recorder, record);
    RECORDER_LOG("%sRestart recorder end.");
  }
  ReportRestartResult(state_machine_);
}

// --- Device and volume-type changes: a debounced restart ---

void AudioRecorderCommonWrapperImpl::OnMicrophonePropertiesChanged(const AudioDeviceInfo&,
                                                                   const AudioDeviceInfo& to) {
  // Device changes are pushed to the limiter rather than restarting at once. Its delivery calls
  // DebouncedRestart with the latest record.
  PushRestart(*restart_limiter_,
              MakeCommonWrapperRecord(kAudioIOSourceRecorder, to, CurrentSystemVolumeType()));
}

void AudioRecorderCommonWrapperImpl::OnSystemVolumeTypeChanged(int64_t, int32_t type) {
  // Keeps the current microphone and takes the new volume type.
  PushRestart(*restart_limiter_,
              MakeCommonWrapperRecord(kAudioIOSourceRecorder, CurrentMicrophone(), type));
}

void AudioRecorderCommonWrapperImpl::DebouncedRestart(const AudioIODeviceInfo& record) {
  // The machine ignores it while stopped or stopping.
  RECORDER_LOG("%sTry to restart recorder");
  // device_ is written inside the machine's lock before Restart, so a DoRestart it triggers reads
  // this record.
  state_machine_->Locked([this, &record](StateMachine& machine) {
    {
      std::lock_guard<std::mutex> lock(device_mutex_);
      device_ = record;
    }
    machine.Restart();
  });
}

// --- The data path, on the platform recorder's capture thread ---

void AudioRecorderCommonWrapperImpl::OnCapturedData(int32_t sample_rate, int32_t channels,
                                                    const void* data, int64_t bytes,
                                                    uint32_t timestamp_ms, uint64_t) {
  // The capture thread is tagged on each callback unless it is an SDK thread.
  if (!base::IsSdkThread())
    base::SetCurrentThreadBizId(kCaptureThreadBizId);
  uint32_t waiting = kWaitingForFirstFrame;
  // The compare-exchange lets only the first frame after a platform start move the state to
  // capturing. Later frames, and frames after a stop has set kIdle, skip this block.
  if (capture_state_.compare_exchange_strong(waiting, kCapturing)) {
    LogFirstFrame("Record", base::TimeTicks::FromInternalValue(start_time_us_.load()));
    if (std::shared_ptr<AudioRecorderObserver> observer = observer_.Lock())
      observer->OnStarted(device());
    delay_.RestartCounting();
  }
  // Nothing is dumped while no sink is set.
  if (std::shared_ptr<AudioRecorderDataSink> sink = data_sink_.Lock()) {
    AudioDumpPoints::Get()->WritePcm(kRawCaptureDumpPoint, static_cast<uint32_t>(sample_rate),
                                     static_cast<uint32_t>(channels),
                                     static_cast<size_t>(bytes), data);
    // The source tag is this wrapper's address viewed as a PlatformAudioRecorder, not the inner
    // recorder's address.
    sink->OnCapturedData(sample_rate, channels, data, bytes, timestamp_ms,
                         reinterpret_cast<uint64_t>(static_cast<PlatformAudioRecorder*>(this)));
  }
  // The lambda yields nullopt once the platform recorder has been released.
  delay_.Refresh([this]() -> std::optional<uint32_t> {
    // Under the lock: the stop body cannot release the recorder meanwhile.
    std::lock_guard<std::mutex> lock(platform_mutex_);
    if (!platform_)
      return std::nullopt;
    return platform_->GetHardwareDelayMs();
  });
}

// --- The platform recorder's events, moved to the SDK main queue ---

void AudioRecorderCommonWrapperImpl::OnError(const AudioDeviceResult& result,
                                             const std::string& message,
                                             const AudioIODeviceInfo& device) {
  // Result, message and device are captured by value, because the event runs later on the main
  // queue.
  PostEventToMainQueue(
      FROM_HERE, weak_self_,
      [result, message, device](const std::shared_ptr<AudioRecorderCommonWrapperImpl>& self) {
        RECORDER_LOG("%sRecorder error %s msg: %s", AudioDeviceResultToString(result).c_str(),
                     message.c_str());
        if (std::shared_ptr<AudioRecorderObserver> observer = self->observer_.Lock())
          observer->OnError(result, message, device);
      });
}

void AudioRecorderCommonWrapperImpl::OnInterrupted() {
  // Only reposts the interruption to the observer on the main queue.
  PostEventToMainQueue(
      FROM_HERE, weak_self_, [](const std::shared_ptr<AudioRecorderCommonWrapperImpl>& self) {
        RECORDER_LOG("%sRecorder interrupted");
        if (std::shared_ptr<AudioRecorderObserver> observer = self->observer_.Lock())
          observer->OnInterrupted();
      });
}

void AudioRecorderCommonWrapperImpl::OnResumed() {
  // Only reposts the resumption to the observer on the main queue.
  PostEventToMainQueue(
      FROM_HERE, weak_self_, [](const std::shared_ptr<AudioRecorderCommonWrapperImpl>& self) {
        RECORDER_LOG("%sRecorder resumed from interruption");
        if (std::shared_ptr<AudioRecorderObserver> observer = self->observer_.Lock())
          observer->OnResumed();
      });
}

// The platform recorder never reports these.
void AudioRecorderCommonWrapperImpl::OnStarted(const AudioIODeviceInfo&) {}
void AudioRecorderCommonWrapperImpl::OnStopped() {}

}  // namespace tamrel::audio
