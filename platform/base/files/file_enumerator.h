// FileEnumerator: lists what lies under a folder, optionally recursively.
//
// One thread at a time. The root itself is never listed, nor "." and "..";
// the order is unspecified. A symbolic link is listed as what it points to (a
// dangling one as a file) but never entered, so links cannot make loops. The
// pattern is an fnmatch(3) pattern matched against each entry's base name; it
// selects what is listed, not what is entered. Folders that cannot be read
// are skipped.
#ifndef PLATFORM_BASE_FILES_FILE_ENUMERATOR_H_
#define PLATFORM_BASE_FILES_FILE_ENUMERATOR_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/files/file_path.h"
#include "platform/base/time/time.h"

namespace base {

class FileEnumerator {
 public:
  // Anything that is not a folder counts as a file.
  enum FileType { FILES = 1 << 0, DIRECTORIES = 1 << 1 };

  class FileInfo {
   public:
    FileInfo() = default;
    FileInfo(FilePath name, int64_t size, Time last_modified, bool is_directory)
        : name_(std::move(name)),
          size_(size),
          last_modified_(last_modified),
          is_directory_(is_directory) {}

    // The base name only.
    const FilePath& GetName() const { return name_; }
    int64_t GetSize() const { return size_; }
    Time GetLastModifiedTime() const { return last_modified_; }
    bool IsDirectory() const { return is_directory_; }

   private:
    FilePath name_;
    int64_t size_ = 0;
    Time last_modified_;
    bool is_directory_ = false;
  };

  // `file_types` is a mask of FileType; an empty pattern matches everything.
  FileEnumerator(const FilePath& root, bool recursive, int file_types,
                 std::string pattern = std::string());
  FileEnumerator(const FileEnumerator&) = delete;
  FileEnumerator& operator=(const FileEnumerator&) = delete;

  // The next match as root joined with its relative path, or an empty path
  // when there is no more.
  FilePath Next();
  // Of the path Next() last returned.
  const FileInfo& GetInfo() const { return current_; }

 private:
  struct Entry {
    FilePath path;
    FileInfo info;
  };

  // Lists `dir` into entries_; queues its real subfolders when recursive.
  void ReadDirectory(const FilePath& dir);
  bool Matches(const Entry& entry) const;

  const bool recursive_;
  const int file_types_;
  const std::string pattern_;
  std::vector<FilePath> pending_dirs_;
  std::vector<Entry> entries_;
  size_t next_entry_ = 0;
  FileInfo current_;
};

}  // namespace base

#endif  // PLATFORM_BASE_FILES_FILE_ENUMERATOR_H_
