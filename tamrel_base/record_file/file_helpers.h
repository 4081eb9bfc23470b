// Small file functions shared by the record-file users: the size of a file,
// the names of a file's numbered siblings (x.cache, x_1.cache ...) and of its
// replacement, and the pruning of old records (the crash report keeps 10 days).
//
// Any thread; nothing is cached. Missing or unreadable paths are not errors:
// GetFileSize gives 0 and DeleteExpiredFiles does nothing.
#ifndef TAMREL_BASE_RECORD_FILE_FILE_HELPERS_H_
#define TAMREL_BASE_RECORD_FILE_FILE_HELPERS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/files/file_path.h"

namespace tamrel {

int64_t GetFileSize(const base::FilePath& path);

// Files of one name that several processes use at once are numbered: d/x.ext
// is taken first, then its siblings d/x_1.ext ... d/x_4095.ext.
inline constexpr int kMaxSiblingFileNumber = 4095;
// `path` with "_<number>" before its extension.
base::FilePath SiblingFilePath(const base::FilePath& path, int number);
// N when `name` is exactly the sibling N of `base_name` (x.ext: x_N.ext, N
// from 1 to kMaxSiblingFileNumber without leading zeros), else 0. Other files
// the pattern x*.ext would match (xyz.ext, x_cache.ext) belong to someone else.
int SiblingFileNumber(std::string_view name, const base::FilePath& base_name);

// Where the holder of a record file writes its next content before renaming
// it over the file: `path` + ".new". No sibling pattern matches it, so no
// other process takes it for an orphan; the next holder of `path` deletes
// one that a killed writer left.
base::FilePath ReplacementFilePath(const base::FilePath& path);

// Deletes, anywhere below `directory`, the files matching the fnmatch(3)
// `pattern` (base names; empty matches all) that were last modified more than
// `max_age_seconds` ago, then the folders found empty, then `directory` itself
// when it is empty.
void DeleteExpiredFiles(const base::FilePath& directory, const std::string& pattern,
                        int64_t max_age_seconds);

}  // namespace tamrel

#endif  // TAMREL_BASE_RECORD_FILE_FILE_HELPERS_H_
