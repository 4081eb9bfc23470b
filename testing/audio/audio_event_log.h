// Keeps the arguments of each publication of one audio listener event
// (registry kind 1, empty name), for tests of the code that raises it.
// Publications with other argument types do not reach it. Any thread.
#ifndef TESTING_AUDIO_AUDIO_EVENT_LOG_H_
#define TESTING_AUDIO_AUDIO_EVENT_LOG_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <vector>

#include "tamrel_base/listener/listener_registry.h"

namespace tamrel::test {

template <typename... Args>
class AudioEventLog {
 public:
  using Event = std::tuple<std::decay_t<Args>...>;

  static std::shared_ptr<AudioEventLog> Listen(uint32_t event_id) {
    auto log = std::make_shared<AudioEventLog>();
    ListenerRegistry::Get(kAudioListeners)
        ->AddListener(event_id, "", log,
                      MakeListenerCallback(std::weak_ptr<AudioEventLog>(log),
                                           &AudioEventLog::OnEvent));
    return log;
  }

  void OnEvent(Args... args) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.emplace_back(args...);
  }
  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace tamrel::test

#endif  // TESTING_AUDIO_AUDIO_EVENT_LOG_H_
