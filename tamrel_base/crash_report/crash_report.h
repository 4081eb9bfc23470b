// The process-wide crash reporter. Start makes it once and reads whether crash
// reporting is enabled (kConfigKeyCrashReportEnabled, integer, default 1)
// from the configuration center; the library initialisation calls
// it before any other start-up step.
//
// Writing crash and exception records is not part of this build yet: an
// enabled reporter installs no handlers and touches no files, so a crash ends
// the process as it would without the reporter.
//
// Start and IsEnabled are safe from any thread; calls after the first change
// nothing.
#ifndef TAMREL_BASE_CRASH_REPORT_CRASH_REPORT_H_
#define TAMREL_BASE_CRASH_REPORT_CRASH_REPORT_H_

namespace tamrel {

class CrashReport {
 public:
  static void Start();
  // False until Start, and when the key is 0.
  static bool IsEnabled();

  CrashReport(const CrashReport&) = delete;
  CrashReport& operator=(const CrashReport&) = delete;

 private:
  CrashReport();
  ~CrashReport() = default;

  const bool enabled_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_CRASH_REPORT_CRASH_REPORT_H_
