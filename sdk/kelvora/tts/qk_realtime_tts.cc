/*
 * Connects the public C interface to the synthesis pipeline. The wrapper converts caller types and
 * passes each call straight to the pipeline, while a forwarder created on the first non-null
 * listener turns the pipeline's events into calls on the application's listener. At each event the
 * forwarder reads the listener from the wrapper and counts deliveries under its own lock, so the
 * wrapper's destructor can detach it and wait out a delivery running on another thread.
 * QKRealtimeTTSCreate builds the wrapper over a pipeline with the production engines;
 * QKRealtimeTTSDestroy clears the listener before deleting.
 */
#include "sdk/kelvora/tts/qk_realtime_tts.h"

#include <utility>

#include "sdk/kelvora/tts/offline/offline_tts_pipeline.h"
#include "sdk/kelvora/tts/online/online_tts_pipeline.h"
#include "sdk/kelvora/tts/qk_realtime_tts_wrapper.h"

namespace tamrel::kelvora::tts {
namespace {

// Null C strings become empty strings.
std::string Text(const char* text) {
  return text ? std::string(text) : std::string();
}

// The unsigned cast turns negatives into large values, so one comparison keeps 0, 1 and 2 and maps
// anything else, for example -1 or 3, to 0.
int32_t KeepInRange(int32_t value) {
  return static_cast<uint32_t>(value) <= 2 ? value : 0;
}

}  // namespace

// Engine factories for the pipeline; each takes the weak listener the pipeline passes and builds
// the concrete online or offline pipeline.
RealtimeTTSPipelineDependencies ProductionDependencies() {
  RealtimeTTSPipelineDependencies dependencies;
  dependencies.engines.make_online =
      [](std::weak_ptr<OnlineTTSPipelineListener> listener) -> std::shared_ptr<OnlineTTSEngine> {
    return OnlineTTSPipeline::Create(std::move(listener));
  };
  dependencies.engines.make_offline =
      [](std::weak_ptr<OfflineTTSPipelineListener> listener) -> std::shared_ptr<OfflineTTSEngine> {
    return OfflineTTSPipeline::Create(std::move(listener));
  };
  return dependencies;
}

void RealtimeTTSListenerForwarder::Detach() {
  std::unique_lock<std::mutex> lock(mutex_);
  wrapper_ = nullptr;
  // The listener may destroy the object from inside its own call.
  if (delivering_thread_ == std::this_thread::get_id())
    return;
  // Waiting releases mutex_, letting Forward decrement and notify; without the wait a listener
  // call could still be running after the wrapper's destruction returned.
  delivered_.wait(lock, [this] { return delivering_ == 0; });
}

// The listener is fetched and the delivery counted under the lock, but called unlocked, so a
// listener that calls back into the object or destroys it does not block on mutex_; the count is
// restored and waiters woken afterwards.
template <typename Call>
void RealtimeTTSListenerForwarder::Forward(Call call) {
  IQKRealtimeTTSListener* listener = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!wrapper_)
      return;
    listener = wrapper_->listener();
    if (!listener)
      return;
    ++delivering_;
    delivering_thread_ = std::this_thread::get_id();
  }
  call(*listener);
  std::lock_guard<std::mutex> lock(mutex_);
  --delivering_;
  delivering_thread_ = std::thread::id();
  delivered_.notify_all();
}

void RealtimeTTSListenerForwarder::OnStarted() {
  Forward([](IQKRealtimeTTSListener& listener) { listener.onStarted(); });
}

void RealtimeTTSListenerForwarder::OnPlaybackProgress(const std::string& textId,
                                                      const std::string& textSlice) {
  Forward([&](IQKRealtimeTTSListener& listener) {
    listener.onPlaybackProgress(textId.c_str(), textSlice.c_str());
  });
}

void RealtimeTTSListenerForwarder::OnSynthesizedAudioFrame(const SynthesizedAudioFrame& frame) {
  Forward([&](IQKRealtimeTTSListener& listener) {
    QKSynthesizeAudioFrame out;
    // The pointers borrow the frame's buffers, so they are valid only during this call; an empty
    // pcm gives null rather than data() of an empty container.
    out.pcm = frame.pcm.empty() ? nullptr : frame.pcm.data();
    out.size = static_cast<uint32_t>(frame.pcm.size());
    out.sampleRate = frame.sampleRate;
    out.channelCount = frame.channels;
    out.bitWidth = frame.bitWidth;
    out.textId = frame.textId.c_str();
    out.textSlice = frame.textSlice.c_str();
    out.progress = frame.progress;
    listener.onSynthesizedAudioFrame(&out);
  });
}

void RealtimeTTSListenerForwarder::OnCompleted(int32_t code, const std::string& msg) {
  Forward([&](IQKRealtimeTTSListener& listener) { listener.onCompleted(code, msg.c_str()); });
}

QKRealtimeTTSWrapper::QKRealtimeTTSWrapper(std::shared_ptr<RealtimeTTSPipeline> pipeline)
    : pipeline_(std::move(pipeline)) {}

// The forwarder is copied and the listener cleared under the lock, and Detach runs outside it,
// because a delivery Detach waits for calls listener(), which needs this same lock.
QKRealtimeTTSWrapper::~QKRealtimeTTSWrapper() {
  std::shared_ptr<RealtimeTTSListenerForwarder> forwarder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    forwarder = forwarder_;
    listener_ = nullptr;
  }
  if (forwarder)
    forwarder->Detach();
}

// static
RealtimeTTSParams QKRealtimeTTSWrapper::ConvertParams(const QKRealtimeTTSParams& params) {
  RealtimeTTSParams converted;
  converted.mode = KeepInRange(params.mode);
  converted.appId = Text(params.appId);
  converted.userId = Text(params.userId);
  converted.userSig = Text(params.userSig);
  converted.voiceName = Text(params.voiceName);
  converted.audioOutputMode = KeepInRange(params.audioOutputMode);
  return converted;
}

IQKRealtimeTTSListener* QKRealtimeTTSWrapper::listener() {
  std::lock_guard<std::mutex> lock(mutex_);
  return listener_;
}

// The forwarder is made once and reused. A null listener hands the pipeline a null forwarder,
// stopping delivery, while forwarder_ stays for the destructor's Detach.
int QKRealtimeTTSWrapper::SetListener(IQKRealtimeTTSListener* listener) {
  std::shared_ptr<RealtimeTTSListenerForwarder> forwarder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = listener;
    if (listener) {
      if (!forwarder_)
        forwarder_ = std::make_shared<RealtimeTTSListenerForwarder>(this);
      forwarder = forwarder_;
    }
  }
  return pipeline_->SetListener(forwarder);
}

int QKRealtimeTTSWrapper::Start(QKRealtimeTTSParams params) {
  return pipeline_->Start(ConvertParams(params));
}

int QKRealtimeTTSWrapper::Stop() {
  return pipeline_->Stop();
}

int QKRealtimeTTSWrapper::Pause() {
  return pipeline_->Pause();
}

int QKRealtimeTTSWrapper::Resume() {
  return pipeline_->Resume();
}

int QKRealtimeTTSWrapper::Clear() {
  return pipeline_->Clear();
}

int QKRealtimeTTSWrapper::AppendText(const char* textId, const char* text, bool isEnd) {
  return pipeline_->AppendText(Text(textId), Text(text), isEnd);
}

int QKRealtimeTTSWrapper::SetVolume(float volume) {
  return pipeline_->SetVolume(volume);
}

int QKRealtimeTTSWrapper::SetSpeed(float speed) {
  return pipeline_->SetSpeed(speed);
}

// The answer is kept in experimental_result_, so the returned pointer's text is replaced by the
// next call.
const char* QKRealtimeTTSWrapper::CallExperimentalAPI(const char* jsonParams) {
  experimental_result_ = pipeline_->CallExperimentalAPI(Text(jsonParams));
  return experimental_result_.c_str();
}

}  // namespace tamrel::kelvora::tts

tamrel::IQKRealtimeTTS* QKRealtimeTTSCreate() {
  return new tamrel::kelvora::tts::QKRealtimeTTSWrapper(
      tamrel::kelvora::tts::RealtimeTTSPipeline::Create(
          tamrel::kelvora::tts::ProductionDependencies()));
}

// Clearing the listener first takes the forwarder from the pipeline; the destructor then waits out
// any delivery still in progress.
void QKRealtimeTTSDestroy(tamrel::IQKRealtimeTTS* tts) {
  if (!tts)
    return;
  tts->SetListener(nullptr);
  delete tts;
}
