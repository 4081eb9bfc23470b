/*
 * Captures the whole system's playback through the screen-capture framework. A start blocks on two
 * completions (the shareable content, then the stream start), each awaited through a shared
 * Completion for up to 3 s. The delegate turns each audio buffer into interleaved int16 and calls
 * OnScreenCaptureAudio, which hands it to the data sink and then to the watchdog. Watchdog reports
 * are posted to the audio API queue, where HandleAbnormal tears the stream down and builds it
 * again. started_ makes Start and Stop idempotent; capture_state_ is 0, 1 or 2. mutex_ guards the
 * device, sink, observer and watchdog; control_mutex_ serializes every stream build and teardown.
 */
#include "audio/engine2/audio_device2/mac/audio_loopback_recorder_sck.h"

#include <algorithm>
#include <utility>

#include "audio/engine2/sample_conversion.h"
#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/time/time.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/statistics/status_center.h"
#include "tamrel_base/thread_manager.h"

namespace tamrel::audio {

namespace {

using screen_capture::CMSampleBuffer;
using screen_capture::NSError;
using screen_capture::SCStreamOutputType;

constexpr LogTag kLoopbackLogTag{"audio_log][audio-loopback", true};
constexpr int kLogInfo = 0;
constexpr int kLogWarning = 1;
constexpr int kLogError = 2;

// Callers pass "" for a leading %s, so their messages carry no prefix.
#define SCK_LOG(severity, format, ...) \
  LogPrintTaggedOnChange(severity, __FILE__, __LINE__, &kLoopbackLogTag, format, ##__VA_ARGS__)

// Selects the ThreadManager queue that OnAudioIOAbnormal posts its work to.
constexpr uint32_t kAudioApiBizId = 100;
// StatusCenter counter, raised by one on every rebuild attempt in HandleAbnormal.
constexpr uint64_t kLoopbackRestartKey = 11090;
// Result code for every failure that ReportStartFailure sends to the observer.
constexpr int64_t kLoopbackStartFailed = -27;
// Applies to each completion on its own, so one start can block for about 6 s in all.
constexpr base::TimeDelta kCompletionWait = base::TimeDelta::FromSeconds(3);
constexpr char kSampleQueueLabel[] = "sck_audio_capturer";
// Joined to the failure text with no separator, e.g. this prefix directly followed by "start
// capture stream failed, code:-3802".
constexpr char kStartFailurePrefix[] = "AudioDevice:start system loopback device failed";
// A completion that never came, or content without a display.
constexpr int64_t kNoAnswerCode = -1;

// What a completion leaves for the thread that waits for it; shared, so a
// completion arriving after the wait gave up touches nothing that is gone.
template <typename Result>
struct Completion {
  // Manual reset keeps the event signalled, so a Signal that lands after the waiter gave up
  // changes nothing.
  base::WaitableEvent done{base::WaitableEvent::ResetPolicy::MANUAL,
                           base::WaitableEvent::InitialState::NOT_SIGNALED};
  std::mutex mutex;
  std::optional<Result> result;  // under mutex

  // The value is stored under the mutex before the Signal, so a waiter that wakes on the event
  // always finds it.
  void Answer(Result value) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      result = std::move(value);
    }
    done.Signal();
  }
  // Nothing when no answer came within the wait.
  std::optional<Result> Wait() {
    // The return value is ignored; the result read under the lock decides. An answer that lands
    // after the timeout but before the lock is taken still counts.
    done.TimedWait(kCompletionWait);
    std::lock_guard<std::mutex> lock(mutex);
    return result;
  }
};

// WithCode("…code:", -3802) yields "…code:-3802".
std::string WithCode(const char* text, int64_t code) {
  return text + std::to_string(code);
}

}  // namespace

// --- The stream delegate ---

std::shared_ptr<Kelvora_SCStreamDelegateWrapper> Kelvora_SCStreamDelegateWrapper::InitWithClient(
    std::weak_ptr<ScreenCaptureAudioClient> client) {
  // The constructor is private, so make_shared cannot be used here.
  return std::shared_ptr<Kelvora_SCStreamDelegateWrapper>(
      new Kelvora_SCStreamDelegateWrapper(std::move(client)));
}

Kelvora_SCStreamDelegateWrapper::Kelvora_SCStreamDelegateWrapper(
    std::weak_ptr<ScreenCaptureAudioClient> client)
    : client_(std::move(client)), frame_(std::make_unique<AudioFrame>()) {}

void Kelvora_SCStreamDelegateWrapper::StreamDidOutputSampleBufferOfType(
    screen_capture::SCStream*, const screen_capture::CMSampleBufferRef& sample_buffer,
    SCStreamOutputType type) {
  // The screen output reports through this same delegate; its buffers, and audio buffers that
  // cannot be read, are dropped before the client is called.
  if (type != SCStreamOutputType::kAudio || !ReadPCMDataFromSampleBuffer(sample_buffer.get()))
    return;
  // The client is held weakly, so buffers that arrive after the recorder is gone are dropped.
  if (std::shared_ptr<ScreenCaptureAudioClient> client = client_.lock()) {
    // frame_ now holds interleaved int16, so its size is in bytes of int16 samples.
    client->OnScreenCaptureAudio(frame_->sample_rate(), frame_->channels(), frame_->data(),
                                 static_cast<uint32_t>(frame_->size()), frame_->timestamp());
  }
}

void Kelvora_SCStreamDelegateWrapper::StreamDidStopWithError(screen_capture::SCStream* stream,
                                                             const NSError& error) {
  if (std::shared_ptr<ScreenCaptureAudioClient> client = client_.lock())
    client->OnStreamStopped(stream, error);
}

const AudioStreamBasicDescription* Kelvora_SCStreamDelegateWrapper::GetSampleBufferDescription(
    const CMSampleBuffer* sample_buffer) {
  return screen_capture::CMAudioFormatDescriptionGetStreamBasicDescription(
      screen_capture::CMSampleBufferGetFormatDescription(sample_buffer));
}

bool Kelvora_SCStreamDelegateWrapper::ReadPCMDataFromSampleBuffer(
    const CMSampleBuffer* sample_buffer) {
  if (!screen_capture::CMSampleBufferIsValid(sample_buffer))
    return false;
  const AudioStreamBasicDescription* description = GetSampleBufferDescription(sample_buffer);
  const screen_capture::CMBlockBuffer* block =
      screen_capture::CMSampleBufferGetDataBuffer(sample_buffer);
  const size_t length = screen_capture::CMBlockBufferGetDataLength(block);
  // Only 32-bit samples pass. The float and non-interleaved flags are not checked, so the float
  // layout is assumed.
  if (description == nullptr || length == 0 || description->mBitsPerChannel != 32)
    return false;
  char* data = nullptr;
  // The pointer is taken at offset 0. A nonzero status or a null pointer rejects the buffer.
  if (screen_capture::CMBlockBufferGetDataPointer(block, 0, nullptr, nullptr, &data) != 0 ||
      data == nullptr) {
    return false;
  }
  // The double sample rate is truncated to an integer.
  const auto rate = static_cast<int32_t>(description->mSampleRate);
  const auto channels = static_cast<int32_t>(description->mChannelsPerFrame);
  // num_samples counts frames per channel. For example, 1024 frames × 2 channels give 2048 floats,
  // which need 8192 bytes of block; 1025 frames would need 8200 bytes and fail the check below.
  const int64_t total = screen_capture::CMSampleBufferGetNumSamples(sample_buffer) * channels;
  // Never read past the block.
  if (total < 0 || static_cast<uint64_t>(total) * sizeof(float) > length)
    return false;
  // The presentation time is rescaled to milliseconds with halves rounded away from zero. At a
  // 48000 timescale, pts 72 gives 1.5 ms, which becomes 2; pts 71 gives about 1.48 ms, which
  // becomes 1.
  const screen_capture::CMTime ms = screen_capture::CMTimeConvertScale(
      screen_capture::CMSampleBufferGetPresentationTimeStamp(sample_buffer), 1000,
      screen_capture::CMTimeRoundingMethod::kRoundHalfAwayFromZero);
  // Half the input's byte count: 2048 samples give 4096 bytes.
  const auto bytes = static_cast<size_t>(total) * sizeof(int16_t);
  frame_->Clear();
  frame_->Reserve(bytes);
  frame_->Resize(bytes);
  // Truncation keeps the millisecond count modulo 2^32.
  frame_->SetTimestamp(static_cast<uint32_t>(ms.value));
  frame_->SetSampleRate(rate);
  frame_->SetChannels(channels);
  ConvertNoninterleaveFloatToInterleavedS16WithChannelsNumSamples(
      reinterpret_cast<const float*>(data), reinterpret_cast<int16_t*>(frame_->data()), channels,
      total);
  return true;
}

void Kelvora_SCStreamDelegateWrapper::ConvertNoninterleaveFloatToInterleavedS16WithChannelsNumSamples(
    const float* input, int16_t* output, int32_t channels, int64_t num_samples) {
  // Rejected input writes nothing to output.
  if (input == nullptr || output == nullptr || channels < 1 || num_samples < 1)
    return;
  const auto count = static_cast<size_t>(channels);
  // Integer division drops any remainder: 2048 samples over 2 channels give 1024 per channel, and
  // 2049 would also give 1024.
  const auto per_channel = static_cast<size_t>(num_samples) / count;
  // More channels than samples: no channel has a sample of its own.
  if (per_channel == 0)
    return;
  // Scratch buffer reused across buffers; it only grows to the largest channel seen.
  channel_.resize(per_channel);
  for (size_t c = 0; c < count; ++c) {
    // Channel c's plane starts c * per_channel floats into the input.
    FloatToS16(input + c * per_channel, per_channel, channel_.data());
    // Sample i of channel c lands at i * count + c, giving L0 R0 L1 R1 for stereo.
    for (size_t i = 0; i < per_channel; ++i)
      output[i * count + c] = channel_[i];
  }
}

// --- The recorder ---

std::shared_ptr<AudioLoopbackRecorderSCK> AudioLoopbackRecorderSCK::Create() {
  std::shared_ptr<AudioLoopbackRecorderSCK> recorder(new AudioLoopbackRecorderSCK);
  // Set before the pointer is returned, so the watchdog and delegate made later from weak_self_
  // can reach the recorder.
  recorder->weak_self_ = recorder;
  return recorder;
}

AudioLoopbackRecorderSCK::AudioLoopbackRecorderSCK() {
  // SetDeviceInfo replaces the whole record, this source included.
  device_.source = kAudioIOSourceLoopbackRecorder;
}

AudioLoopbackRecorderSCK::~AudioLoopbackRecorderSCK() {
  // A no-op when not started. The watchdog is taken out under mutex_ and stopped after the lock is
  // released.
  StopSystemAudioLoopback();
  std::shared_ptr<AudioIOWatchdog> dog;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dog = std::move(watchdog_);
  }
  if (dog)
    dog->Stop();
}

void AudioLoopbackRecorderSCK::StartSystemAudioLoopback() {
  // started_ stays true even if the session below fails, so a failed start still needs a Stop
  // before the next Start can run.
  if (started_.exchange(true)) {
    SCK_LOG(kLogInfo, "%sLoopback already started", "");
    return;
  }
  SCK_LOG(kLogInfo, "%sStartSystemAudioLoopback", "");
  std::shared_ptr<AudioIOWatchdog> dog;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Made once with weak_self_ as its observer and kept across stops.
    if (!watchdog_)
      watchdog_ = MakeAudioIOWatchdog(weak_self_);
    dog = watchdog_;
  }
  // The watchdog starts before the stream and outside control_mutex_.
  dog->Start(device());
  // Held for the whole session start, both waits included, so a concurrent rebuild in
  // HandleAbnormal waits for it.
  std::lock_guard<std::mutex> lock(control_mutex_);
  if (StartCaptureSessionLocked()) {
    // 1 means the stream started but no audio has arrived yet; the first buffer raises it to 2.
    capture_state_.store(1);
    SCK_LOG(kLogInfo, "%sStart loopback success", "");
  } else {
    capture_state_.store(0);
    SCK_LOG(kLogError, "%sStart loopback failed", "");
  }
}

// Steps: content, filter, stream, outputs, start. On any failure the stream and sample queue are
// released and the observer is told, all while control_mutex_ is held by the caller, so OnError
// must not call Start or Stop on this recorder.
bool AudioLoopbackRecorderSCK::StartCaptureSessionLocked() {
  using screen_capture::SCShareableContent;
  // 1. The shareable content.
  auto content_answer =
      std::make_shared<Completion<std::pair<std::shared_ptr<SCShareableContent>, std::optional<NSError>>>>();
  // The handler can run on another thread and after the wait has given up; it holds only the
  // shared completion.
  SCShareableContent::GetShareableContentWithCompletionHandler(
      [content_answer](std::shared_ptr<SCShareableContent> content, std::optional<NSError> error) {
        content_answer->Answer({std::move(content), std::move(error)});
      });
  const auto content = content_answer->Wait();
  std::string failure;
  // No answer gives -1, a reported error gives its own code, and content that is absent or has no
  // display also gives -1.
  if (!content) {
    failure = WithCode("generate shareable content failed, code:", kNoAnswerCode);
  } else if (content->second) {
    failure = WithCode("generate shareable content failed, code:", content->second->code);
  } else if (!content->first || content->first->displays().empty()) {
    failure = WithCode("generate shareable content failed, code:", kNoAnswerCode);
  }
  if (failure.empty()) {
    // 2. The filter and 3. the stream.
    screen_capture::SCContentFilter filter(content->first->displays().front(), {});
    // Made once and reused by every later stream, rebuilds included.
    if (!delegate_)
      delegate_ = Kelvora_SCStreamDelegateWrapper::InitWithClient(weak_self_);
    // Audio at 48 kHz stereo, leaving out this process's own playback, plus a 2 × 2 picture at up
    // to 60 frames a second with a queue depth of 2.
    screen_capture::SCStreamConfiguration config;
    config.captures_audio = true;
    config.sample_rate = 48000;
    config.channel_count = 2;
    config.excludes_current_process_audio = true;
    config.width = 2;
    config.height = 2;
    config.queue_depth = 2;
    config.minimum_frame_interval = {1, 60};
    stream_ = std::make_unique<screen_capture::SCStream>(std::move(filter), config, delegate_);
    // 4. The outputs: only the screen output's error counts.
    if (!sample_queue_)
      sample_queue_ = screen_capture::DispatchQueue::Create(kSampleQueueLabel);
    // The audio output's error is discarded (nullptr), so a stream whose audio output fails still
    // starts with state 1.
    stream_->AddStreamOutputTypeSampleHandlerQueueError(delegate_, SCStreamOutputType::kAudio,
                                                        sample_queue_, nullptr);
    std::optional<NSError> screen_error;
    // The screen output joins the same delegate and queue; its error alone fails the start.
    stream_->AddStreamOutputTypeSampleHandlerQueueError(delegate_, SCStreamOutputType::kScreen,
                                                        sample_queue_, &screen_error);
    if (screen_error)
      failure = WithCode("prepare capture stream output failed, code:", screen_error->code);
  }
  if (failure.empty()) {
    // 5. The start.
    auto start_answer = std::make_shared<Completion<std::optional<NSError>>>();
    stream_->StartCaptureWithCompletionHandler(
        [start_answer](std::optional<NSError> error) { start_answer->Answer(std::move(error)); });
    // nullopt means no answer (code -1), an error inside means failure with its code, and an empty
    // inner optional means success.
    const auto started = start_answer->Wait();
    if (!started)
      failure = WithCode("start capture stream failed, code:", kNoAnswerCode);
    else if (*started)
      failure = WithCode("start capture stream failed, code:", (*started)->code);
  }
  if (failure.empty())
    return true;
  // The delegate is kept; the next attempt makes a fresh stream and a fresh queue.
  stream_.reset();
  sample_queue_.reset();
  LogPrintTaggedOnChange(kLogError, __FILE__, __LINE__, &kLoopbackLogTag, "StartCaptureSession %s",
                         failure.c_str());
  ReportStartFailure(failure);
  return false;
}

void AudioLoopbackRecorderSCK::ReportStartFailure(const std::string& text) {
  const std::string combined = kStartFailurePrefix + text;
  // The code is -27, and the combined text serves as both the result message and the message.
  if (std::shared_ptr<AudioRecorderObserver> alive = observer())
    alive->OnError(AudioDeviceResult(kLoopbackStartFailed, combined), combined, device());
}

void AudioLoopbackRecorderSCK::StopSystemAudioLoopback() {
  // A second Stop only logs.
  if (!started_.exchange(false)) {
    SCK_LOG(kLogInfo, "%sLoopback already stopped", "");
    return;
  }
  SCK_LOG(kLogInfo, "%sStopSystemAudioLoopback", "");
  {
    std::lock_guard<std::mutex> lock(control_mutex_);
    // A failed start already reset stream_ and set state 0, so there is nothing to stop.
    if (IsStarted())
      StopStreamLocked();
  }
  std::shared_ptr<AudioIOWatchdog> dog;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dog = watchdog_;
  }
  // Stopped but kept, so the next Start reuses it.
  if (dog)
    dog->Stop();
  capture_state_.store(0);
}

void AudioLoopbackRecorderSCK::StopStreamLocked() {
  if (!stream_)
    return;
  // The stop is asynchronous: its completion only logs an error, and stream_ is released without
  // waiting for it.
  stream_->StopCaptureWithCompletionHandler([](std::optional<NSError> error) {
    if (error) {
      SCK_LOG(kLogError, "stop screen capture: %lld,%s", static_cast<long long>(error->code),
              error->localized_description.c_str());
    }
  });
  stream_.reset();
}

bool AudioLoopbackRecorderSCK::IsStarted() {
  const int32_t state = capture_state_.load();
  // State 2, audio received, also counts as started.
  return state == 1 || state == 2;
}

void AudioLoopbackRecorderSCK::SetDeviceInfo(const AudioIODeviceInfo& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  device_ = device;
}

void AudioLoopbackRecorderSCK::SetDataSink(std::weak_ptr<AudioRecorderDataSink> sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  data_sink_ = std::move(sink);
}

void AudioLoopbackRecorderSCK::SetObserver(std::weak_ptr<AudioRecorderObserver> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

// --- From the stream ---

void AudioLoopbackRecorderSCK::OnScreenCaptureAudio(int32_t sample_rate, int32_t channels,
                                                    const void* data, uint32_t bytes,
                                                    uint32_t timestamp_ms) {
  // Copied under the lock and called without it.
  std::shared_ptr<AudioRecorderDataSink> sink;
  std::shared_ptr<AudioIOWatchdog> dog;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sink = data_sink_.lock();
    dog = watchdog_;
  }
  // Capturing before the sink hears of it, so a sink that asks sees the truth.
  int32_t expected = 1;
  // Only 1 becomes 2; a buffer arriving in state 0, after a stop or a failed start, leaves it at
  // 0.
  capture_state_.compare_exchange_strong(expected, 2);
  if (sink)
    sink->OnCapturedData(sample_rate, channels, data, bytes, timestamp_ms, 0);
  if (dog)
    dog->OnAudioData(data, bytes, sample_rate, channels);
}

void AudioLoopbackRecorderSCK::OnStreamStopped(screen_capture::SCStream*,
                                               const std::optional<NSError>& error) {
  // A stop without an error is not reported.
  if (!error)
    return;
  if (std::shared_ptr<AudioRecorderObserver> alive = observer()) {
    alive->OnError(AudioDeviceResult(error->code, error->localized_description),
                   error->localized_description, device());
  }
}

// --- The watchdog's reports ---

void AudioLoopbackRecorderSCK::OnAudioIOAbnormal(const AudioIODeviceInfo& device,
                                                 bool restart_allowed) {
  // The report is posted with a weak reference; if the recorder is gone when the task runs,
  // nothing happens. The blocking rebuild therefore runs on that queue, not on the reporting
  // thread.
  ThreadManager::GetDispatchQueue(kAudioApiBizId, -1)
      ->PostTask(FROM_HERE, base::BindOnce(
                                [](const std::weak_ptr<AudioLoopbackRecorderSCK>& weak,
                                   const AudioIODeviceInfo& device, bool restart_allowed) {
                                  if (std::shared_ptr<AudioLoopbackRecorderSCK> self = weak.lock())
                                    self->HandleAbnormal(device, restart_allowed);
                                },
                                weak_self_, device, restart_allowed));
}

void AudioLoopbackRecorderSCK::HandleAbnormal(const AudioIODeviceInfo& reported,
                                              bool restart_allowed) {
  std::shared_ptr<AudioIOWatchdog> dog;
  AudioIODeviceInfo current;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dog = watchdog_;
    current = device_;
  }
  // Ignored unless a watchdog exists, the report names the current device, the recorder is still
  // started and a restart is allowed.
  if (!dog || !(reported == current) || !started_.load() || !restart_allowed)
    return;
  SCK_LOG(kLogWarning, "loopback io is abnormal.");
  // Counted before the outcome is known.
  StatusCenter::Accumulate(kLoopbackRestartKey, 1);
  {
    std::lock_guard<std::mutex> lock(control_mutex_);
    if (IsStarted())
      StopStreamLocked();
    // The watchdog stays stopped during the rebuild and is started again afterwards with the
    // current device, even when the rebuild failed.
    dog->Stop();
    const bool success = StartCaptureSessionLocked();
    // A failed rebuild reaches the observer through ReportStartFailure, just as a failed start
    // does.
    capture_state_.store(success ? 1 : 0);
    SCK_LOG(kLogInfo, "%srestart loopback %s", "", success ? "success" : "failed");
  }
  dog->Start(current);
}

AudioIODeviceInfo AudioLoopbackRecorderSCK::device() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_;
}

std::shared_ptr<AudioRecorderObserver> AudioLoopbackRecorderSCK::observer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return observer_.lock();
}

}  // namespace tamrel::audio
