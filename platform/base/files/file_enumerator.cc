/*
 * Walks a folder tree depth-first with an explicit stack. The constructor pushes the root onto
 * pending_dirs_. Each Next() call hands out the remaining matching entries of the current batch;
 * when the batch runs out, it pops a folder and lets ReadDirectory refill entries_ with that
 * folder's children and queue its real subfolders. current_ holds the info of the path last
 * returned, for GetInfo(), and is reset once the walk ends.
 */
#include "platform/base/files/file_enumerator.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/base/posix/eintr_wrapper.h"

namespace base {

FileEnumerator::FileEnumerator(const FilePath& root, bool recursive, int file_types,
                               std::string pattern)
    : recursive_(recursive), file_types_(file_types), pattern_(std::move(pattern)) {
  pending_dirs_.push_back(root);
}

FilePath FileEnumerator::Next() {
  for (;;) {
    while (next_entry_ < entries_.size()) {
      // The index moves past the entry before the match test, so a rejected entry is never looked
      // at again and the next call resumes after the one returned.
      Entry& entry = entries_[next_entry_++];
      if (Matches(entry)) {
        current_ = std::move(entry.info);
        return std::move(entry.path);
      }
    }
    if (pending_dirs_.empty()) {
      current_ = FileInfo();
      return FilePath();
    }
    // The folder pushed last is read first, which makes the walk depth-first; the listing of the
    // previous batch is finished before entries_ is replaced.
    const FilePath dir = std::move(pending_dirs_.back());
    pending_dirs_.pop_back();
    ReadDirectory(dir);
  }
}

void FileEnumerator::ReadDirectory(const FilePath& dir) {
  // Cleared before the open, so a folder that cannot be opened leaves an empty batch rather than
  // re-serving the previous one.
  entries_.clear();
  next_entry_ = 0;
  const int fd = HandleEintr(
      [&] { return open(dir.value().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0)
    return;
  DIR* stream = fdopendir(fd);
  if (!stream) {
    close(fd);
    return;
  }
  while (const dirent* ent = readdir(stream)) {
    const char* name = ent->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
      continue;
    struct stat st;
    // The name is resolved against the open folder with AT_SYMLINK_NOFOLLOW, so a link is first
    // seen as itself; entries that vanish or cannot be stat'ed are dropped.
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    // Only real folders are entered; a link is described by its target.
    const bool enter = recursive_ && S_ISDIR(st.st_mode);
    struct stat target;
    // A dangling link fails this second fstatat and keeps its own lstat data, which is not
    // S_ISDIR, so it is listed as a file.
    if (S_ISLNK(st.st_mode) && fstatat(fd, name, &target, 0) == 0)
      st = target;
    FilePath path = dir.Append(name);
    if (enter)
      pending_dirs_.push_back(path);
    // Folders are listed and queued independently: Matches later filters the listing only, so a
    // folder whose name misses the pattern is still entered.
    entries_.push_back({std::move(path), FileInfo(FilePath(name), st.st_size,
                                                  Time::FromTimeSpec(st.st_mtim),
                                                  S_ISDIR(st.st_mode))});
  }
  closedir(stream);
}

bool FileEnumerator::Matches(const Entry& entry) const {
  const int type = entry.info.IsDirectory() ? DIRECTORIES : FILES;
  if ((file_types_ & type) == 0)
    return false;
  return pattern_.empty() ||
         fnmatch(pattern_.c_str(), entry.info.GetName().value().c_str(), 0) == 0;
}

}  // namespace base
