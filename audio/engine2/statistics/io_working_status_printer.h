// Logs, every 40 s and only when something changed noticeably, how much audio
// one IO endpoint delivered in how many callbacks, with the device it runs on.
//
// The windows run on the task runner of the thread that called Start; a
// printer started on a thread without one never prints. Start, Stop and
// SetDevice may come from any thread; AddData takes no lock and is meant for
// the audio threads. Must be owned by a std::shared_ptr.
#ifndef AUDIO_ENGINE2_STATISTICS_IO_WORKING_STATUS_PRINTER_H_
#define AUDIO_ENGINE2_STATISTICS_IO_WORKING_STATUS_PRINTER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/engine2/audio_records.h"
#include "platform/base/memory/weak_ptr.h"
#include "platform/base/time/time.h"

namespace tamrel::audio {

class IoWorkingStatusPrinter final : public std::enable_shared_from_this<IoWorkingStatusPrinter> {
 public:
  enum IOType : uint32_t {
    kCapture = 0,
    kPlayout = 1,
    kPublish = 2,
    kLoopback = 3,
  };

  static constexpr base::TimeDelta kWindow = base::TimeDelta::FromSeconds(40);

  explicit IoWorkingStatusPrinter(uint32_t io_type);
  ~IoWorkingStatusPrinter();
  IoWorkingStatusPrinter(const IoWorkingStatusPrinter&) = delete;
  IoWorkingStatusPrinter& operator=(const IoWorkingStatusPrinter&) = delete;

  // Both do nothing when already in that state. Stop cancels the pending
  // window.
  void Start();
  void Stop();
  // One callback that delivered `ms` of audio; ignored while stopped.
  void AddData(int32_t ms);
  // The next window's line names the device.
  void SetDevice(const AudioIODeviceInfo& device);

  uint32_t io_type() const { return io_type_; }

  // "kCapture", "kPlayout", "kPublish", "kLoopback", else "IOType::UN_DEF(n)".
  static std::string IOTypeToString(uint32_t io_type);

 private:
  // One window ends: print when it differs from the last, start the next.
  void OnPrintTask(const base::WeakPtr<IoWorkingStatusPrinter>& task, int32_t last_produced,
                   int32_t last_count);
  // Binds the next window's task and posts it to the calling thread's runner.
  void ScheduleLocked(int32_t last_produced, int32_t last_count);
  void CancelLocked();

  const uint32_t io_type_;
  std::atomic<bool> started_{false};
  std::atomic<int32_t> produced_ms_{0};
  std::atomic<int32_t> callback_count_{0};

  std::mutex mutex_;  // guards the members below
  std::optional<AudioIODeviceInfo> device_;
  bool device_changed_ = true;
  base::TimeTicks window_start_;
  // The pending window's cancelation: its task runs only while this factory
  // exists and has not been invalidated.
  std::unique_ptr<base::WeakPtrFactory<IoWorkingStatusPrinter>> print_task_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_STATISTICS_IO_WORKING_STATUS_PRINTER_H_
