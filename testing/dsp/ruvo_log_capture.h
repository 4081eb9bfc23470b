// Records the signal processing library's log lines while it lives: installs
// its own delegate and puts the previous one back at the end. One at a time.
#ifndef TESTING_DSP_RUVO_LOG_CAPTURE_H_
#define TESTING_DSP_RUVO_LOG_CAPTURE_H_

#include <mutex>
#include <string>
#include <vector>

#include "src/common/ruvo_log.h"

namespace tamrel::test {

class ScopedRuvoLogCapture {
 public:
  struct Line {
    int code;
    std::string text;
  };

  ScopedRuvoLogCapture();
  ~ScopedRuvoLogCapture();
  ScopedRuvoLogCapture(const ScopedRuvoLogCapture&) = delete;
  ScopedRuvoLogCapture& operator=(const ScopedRuvoLogCapture&) = delete;

  std::vector<Line> lines() const;
  // The texts of the lines that contain `part`.
  std::vector<std::string> TextsContaining(const std::string& part) const;
  void Clear();

 private:
  static void OnLine(void* context, int code, const char* text);

  RuvoLogDelegate previous_callback_ = nullptr;
  void* previous_context_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace tamrel::test

#endif  // TESTING_DSP_RUVO_LOG_CAPTURE_H_
