// The process-wide crash reporter. When the host process dies of a fatal
// signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP) while the
// library is loaded, it leaves an exception record ("Exception_*.info", a
// JSON object) and, when enabled, a crash text file ("Crash_*.qkdmp": build,
// signal, memory, stack and loaded images) in DIR_EXCEPTIONS, then passes the
// signal on to the handler the host had installed before, or to the default
// action. Records older than ten days are deleted in the background.
//
// kConfigKeyCrashReportEnabled (integer, default 1): 0 installs nothing; any
// other value installs the handlers; bit 1 (2, 3, ...) adds crash text files.
//
// Start is called once, by the library initialisation, before its other
// steps; the handlers then stay for the life of the process. Handlers and
// the alternate signal stack are the installing thread's concern only for
// the stack: other threads handle faults on their own stacks.
#ifndef TAMREL_BASE_CRASH_REPORT_CRASH_REPORT_H_
#define TAMREL_BASE_CRASH_REPORT_CRASH_REPORT_H_

#include <signal.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "platform/base/files/file_path.h"
#include "platform/base/json/values.h"

namespace tamrel {

// Text that locates this build: the commit it was built from.
std::string GetBuildUrl();
// "kelvora".
std::string GetSdkTarget();

class CrashReport {
 public:
  static constexpr size_t kAlternateStackSize = 131072;
  static constexpr int kHandledSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
  static constexpr int kMaxCrashFileAttempts = 1024;
  static constexpr size_t kMaxStackFrames = 256;
  static constexpr int64_t kRecordMaxAgeSeconds = 864000;
  // Status-center mark: the handlers were installed.
  static constexpr uint64_t kHandlersInstalledMark = 37007;
  // Configuration bit that adds crash text files.
  static constexpr uint32_t kCrashFileBit = 2;

  // Made once, on first use, and never destroyed.
  static CrashReport* GetInstance();
  // Makes the instance when needed and runs Init.
  static void Start();
  // Whether the reporter was started with a non-zero configuration.
  static bool IsEnabled();

  // Installs the handlers unless the configuration, read again, is 0; then
  // marks kHandlersInstalledMark and posts the cleaning of old records to the
  // low-priority queue.
  void Init();
  // DIR_EXCEPTIONS, created when missing; empty when it can be neither.
  static base::FilePath GetRecordDir();

  // The name of a signal, empty for one not handled here.
  static const char* SignalName(int signal_number);
  // "crash stack:" with the symbolised return addresses of the frame-pointer
  // chain from the caller's frame on (the first `skip` left out), then
  // "images list:" with the loaded images. False, writing nothing, when the
  // starting frame pointer is not aligned to 16 bytes.
  static bool WriteStackTrace(int skip, std::ostream& out);
  // One "0x<16 hex digits>" line per loaded image in the loader's order, with
  // "   <path>\n" after it when the loader gives a path.
  static void WriteImageList(std::ostream& out);

  CrashReport(const CrashReport&) = delete;
  CrashReport& operator=(const CrashReport&) = delete;

 private:
  CrashReport();
  ~CrashReport() = delete;

  void InstallSignalHandlers();
  static void OnSignal(int signal_number, siginfo_t* info, void* context);
  void HandleSignal(int signal_number, siginfo_t* info, void* context);
  void RecordException(int64_t code, base::Value::Dict& record);
  base::FilePath MakeCrashFile(const base::FilePath& directory) const;
  std::string BuildCrashText(int signal_number, const siginfo_t* info) const;
  static void WriteCrashStack(const base::FilePath& crash_path);
  static base::FilePath MakeExceptionRecordPath(const base::FilePath& directory);
  static void CleanExpiredRecords();

  // Filled at installation, before any handler runs; read by handlers only.
  std::map<int, struct sigaction> previous_handlers_;
  stack_t previous_alternate_stack_ = {};
  char* const alternate_stack_;
  const uint32_t enabled_;
  // Where the records go, found at installation: the handler cannot risk the
  // locks of a path lookup.
  base::FilePath record_dir_;
  int record_exception_calls_ = 0;  // Under the crash mutex.
  std::atomic<bool> started_{false};
};

}  // namespace tamrel

#endif  // TAMREL_BASE_CRASH_REPORT_CRASH_REPORT_H_
