// Small POSIX file helpers shared by the host stand-ins. Safe from any thread;
// errno is left as the failing call set it.
#ifndef PLATFORM_HOST_FILE_IO_H_
#define PLATFORM_HOST_FILE_IO_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace host::internal {

// Writes all of `data`, resuming after short writes and EINTR.
bool WriteAll(int fd, std::string_view data);

// At most `max_bytes` of the file; nullopt when it cannot be opened or read.
// When the file is longer, the partial last line is dropped so that a parser
// never sees a cut-off number, and `*cut` (when given) is set.
std::optional<std::string> ReadFileBounded(const std::string& path, size_t max_bytes,
                                           bool* cut = nullptr);

// As ReadFileBounded, for a regular file only: it is opened without waiting,
// so a FIFO or device at `path` cannot stall the caller, and anything but a
// regular file gives nullopt with errno EINVAL.
std::optional<std::string> ReadRegularFileBounded(const std::string& path, size_t max_bytes,
                                                  bool* cut);

// The first line of a small file, without its newline.
std::optional<std::string> ReadFirstLine(const std::string& path);

// Creates `path` and its missing parents with mode 0700.
bool CreateDirectories(const std::string& path);

// Replaces `path` with `contents` through a temporary file in the same folder
// (`path` + ".XXXXXX", six letters or digits), fsync and rename: readers see
// the old file or the new one, never a mix.
bool ReplaceFileAtomically(const std::string& path, const std::string& contents);

// Deletes the temporary files of ReplaceFileAtomically for `path` that were
// last modified more than `min_age_seconds` ago: a process that died while
// saving left them. Returns how many went.
int RemoveStaleTemporaryFiles(const std::string& path, int min_age_seconds);

}  // namespace host::internal

#endif  // PLATFORM_HOST_FILE_IO_H_
