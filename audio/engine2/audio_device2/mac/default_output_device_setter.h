// Makes one output device the system default output for the loopback
// recorder, retrying while the system has not taken it, and gives the default
// back afterwards.
//
// An attempt first grants the device the right to be the default (a 16-byte
// write of (1.0, 1.0) to its 'nsrt' property), then sets it; when the default
// read back is still another device the attempt is repeated after 100, 200,
// 500, 500 ms, five attempts in all. The callback learns the outcome once per
// chain; a chain cut short by a new Run, by RestoreDefaultOutput or by
// destruction ends silently.
//
// Threads: one thread with a task runner (the retry timer runs there); on a
// thread without one the first failed attempt ends the chain.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_DEFAULT_OUTPUT_DEVICE_SETTER_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_DEFAULT_OUTPUT_DEVICE_SETTER_H_

#include <cstdint>
#include <memory>

#include "platform/base/callback.h"
#include "platform/base/timer/timer.h"

namespace tamrel::audio {

// The virtual audio device of the system's own plug-in.
inline constexpr char kVirtualAudioDeviceName[] = "PEMZ Audio Device";

class DefaultOutputDeviceSetter {
 public:
  static constexpr int kMaxAttempts = 5;
  // (device, whether it became the default output)
  using Callback = base::OnceCallback<void(uint32_t, bool)>;

  DefaultOutputDeviceSetter();
  ~DefaultOutputDeviceSetter();
  DefaultOutputDeviceSetter(const DefaultOutputDeviceSetter&) = delete;
  DefaultOutputDeviceSetter& operator=(const DefaultOutputDeviceSetter&) = delete;

  // Attempt `attempt` (0 to start a chain) at making `device` the default
  // output. `callback` may be null.
  void Run(int attempt, uint32_t device, Callback callback);
  // Ends a running chain; when the default output is still the target, the
  // output that was default before goes back (if it still has output
  // channels); a target that is the virtual device loses its right to be the
  // default ((0.0, 0.0) to 'nsrt').
  void RestoreDefaultOutput();
  void StopRetry();

  void set_target(uint32_t device) { target_ = device; }
  uint32_t target() const { return target_; }
  // The default output found before the attempts; 0 when none.
  uint32_t previous() const { return previous_; }

 private:
  uint32_t previous_ = 0;
  std::unique_ptr<base::OneShotTimer> timer_;
  uint32_t target_ = 0;
};

// Writes the two float64 values to the device's 'nsrt' property (global
// scope, element 0); the write's status.
int32_t WriteVirtualDevicePermission(uint32_t device, double first, double second);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_DEFAULT_OUTPUT_DEVICE_SETTER_H_
