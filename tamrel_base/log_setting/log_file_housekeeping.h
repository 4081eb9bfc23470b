// Names of the SDK's log files and the housekeeping of the log folder.
//
// A series is "Tamrel_C_" + local date (YYYYMMDD) + "-" + process id; its
// first file is <series>.clog, its continuations <series>_01.clog,
// <series>_02.clog, ... Only names of exactly the SDK's form are ever
// deleted: "Tamrel_" + C or R + "_" + eight digits + "-" + digits, optionally
// "_" + two or more digits, then ".clog" or ".xlog" (an older format, never
// written). Other files in the folder are left alone.
//
// Plain functions on paths; failures of size, time or deletion are ignored.
// Call them from one thread per folder (the logging thread).
#ifndef TAMREL_BASE_LOG_SETTING_LOG_FILE_HOUSEKEEPING_H_
#define TAMREL_BASE_LOG_SETTING_LOG_FILE_HOUSEKEEPING_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/files/file_path.h"
#include "platform/base/time/time.h"

namespace tamrel {

inline constexpr int64_t kMaxLogFileSize = 10485760;        // 10 MiB
inline constexpr int64_t kMaxTotalLogSize = 209715200;      // 200 MiB
inline constexpr int64_t kTrimmedTotalLogSize = 139810135;  // trimming stops below this
inline constexpr int64_t kLogFileLifetimeSeconds = 10 * 24 * 3600;

// True for a base name of the SDK's log-file form (see above).
bool IsSdkLogFileName(std::string_view name);

// "Tamrel_C_20261212-4321" for process 4321 on 12 December 2026 (local date).
std::string LogFileSeriesPrefix(base::Time now, int pid);

// The name the next file of this process's series gets in `dir` (its own
// files only, not subfolders): <series>.clog when the series has no file;
// otherwise its highest-indexed file when that is under 10 MiB (or its size
// cannot be read), else the next index, at least two digits.
std::string BuildLogFileName(const base::FilePath& dir, base::Time now, int pid);

// Deletes the SDK's log files in `dir` and its subfolders whose modification
// time (whole seconds) plus 10 days lies before `now`.
void DeleteExpiredLogFiles(const base::FilePath& dir, base::Time now);

// When the SDK's log files in `dir` and its subfolders hold 200 MiB or more
// together, deletes the oldest by modification time (ties in the order found,
// .clog before .xlog), never `current_file`, until less than 139810135 bytes
// remain.
void TrimLogFiles(const base::FilePath& dir, const base::FilePath& current_file);

}  // namespace tamrel

#endif  // TAMREL_BASE_LOG_SETTING_LOG_FILE_HOUSEKEEPING_H_
