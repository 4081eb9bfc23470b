/*
 * Builds whole-file and whole-tree helpers on File, FileEnumerator and POSIX calls. Each read or
 * write helper opens a File that lives only for that call, so its descriptor is closed on return.
 * WriteAll splits data into int-sized chunks. CreateDirectory walks up a path with
 * FilePath::DirName, while DeletePathRecursively lists a tree with FileEnumerator and removes it
 * bottom-up. Temporary folders come from mkdtemp under TMPDIR or /tmp. Failures are reported as
 * false or a null FILE*.
 */
#include "platform/base/files/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/base/files/file_enumerator.h"

namespace base {

namespace {

// Read, write and search for the owner only (0700).
constexpr mode_t kDirectoryMode = S_IRWXU;
// File reads and writes take an int size.
constexpr size_t kMaxChunk = size_t{1} << 30;
// 64 KiB per read in ReadFileToStringWithMaxSize.
constexpr size_t kReadChunk = 64 * 1024;

bool WriteAll(File& file, std::string_view data) {
  if (!file.IsValid())
    return false;
  while (!data.empty()) {
    // A chunk never exceeds 1 << 30, so the cast to int keeps its value; 3 GiB goes out as three 1
    // GiB writes.
    const int size = static_cast<int>(std::min(data.size(), kMaxChunk));
    // A short write or -1 both fail the call; bytes already written stay in the file.
    if (file.WriteAtCurrentPos(data.data(), size) != size)
      return false;
    data.remove_prefix(size);
  }
  return true;
}

}  // namespace

bool CreateDirectory(const FilePath& path) {
  if (path.empty())
    return false;
  std::vector<FilePath> missing;
  // Collects the missing folders from the deepest one upward: for "a/b/c" with only "a" present,
  // missing holds "a/b/c" then "a/b".
  for (FilePath dir = path; !DirectoryExists(dir); dir = dir.DirName()) {
    missing.push_back(dir);
    // "/" and "." are their own parents, so the loop ends even when nothing along the path exists.
    if (dir.DirName() == dir)
      break;
  }
  // Walked in reverse so each parent is made before its child.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another thread or process may create it first.
    if (mkdir(it->value().c_str(), kDirectoryMode) != 0 &&
        !(errno == EEXIST && DirectoryExists(*it))) {
      return false;
    }
  }
  return true;
}

bool DeleteFile(const FilePath& path) {
  struct stat st;
  if (path.empty())
    return false;
  if (lstat(path.value().c_str(), &st) != 0)
    return errno == ENOENT;
  // rmdir fails on a folder that is not empty.
  return (S_ISDIR(st.st_mode) ? rmdir(path.value().c_str()) : unlink(path.value().c_str())) == 0;
}

bool DeletePathRecursively(const FilePath& path) {
  struct stat st;
  // A link to a folder goes, not what it points to.
  if (path.empty() || lstat(path.value().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return DeleteFile(path);

  // The enumerator lists every folder before what it holds, so deleting in
  // reverse empties each folder before removing it.
  std::vector<FilePath> below;
  // No pattern is given and the root itself is never listed, so `below` holds every entry under
  // the root.
  FileEnumerator enumerator(path, true, FileEnumerator::FILES | FileEnumerator::DIRECTORIES);
  for (FilePath entry = enumerator.Next(); !entry.empty(); entry = enumerator.Next())
    below.push_back(std::move(entry));
  bool all_deleted = true;
  for (auto it = below.rbegin(); it != below.rend(); ++it)
    all_deleted = DeleteFile(*it) && all_deleted;
  // The root goes last, after everything under it.
  return DeleteFile(path) && all_deleted;
}

bool PathExists(const FilePath& path) {
  struct stat st;
  // stat follows links, so a dangling link reports false.
  return !path.empty() && stat(path.value().c_str(), &st) == 0;
}

bool DirectoryExists(const FilePath& path) {
  struct stat st;
  return !path.empty() && stat(path.value().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool GetFileSize(const FilePath& path, int64_t* file_size) {
  File::Info info;
  if (!file_size || !GetFileInfo(path, &info))
    return false;
  *file_size = info.size;
  return true;
}

bool GetFileInfo(const FilePath& path, File::Info* info) {
  struct statx st;
  if (!info || path.empty() ||
      statx(AT_FDCWD, path.value().c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    return false;
  }
  const auto to_time = [](const statx_timestamp& stamp) {
    return Time::FromTimeSpec(timespec{static_cast<time_t>(stamp.tv_sec),
                                       static_cast<long>(stamp.tv_nsec)});
  };
  info->size = static_cast<int64_t>(st.stx_size);
  info->is_directory = S_ISDIR(st.stx_mode);
  info->last_modified = to_time(st.stx_mtime);
  info->last_accessed = to_time(st.stx_atime);
  info->creation_time = to_time((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime);
  return true;
}

bool SetPosixFilePermissions(const FilePath& path, int mode) {
  // Only the nine permission bits are accepted; any other bit set in mode is refused.
  if (path.empty() || (mode & ~0777) != 0)
    return false;
  return chmod(path.value().c_str(), static_cast<mode_t>(mode)) == 0;
}

bool ReadFileToString(const FilePath& path, std::string* contents) {
  return ReadFileToStringWithMaxSize(path, contents, std::string::npos);
}

bool ReadFileToStringWithMaxSize(const FilePath& path, std::string* contents, size_t max_size) {
  if (!contents)
    return false;
  contents->clear();
  File file(path, File::FLAG_OPEN | File::FLAG_READ);
  if (!file.IsValid())
    return false;
  // Room for the whole file and the read that finds its end up front, so a
  // large file is not copied again and again as the string grows.
  const int64_t length = file.GetLength();
  // No reservation when the length is unknown (-1), zero or at least max_size; reading works
  // either way, only with more regrowth.
  if (length > 0 && static_cast<uint64_t>(length) < max_size)
    contents->reserve(static_cast<size_t>(length) + kReadChunk);
  for (;;) {
    // Asking for one byte past the limit tells whether the file is larger.
    const size_t room = max_size - contents->size();
    // With max_size 100 and 70 bytes held, room is 30 and 31 bytes are asked for.
    const size_t want = room >= kReadChunk ? kReadChunk : room + 1;
    const size_t old_size = contents->size();
    contents->resize(old_size + want);
    const int got = file.ReadAtCurrentPos(contents->data() + old_size, static_cast<int>(want));
    // Drops the unread tail of the chunk; on -1 the whole chunk is dropped.
    contents->resize(old_size + std::max(got, 0));
    if (got < 0)
      return false;
    // More than max_size bytes arrived, so the file is larger than the limit: the first max_size
    // bytes are kept and false is returned.
    if (contents->size() > max_size) {
      contents->resize(max_size);
      return false;
    }
    // 0 bytes means the end of the file.
    if (got == 0)
      return true;
  }
}

bool WriteFile(const FilePath& path, std::string_view data) {
  // Creates or truncates the file, which a new File makes with mode 0600.
  File file(path, File::FLAG_CREATE_ALWAYS | File::FLAG_WRITE);
  return WriteAll(file, data);
}

bool AppendToFile(const FilePath& path, std::string_view data) {
  // Created when missing; every write lands at the end.
  File file(path, File::FLAG_OPEN_ALWAYS | File::FLAG_APPEND);
  return WriteAll(file, data);
}

bool Move(const FilePath& from, const FilePath& to) {
  return !from.empty() && !to.empty() && rename(from.value().c_str(), to.value().c_str()) == 0;
}

FILE* OpenFile(const FilePath& path, const char* mode) {
  if (path.empty() || !mode)
    return nullptr;
  std::string mode_with_cloexec(mode);
  // 'e' is the glibc fopen flag for O_CLOEXEC; it is added only when the caller has not given it.
  if (mode_with_cloexec.find('e') == std::string::npos)
    mode_with_cloexec += 'e';
  FILE* file = nullptr;
  // fopen is retried while it fails with EINTR.
  do {
    file = fopen(path.value().c_str(), mode_with_cloexec.c_str());
  } while (!file && errno == EINTR);
  return file;
}

bool CloseFile(FILE* file) {
  // A null stream counts as closed successfully.
  return !file || fclose(file) == 0;
}

FilePath GetTempDir() {
  const char* tmpdir = getenv("TMPDIR");
  // An empty TMPDIR is treated as if it were unset.
  return FilePath(tmpdir && *tmpdir ? tmpdir : "/tmp");
}

bool CreateTemporaryDirInDir(const FilePath& base_dir, std::string_view prefix,
                             FilePath* new_dir) {
  if (!new_dir || base_dir.empty() || prefix.find(FilePath::kSeparator) != std::string_view::npos)
    return false;
  // mkdtemp replaces the six X characters in place and creates the folder with mode 0700; a prefix
  // holding '/' was refused above.
  std::string name_template = base_dir.Append(std::string(prefix) + "XXXXXX").value();
  if (!mkdtemp(name_template.data()))
    return false;
  *new_dir = FilePath(name_template);
  return true;
}

bool CreateNewTempDirectory(std::string_view prefix, FilePath* new_temp_path) {
  return CreateTemporaryDirInDir(GetTempDir(), prefix, new_temp_path);
}

}  // namespace base
