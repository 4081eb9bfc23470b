// Takes one file out of a downloaded zip archive, after checking the whole
// archive. The archive comes from the network, so every entry is checked
// before anything is written, and only the asked-for entry is ever written,
// under a name the caller chose.
//
// Any thread; no state.
#ifndef TAMREL_BASE_CDN_CONFIG_CONFIG_ARCHIVE_H_
#define TAMREL_BASE_CDN_CONFIG_CONFIG_ARCHIVE_H_

#include <cstdint>
#include <string>

#include "platform/base/files/file_path.h"

namespace tamrel {

struct ConfigArchiveLimits {
  uint64_t max_entries = 1024;
  // What all entries together may expand to, as their headers declare it and
  // as the chosen entry actually inflates.
  uint64_t max_total_size = 10485760;
};

// Writes the entry named exactly `entry_name` (at the archive's root) to
// `destination`. Returns false, writing nothing, when the archive cannot be
// read, holds more entries or declares more bytes than `limits` allow, holds
// any entry whose name is absolute (a leading "/" or "\", a drive letter),
// has a ".." component or is a symbolic link, or lacks `entry_name`; also
// when the entry does not inflate cleanly to its declared size and checksum.
// Every refusal logs its cause.
bool ExtractConfigArchiveEntry(const base::FilePath& archive,
                               const std::string& entry_name,
                               const base::FilePath& destination,
                               const ConfigArchiveLimits& limits = ConfigArchiveLimits());

}  // namespace tamrel

#endif  // TAMREL_BASE_CDN_CONFIG_CONFIG_ARCHIVE_H_
