/*
 * Installs handlers for fatal signals on an alternate stack. When one arrives, the handler writes
 * a JSON exception record and, if the configuration asks for it, a crash text file with build
 * details, memory, stack and loaded images. It then passes the signal to the host's earlier
 * handler or re-raises it with the default action. Init must find the record folder before
 * installing the handlers, because the handler reads record_dir_ without a lookup. The handler
 * state (previous_handlers_, record_exception_calls_) is touched only under g_crash_mutex.
 * Deleting old records is posted to the low-priority queue.
 */
#include "tamrel_base/crash_report/crash_report.h"

#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/files/file.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "platform/base/json/json_writer.h"
#include "platform/base/location.h"
#include "platform/base/rand_util.h"
#include "platform/base/threading/platform_thread.h"
#include "platform/base/threading/thread_biz_id.h"
#include "platform/base/time/time.h"
#include "tamrel_base/base_ext/time_to_string.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/config_center/config_keys.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/init/sdk_version.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/record_file/file_helpers.h"
#include "tamrel_base/statistics/status_center.h"
#include "tamrel_base/system/system_info.h"

#ifndef KELVORA_BUILD_COMMIT
// GetBuildUrl reports "unknown" when the build passes no commit identifier.
#define KELVORA_BUILD_COMMIT "unknown"
#endif

namespace tamrel {

namespace {

#if defined(__x86_64__)
// Written as the "cpu_arch:" line of the crash text.
constexpr char kCpuArch[] = "x86_64";
#elif defined(__aarch64__)
constexpr char kCpuArch[] = "arm64";
#else
constexpr char kCpuArch[] = "unknown";
#endif

// Makes a handler's body exclusive across threads; only ever tried.
pthread_mutex_t g_crash_mutex = PTHREAD_MUTEX_INITIALIZER;

// A missing value reads as 1, so handlers are installed by default; a negative value becomes a
// large unsigned non-zero value, which also installs them.
uint32_t ReadConfigValue() {
  const ConfigValue<int64_t> value =
      ConfigCenter::GetInstance()->GetInt(kConfigKeyCrashReportEnabled, true, 1);
  return static_cast<uint32_t>(value.value.value_or(1));
}

int64_t NowSeconds() {
  return static_cast<int64_t>(base::Time::Now().ToTimeT());
}

std::string FormatName(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatName(const char* format, ...) {
  // vsnprintf truncates longer names to 127 characters and always ends them with a terminator.
  char name[128];
  va_list args;
  va_start(args, format);
  vsnprintf(name, sizeof(name), format, args);
  va_end(args);
  return name;
}

// Opens a new file in the record folder. The background cleaning removes the
// folder when it finds it empty, possibly between our making it again and
// opening the file, so that is tried a few times.
base::File CreateInRecordDir(const base::FilePath& path, uint32_t flags) {
  // At most four opens: the first, then up to three retries. Only a NOT_FOUND failure is retried;
  // any other error returns at once.
  constexpr int kAttempts = 4;
  base::File file(path, flags);
  for (int attempt = 1; attempt < kAttempts && !file.IsValid() &&
                        file.error_details() == base::File::FILE_ERROR_NOT_FOUND;
       ++attempt) {
    base::CreateDirectory(path.DirName());
    file.Initialize(path, flags);
  }
  return file;
}

// Called by dl_iterate_phdr once per loaded object with the stream as `data`; returning 0 keeps
// the iteration going.
int AddImage(dl_phdr_info* info, size_t /*size*/, void* data) {
  // The ELF header lies at the start of the segment mapped from offset 0.
  uintptr_t header = info->dlpi_addr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_offset == 0) {
      header = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
      break;
    }
  }
  std::ostream& out = *static_cast<std::ostream*>(data);
  char address[24];
  // "0x" plus 16 zero-padded hex digits plus the terminator is 19 characters, which fits the
  // 24-byte array.
  snprintf(address, sizeof(address), "0x%016" PRIxPTR, header);
  out << address;
  if (info->dlpi_name && info->dlpi_name[0] != '\0')
    out << "   " << info->dlpi_name << '\n';
  return 0;
}

}  // namespace

std::string GetBuildUrl() {
  return KELVORA_BUILD_COMMIT;
}

std::string GetSdkTarget() {
  return "kelvora";
}

// The stack is allocated once and never freed. enabled_ holds the configuration read at first use;
// the handler tests its crash-file bit.
CrashReport::CrashReport()
    : alternate_stack_(new char[kAlternateStackSize]), enabled_(ReadConfigValue()) {}

// static
CrashReport* CrashReport::GetInstance() {
  // Handlers may run until the process ends: never destroyed.
  static CrashReport* const instance = new CrashReport();
  // Function-local static initialisation is thread-safe, so concurrent first calls create a single
  // instance.
  return instance;
}

// static
void CrashReport::Start() {
  GetInstance()->Init();
}

// static
bool CrashReport::IsEnabled() {
  // The acquire pairs with the release in Init: a caller that sees true also sees record_dir_ and
  // the saved handlers.
  return GetInstance()->started_.load(std::memory_order_acquire);
}

void CrashReport::Init() {
  // The configuration is read again here, so a 0 set after construction still installs nothing,
  // and started_ stays false.
  if (ReadConfigValue() == 0)
    return;
  // This must come before InstallSignalHandlers: a handler that ran first would see an empty
  // folder and write no records.
  record_dir_ = GetRecordDir();
  InstallSignalHandlers();
  // Released only after every handler is in place.
  started_.store(true, std::memory_order_release);
  StatusCenter::Mark(kHandlersInstalledMark);
  LowPriorityQueue()->PostTask(FROM_HERE, base::BindOnce(&CrashReport::CleanExpiredRecords));
}

// static
base::FilePath CrashReport::GetRecordDir() {
  RegisterSdkPathProvider();
  base::FilePath directory;
  // The lookup makes the folder once; the cleaning may remove it when empty.
  if (!base::PathService::Get(base::DIR_EXCEPTIONS, &directory) ||
      !base::CreateDirectory(directory)) {
    // An empty path makes both MakeCrashFile and MakeExceptionRecordPath return empty, so a crash
    // then writes nothing.
    return base::FilePath();
  }
  return directory;
}

// static
const char* CrashReport::SignalName(int signal_number) {
  // For any other signal the crash text shows only the number after the empty name.
  switch (signal_number) {
    case SIGILL:
      return "SIGILL";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGABRT:
      return "SIGABRT";
    case SIGFPE:
      return "SIGFPE";
    case SIGBUS:
      return "SIGBUS";
    case SIGSEGV:
      return "SIGSEGV";
    default:
      return "";
  }
}

void CrashReport::InstallSignalHandlers() {
  stack_t current = {};
  // sigaltstack applies to the calling thread only. Ours is installed unless it is already
  // current, so a second Init does not overwrite the saved previous stack with our own.
  if (sigaltstack(nullptr, &current) == 0 && current.ss_sp != alternate_stack_) {
    previous_alternate_stack_ = current;
    stack_t ours = {};
    ours.ss_sp = alternate_stack_;
    ours.ss_size = kAlternateStackSize;
    sigaltstack(&ours, nullptr);
  }
  for (int signal_number : kHandledSignals) {
    // A signal already routed to OnSignal is skipped; otherwise a second Init would save our own
    // handler as the "previous" one, and chaining to it would recurse.
    struct sigaction installed = {};
    if (sigaction(signal_number, nullptr, &installed) == 0 && (installed.sa_flags & SA_SIGINFO) &&
        installed.sa_sigaction == &CrashReport::OnSignal) {
      continue;
    }
    struct sigaction action = {};
    action.sa_sigaction = &CrashReport::OnSignal;
    // SA_SIGINFO selects the three-argument handler; SA_ONSTACK runs it on the alternate stack,
    // which a stack-overflow SIGSEGV needs. Without SA_NODEFER the handled signal stays blocked
    // while the handler runs.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    struct sigaction previous = {};
    // Only non-default dispositions are saved; with no entry, HandleSignal takes the
    // reset-and-raise path. SIG_IGN is saved.
    if (sigaction(signal_number, &action, &previous) == 0 && previous.sa_handler != SIG_DFL)
      previous_handlers_[signal_number] = previous;
  }
}

// static
void CrashReport::OnSignal(int signal_number, siginfo_t* info, void* context) {
  GetInstance()->HandleSignal(signal_number, info, context);
}

void CrashReport::HandleSignal(int signal_number, siginfo_t* info, void* context) {
  // A second thread faulting while one is recorded does nothing; its fault
  // keeps arriving until the first has finished.
  if (pthread_mutex_trylock(&g_crash_mutex) != 0)
    return;
  // MakeCrashFile and RecordException may change errno; it is restored before BuildCrashText,
  // whose "errno:" line falls back to errno when info is null.
  const int saved_errno = errno;
  base::Value::Dict record;
  const bool crash_file = (enabled_ & kCrashFileBit) != 0;
  base::FilePath crash_path;
  if (crash_file) {
    // The crash file is created before the record is written, so the record can carry its name;
    // with no file the field is an empty string.
    crash_path = MakeCrashFile(record_dir_);
    record.Set("crash_dump_file_name", crash_path.empty() ? std::string()
                                                          : crash_path.BaseName().value());
  }
  // RecordException also counts handler entries and ends the process on the fourth.
  RecordException(signal_number, record);
  if (crash_file && !crash_path.empty()) {
    errno = saved_errno;
    // WriteFile writes the text first, then the stack and image list are appended after it.
    base::WriteFile(crash_path, BuildCrashText(signal_number, info));
    WriteCrashStack(crash_path);
  }

  auto previous = previous_handlers_.find(signal_number);
  if (previous != previous_handlers_.end() && previous->second.sa_handler != nullptr) {
    const struct sigaction action = previous->second;
    // The lock is released before chaining, so a fault that repeats under the earlier handler can
    // take it again and reach the fourth-entry exit.
    pthread_mutex_unlock(&g_crash_mutex);
    // With SA_SIGINFO the earlier handler was stored in its three-argument form and gets info and
    // context too.
    if (action.sa_flags & SA_SIGINFO) {
      action.sa_sigaction(signal_number, info, context);
    } else if (action.sa_handler != SIG_IGN) {
      action.sa_handler(signal_number);
    }
    // An "ignore" disposition is no function to call: returning lets a fault
    // that repeats end the process at its fourth delivery.
    return;
  }
  // The raised signal stays pending until this handler returns; the default
  // action follows at once.
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
  pthread_mutex_unlock(&g_crash_mutex);
}

void CrashReport::RecordException(int64_t code, base::Value::Dict& record) {
  // The count lives for the whole process. Only the first entry writes a record; the second and
  // third return at once. Example: a repeating SIGSEGV (11) under a saved SIG_IGN returns three
  // times, then _exit(11).
  ++record_exception_calls_;
  if (record_exception_calls_ >= 4) {
    // A fault that keeps returning ends here. _exit, not exit: nothing that
    // exit runs (atexit handlers, stream flushes) is safe in a signal handler.
    _exit(static_cast<int>(code));
  }
  if (record_exception_calls_ != 1)
    return;
  record.Set("exception_code", base::Value(code));
  record.Set("sdk_version", SdkVersionString());
  record.Set("if_sdk_thread", base::IsSdkThread() ? 1 : 0);
  record.Set("thread_bizid", static_cast<int>(base::GetCurrentThreadBizId()));
  std::string json;
  // The dict is moved into the Value, so the caller's `record` is empty afterwards; HandleSignal
  // does not read it again.
  if (!base::JSONWriter::Write(base::Value(std::move(record)), &json))
    return;
  const base::FilePath path = MakeExceptionRecordPath(record_dir_);
  if (path.empty())
    return;
  // Created here or not at all: an existing record is never overwritten.
  base::File file = CreateInRecordDir(path, base::File::FLAG_CREATE | base::File::FLAG_WRITE);
  if (file.IsValid())
    file.WriteAtCurrentPos(json.data(), static_cast<int>(json.size()));
}

base::FilePath CrashReport::MakeCrashFile(const base::FilePath& directory) const {
  // Without the record folder no crash file is made: a bare name would land
  // in the host's working directory.
  if (directory.empty())
    return base::FilePath();
  const int biz_id = static_cast<int>(base::GetCurrentThreadBizId());
  const unsigned long long pid = static_cast<unsigned long long>(getpid());
  const long long now = NowSeconds();
  // A name holds the biz id, pid, seconds, a random number from 0 to 1024 and the attempt index;
  // existing names are skipped, up to 1024 tries.
  for (int attempt = 0; attempt < kMaxCrashFileAttempts; ++attempt) {
    const base::FilePath path = directory.Append(FormatName(
        "Crash_%d_%llu_%lld_%d_%d.qkdmp", biz_id, pid, now, base::RandInt(0, 1024), attempt));
    if (base::PathExists(path))
      continue;
    // Creates or truncates the file so the name is taken; the handle closes at the end of the
    // statement, and the later writes reopen the file by path.
    CreateInRecordDir(path, base::File::FLAG_CREATE_ALWAYS | base::File::FLAG_WRITE);
    return path.Extension() == ".qkdmp" ? path : base::FilePath();
  }
  // When every tried name already exists, no crash file is made and the record names none.
  return base::FilePath();
}

// `info` may be null: the code then reads 0, the address 0x0, and the errno line uses errno.
std::string CrashReport::BuildCrashText(int signal_number, const siginfo_t* info) const {
  std::ostringstream out;
  out << "sdk version:" << SdkVersionString() << '\n'
      << "cpu_arch:" << kCpuArch << '\n'
      << "build url:" << GetBuildUrl() << '\n'
      << "sdk target:" << GetSdkTarget() << '\n'
      << "crash time stamp:" << base::TimeToString(base::Time::Now()) << '\n'
      << "crash signal:" << SignalName(signal_number) << ' ' << signal_number << '\n'
      << "crash code:" << (info ? info->si_code : 0) << '\n'
      << "errno:" << (info ? info->si_errno : errno) << '\n';
  char address[32];
  // Unpadded hex, unlike the 16-digit addresses in the image list.
  snprintf(address, sizeof(address), "0x%" PRIxPTR,
           reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr));
  out << "crash address:" << address << '\n'
      << "tid:" << static_cast<uint32_t>(base::PlatformThread::CurrentId()) << '\n'
      << "pid:" << getpid() << '\n'
      << "system memory total: " << SystemInfo::GetSystemMemoryTotalMb() << " MB\n"
      << "system memory usage: " << SystemInfo::GetSystemMemoryUsedMb() << " MB\n"
      << "app memory usage: " << SystemInfo::GetAppMemoryUsageMb() << " MB\n"
      << '\n';
  return out.str();
}

// static
void CrashReport::WriteCrashStack(const base::FilePath& crash_path) {
  if (crash_path.empty())
    return;
  std::ostringstream out;
  // Skip 0: the first address is WriteStackTrace's return address, which lies inside this
  // function.
  WriteStackTrace(0, out);
  base::AppendToFile(crash_path, out.str());
}

// static
__attribute__((noinline)) bool CrashReport::WriteStackTrace(int skip, std::ostream& out) {
  // 256 pointers (2 KiB on 64-bit) on the current stack, which is the alternate stack inside a
  // handler.
  void* addresses[kMaxStackFrames];
  size_t count = 0;
  void** frame = static_cast<void**>(__builtin_frame_address(0));
  if (reinterpret_cast<uintptr_t>(frame) % 16 != 0)
    return false;
  // Each frame holds the caller's frame pointer, then the return address.
  while (frame && count < kMaxStackFrames) {
    addresses[count++] = frame[1];
    void** next = static_cast<void**>(frame[0]);
    // The walk ends at a null, misaligned or self-pointing link, or after 256 frames; a longer
    // chain is cut off.
    if (!next || reinterpret_cast<uintptr_t>(next) % 16 != 0 || next == frame)
      break;
    frame = next;
  }
  out << "crash stack:\n";
  // backtrace_symbols returns one malloc'd block, freed with free. On null no frames are written,
  // but the image list still follows.
  if (char** symbols = backtrace_symbols(addresses, static_cast<int>(count))) {
    // A negative skip counts as 0.
    for (size_t i = skip > 0 ? static_cast<size_t>(skip) : 0; i < count && symbols[i]; ++i)
      out << symbols[i] << '\n';
    out << '\n';
    free(symbols);
  }
  out << "images list:\n";
  WriteImageList(out);
  out << '\n';
  return true;
}

// static
void CrashReport::WriteImageList(std::ostream& out) {
  out << "Load Address         Image Name\n";
  dl_iterate_phdr(&AddImage, &out);
}

// static
base::FilePath CrashReport::MakeExceptionRecordPath(const base::FilePath& directory) {
  if (directory.empty())
    return base::FilePath();
  // Exception_<pid>_<seconds>.info.
  return directory.Append(FormatName("Exception_%llu_%lld.info",
                                     static_cast<unsigned long long>(getpid()),
                                     static_cast<long long>(NowSeconds())));
}

// static
void CrashReport::CleanExpiredRecords() {
  // The folder is looked up again here, which may recreate it if the cleaning had removed it.
  const base::FilePath directory = GetRecordDir();
  if (directory.empty())
    return;
  LogPrint(LOG_INFO, __FILE__, __LINE__, "exceptions record path:%s", directory.value().c_str());
  // 864000 seconds is ten days.
  DeleteExpiredFiles(directory, "Exception_*.info", kRecordMaxAgeSeconds);
  DeleteExpiredFiles(directory, "Crash_*.qkdmp", kRecordMaxAgeSeconds);
}

}  // namespace tamrel
