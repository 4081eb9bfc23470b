/*
 * Recognises, names, expires and trims the SDK's log files. Listing is recursive over two glob
 * patterns, each result filtered by the exact name check, since a glob also matches names like
 * Tamrel_x.clog. Naming looks only at the folder's own .clog files of the current series and picks
 * the highest index.
 */
#include "tamrel_base/log_setting/log_file_housekeeping.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_util.h"

namespace tamrel {

namespace {

constexpr char kClogPattern[] = "Tamrel_*.clog";
constexpr char kXlogPattern[] = "Tamrel_*.xlog";
constexpr std::string_view kClogExtension = ".clog";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Consumes at least `min` digits from the front of `text`.
bool ConsumeDigits(std::string_view* text, size_t min, size_t max = std::string_view::npos) {
  size_t count = 0;
  while (count < text->size() && count < max && IsDigit((*text)[count]))
    ++count;
  if (count < min)
    return false;
  text->remove_prefix(count);
  return true;
}

bool ConsumePrefix(std::string_view* text, std::string_view prefix) {
  // substr clamps, so a text shorter than the prefix simply fails to match.
  if (text->substr(0, prefix.size()) != prefix)
    return false;
  text->remove_prefix(prefix.size());
  return true;
}

struct LogFile {
  base::FilePath path;
  int64_t size;
  base::Time last_modified;
};

// The SDK's log files under `dir`, the .clog ones first.
std::vector<LogFile> ListLogFiles(const base::FilePath& dir) {
  std::vector<LogFile> files;
  for (const char* pattern : {kClogPattern, kXlogPattern}) {
    base::FileEnumerator enumerator(dir, /*recursive=*/true, base::FileEnumerator::FILES, pattern);
    for (base::FilePath path = enumerator.Next(); !path.empty(); path = enumerator.Next()) {
      const base::FileEnumerator::FileInfo& info = enumerator.GetInfo();
      if (IsSdkLogFileName(info.GetName().value()))
        files.push_back({path, info.GetSize(), info.GetLastModifiedTime()});
    }
  }
  return files;
}

}  // namespace

bool IsSdkLogFileName(std::string_view name) {
  // For "Tamrel_C_20261212-4321_03.clog", the prefix, "C", "_", eight digits, "-" and "4321" are
  // consumed, then "_03", leaving ".clog".
  if (!ConsumePrefix(&name, "Tamrel_") || name.empty() || (name[0] != 'C' && name[0] != 'R'))
    return false;
  name.remove_prefix(1);
  if (!ConsumePrefix(&name, "_") || !ConsumeDigits(&name, 8, 8) || !ConsumePrefix(&name, "-") ||
      !ConsumeDigits(&name, 1))
    return false;
  // A "_" must be followed by at least two digits: "_1.clog" is rejected. Without "_", the
  // extension check decides.
  if (ConsumePrefix(&name, "_") && !ConsumeDigits(&name, 2))
    return false;
  return name == ".clog" || name == ".xlog";
}

std::string LogFileSeriesPrefix(base::Time now, int pid) {
  base::Time::Exploded local;
  now.LocalExplode(&local);
  char date[32];
  // Exploded months run from 1, so December prints as 12.
  snprintf(date, sizeof(date), "Tamrel_C_%04d%02d%02d-", local.year, local.month,
           local.day_of_month);
  return date + std::to_string(pid);
}

std::string BuildLogFileName(const base::FilePath& dir, base::Time now, int pid) {
  const std::string prefix = LogFileSeriesPrefix(now, pid);
  bool found = false;
  int64_t highest = -1;
  base::FilePath highest_path;
  base::FileEnumerator enumerator(dir, /*recursive=*/false, base::FileEnumerator::FILES,
                                  kClogPattern);
  for (base::FilePath path = enumerator.Next(); !path.empty(); path = enumerator.Next()) {
    std::string_view name = enumerator.GetInfo().GetName().value();
    // The prefix ends with the pid, so process 4321 also matches "…-43210.clog". That leaves
    // "0.clog", which neither branch accepts.
    if (!ConsumePrefix(&name, prefix))
      continue;
    int64_t index = -1;
    if (name == kClogExtension) {
      index = 0;
    } else if (ConsumePrefix(&name, "_") && name.size() > kClogExtension.size() &&
               name.size() - kClogExtension.size() <= 9 && name.ends_with(kClogExtension)) {
      std::string_view digits = name.substr(0, name.size() - kClogExtension.size());
      if (!std::all_of(digits.begin(), digits.end(), IsDigit))
        continue;
      index = std::stoll(std::string(digits));
    } else {
      continue;
    }
    if (!found || index > highest) {
      found = true;
      highest = index;
      highest_path = path;
    }
  }
  if (!found)
    return prefix + std::string(kClogExtension);
  int64_t size = 0;
  int64_t index = highest;
  // An unreadable size keeps the highest file. A full base file (index 0) moves on to index 1,
  // named "_01.clog".
  if (base::GetFileSize(highest_path, &size) && size >= kMaxLogFileSize)
    ++index;
  if (index == 0)
    return prefix + std::string(kClogExtension);
  char suffix[32];
  // %02lld pads to two digits but keeps more, so index 100 gives "_100.clog".
  snprintf(suffix, sizeof(suffix), "_%02lld.clog", static_cast<long long>(index));
  return prefix + suffix;
}

void DeleteExpiredLogFiles(const base::FilePath& dir, base::Time now) {
  for (const LogFile& file : ListLogFiles(dir)) {
    const base::Time expiry =
        base::Time::FromTimeT(file.last_modified.ToTimeT() + kLogFileLifetimeSeconds);
    // Expiry must lie strictly before now; a file exactly ten days old stays.
    if (expiry < now)
      base::DeleteFile(file.path);
  }
}

void TrimLogFiles(const base::FilePath& dir, const base::FilePath& current_file) {
  std::vector<LogFile> files = ListLogFiles(dir);
  int64_t total = 0;
  for (const LogFile& file : files)
    total += file.size;
  // The total counts current_file too; it is removed only from the deletion candidates below.
  if (total < kMaxTotalLogSize)
    return;
  std::erase_if(files, [&](const LogFile& file) { return file.path == current_file; });
  std::stable_sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
    return a.last_modified < b.last_modified;
  });
  for (const LogFile& file : files) {
    if (total < kTrimmedTotalLogSize)
      break;
    // A failed delete leaves the total unchanged and moves on to the next oldest file. The loop
    // can end with the total still above the target.
    if (base::DeleteFile(file.path))
      total -= file.size;
  }
}

}  // namespace tamrel
