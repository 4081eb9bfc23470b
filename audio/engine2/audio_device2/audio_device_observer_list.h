// The observers of a device manager: weak references in registration order,
// each object at most once while alive; a gone one stays in the list and is
// skipped. Any thread; observers are called outside the lock.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_OBSERVER_LIST_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_OBSERVER_LIST_H_

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace tamrel::audio {

template <typename Observer>
class DeviceObserverList {
 public:
  // Ignores a gone observer and one already in the list.
  void Add(const std::weak_ptr<Observer>& observer) {
    const std::shared_ptr<Observer> alive = observer.lock();
    if (!alive)
      return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find_if(observers_.begin(), observers_.end(), Names(alive)) == observers_.end())
      observers_.push_back(observer);
  }
  // Removes the first live entry of the observer.
  void Remove(const std::weak_ptr<Observer>& observer) {
    const std::shared_ptr<Observer> alive = observer.lock();
    if (!alive)
      return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(observers_.begin(), observers_.end(), Names(alive));
    if (it != observers_.end())
      observers_.erase(it);
  }
  // Calls `call` (Observer&) on every live observer, in order.
  template <typename Call>
  void Notify(Call call) {
    std::vector<std::weak_ptr<Observer>> observers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      observers = observers_;
    }
    for (const std::weak_ptr<Observer>& weak : observers) {
      if (std::shared_ptr<Observer> observer = weak.lock())
        call(*observer);
    }
  }

 private:
  static auto Names(const std::shared_ptr<Observer>& alive) {
    return [alive](const std::weak_ptr<Observer>& entry) { return entry.lock() == alive; };
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<Observer>> observers_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_OBSERVER_LIST_H_
