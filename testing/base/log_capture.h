// Collects the lines the base kit logs while it lives. One at a time.
#ifndef TESTING_BASE_LOG_CAPTURE_H_
#define TESTING_BASE_LOG_CAPTURE_H_

#include <string>
#include <vector>

#include "platform/base/logging.h"

namespace base::test {

class ScopedLogCapture {
 public:
  struct Line {
    logging::LogSeverity severity;
    std::string file;
    std::string function;
    std::string text;
  };

  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<Line> lines() const;
};

}  // namespace base::test

#endif  // TESTING_BASE_LOG_CAPTURE_H_
