#include "testing/tamrel/log_sink_capture.h"

#include <future>

#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "tamrel_base/logger/log_filter_registry.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_message_output.h"
#include "tamrel_base/logger/logging_task_runner.h"

namespace tamrel::test {

namespace {

// What the live capture replaced (one capture at a time).
LogOutputSettings& Replaced() {
  static LogOutputSettings* const settings = new LogOutputSettings;
  return *settings;
}

}  // namespace

void WaitForLoggedLines() {
  base::scoped_refptr<base::SingleThreadTaskRunner> runner = GetLoggingTaskRunner();
  if (!runner || runner->RunsTasksInCurrentSequence())
    return;
  // A task that never runs (the thread stopped) breaks the promise as it goes.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  if (runner->PostTask(FROM_HERE, base::BindOnce([](const std::shared_ptr<std::promise<void>>&
                                                        promise) { promise->set_value(); },
                                                 done))) {
    done.reset();
    ran.wait();
  }
}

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
  WaitForLoggedLines();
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
  WaitForLoggedLines();
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lines;
}

std::string ScopedLogSinkCapture::last() const {
  WaitForLoggedLines();
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lines.empty() ? std::string() : state_->lines.back().text;
}

size_t ScopedLogSinkCapture::count() const {
  WaitForLoggedLines();
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lines.size();
}

bool ScopedLogSinkCapture::HasLineContaining(const std::string& part) const {
  WaitForLoggedLines();
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (const Line& line : state_->lines) {
    if (line.text.find(part) != std::string::npos)
      return true;
  }
  return false;
}

std::vector<ScopedLogSinkCapture::Line> ScopedLogSinkCapture::LinesContaining(
    const std::string& part, size_t from) const {
  WaitForLoggedLines();
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<Line> found;
  for (size_t i = from; i < state_->lines.size(); ++i) {
    if (state_->lines[i].text.find(part) != std::string::npos)
      found.push_back(state_->lines[i]);
  }
  return found;
}

}  // namespace tamrel::test
