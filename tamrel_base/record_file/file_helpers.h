// Small file functions shared by the record-file users: the size of a file,
// and the pruning of old records (the crash report keeps 10 days).
//
// Any thread; nothing is cached. Missing or unreadable paths are not errors:
// GetFileSize gives 0 and DeleteExpiredFiles does nothing.
#ifndef TAMREL_BASE_RECORD_FILE_FILE_HELPERS_H_
#define TAMREL_BASE_RECORD_FILE_FILE_HELPERS_H_

#include <cstdint>
#include <string>

#include "platform/base/files/file_path.h"

namespace tamrel {

int64_t GetFileSize(const base::FilePath& path);

// Deletes, anywhere below `directory`, the files matching the fnmatch(3)
// `pattern` (base names; empty matches all) that were last modified more than
// `max_age_seconds` ago, then the folders found empty, then `directory` itself
// when it is empty.
void DeleteExpiredFiles(const base::FilePath& directory, const std::string& pattern,
                        int64_t max_age_seconds);

}  // namespace tamrel

#endif  // TAMREL_BASE_RECORD_FILE_FILE_HELPERS_H_
