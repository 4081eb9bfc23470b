/*
 * Reads a file through the SourceInputStream hooks: it is opened read-only in OpenSource, read
 * sequentially, and closed in CloseSource.
 */
#include "tamrel_base/http/multipart_file_stream.h"

#include <algorithm>
#include <cerrno>
#include <limits>

namespace tamrel {

FileInputStream::FileInputStream(const base::FilePath& path) : path_(path) {}

bool FileInputStream::OpenSource(base::File::Error* error) {
  file_.Initialize(path_, base::File::FLAG_OPEN | base::File::FLAG_READ);
  if (!file_.IsValid()) {
    *error = file_.error_details();
    return false;
  }
  return true;
}

int64_t FileInputStream::ReadSource(char* buffer, size_t max_length, base::File::Error* error) {
  // ReadAtCurrentPos takes an int, so a larger request is cut to the int maximum.
  const size_t chunk = std::min<size_t>(max_length, std::numeric_limits<int>::max());
  // Cleared so that a failure which sets no errno reports FILE_ERROR_FAILED rather than a stale
  // code.
  errno = 0;
  const int result = file_.ReadAtCurrentPos(buffer, static_cast<int>(chunk));
  if (result < 0)
    *error = errno != 0 ? base::File::OSErrorToFileError(errno) : base::File::FILE_ERROR_FAILED;
  return result;
}

void FileInputStream::CloseSource() {
  file_.Close();
}

}  // namespace tamrel
