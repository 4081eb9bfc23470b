#include "testing/tamrel/log_sink_capture.h"

#include "platform/base/bind.h"
#include "tamrel_base/logger/log_message.h"

namespace tamrel::test {

ScopedLogSinkCapture::ScopedLogSinkCapture() {
  LogOutputSettings settings;
  settings.log_to_console = false;
  settings.sink = base::BindRepeating(&ScopedLogSinkCapture::Add, base::Unretained(this));
  InitLogMessageOutput(settings);
}

ScopedLogSinkCapture::~ScopedLogSinkCapture() {
  InitLogMessageOutput(LogOutputSettings());
}

void ScopedLogSinkCapture::Add(const std::string& text, int severity) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back({text, severity});
}

std::vector<ScopedLogSinkCapture::Line> ScopedLogSinkCapture::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::string ScopedLogSinkCapture::last() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.empty() ? std::string() : lines_.back().text;
}

size_t ScopedLogSinkCapture::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}

bool ScopedLogSinkCapture::HasLineContaining(const std::string& part) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Line& line : lines_) {
    if (line.text.find(part) != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace tamrel::test
