/*
 * Forwards each interface call to one pipeline and relays the pipeline's notifications through a
 * shared holder to the application's listener. The holder copies the listener pointer under its
 * mutex and makes the call outside it, noting the calling thread; SetListener then waits until no
 * other thread is in a call. Destruction clears the listener before stopping, so nothing reaches
 * the listener after QKAudioDenoisePlayerDestroy.
 */
#include "sdk/kelvora/denoise_player/qk_audio_denoise_player_wrapper.h"

#include <algorithm>
#include <utility>

namespace tamrel {

void AudioDenoisePlayerListenerHolder::SetListener(IQKAudioDenoisePlayerListener* listener) {
  std::unique_lock<std::mutex> hold(mutex_);
  listener_ = listener;
  const std::thread::id self = std::this_thread::get_id();
  // Passes once every id in delivering_ is the caller's own. A clearing thread waits while the
  // application's thread is inside onProgress; a listener clearing itself from within its own call
  // finds only its own id and does not deadlock.
  delivered_.wait(hold, [&] {
    return std::all_of(delivering_.begin(), delivering_.end(),
                       [&](std::thread::id id) { return id == self; });
  });
}

template <typename Call>
void AudioDenoisePlayerListenerHolder::Deliver(Call call) {
  IQKAudioDenoisePlayerListener* listener;
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    listener = listener_;
    if (!listener)
      return;
    delivering_.push_back(self);
  }
  // Outside the lock, so the listener may call setListener; the pointer may already be replaced
  // meanwhile, which is why SetListener waits.
  call(*listener);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Removes a single entry, since one thread appears once for each nested call.
    delivering_.erase(std::find(delivering_.begin(), delivering_.end(), self));
  }
  // Wakes any SetListener that is waiting so it checks again.
  delivered_.notify_all();
}

void AudioDenoisePlayerListenerHolder::OnStarted() {
  Deliver([](IQKAudioDenoisePlayerListener& listener) { listener.onStarted(); });
}

void AudioDenoisePlayerListenerHolder::OnProgress(int64_t position_ms, int64_t duration_ms) {
  Deliver([&](IQKAudioDenoisePlayerListener& listener) {
    listener.onProgress(position_ms, duration_ms);
  });
}

void AudioDenoisePlayerListenerHolder::OnCompleted(int32_t code, const std::string& message) {
  Deliver([&](IQKAudioDenoisePlayerListener& listener) {
    listener.onCompleted(code, message.c_str());
  });
}

QKAudioDenoisePlayerWrapper::QKAudioDenoisePlayerWrapper(
    kelvora::player::AudioDenoisePlayerPipeline::Options options)
    : holder_(std::make_shared<AudioDenoisePlayerListenerHolder>()),
      pipeline_(kelvora::player::AudioDenoisePlayerPipeline::Create(std::move(options))) {
  pipeline_->SetListener(holder_);
}

QKAudioDenoisePlayerWrapper::~QKAudioDenoisePlayerWrapper() {
  // Cleared first so the notifications Stop brings about, such as "completed 1", reach no
  // listener.
  holder_->SetListener(nullptr);
  pipeline_->Stop();
}

void QKAudioDenoisePlayerWrapper::setListener(IQKAudioDenoisePlayerListener* listener) {
  holder_->SetListener(listener);
}

void QKAudioDenoisePlayerWrapper::start(const QKAudioDenoisePlayerParams& params) {
  // A null source becomes empty; any non-zero type becomes 1, for example 7 becomes 1.
  pipeline_->Start({params.source ? params.source : "", params.denoiserType != 0 ? 1 : 0});
}

void QKAudioDenoisePlayerWrapper::stop() {
  pipeline_->Stop();
}

void QKAudioDenoisePlayerWrapper::pause() {
  pipeline_->Pause();
}

void QKAudioDenoisePlayerWrapper::resume() {
  pipeline_->Resume();
}

void QKAudioDenoisePlayerWrapper::setVolume(int volume) {
  pipeline_->SetVolume(volume);
}

void QKAudioDenoisePlayerWrapper::seekTo(int64_t position_ms) {
  pipeline_->SeekTo(position_ms);
}

int64_t QKAudioDenoisePlayerWrapper::getDuration() {
  return pipeline_->GetDuration();
}

const char* QKAudioDenoisePlayerWrapper::callExperimentalAPI(const char* json) {
  // The pipeline is called outside the lock; only the swap of the kept string is guarded, and the
  // returned pointer stays valid until the next callExperimentalAPI replaces it.
  std::string result = pipeline_->CallExperimentalAPI(json ? json : "");
  std::lock_guard<std::mutex> hold(experimental_mutex_);
  experimental_result_ = std::move(result);
  return experimental_result_.c_str();
}

}  // namespace tamrel

tamrel::IQKAudioDenoisePlayer* QKAudioDenoisePlayerCreate() {
  return new tamrel::QKAudioDenoisePlayerWrapper();
}

void QKAudioDenoisePlayerDestroy(tamrel::IQKAudioDenoisePlayer* player) {
  if (!player)
    return;
  player->setListener(nullptr);
  delete player;
}
