/*
 * Helpers shared by record-file code, none of which keeps state. They give a file's size, or 0
 * when it cannot be read. They build a path's sibling and replacement names and parse a sibling
 * number back out of a base name. Their pruning deletes matching files by age and then removes the
 * folders left empty.
 */
#include "tamrel_base/record_file/file_helpers.h"

#include <limits>

#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_util.h"
#include "platform/base/time/time.h"

namespace tamrel {

namespace {

// `time_us` + `seconds`, held at the ends of the range instead of overflowing.
int64_t SaturatingAddSeconds(int64_t time_us, int64_t seconds) {
  int64_t delta_us;
  int64_t sum;
  // An overflow in either the multiply or the add saturates toward the sign of `seconds`.
  // INT64_MAX seconds gives an expiry of INT64_MAX, so no file ever counts as expired.
  if (__builtin_mul_overflow(seconds, base::kMicrosecondsPerSecond, &delta_us) ||
      __builtin_add_overflow(time_us, delta_us, &sum)) {
    return seconds < 0 ? std::numeric_limits<int64_t>::min()
                       : std::numeric_limits<int64_t>::max();
  }
  return sum;
}

}  // namespace

int64_t GetFileSize(const base::FilePath& path) {
  int64_t size = 0;
  return base::GetFileSize(path, &size) ? size : 0;
}

base::FilePath SiblingFilePath(const base::FilePath& path, int number) {
  std::string suffix = "_";  // appended: GCC 12 -O3 misreads "_" + ... as an overlap
  suffix += std::to_string(number);
  // x.cache with number 3 gives x_3.cache.
  return path.InsertBeforeExtension(suffix);
}

base::FilePath ReplacementFilePath(const base::FilePath& path) {
  return path.AddExtension("new");
}

int SiblingFileNumber(std::string_view name, const base::FilePath& base_name) {
  // For x.cache the prefix is "x_" and the extension ".cache", so "x_12.cache" leaves the digits
  // "12".
  const std::string prefix = base_name.RemoveExtension().value() + "_";
  const std::string extension = base_name.Extension();
  // The strict comparison leaves at least one digit, so digits[0] below is in range.
  if (name.size() <= prefix.size() + extension.size() || !name.starts_with(prefix) ||
      !name.ends_with(extension)) {
    return 0;
  }
  const std::string_view digits =
      name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
  // A leading zero or more than four digits is refused, so each number has one spelling. Four
  // digits reach at most 9999, which the final range check reduces to 0.
  if (digits.size() > 4 || digits[0] == '0')
    return 0;
  int number = 0;
  for (char digit : digits) {
    if (digit < '0' || digit > '9')
      return 0;
    number = number * 10 + (digit - '0');
  }
  return number <= kMaxSiblingFileNumber ? number : 0;
}

void DeleteExpiredFiles(const base::FilePath& directory, const std::string& pattern,
                        int64_t max_age_seconds) {
  if (directory.empty() || !base::DirectoryExists(directory))
    return;
  const int64_t now_us = base::Time::Now().ToInternalValue();
  base::FileEnumerator files(directory, /*recursive=*/true, base::FileEnumerator::FILES, pattern);
  for (base::FilePath file = files.Next(); !file.empty(); file = files.Next()) {
    const int64_t modified_us = files.GetInfo().GetLastModifiedTime().ToInternalValue();
    // With an age of 0, any file modified before now is deleted.
    if (SaturatingAddSeconds(modified_us, max_age_seconds) < now_us)
      base::DeleteFile(file);
  }
  // Removing a folder that is not empty fails, which leaves it in place.
  base::FileEnumerator folders(directory, /*recursive=*/true, base::FileEnumerator::DIRECTORIES);
  for (base::FilePath folder = folders.Next(); !folder.empty(); folder = folders.Next())
    base::DeleteFile(folder);
  // The directory goes last, and only once everything below it is gone.
  base::DeleteFile(directory);
}

}  // namespace tamrel
