// Collects the lines that reach the log sink while it lives, with the console
// quiet. One at a time; lines may arrive on any thread. It starts with every
// filtered call site's next line counting as its first (throttled and
// on-change lines), as in a fresh process, and puts back the output it
// replaced when it goes. Once logging has started (an earlier case of the
// process may have started it), lines reach the sink through the logging
// thread: the readers and the destructor first wait for the lines logged
// before them, so a case reads its own lines and none of a later case's.
#ifndef TESTING_TAMREL_LOG_SINK_CAPTURE_H_
#define TESTING_TAMREL_LOG_SINK_CAPTURE_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tamrel::test {

// Returns once the lines logged so far, on any thread, have been evaluated;
// at once when logging has not started or on the logging thread itself.
void WaitForLoggedLines();

class ScopedLogSinkCapture {
 public:
  struct Line {
    std::string text;
    int severity;
  };

  ScopedLogSinkCapture();
  ~ScopedLogSinkCapture();
  ScopedLogSinkCapture(const ScopedLogSinkCapture&) = delete;
  ScopedLogSinkCapture& operator=(const ScopedLogSinkCapture&) = delete;

  std::vector<Line> lines() const;
  // The text of the last line, empty when there is none.
  std::string last() const;
  size_t count() const;
  // Whether any line contains `part`.
  bool HasLineContaining(const std::string& part) const;
  // The lines from index `from` on (a count() taken before the action) that
  // contain `part`. While other threads of the SDK run, the last line need
  // not be the action's own: a task that straddles a jump of the virtual
  // clock logs a slow-task warning whenever it ends.
  std::vector<Line> LinesContaining(const std::string& part, size_t from = 0) const;

 private:
  // Shared with the sink, so a line that another thread is delivering while
  // the capture ends still lands in live memory.
  struct State {
    mutable std::mutex mutex;
    std::vector<Line> lines;
  };

  static void Add(const std::shared_ptr<State>& state, const std::string& text, int severity);

  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tamrel::test

#endif  // TESTING_TAMREL_LOG_SINK_CAPTURE_H_
