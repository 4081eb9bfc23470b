/*
 * Collects log lines into one process-wide vector while a ScopedLogCapture lives. The constructor
 * installs Capture as the line handler, Capture appends under the mutex, and the destructor
 * removes the handler before freeing the vector.
 */
#include "testing/base/log_capture.h"

#include <mutex>

#include "platform/base/check.h"

namespace base::test {

namespace {

std::mutex g_mutex;
std::vector<ScopedLogCapture::Line>* g_lines = nullptr;

void Capture(logging::LogSeverity severity, const char* file, int, const char* function,
             const std::string& text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A thread already inside Capture when the destructor clears g_lines finds it null and drops its
  // line.
  if (g_lines)
    g_lines->push_back({severity, file ? file : "", function ? function : "", text});
}

}  // namespace

ScopedLogCapture::ScopedLogCapture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  CHECK(!g_lines);
  g_lines = new std::vector<Line>;
  logging::SetLineHandler(&Capture);
}

ScopedLogCapture::~ScopedLogCapture() {
  logging::SetLineHandler(nullptr);
  std::lock_guard<std::mutex> lock(g_mutex);
  delete g_lines;
  g_lines = nullptr;
}

std::vector<ScopedLogCapture::Line> ScopedLogCapture::lines() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return *g_lines;
}

}  // namespace base::test
