/*
 * Puts microphone capture on a shared audio unit wrapper once the platform's microphone permission
 * allows it. Start does one of three things: it asks for permission and carries on in
 * OnPermission, it reports a refusal to the observer, or it goes straight to StartRecording.
 * StartRecording counts attempts and successes in the status center. It then registers this
 * object, by weak reference, as both the wrapper's record sink and its event observer. Captured
 * buffers come back on the IO thread through OnRecordedData and go to the data sink; wrapper
 * errors and interruptions go to the observer. Both the sink and the observer are weak references,
 * copied under mutex_ and called outside it.
 */
#include "audio/engine2/audio_device2/mac/audio_unit_recorder.h"

#include <utility>

#include "audio/engine2/audio_device2/audio_device_log.h"
#include "audio/engine2/permission/permission_requester_apple.h"
#include "platform/base/bind.h"
#include "platform/base/check.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/statistics/status_center.h"
#include "tamrel_base/system/system_info.h"

namespace tamrel::audio {

namespace {

// Every line carries the audio device log tag and the caller's file and line.
#define RECORDER_LOG(severity, format, ...) \
  LogPrintTaggedOnChange(severity, __FILE__, __LINE__, &kAudioDeviceLogTag, format, ##__VA_ARGS__)

// Counter keys: 11015 grows on each start attempt and 11016 only when the wrapper starts, so a
// failed start adds to 11015 alone.
constexpr uint64_t kCaptureStartsKey = 11015;
constexpr uint64_t kCaptureStartedKey = 11016;
// Values of SystemInfo::GetMicrophonePermission; any value other than these two starts recording
// at once.
constexpr uint32_t kPermissionNotDetermined = 0;
constexpr uint32_t kPermissionDenied = 1;
constexpr char kNoPermission[] = "no microphone permission";

}  // namespace

// The only way to build a recorder, since the constructor is private; Start and StartRecording
// lock weak_self_ and CHECK it, so a recorder without it would abort.
std::shared_ptr<AudioUnitRecorder> AudioUnitRecorder::Create() {
  std::shared_ptr<AudioUnitRecorder> recorder(new AudioUnitRecorder);
  recorder->weak_self_ = recorder;
  return recorder;
}

AudioUnitRecorder::AudioUnitRecorder() : wrapper_(MakeAudioUnitWrapper2()) {}

AudioUnitRecorder::~AudioUnitRecorder() = default;

void AudioUnitRecorder::Start() {
  // Set before any asynchronous step so that OnPermission can tell whether a Stop arrived while
  // the request was pending.
  start_requested_.store(true);
  switch (SystemInfo::GetMicrophonePermission()) {
    case kPermissionNotDetermined: {
      RECORDER_LOG(kAudioDeviceLogInfo, "Request recording permission ...");
      // The callback holds a strong reference, keeping the recorder alive until the permission
      // answer comes back.
      std::shared_ptr<AudioUnitRecorder> self = weak_self_.lock();
      CHECK(self);
      PermissionRequesterApple::GetInstance()->RequestRecordingPermission(
          base::BindOnce(&AudioUnitRecorder::OnPermission, std::move(self)));
      return;
    }
    case kPermissionDenied:
      ReportNoPermission();
      return;
    default:
      StartRecording();
      return;
  }
}

// A refusal is reported even when Stop came first; only a grant checks start_requested_.
void AudioUnitRecorder::OnPermission(bool granted) {
  RECORDER_LOG(kAudioDeviceLogInfo, "Request recording permission done. granted=%d", granted);
  if (!granted) {
    ReportNoPermission();
    return;
  }
  // A Stop came first: nothing starts.
  if (start_requested_.load())
    StartRecording();
}

// An already running wrapper returns success without touching the counters or the stats.
AudioDeviceResult AudioUnitRecorder::StartRecording() {
  if (wrapper_->IsRecording()) {
    RECORDER_LOG(kAudioDeviceLogWarning, "AudioUnitRecorder already started!");
    return AudioDeviceResult();
  }
  StatusCenter::Accumulate(kCaptureStartsKey, 1);
  std::shared_ptr<AudioUnitRecorder> self = weak_self_.lock();
  CHECK(self);
  // Weak references to itself, so the wrapper never keeps the recorder alive.
  const AudioDeviceResult result = wrapper_->StartRecord(
      std::weak_ptr<AudioUnitRecordSink>(self), std::weak_ptr<AudioUnitEventObserver>(self));
  if (result.code != 0) {
    // The wrapper's code is replaced by -15 and its message kept: a failing unit start reaches the
    // observer as -15 with "start audio unit failed".
    OnError(-15, result, "AudioUnitRecorder start failed.", wrapper_->GetDeviceInfo());
    RECORDER_LOG(kAudioDeviceLogWarning, "AudioUnitRecorder start failed. %s",
                 AudioDeviceResultToString(result).c_str());
  } else {
    StatusCenter::Accumulate(kCaptureStartedKey, 1);
  }
  // Runs for failed starts as well.
  stats_.MarkStarted();
  return result;
}

void AudioUnitRecorder::ReportNoPermission() {
  RECORDER_LOG(kAudioDeviceLogWarning, "%s", kNoPermission);
  // Code -2, with the same text used as the result message and as the error message.
  if (std::shared_ptr<AudioRecorderObserver> alive = observer())
    alive->OnError(AudioDeviceResult(-2, kNoPermission), kNoPermission, wrapper_->GetDeviceInfo());
}

void AudioUnitRecorder::Stop() {
  // Cleared first, so a permission answer still pending does not start capture afterwards.
  start_requested_.store(false);
  // A failure is only logged; the stats are reset either way.
  const AudioDeviceResult result = wrapper_->StopRecord();
  if (result.code != 0) {
    RECORDER_LOG(kAudioDeviceLogWarning, "AudioUnitRecorder stop record failed. %s",
                 AudioDeviceResultToString(result).c_str());
  }
  stats_.Reset();
}

void AudioUnitRecorder::SetDataSink(std::weak_ptr<AudioRecorderDataSink> sink) {
  // Locked because the IO thread reads the sink in OnRecordedData.
  std::lock_guard<std::mutex> lock(mutex_);
  data_sink_ = std::move(sink);
}

void AudioUnitRecorder::SetObserver(std::weak_ptr<AudioRecorderObserver> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

void AudioUnitRecorder::SetDeviceInfo(const AudioIODeviceInfo& device) {
  wrapper_->SetDeviceInfo(device);
}

uint32_t AudioUnitRecorder::GetHardwareDelayMs() {
  return wrapper_->GetInputLatencyMs();
}

void AudioUnitRecorder::OnRecordedData(int32_t sample_rate, int32_t channels, const void* data,
                                       uint32_t bytes) {
  // Empty buffers are dropped before the stats see a cycle.
  if (data == nullptr || bytes == 0)
    return;
  const bool late = stats_.BeginCycle(sample_rate, channels, bytes);
  std::shared_ptr<AudioRecorderDataSink> sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied out under the lock and called without it, so a slow sink never holds up SetDataSink
    // or SetObserver.
    sink = data_sink_.lock();
  }
  // Timestamp and identity go out as 0.
  if (sink)
    sink->OnCapturedData(sample_rate, channels, data, bytes, 0, 0);
  // The wrapper still times the current call: this is the previous one's.
  stats_.EndCycle(late, wrapper_->GetRecordCallbackDuration(), sample_rate, channels, bytes);
}

void AudioUnitRecorder::OnError(int32_t code, const AudioDeviceResult& result,
                                const std::string& message, const AudioIODeviceInfo& device) {
  // The given code replaces the result's own; the result's message is kept.
  if (std::shared_ptr<AudioRecorderObserver> alive = observer())
    alive->OnError(AudioDeviceResult(code, result.message), message, device);
}

void AudioUnitRecorder::OnInterrupted() {
  if (std::shared_ptr<AudioRecorderObserver> alive = observer())
    alive->OnInterrupted();
}

void AudioUnitRecorder::OnResumed() {
  if (std::shared_ptr<AudioRecorderObserver> alive = observer())
    alive->OnResumed();
}

// A strong reference, or null once the observer is gone.
std::shared_ptr<AudioRecorderObserver> AudioUnitRecorder::observer() {
  std::lock_guard<std::mutex> lock(mutex_);
  return observer_.lock();
}

}  // namespace tamrel::audio
