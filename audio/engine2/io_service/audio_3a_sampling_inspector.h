// Keeps the DSP command lines of the last minutes in a sampling directory:
// one file per 60000 ms of capture records ("a_3a_s_<network ms>.dat"), the
// current one and at most five finished ones. Files are written on the
// low-priority queue.
//
// One inspector is published for the whole process while 3A sampling is on;
// every DSP command recorder hands its lines to it. WriteData may be called
// from any thread; the files are touched only on the low-priority queue.
// Always owned by a std::shared_ptr.
#ifndef AUDIO_ENGINE2_IO_SERVICE_AUDIO_3A_SAMPLING_INSPECTOR_H_
#define AUDIO_ENGINE2_IO_SERVICE_AUDIO_3A_SAMPLING_INSPECTOR_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/files/file.h"
#include "platform/base/files/file_path.h"

namespace tamrel::audio {

class Audio3ASamplingInspector final
    : public std::enable_shared_from_this<Audio3ASamplingInspector> {
 public:
  // Microseconds since 1970 by the network clock; 0 while unknown.
  using NetworkTimeSource = std::function<int64_t()>;

  static constexpr char kFilePrefix[] = "a_3a_s";
  static constexpr int32_t kFileCaptureMs = 60000;
  static constexpr int32_t kCaptureRecordMs = 20;
  static constexpr size_t kMaxFinishedFiles = 5;
  static constexpr int kFilePermissions = 0660;

  // An enabled inspector over `directory`, which the caller provides (it is
  // not created). Null `network_time` reads the NTP time manager.
  static std::shared_ptr<Audio3ASamplingInspector> Create(base::FilePath directory,
                                                          NetworkTimeSource network_time = {});

  // The process's inspector: every DSP command recorder writes to it. Null
  // withdraws it (and disables it).
  static void Publish(std::shared_ptr<Audio3ASamplingInspector> inspector);
  static std::shared_ptr<Audio3ASamplingInspector> Published();

  Audio3ASamplingInspector(base::FilePath directory, NetworkTimeSource network_time);
  ~Audio3ASamplingInspector();
  Audio3ASamplingInspector(const Audio3ASamplingInspector&) = delete;
  Audio3ASamplingInspector& operator=(const Audio3ASamplingInspector&) = delete;

  void SetEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }
  const base::FilePath& directory() const { return directory_; }

  // Queues `text` for the current file; nothing while disabled.
  void WriteData(const std::string& text);

 private:
  void DoWriteData(const std::string& text);
  // False when no file could be opened.
  bool EnsureFile();
  void Append(const std::string& text);
  void RotateIfFull();
  void CloseFile();
  // The name of a new file: the network time in ms, or the wall clock's
  // while the network time is unknown, moved on past names already used.
  base::FilePath NextFilePath() const;

  std::atomic<bool> enabled_{true};
  const base::FilePath directory_;
  const NetworkTimeSource network_time_;
  // On the low-priority queue only.
  base::FilePath current_path_;
  std::deque<base::FilePath> finished_;
  base::File file_;
  int32_t recorded_ms_ = 0;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_IO_SERVICE_AUDIO_3A_SAMPLING_INSPECTOR_H_
