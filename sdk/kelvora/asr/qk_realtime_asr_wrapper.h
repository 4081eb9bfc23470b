// The object behind IQKRealtimeASR, and the forwarder that fans the session's
// events out to the application's listeners.
//
// The listener list is guarded by one lock that the wrapper shares with its
// forwarder (the forwarder may outlive the wrapper while an event is being
// delivered). Each event walks a copy of the list taken under the lock; no
// lock is held while a listener runs. The wrapper's destructor clears the
// forwarder's back-reference under the lock and waits for deliveries on
// other threads; on the delivering thread itself it does not wait, and the
// delivery stops after the current listener.
#ifndef SDK_KELVORA_ASR_QK_REALTIME_ASR_WRAPPER_H_
#define SDK_KELVORA_ASR_QK_REALTIME_ASR_WRAPPER_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/kelvora/asr/qk_realtime_asr.h"
#include "sdk/kelvora/asr/qk_realtime_asr_impl.h"
#include "sdk/kelvora/asr/realtime_asr_message.h"

namespace tamrel {

class QKRealtimeASRWrapper;

// The lock of a wrapper's listener list, shared with its forwarder.
struct RealtimeASRListenerLock {
  std::mutex mutex;
  // Signalled when a delivery ends.
  std::condition_variable delivered;
};

class RealtimeASRListenerForwarder final : public kelvora::RealtimeASRListener {
 public:
  RealtimeASRListenerForwarder(QKRealtimeASRWrapper* wrapper,
                               std::shared_ptr<RealtimeASRListenerLock> lock);

  // Clears the back-reference; then waits until no delivery runs on another
  // thread.
  void DetachWrapper();

  // kelvora::RealtimeASRListener, on the application's main queue:
  void OnStarted(const std::string& voice_id) override;
  void OnMessage(const kelvora::RealtimeASRMessage& message) override;
  void OnStopped() override;
  void OnError(int32_t code, const std::string& message) override;
  void OnVolume(int32_t level) override;

 private:
  void Deliver(const std::function<void(IQKRealtimeASRListener&)>& call);

  const std::shared_ptr<RealtimeASRListenerLock> lock_;
  QKRealtimeASRWrapper* wrapper_;  // under lock_->mutex
  // Threads delivering an event now, once per delivery; under lock_->mutex.
  std::vector<std::thread::id> delivering_;
};

class QKRealtimeASRWrapper final : public IQKRealtimeASR {
 public:
  explicit QKRealtimeASRWrapper(std::shared_ptr<kelvora::QKRealtimeASRImpl> session);
  ~QKRealtimeASRWrapper() override;
  QKRealtimeASRWrapper(const QKRealtimeASRWrapper&) = delete;
  QKRealtimeASRWrapper& operator=(const QKRealtimeASRWrapper&) = delete;

  // Detaches the session's listener: what the session posts from now on
  // reaches nobody.
  void DetachFromSession();

  // IQKRealtimeASR:
  void AddListener(IQKRealtimeASRListener* listener) override;
  void RemoveListener(IQKRealtimeASRListener* listener) override;
  void Start(const QKRealtimeASRParams& params) override;
  void Stop() override;
  void FeedPcmData(const int16_t* data, size_t length, uint32_t sampleRate,
                   uint32_t channels) override;
  const char* CallExperimentalAPI(const char* json) override;

 private:
  friend class RealtimeASRListenerForwarder;

  const std::shared_ptr<RealtimeASRListenerLock> lock_;
  const std::shared_ptr<kelvora::QKRealtimeASRImpl> session_;
  std::shared_ptr<RealtimeASRListenerForwarder> forwarder_;  // under lock_->mutex
  std::vector<IQKRealtimeASRListener*> listeners_;           // under lock_->mutex
  std::mutex api_mutex_;
  std::string last_api_result_;  // under api_mutex_
};

}  // namespace tamrel

#endif  // SDK_KELVORA_ASR_QK_REALTIME_ASR_WRAPPER_H_
