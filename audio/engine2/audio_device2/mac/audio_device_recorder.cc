/*
 * Implements the recorder. Start settles microphone permission first; an undetermined answer
 * continues in OnPermission. StartRecording opens the device IO under control_mutex_ and starts a
 * watchdog even when that fails. The IO procedure converts the first buffer of each cycle to int16
 * and hands it to the watchdog and the data sink. Watchdog reports are posted to the audio API
 * queue, where HandleAbnormal reports an error, restarts the IO and publishes a restart event.
 * start_requested_ carries the caller's intent across these asynchronous steps, and started_ tells
 * whether the IO runs.
 */
#include "audio/engine2/audio_device2/mac/audio_device_recorder.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "audio/engine2/audio_device2/audio_device_events.h"
#include "audio/engine2/audio_device2/audio_device_log.h"
#include "audio/engine2/audio_device2/mac/core_audio_properties.h"
#include "audio/engine2/sample_conversion.h"
#include "platform/base/bind.h"
#include "platform/base/check.h"
#include "platform/base/location.h"
#include "platform/base/strings/string_number_conversions.h"
#include "platform/base/time/time.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/statistics/status_center.h"
#include "tamrel_base/system/system_info.h"
#include "tamrel_base/thread_manager.h"

namespace tamrel::audio {

namespace {

// Every message carries the device log tag and its source file and line.
#define RECORDER_LOG(severity, format, ...) \
  LogPrintTaggedOnChange(severity, __FILE__, __LINE__, &kAudioDeviceLogTag, format, ##__VA_ARGS__)

constexpr uint32_t kAudioApiBizId = 100;
constexpr uint64_t kLoopbackStartErrorHistogram = 16102;
constexpr int64_t kLoopbackStartFailed = -27;
constexpr int32_t kRestartEventValue = 8;
constexpr uint32_t kPermissionNotDetermined = 0;
constexpr uint32_t kPermissionDenied = 1;
constexpr uint32_t kMaxInputChannels = 64;
constexpr char kNoPermission[] = "no microphone permission";

// Code 0 means success elsewhere in this file; anything else is a failure.
AudioDeviceResult Failure(int64_t code, std::string message) {
  return AudioDeviceResult(code, std::move(message));
}

const char* Outcome(const AudioDeviceResult& result) {
  return result.code == 0 ? "successfully." : "failed.";
}

// Whole milliseconds since `since`, truncated by InMilliseconds.
long long ElapsedMs(base::TimeTicks since) {
  return static_cast<long long>((base::TimeTicks::Now() - since).InMilliseconds());
}

// The IO procedure reads the first buffer as interleaved 32-bit float.
bool IsInterleavedFloat32(const AudioStreamBasicDescription& format) {
  // A non-interleaved float stream fails here even at 32 bits, because only buffer 0 would be
  // read.
  return (format.mFormatFlags & kAudioFormatFlagIsFloat) != 0 &&
         (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0 &&
         format.mBitsPerChannel == 32;
}

}  // namespace

// The constructor is private so that weak_self_ is always set. Start locks it when permission is
// undetermined (and CHECKs it), and the watchdog and abnormal tasks capture it.
std::shared_ptr<AudioDeviceRecorder> AudioDeviceRecorder::Create() {
  std::shared_ptr<AudioDeviceRecorder> recorder(new AudioDeviceRecorder);
  recorder->weak_self_ = recorder;
  return recorder;
}

AudioDeviceRecorder::AudioDeviceRecorder() {
  // A SetDeviceInfo replaces the whole of device_, this source included; ReportStartError and the
  // observer see that value.
  device_.source = kAudioIOSourceRecorder;
}

AudioDeviceRecorder::~AudioDeviceRecorder() {
  // Stop halts the IO and drops the watchdog. The destroy below runs only when a failed stop left
  // a procedure behind, because that procedure's client data is `this`.
  Stop();
  // A procedure whose stop failed must not outlive its client data.
  if (io_proc_id_ != nullptr)
    AudioDeviceDestroyIOProcID(device_id_, io_proc_id_);
}

// --- Control ---

void AudioDeviceRecorder::Start() {
  // Set before the permission check, so an answer that comes later can tell whether a Stop came in
  // between.
  start_requested_.store(true);
  switch (SystemInfo::GetMicrophonePermission()) {
    case kPermissionNotDetermined: {
      RECORDER_LOG(kAudioDeviceLogInfo, "Request recording permission ...");
      std::shared_ptr<AudioDeviceRecorder> self = weak_self_.lock();
      CHECK(self);
      // The callback holds a strong reference, which keeps the recorder alive until the answer
      // arrives.
      SystemInfo::RequestMicrophonePermission(
          base::BindOnce(&AudioDeviceRecorder::OnPermission, std::move(self)));
      return;
    }
    case kPermissionDenied:
      ReportNoPermission();
      return;
    // Any other permission value starts at once.
    default:
      StartRecording();
      return;
  }
}

// A denial is reported even when a Stop has already cleared start_requested_.
void AudioDeviceRecorder::OnPermission(bool granted) {
  RECORDER_LOG(kAudioDeviceLogInfo, "Request recording permission done. granted=%d", granted);
  if (!granted) {
    ReportNoPermission();
    return;
  }
  // A Stop came first: nothing starts.
  if (start_requested_.load())
    StartRecording();
}

void AudioDeviceRecorder::ReportNoPermission() {
  RECORDER_LOG(kAudioDeviceLogWarning, "%s", kNoPermission);
  // The error is dropped when no observer is alive.
  if (std::shared_ptr<AudioRecorderObserver> alive = observer())
    alive->OnError(Failure(-2, kNoPermission), kNoPermission, device());
}

// Start ignores the result. A second call while started logs and returns success without touching
// the IO.
AudioDeviceResult AudioDeviceRecorder::StartRecording() {
  if (started_.load()) {
    RECORDER_LOG(kAudioDeviceLogWarning, "AudioDeviceRecorder already started!");
    return AudioDeviceResult();
  }
  RECORDER_LOG(kAudioDeviceLogWarning, "Starting audio device recorder.");
  // Any earlier watchdog is stopped first, so a fresh one is made below.
  StopWatchdog();
  AudioDeviceResult result;
  {
    std::lock_guard<std::mutex> lock(control_mutex_);
    const base::TimeTicks begin = base::TimeTicks::Now();
    result = StartDeviceIOLocked();
    const long long cost = ElapsedMs(begin);
    if (result.code != 0) {
      // Destroys whatever the failed start created, so the next try begins with no procedure.
      StopDeviceIOLocked();
    } else {
      started_.store(true);
      RECORDER_LOG(kAudioDeviceLogInfo,
                   "Start audio device recorder successfully. Time cost=%lldms, sample rate=%lf, "
                   "channels=%u, device id=%u",
                   cost, stream_format_.mSampleRate, stream_format_.mChannelsPerFrame,
                   device_id_);
    }
  }
  // Reported after control_mutex_ is released, so the observer runs without it held.
  if (result.code != 0) {
    ReportStartError(result);
    RECORDER_LOG(kAudioDeviceLogWarning, "Start audio device recorder failed %s",
                 AudioDeviceResultToString(result).c_str());
  }
  // Also after a failure: the watchdog then reports the silence and the
  // restart tries again.
  std::shared_ptr<AudioIOWatchdog> dog;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!watchdog_)
      watchdog_ = MakeAudioIOWatchdog(weak_self_);
    dog = watchdog_;
  }
  // Started outside mutex_, so the watchdog never runs under that lock.
  dog->Start(device());
  return result;
}

void AudioDeviceRecorder::Stop() {
  // Cleared first, so a pending permission answer or a queued restart does nothing.
  start_requested_.store(false);
  if (started_.load()) {
    RECORDER_LOG(kAudioDeviceLogInfo, "Stopping audio device recorder.");
    const base::TimeTicks begin = base::TimeTicks::Now();
    AudioDeviceResult result;
    {
      std::lock_guard<std::mutex> lock(control_mutex_);
      result = StopDeviceIOLocked();
    }
    RECORDER_LOG(kAudioDeviceLogInfo, "Stop audio device recorder %s Time cost=%lldms",
                 Outcome(result), ElapsedMs(begin));
  }
  // Runs even when nothing was started, because a failed start leaves its watchdog running.
  StopWatchdog();
  started_.store(false);
}

void AudioDeviceRecorder::StopWatchdog() {
  std::shared_ptr<AudioIOWatchdog> dog;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken out under the lock and stopped outside it. With watchdog_ null the IO procedure stops
    // feeding it and HandleAbnormal ignores reports.
    dog = std::move(watchdog_);
  }
  if (dog)
    dog->Stop();
}

void AudioDeviceRecorder::SetDataSink(std::weak_ptr<AudioRecorderDataSink> sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  data_sink_ = std::move(sink);
}

void AudioDeviceRecorder::SetObserver(std::weak_ptr<AudioRecorderObserver> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

void AudioDeviceRecorder::SetDeviceInfo(const AudioIODeviceInfo& device) {
  uint64_t id = 0;
  // The id is a decimal string: "73" gives 73, while "abc" or "4294967296" gives 0, which
  // StartDeviceIOLocked rejects. The two locks are taken one after the other, never nested.
  if (!base::StringToUint64(device.device.id, &id) || id > UINT32_MAX)
    id = 0;
  {
    std::lock_guard<std::mutex> lock(control_mutex_);
    device_id_ = static_cast<AudioObjectID>(id);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  device_ = device;
}

// --- Device IO ---

AudioDeviceResult AudioDeviceRecorder::StartDeviceIOLocked() {
  // Checks run in order: id, format query, linear PCM, interleaved float32, then at most 64
  // channels. The first to fail decides the result.
  if (device_id_ == 0)
    return Failure(-1, "Invalid device id=0");
  const OSStatus format_status =
      GetStreamFormat(device_id_, kAudioObjectPropertyScopeInput, &stream_format_);
  if (format_status != 0)
    return Failure(format_status, "Failed to get device stream format.");
  if (stream_format_.mFormatID != kAudioFormatLinearPCM) {
    return Failure(-1, "Unacceptable input stream format, format id=" +
                           std::to_string(stream_format_.mFormatID));
  }
  if (!IsInterleavedFloat32(stream_format_)) {
    return Failure(-1, "Unacceptable input stream format, format flags=" +
                           std::to_string(stream_format_.mFormatFlags));
  }
  if (stream_format_.mChannelsPerFrame > kMaxInputChannels) {
    return Failure(-1, "Too many channels on input device, channels=" +
                           std::to_string(stream_format_.mChannelsPerFrame));
  }
  // Stored before the procedure exists, so its first cycle reads them. The rate is truncated:
  // 44100.0 gives 44100.
  sample_rate_.store(static_cast<int32_t>(stream_format_.mSampleRate));
  channels_.store(static_cast<int32_t>(stream_format_.mChannelsPerFrame));
  const OSStatus create_status =
      AudioDeviceCreateIOProcID(device_id_, &AudioDeviceRecorder::IOProc, this, &io_proc_id_);
  if (create_status != 0) {
    // Null tells StopDeviceIOLocked that nothing was created.
    io_proc_id_ = nullptr;
    return Failure(create_status,
                   "Failed to create io proc id, device id=" + std::to_string(device_id_));
  }
  const OSStatus start_status = AudioDeviceStart(device_id_, io_proc_id_);
  // The procedure stays registered here; the caller's StopDeviceIOLocked destroys it.
  if (start_status != 0)
    return Failure(start_status, std::string());
  return AudioDeviceResult();
}

AudioDeviceResult AudioDeviceRecorder::StopDeviceIOLocked() {
  if (io_proc_id_ == nullptr) {
    // Nothing was created (a failed start): nothing to stop, so a restart
    // goes on to start the device.
    if (device_id_ == 0)
      return Failure(-1, "Invalid device id=0");
    return AudioDeviceResult();
  }
  const OSStatus stop_status = AudioDeviceStop(device_id_, io_proc_id_);
  // On failure io_proc_id_ stays set, so a later stop or the destructor can still destroy it.
  if (stop_status != 0)
    return Failure(stop_status, "AudioDeviceStop failed.");
  const OSStatus destroy_status = AudioDeviceDestroyIOProcID(device_id_, io_proc_id_);
  if (destroy_status != 0)
    return Failure(destroy_status, "AudioDeviceDestroyIOProcID failed.");
  io_proc_id_ = nullptr;
  // The format is cleared only after a full stop and destroy.
  stream_format_ = AudioStreamBasicDescription{};
  return AudioDeviceResult();
}

AudioDeviceResult AudioDeviceRecorder::RestartLocked() {
  // Without a pending start the restart is a no-op that succeeds.
  if (!start_requested_.load())
    return AudioDeviceResult();
  RECORDER_LOG(kAudioDeviceLogInfo, "Restarting audio device recoder.");
  // A failed stop skips the start, so the restart fails and started_ becomes false.
  AudioDeviceResult result = StopDeviceIOLocked();
  if (result.code == 0) {
    result = StartDeviceIOLocked();
    if (result.code != 0)
      StopDeviceIOLocked();  // leaves no procedure behind for the next try
  }
  // A failed restart leaves nothing running: the next Start starts again.
  started_.store(result.code == 0);
  if (result.code == 0) {
    RECORDER_LOG(kAudioDeviceLogInfo,
                 "Restart audio device recorder successfully. Sample rate=%lf, channels=%u, "
                 "device id=%u",
                 stream_format_.mSampleRate, stream_format_.mChannelsPerFrame, device_id_);
  } else {
    RECORDER_LOG(kAudioDeviceLogWarning, "Restart audio device recorder failed %s",
                 AudioDeviceResultToString(result).c_str());
  }
  return result;
}

void AudioDeviceRecorder::ReportStartError(AudioDeviceResult result) {
  const AudioIODeviceInfo current = device();
  // For loopback, the histogram gets the code's absolute value, and the observer gets
  // kLoopbackStartFailed instead. For example, -1 is recorded as 1 and reported as -27.
  if (current.source == kAudioIOSourceLoopbackRecorder) {
    StatusCenter::AddHistogramValue(kLoopbackStartErrorHistogram,
                                    static_cast<uint32_t>(std::llabs(result.code)), true);
    result.code = kLoopbackStartFailed;
  }
  if (std::shared_ptr<AudioRecorderObserver> alive = observer())
    alive->OnError(result, "AudioDeviceRecorder start failed.", current);
}

// --- The watchdog's reports ---

void AudioDeviceRecorder::OnAudioIOAbnormal(const AudioIODeviceInfo& device,
                                            bool restart_allowed) {
  // Posted to the queue with business id 100; through the weak reference, the task does nothing
  // once the recorder is gone.
  ThreadManager::GetDispatchQueue(kAudioApiBizId, -1)
      ->PostTask(FROM_HERE, base::BindOnce(
                                [](const std::weak_ptr<AudioDeviceRecorder>& weak,
                                   const AudioIODeviceInfo& device, bool restart_allowed) {
                                  if (std::shared_ptr<AudioDeviceRecorder> self = weak.lock())
                                    self->HandleAbnormal(device, restart_allowed);
                                },
                                weak_self_, device, restart_allowed));
}

void AudioDeviceRecorder::HandleAbnormal(const AudioIODeviceInfo& reported, bool restart_allowed) {
  const AudioIODeviceInfo current = device();
  // A report for a device changed in between is stale.
  if (!(reported == current) || !start_requested_.load() || !restart_allowed || !watchdog())
    return;
  RECORDER_LOG(kAudioDeviceLogWarning, "%s is abnormal.",
               AudioIODeviceInfoToString(current).c_str());
  if (std::shared_ptr<AudioRecorderObserver> alive = observer())
    alive->OnError(Failure(-5, "may be a problem with the audio capture device"), std::string(),
                   current);
  {
    std::lock_guard<std::mutex> lock(control_mutex_);
    // Runs under control_mutex_, so it cannot interleave with the owner's start or stop. Its
    // result is only logged inside.
    RestartLocked();
  }
  // Published on the main queue with the device's source even when the restart failed.
  RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(
                                      [](int32_t source) {
                                        ListenerRegistry::Get(kAudioListeners)
                                            ->Publish(kDeviceRestartedEvent, std::string(),
                                                      source, kRestartEventValue,
                                                      std::string("audio device recorder "
                                                                  "restarted."));
                                      },
                                      current.source));
}

// --- The IO thread ---

OSStatus AudioDeviceRecorder::IOProc(AudioObjectID, const AudioTimeStamp*,
                                     const AudioBufferList* input, const AudioTimeStamp*,
                                     AudioBufferList*, const AudioTimeStamp*, void* client_data) {
  // Always returns 0, whatever happened to the cycle.
  if (client_data != nullptr)
    static_cast<AudioDeviceRecorder*>(client_data)->OnCycle(input);
  return 0;
}

void AudioDeviceRecorder::OnCycle(const AudioBufferList* input) {
  // A cycle without a readable buffer of whole samples is skipped.
  if (input == nullptr || input->mNumberBuffers == 0)
    return;
  // Each 4-byte float becomes a 2-byte int16, so the output holds bytes / 2. For example, 512
  // stereo frames take 4096 bytes and give 1024 samples, or 2048 bytes of int16.
  const AudioBuffer& buffer = input->mBuffers[0];
  const uint32_t bytes = buffer.mDataByteSize;
  if (buffer.mData == nullptr || bytes == 0 || bytes % sizeof(float) != 0)
    return;
  // Made once, sized from the first cycle; later cycles set and resize them.
  if (!float_frame_) {
    float_frame_ = std::make_unique<AudioFrame>(bytes);
    int16_frame_ = std::make_unique<AudioFrame>(bytes / 2);
  }
  float_frame_->SetData(static_cast<const uint8_t*>(buffer.mData), bytes);
  int16_frame_->Resize(bytes / 2);
  const size_t samples = bytes / sizeof(float);
  FloatToS16(reinterpret_cast<const float*>(float_frame_->data()), samples,
             reinterpret_cast<int16_t*>(int16_frame_->data()));
  const int32_t rate = sample_rate_.load();
  const int32_t channels = channels_.load();
  std::shared_ptr<AudioIOWatchdog> dog;
  std::shared_ptr<AudioRecorderDataSink> sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dog = watchdog_;
    sink = data_sink_.lock();
  }
  if (dog)
    dog->OnAudioData(int16_frame_->data(), bytes / 2, rate, channels);
  if (sink)
    sink->OnCapturedData(rate, channels, int16_frame_->data(), bytes / 2, 0, 0);
}

// --- Shared state ---

AudioIODeviceInfo AudioDeviceRecorder::device() const {
  // Returns a copy, so callers never read device_ outside mutex_.
  std::lock_guard<std::mutex> lock(mutex_);
  return device_;
}

std::shared_ptr<AudioRecorderObserver> AudioDeviceRecorder::observer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return observer_.lock();
}

std::shared_ptr<AudioIOWatchdog> AudioDeviceRecorder::watchdog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return watchdog_;
}

}  // namespace tamrel::audio
