// Takes one file out of a downloaded zip archive, after checking the whole
// archive: the platform zip utility's checked reader (platform/zip/zip.h)
// under the names the CDN configuration uses. Only the asked-for entry is
// ever written, under a name the caller chose.
//
// Any thread; no state.
#ifndef TAMREL_BASE_CDN_CONFIG_CONFIG_ARCHIVE_H_
#define TAMREL_BASE_CDN_CONFIG_CONFIG_ARCHIVE_H_

#include <string>

#include "platform/base/files/file_path.h"
#include "platform/zip/zip.h"

namespace tamrel {

// At most 1024 entries and 10 MiB unpacked by default.
using ConfigArchiveLimits = zip::UnzipLimits;

// Writes the entry named exactly `entry_name` (at the archive's root) to
// `destination`. Returns false, writing nothing, when the archive cannot be
// read, holds more entries or declares more bytes than `limits` allow, holds
// any entry whose name is absolute (a leading "/" or "\", a drive letter),
// has a ".." component or is a symbolic link, or lacks `entry_name`; also
// when the entry does not inflate cleanly to its declared size and checksum.
// Every refusal logs its cause.
inline bool ExtractConfigArchiveEntry(const base::FilePath& archive,
                                      const std::string& entry_name,
                                      const base::FilePath& destination,
                                      const ConfigArchiveLimits& limits = ConfigArchiveLimits()) {
  return zip::ExtractEntry(archive, entry_name, destination, limits);
}

}  // namespace tamrel

#endif  // TAMREL_BASE_CDN_CONFIG_CONFIG_ARCHIVE_H_
