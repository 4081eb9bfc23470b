#include "testing/tamrel/log_sink_capture.h"

#include "platform/base/bind.h"
#include "tamrel_base/logger/log_filter_registry.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_message_output.h"

namespace tamrel::test {

namespace {

// What the live capture replaced (one capture at a time).
LogOutputSettings& Replaced() {
  static LogOutputSettings* const settings = new LogOutputSettings;
  return *settings;
}

}  // namespace

ScopedLogSinkCapture::ScopedLogSinkCapture() {
  Replaced() = CurrentLogMessageOutput();
  // Filtered call sites remember their last line for the whole process, and
  // earlier cases in it may have logged at the ones this case looks for.
  LogFilterRegistry::GetInstance().ResetForTesting();
  LogOutputSettings settings;
  settings.log_to_console = false;
  settings.sink = base::BindRepeating(&ScopedLogSinkCapture::Add, state_);
  InitLogMessageOutput(settings);
}

ScopedLogSinkCapture::~ScopedLogSinkCapture() {
  // What the process had: the logging thread's sink when logging started.
  InitLogMessageOutput(Replaced());
}

// static
void ScopedLogSinkCapture::Add(const std::shared_ptr<State>& state, const std::string& text,
                               int severity) {
  std::lock_guard<std::mutex> lock(state->mutex);
  state->lines.push_back({text, severity});
}

std::vector<ScopedLogSinkCapture::Line> ScopedLogSinkCapture::lines() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lines;
}

std::string ScopedLogSinkCapture::last() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lines.empty() ? std::string() : state_->lines.back().text;
}

size_t ScopedLogSinkCapture::count() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lines.size();
}

bool ScopedLogSinkCapture::HasLineContaining(const std::string& part) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (const Line& line : state_->lines) {
    if (line.text.find(part) != std::string::npos)
      return true;
  }
  return false;
}

std::vector<ScopedLogSinkCapture::Line> ScopedLogSinkCapture::LinesContaining(
    const std::string& part, size_t from) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<Line> found;
  for (size_t i = from; i < state_->lines.size(); ++i) {
    if (state_->lines[i].text.find(part) != std::string::npos)
      found.push_back(state_->lines[i]);
  }
  return found;
}

}  // namespace tamrel::test
