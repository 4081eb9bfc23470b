// The process-wide outcome of the last BindSocket: 1 after a success, 0 after
// a failure. Made zeroed on first use; any thread. Nothing in the library
// reads it back.
#ifndef TAMREL_BASE_NETWORK_BINDER_NETWORK_BINDER_STATUS_H_
#define TAMREL_BASE_NETWORK_BINDER_NETWORK_BINDER_STATUS_H_

#include <atomic>
#include <cstdint>

namespace tamrel {

class NetworkBinderStatus {
 public:
  static NetworkBinderStatus* Instance();

  void SetState(int32_t state) { state_.store(state, std::memory_order_relaxed); }
  int32_t state() const { return state_.load(std::memory_order_relaxed); }

 private:
  NetworkBinderStatus() = default;

  // Binds run on the threads that own their sockets.
  std::atomic<int32_t> state_{0};
};

}  // namespace tamrel

#endif  // TAMREL_BASE_NETWORK_BINDER_NETWORK_BINDER_STATUS_H_
