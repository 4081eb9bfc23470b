// Whole-file and folder operations on paths.
//
// Any thread; nothing is cached. Each call returns false on failure, including
// for null out-parameters and empty paths. Folders created here are private to
// the owner (0700), files 0600 (see file.h).
#ifndef PLATFORM_BASE_FILES_FILE_UTIL_H_
#define PLATFORM_BASE_FILES_FILE_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/base/files/file.h"
#include "platform/base/files/file_path.h"

namespace base {

// Creates the folder and any missing parents; true if it already exists.
bool CreateDirectory(const FilePath& path);
// Removes a file, a link (not its target) or an empty folder; true if the
// path does not exist.
bool DeleteFile(const FilePath& path);
// Removes the path and all below it without following links; true if the path
// does not exist.
bool DeletePathRecursively(const FilePath& path);

bool PathExists(const FilePath& path);
bool DirectoryExists(const FilePath& path);
bool GetFileSize(const FilePath& path, int64_t* file_size);
bool GetFileInfo(const FilePath& path, File::Info* info);

// Reads to the end of the file.
bool ReadFileToString(const FilePath& path, std::string* contents);
// False when the file holds more than `max_size` bytes; `contents` then holds
// the first `max_size`. On a read error it holds what was read before it.
bool ReadFileToStringWithMaxSize(const FilePath& path, std::string* contents, size_t max_size);

// Replaces the file's contents in place (no atomic rename): a crash midway
// leaves a partial file.
bool WriteFile(const FilePath& path, std::string_view data);
// Creates the file when missing.
bool AppendToFile(const FilePath& path, std::string_view data);
// chmod(2) with the permission bits of `mode` (0777 at most); follows links.
bool SetPosixFilePermissions(const FilePath& path, int mode);
// rename(2): replaces `to`, fails across file systems.
bool Move(const FilePath& from, const FilePath& to);

// fopen(3) with `mode` plus "e": the descriptor is close-on-exec, so a
// child process never inherits it. Retried while interrupted by a signal.
// Null on failure (errno set), for an empty path or a null mode.
FILE* OpenFile(const FilePath& path, const char* mode);
// fclose(3); true for a null file.
bool CloseFile(FILE* file);

// $TMPDIR when set, else /tmp.
FilePath GetTempDir();
// A new, empty folder named `prefix` plus random characters.
bool CreateTemporaryDirInDir(const FilePath& base_dir, std::string_view prefix,
                             FilePath* new_dir);
bool CreateNewTempDirectory(std::string_view prefix, FilePath* new_temp_path);

}  // namespace base

#endif  // PLATFORM_BASE_FILES_FILE_UTIL_H_
