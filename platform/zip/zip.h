// Our stand-in for the platform's zip utility, over minizip: reads zip
// archives that come from the network. Every entry of an archive is checked
// before anything is written: a name that is absolute (a leading "/" or "\",
// a drive letter), has a ".." component (with either separator), holds a NUL
// byte or cannot be read, an entry that is a symbolic link, two entries for
// the same path (however spelled: "a/b", "a\\b", "./a//b"), more entries or
// more declared bytes than the limits allow: any of these refuses the whole
// archive. Written entries must inflate to exactly their declared size and
// checksum. Refusals are logged through the base kit's log
// (base::logging::Emit) with their cause.
//
// Any thread; no state.
#ifndef PLATFORM_ZIP_ZIP_H_
#define PLATFORM_ZIP_ZIP_H_

#include <cstdint>
#include <string>

#include "platform/base/files/file_path.h"

namespace zip {

struct UnzipLimits {
  uint64_t max_entries = 1024;
  // What all entries together may expand to, as their headers declare it and
  // as the written entries actually inflate.
  uint64_t max_total_size = 10485760;
};

// Writes the entry named exactly `entry_name` (at the archive's root) to the
// file `destination`; false, writing nothing, when the archive is refused,
// lacks the entry, or the entry does not inflate cleanly.
bool ExtractEntry(const base::FilePath& archive,
                  const std::string& entry_name,
                  const base::FilePath& destination,
                  const UnzipLimits& limits = UnzipLimits());

// Writes every entry under the folder `destination`, which must exist, with
// the folders the names need. Nothing is ever written through a symbolic
// link, so nothing lands outside `destination`. False when the archive is
// refused (nothing is written then) or an entry cannot be written or does not
// inflate cleanly (that entry's file is removed; entries written before it
// stay).
bool Unzip(const base::FilePath& archive,
           const base::FilePath& destination,
           const UnzipLimits& limits = UnzipLimits());

}  // namespace zip

#endif  // PLATFORM_ZIP_ZIP_H_
