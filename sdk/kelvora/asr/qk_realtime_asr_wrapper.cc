/*
 * The object behind IQKRealtimeASR passes calls to the session with null C strings turned into
 * empty ones, and fans the session's events out to the application's listener list. The first
 * AddListener creates a single forwarder, which the wrapper hands to the session and which stays
 * attached even when the list becomes empty. Each delivery copies the list under the shared lock,
 * calls listeners with no lock held, and checks the back-reference before each one.
 * QKRealtimeASRDestroy detaches the session first; the destructor then clears the back-reference
 * and waits.
 */
#include "sdk/kelvora/asr/qk_realtime_asr_wrapper.h"

#include <algorithm>
#include <utility>

namespace tamrel {
namespace {

std::string OrEmpty(const char* text) {
  return text ? std::string(text) : std::string();
}

}  // namespace

RealtimeASRListenerForwarder::RealtimeASRListenerForwarder(
    QKRealtimeASRWrapper* wrapper, std::shared_ptr<RealtimeASRListenerLock> lock)
    : lock_(std::move(lock)), wrapper_(wrapper) {}

// Once wrapper_ is null, new deliveries return at once and running ones stop before their next
// listener. The wait ignores entries of the calling thread, so destroying from inside a listener
// returns without waiting for itself.
void RealtimeASRListenerForwarder::DetachWrapper() {
  std::unique_lock<std::mutex> lock(lock_->mutex);
  wrapper_ = nullptr;
  const std::thread::id self = std::this_thread::get_id();
  lock_->delivered.wait(lock, [&] {
    return std::all_of(delivering_.begin(), delivering_.end(),
                       [&](std::thread::id id) { return id == self; });
  });
}

// Walks a copy, so a listener may add or remove listeners during the walk. A listener that was
// added twice is called twice.
void RealtimeASRListenerForwarder::Deliver(
    const std::function<void(IQKRealtimeASRListener&)>& call) {
  std::vector<IQKRealtimeASRListener*> listeners;
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> lock(lock_->mutex);
    if (!wrapper_)
      return;
    listeners = wrapper_->listeners_;
    // Nested deliveries on one thread each push their own entry.
    delivering_.push_back(self);
  }
  for (IQKRealtimeASRListener* listener : listeners) {
    {
      std::lock_guard<std::mutex> lock(lock_->mutex);
      if (!wrapper_)
        break;
    }
    call(*listener);
  }
  {
    std::lock_guard<std::mutex> lock(lock_->mutex);
    // Removes exactly one entry for this thread; a nested delivery may still hold another.
    delivering_.erase(std::find(delivering_.begin(), delivering_.end(), self));
  }
  // Wakes DetachWrapper, which checks its condition again.
  lock_->delivered.notify_all();
}

void RealtimeASRListenerForwarder::OnStarted(const std::string& voice_id) {
  Deliver([&](IQKRealtimeASRListener& listener) { listener.onRealtimeASRStarted(voice_id.c_str()); });
}

void RealtimeASRListenerForwarder::OnMessage(const kelvora::RealtimeASRMessage& message) {
  // Points into message's strings, which stay valid until Deliver returns; listeners must copy
  // anything they keep.
  const QKRealtimeASRMessage shown{message.segmentId.c_str(), message.sourceText.c_str(),
                                   message.isCompleted,        message.speakerId,
                                   message.startTime,          message.endTime,
                                   message.extraInfo.c_str()};
  Deliver([&](IQKRealtimeASRListener& listener) { listener.onReceiveRealtimeASRMessage(&shown); });
}

void RealtimeASRListenerForwarder::OnStopped() {
  Deliver([](IQKRealtimeASRListener& listener) { listener.onRealtimeASRStopped(); });
}

void RealtimeASRListenerForwarder::OnError(int32_t code, const std::string& message) {
  Deliver([&](IQKRealtimeASRListener& listener) {
    listener.onRealtimeASRError(code, message.c_str());
  });
}

void RealtimeASRListenerForwarder::OnVolume(int32_t level) {
  Deliver([&](IQKRealtimeASRListener& listener) { listener.onRealtimeASRVolume(level); });
}

QKRealtimeASRWrapper::QKRealtimeASRWrapper(std::shared_ptr<kelvora::QKRealtimeASRImpl> session)
    : lock_(std::make_shared<RealtimeASRListenerLock>()), session_(std::move(session)) {}

// Takes the forwarder under the lock but detaches after releasing it, because DetachWrapper locks
// the same mutex.
QKRealtimeASRWrapper::~QKRealtimeASRWrapper() {
  std::shared_ptr<RealtimeASRListenerForwarder> forwarder;
  {
    std::lock_guard<std::mutex> lock(lock_->mutex);
    forwarder = forwarder_;
  }
  if (forwarder)
    forwarder->DetachWrapper();
}

void QKRealtimeASRWrapper::DetachFromSession() {
  session_->SetListener(nullptr);
}

// Duplicates are kept, and SetListener is called outside the lock.
void QKRealtimeASRWrapper::AddListener(IQKRealtimeASRListener* listener) {
  if (!listener)
    return;
  std::shared_ptr<RealtimeASRListenerForwarder> made;
  {
    std::lock_guard<std::mutex> lock(lock_->mutex);
    listeners_.push_back(listener);
    if (!forwarder_) {
      forwarder_ = std::make_shared<RealtimeASRListenerForwarder>(this, lock_);
      made = forwarder_;
    }
  }
  // The session keeps it weakly and makes its typing emitter now.
  if (made)
    session_->SetListener(made);
}

// Removes every entry of this listener, so a listener that was added twice goes with one call.
void QKRealtimeASRWrapper::RemoveListener(IQKRealtimeASRListener* listener) {
  if (!listener)
    return;
  std::lock_guard<std::mutex> lock(lock_->mutex);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener),
                   listeners_.end());
}

void QKRealtimeASRWrapper::Start(const QKRealtimeASRParams& params) {
  session_->Start({OrEmpty(params.sdkAppId), OrEmpty(params.userSig), OrEmpty(params.voiceId),
                   OrEmpty(params.sourceLanguage), params.enableCustomCapture});
}

void QKRealtimeASRWrapper::Stop() {
  session_->Stop();
}

void QKRealtimeASRWrapper::FeedPcmData(const int16_t* data, size_t length, uint32_t sampleRate,
                                       uint32_t channels) {
  session_->FeedPcmData(data, length, sampleRate, channels);
}

// The session is called before api_mutex_ is taken. The returned pointer stays valid until the
// next call replaces last_api_result_.
const char* QKRealtimeASRWrapper::CallExperimentalAPI(const char* json) {
  std::string result = session_->CallExperimentalAPI(OrEmpty(json));
  std::lock_guard<std::mutex> lock(api_mutex_);
  last_api_result_ = std::move(result);
  return last_api_result_.c_str();
}

}  // namespace tamrel

tamrel::IQKRealtimeASR* QKRealtimeASRCreate() {
  return new tamrel::QKRealtimeASRWrapper(tamrel::kelvora::QKRealtimeASRImpl::Create());
}

// Detaches before delete, so no new session events reach the forwarder while the destructor fences
// the running ones.
void QKRealtimeASRDestroy(tamrel::IQKRealtimeASR* asr) {
  if (!asr)
    return;
  // Only QKRealtimeASRCreate makes these objects.
  static_cast<tamrel::QKRealtimeASRWrapper*>(asr)->DetachFromSession();
  delete asr;
}
