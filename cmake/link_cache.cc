/*
 * Runs link commands through an on-disk cache under the settings' folder, which holds entries (e:
 * an output's mode, size, checksum and bytes), manifests (m: the inputs one command read) and
 * memoised digests (h), each fanned out by key. RunCachedLink derives a command key, reads its
 * manifest, rehashes the listed files into a result key and copies that entry out; any failure
 * there falls through to a real link. On a miss the linker runs with a dependency-file option, the
 * inputs are hashed with the rule that none changed since the start, the entry and then the
 * manifest are stored, and a throttled, locked eviction pass follows.
 */
#include "link_cache.h"
#include "sha256.h"
#include "tool_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <tuple>

// The process environment, passed unchanged to every command Spawn starts.
extern char** environ;

namespace kelvora_link {
namespace {

// What the GCC and clang drivers, collect2, mold and the dynamic loader read
// from the environment that can change a link's output.
constexpr const char* kLinkEnvironment[] = {
    "AS_SECURE_LOG_FILE", "CCC_OVERRIDE_OPTIONS", "CC_LOG_DIAGNOSTICS", "CC_PRINT_HEADERS",
    "CC_PRINT_OPTIONS", "CC_PRINT_PROC_STAT", "COLLECT_GCC", "COLLECT_GCC_OPTIONS",
    "COLLECT_LTO_WRAPPER", "COMPILER_PATH", "DEB_BUILD_OPTIONS", "FORCE_CLANG_DIAGNOSTICS_CRASH",
    "GCC_COMPARE_DEBUG", "GCC_EXEC_PREFIX", "LD_LIBRARY_PATH", "LD_PRELOAD",
    "LIBRARY_PATH", "LLVM_OVERRIDE_PRODUCER", "LPATH", "PATH", "ROCM_PATH", "SOURCE_DATE_EPOCH",
};

// mold writes more than the executable when these are set.
constexpr const char* kSideOutputEnvironment[] = {"MOLD_DEBUG", "MOLD_REPRO"};

// Eight GiB (8 << 30 = 8589934592 bytes), used when KELVORA_LINK_CACHE_SIZE is unset or does not
// parse.
constexpr uint64_t kDefaultMaxBytes = uint64_t{8} << 30;
// Starts every entry's header and is the first field of every command key, so changing it changes
// every manifest's name and makes stored entries fail CopyOut's check.
constexpr std::string_view kEntryHeader = "kelvora-link-entry 1";
// First line of a manifest; ReadManifest rejects a file that starts otherwise.
constexpr std::string_view kManifestHeader = "kelvora-link-manifest 1";
// Last line of a complete manifest; a file without it counts as cut short.
constexpr std::string_view kManifestEnd = "end";
// Part of every temporary name from UniqueSuffix; Evict uses it to tell temporaries from cache
// files.
constexpr std::string_view kTemporaryMark = ".tmp.";
// The least recently used entries are looked for at most this often.
constexpr time_t kEvictionPeriodSeconds = 10;
// A temporary file this old was left by a process that died.
constexpr time_t kStaleTemporarySeconds = 3600;

using kelvora_tools::Sha256;

// Owns one descriptor and closes it on destruction; a negative value, such as a failed open's -1,
// is held but never closed. Copying is deleted so a descriptor is closed at most once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Orders timestamps by seconds and then nanoseconds; equal times are not before each other.
bool Before(const timespec& a, const timespec& b) {
  return std::tie(a.tv_sec, a.tv_nsec) < std::tie(b.tv_sec, b.tv_nsec);
}

// The clock the kernel stamps file changes with (newer kernels may use a
// finer one, never behind it): a file whose change time is before a moment
// taken from it cannot change later without a newer one.
timespec CoarseNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

// The folder part of a path: "a/b/c" gives "a/b", "/a" gives "/", and a name without a slash gives
// ".".
std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool MakeFolders(const std::string& path) {
  // Creates each prefix that ends before a slash, then the whole path; searching from index 1
  // keeps a leading slash from giving an empty prefix. For "x/y" it makes "x" then "x/y",
  // accepting folders that already exist.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) {
      return true;
    }
  }
}

// Temporary names differ across processes by the pid, across calls in one process by the counter,
// and across reused pids by the monotonic nanoseconds, in the form .tmp.PID.NANOSECONDS.COUNT.
std::string UniqueSuffix() {
  static unsigned counter = 0;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::string(kTemporaryMark) + std::to_string(getpid()) + "." +
         std::to_string(now.tv_nsec) + "." + std::to_string(counter++);
}

bool WriteAll(int fd, std::string_view text) {
  // Loops because write may take fewer bytes than asked; an interrupted call is retried, and an
  // error or a zero-byte write fails.
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Copies `size` bytes from `in` at `offset` to the end of `out`, in the kernel.
bool CopyRange(int in, off_t offset, int out, uint64_t size) {
  bool use_sendfile = false;
  while (size > 0) {
    // Each call asks for at most 1 GiB; both calls advance `offset` and write at `out`'s file
    // position, so the bytes follow what was already written there, such as an entry's header.
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size, 1 << 30));
    ssize_t n = use_sendfile ? sendfile(out, in, &offset, chunk)
                             : copy_file_range(in, &offset, out, nullptr, chunk, 0);
    // copy_file_range is tried first; once it reports it cannot copy between these files (another
    // filesystem, an unsupported file, or no such call), sendfile is used for the rest of the
    // range.
    if (n < 0 && !use_sendfile &&
        (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      use_sendfile = true;
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Zero bytes before `size` is reached means the input ended early, which fails the copy
    // instead of looping.
    if (n <= 0) {
      return false;
    }
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

// Writes `header` and then `size` bytes of `copy_from` (if not -1) to a
// temporary file beside `path` and renames it there.
bool WriteAtomically(const std::string& path, std::string_view header, int copy_from,
                     uint64_t size) {
  // The temporary sits in the target's own folder, so the rename stays on one filesystem and
  // replaces any file at `path` in one step.
  if (!MakeFolders(Parent(path))) {
    return false;
  }
  const std::string temporary = path + UniqueSuffix();
  bool ok;
  {
    // O_EXCL refuses an existing name, so two writers never share a temporary; the block closes
    // the descriptor before the rename.
    FileDescriptor fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    ok = fd.get() >= 0 && WriteAll(fd.get(), header) &&
         (copy_from < 0 || CopyRange(copy_from, 0, fd.get(), size));
  }
  // On any failure the temporary is removed and `path` keeps whatever it held before.
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// nullopt when kelvora_tools::ReadFile fails; an empty file gives an empty string.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::string text;
  if (!kelvora_tools::ReadFile(path, text)) {
    return std::nullopt;
  }
  return text;
}

// Under the cache folder, fanned out by the key's first two digits.
std::string CachePath(const CacheSettings& settings, std::string_view kind,
                      const std::string& key) {
  // For example kind "e" and key "3fa9..." give FOLDER/e/3f/3fa9...; the kinds in use are "e" for
  // entries, "m" for manifests and "h" for memoised digests.
  return settings.folder + "/" + std::string(kind) + "/" + key.substr(0, 2) + "/" + key;
}

}  // namespace

void LogLink(const CacheSettings& settings, std::string_view what, const std::string& output,
             std::string_view detail) {
  // Logging is off with an empty log name; a log that cannot be opened or written is passed over,
  // and the caller is not told.
  if (settings.log.empty()) {
    return;
  }
  std::string line = std::string(what) + " " + output;
  if (!detail.empty()) {
    line += ": " + std::string(detail);
  }
  line += "\n";
  // One write in append mode: parallel links' lines do not mix.
  FileDescriptor fd(open(settings.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (fd.get() >= 0) {
    WriteAll(fd.get(), line);
  }
}

namespace {

// One file's content hash; `settled` decides whether the hash may be memoised and whether it may
// be used to store an entry.
struct Digest {
  std::string hex;
  bool settled = false;  // last changed before `start`
};

// Hashes `size` bytes of `fd` from `offset` (to its end when size is -1);
// empty when they could not be read.
std::string HashRange(int fd, off_t offset, int64_t size) {
  Sha256 content;
  return content.AddFile(fd, offset, size) ? content.Hex() : "";
}

// A file's digest; memoised when the file last changed before `start`, a
// moment before it was read.
std::optional<Digest> DigestOf(const CacheSettings& settings, const std::string& path,
                               const timespec& start) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat before;
  // Only regular files are hashed; a folder, a device or a missing file gives nullopt.
  if (fd.get() < 0 || fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode)) {
    return std::nullopt;
  }
  Digest digest;
  // Settled when the change time precedes `start`; a write after that moves the change time, which
  // the second fstat below catches.
  digest.settled = Before(before.st_ctim, start);
  std::string memo;
  if (!settings.folder.empty()) {
    Sha256 identity;
    // The memo's name hashes device, inode, size, modification and change times, so a write, a
    // replacement of the file or a metadata change yields another name and the old memo is no
    // longer consulted.
    for (const int64_t field :
         {static_cast<int64_t>(before.st_dev), static_cast<int64_t>(before.st_ino),
          static_cast<int64_t>(before.st_size), static_cast<int64_t>(before.st_mtim.tv_sec),
          static_cast<int64_t>(before.st_mtim.tv_nsec), static_cast<int64_t>(before.st_ctim.tv_sec),
          static_cast<int64_t>(before.st_ctim.tv_nsec)}) {
      identity.Add(&field, sizeof(field));
    }
    const std::string key = identity.Hex();
    // An empty hex from Sha256 leaves `memo` empty, which turns memoising off for this file.
    if (!key.empty()) {
      memo = CachePath(settings, "h", key);
    }
  }
  // A memo is trusted only for a settled file and only when it holds exactly 64 characters, the
  // length of a hex SHA-256; anything else falls through to hashing.
  if (digest.settled && !memo.empty()) {
    if (std::optional<std::string> known = ReadSmallFile(memo); known && known->size() == 64) {
      digest.hex = *known;
      return digest;
    }
  }
  struct stat after;
  digest.hex = HashRange(fd.get(), 0, -1);
  // The file is checked again after hashing; a different size or change time in either direction
  // means it was written while being read, so no digest is given.
  if (digest.hex.empty() || fstat(fd.get(), &after) != 0 || after.st_size != before.st_size ||
      Before(before.st_ctim, after.st_ctim) || Before(after.st_ctim, before.st_ctim)) {
    return std::nullopt;  // changed while it was read
  }
  // Only settled digests are memoised; a memo that cannot be written is not an error.
  if (digest.settled && !memo.empty()) {
    WriteAtomically(memo, digest.hex, -1, 0);
  }
  return digest;
}

// The key of a link's command: everything but its input files' content.
std::string CommandKey(const CachedLink& link) {
  // Fields are added in a fixed order; adding a field or reordering them changes every command key
  // and so leaves every existing manifest unused.
  Sha256 key;
  key.AddField(kEntryHeader);
  key.AddField(link.identity);
  for (const char* name : kLinkEnvironment) {
    // Each listed variable adds its name and either "=value" or "unset", so an unset variable and
    // one set to the empty string give different keys.
    const char* value = std::getenv(name);
    key.AddField(name);
    key.AddField(value ? std::string("=") + value : "unset");
  }
  // The output's mode follows the umask.
  const mode_t mask = umask(0);
  // umask can only be read by setting it; the 0 set just before is replaced by the old value at
  // once.
  umask(mask);
  key.AddField(std::to_string(mask));
  // The argument count comes before the arguments themselves.
  key.AddField(std::to_string(link.command.size()));
  for (const std::string& arg : link.command) {
    key.AddField(arg);
  }
  key.AddField(link.output);
  return key.Hex();
}

// Why the cache cannot account for a link, or empty.
std::string Uncacheable(const CachedLink& link) {
  // Under MOLD_DEBUG or MOLD_REPRO the linker writes extra files that an entry would not restore,
  // so such links always run.
  for (const char* name : kSideOutputEnvironment) {
    if (std::getenv(name)) {
      return std::string(name) + " is set";
    }
  }
  // Names with a space, newline or backslash are refused because the dependency file's first line
  // starts with the output's name and is split on whitespace.
  if (link.output.empty() || link.output.find_first_of(" \n\\") != std::string::npos) {
    return "the output's name";
  }
  for (const std::string& arg : link.command) {
    // Dependency files separate names by spaces; a response file's
    // arguments are not in the command.
    if (arg.find_first_of(" \n\\") != std::string::npos || arg.starts_with("@") ||
        arg.find("dependency-file") != std::string::npos) {
      return "argument " + arg;
    }
  }
  return "";
}

std::optional<std::vector<std::string>> ReadManifest(const std::string& path) {
  // A manifest is the header line, one path per line, then the end line; a missing file, another
  // header or a missing end line gives nullopt, while header and end alone give an empty list.
  std::optional<std::string> text = ReadSmallFile(path);
  if (!text) {
    return std::nullopt;
  }
  std::istringstream lines(*text);
  std::string line;
  if (!std::getline(lines, line) || line != kManifestHeader) {
    return std::nullopt;
  }
  std::vector<std::string> paths;
  while (std::getline(lines, line)) {
    if (line == kManifestEnd) {
      return paths;
    }
    paths.push_back(line);
  }
  return std::nullopt;  // cut short
}

// The files mold says it read for `output`: the first line of its
// dependency file, "OUTPUT: FILE FILE ...".
std::optional<std::vector<std::string>> ReadDependencies(const std::string& path,
                                                         const std::string& output) {
  std::optional<std::string> text = ReadSmallFile(path);
  // For output "app" and a first line "app: main.o libm.so" the files are main.o and libm.so; a
  // first line for another target, no newline at all, or no files gives nullopt.
  const std::string target = output + ":";
  if (!text || !text->starts_with(target)) {
    return std::nullopt;
  }
  const size_t end = text->find('\n');
  if (end == std::string::npos) {
    return std::nullopt;
  }
  std::vector<std::string> files;
  std::istringstream words(text->substr(target.size(), end - target.size()));
  for (std::string word; words >> word;) {
    files.push_back(word);
  }
  if (files.empty()) {
    return std::nullopt;
  }
  return files;
}

// The key of a link's result: its command's key and its inputs' content.
// With `settled`, nullopt when an input changed after `start` (the linker may
// have read other bytes than those hashed).
std::optional<std::string> ResultKey(const CacheSettings& settings, const std::string& command_key,
                                     const std::vector<std::string>& files, const timespec& start,
                                     bool settled) {
  // `settled` is false on lookup, where a recently changed input may still match a stored entry,
  // and true before storing, where every input must predate `start`, taken before the link ran.
  Sha256 key;
  key.AddField(command_key);
  key.AddField(std::to_string(files.size()));
  for (const std::string& file : files) {
    // Each file's name and digest go in manifest order, so the same contents under other names or
    // in another order give another key; a file that cannot be hashed gives nullopt.
    std::optional<Digest> digest = DigestOf(settings, file, start);
    if (!digest || (settled && !digest->settled)) {
      return std::nullopt;
    }
    key.AddField(file);
    key.AddField(digest->hex);
  }
  std::string hex = key.Hex();
  if (hex.empty()) {
    return std::nullopt;
  }
  return hex;
}

// Copies a checked entry out to `output` through a temporary file.
bool CopyOut(const std::string& entry, const std::string& output) {
  FileDescriptor fd(open(entry.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  char head[256];
  // The header must lie within the first 256 bytes; an unreadable or empty entry is a miss.
  const ssize_t head_size = fd.get() < 0 ? -1 : pread(fd.get(), head, sizeof(head), 0);
  if (head_size <= 0 || fstat(fd.get(), &info) != 0) {
    return false;
  }
  const std::string_view text(head, static_cast<size_t>(head_size));
  const size_t header_end = text.find('\n');
  if (header_end == std::string_view::npos) {
    return false;
  }
  const std::string header(text.substr(0, header_end));
  unsigned mode = 0;
  uint64_t size = 0;
  char sum[65] = {};
  int consumed = 0;
  // The header must be exactly "kelvora-link-entry 1 MODE SIZE SUM" with an octal mode, a decimal
  // size and 64 hex digits: %n counts what was consumed so trailing text fails, the file must be
  // header, newline and exactly SIZE bytes, and those bytes must hash to SUM; a damaged entry is
  // thus a miss.
  if (!header.starts_with(kEntryHeader) ||
      std::sscanf(header.c_str() + kEntryHeader.size(), " %o %" SCNu64 " %64[0-9a-f]%n", &mode,
                  &size, sum, &consumed) != 3 ||
      static_cast<size_t>(consumed) + kEntryHeader.size() != header.size() ||
      header_end + 1 + size != static_cast<uint64_t>(info.st_size) ||
      HashRange(fd.get(), static_cast<off_t>(header_end + 1), static_cast<int64_t>(size)) != sum) {
    return false;
  }
  const std::string temporary = output + UniqueSuffix();
  bool ok;
  {
    // The copy goes to a temporary beside the output, created 0600 and then given the stored mode
    // by fchmod, which the umask does not affect; the rename then replaces the old output in one
    // step.
    FileDescriptor out(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ok = out.get() >= 0 && CopyRange(fd.get(), static_cast<off_t>(header_end + 1), out.get(), size) &&
         fchmod(out.get(), mode & 07777) == 0;
  }
  if (!ok || rename(temporary.c_str(), output.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  // Recently used: evicted last.
  utimensat(AT_FDCWD, entry.c_str(), nullptr, 0);
  return true;
}

// Copies a linked output into an entry: a header with its mode, size and
// checksum, then its bytes.
bool StoreEntry(const std::string& entry, const std::string& output) {
  FileDescriptor fd(open(output.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  // Only a regular, non-empty output is stored; an empty one fails here and RunCachedLink logs
  // "cannot store".
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  const std::string sum = HashRange(fd.get(), 0, static_cast<int64_t>(size));
  if (sum.empty()) {
    return false;
  }
  char mode[16];
  // Only the permission bits (07777) are kept, in octal, which CopyOut reads back with %o: a 0755
  // executable of 12345 bytes gets the header "kelvora-link-entry 1 755 12345 SUM".
  std::snprintf(mode, sizeof(mode), "%o", static_cast<unsigned>(info.st_mode & 07777));
  const std::string header =
      std::string(kEntryHeader) + " " + mode + " " + std::to_string(size) + " " + sum + "\n";
  // The checksum and the copied bytes both come from the same open descriptor.
  return WriteAtomically(entry, header, fd.get(), size);
}

// One file Evict found: its modification time as its time of last use (hits refresh it), its
// allocated bytes and its path.
struct CacheFile {
  timespec used;
  uint64_t bytes;
  std::string path;
};

// Removes the least recently used files once the cache holds more than its
// bound, down to nine tenths of it; one process at a time, now and then.
void Evict(const CacheSettings& settings) {
  const std::string stamp = settings.folder + "/evicted";
  struct stat info;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The stamp's modification time records the last pass; a pass within kEvictionPeriodSeconds of
  // it is skipped, and a missing stamp lets the pass run.
  if (stat(stamp.c_str(), &info) == 0 && now.tv_sec - info.st_mtim.tv_sec < kEvictionPeriodSeconds) {
    return;
  }
  const std::string lock_path = settings.folder + "/lock";
  FileDescriptor lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  // A non-blocking exclusive flock lets one process evict; the others return at once instead of
  // waiting.
  if (lock.get() < 0 || flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    return;
  }
  // The stamp is touched once the lock is held and before the walk, so other processes skip their
  // passes for the next period.
  FileDescriptor touch(open(stamp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (touch.get() >= 0) {
    futimens(touch.get(), nullptr);
  }
  std::vector<CacheFile> files;
  uint64_t total = 0;
  // Walks the two-level layout of entries, manifests and memoised digests; names starting with a
  // dot, non-regular files and folders that cannot be opened are passed over.
  for (const char* kind : {"e", "m", "h"}) {
    const std::string top = settings.folder + "/" + kind;
    std::unique_ptr<DIR, int (*)(DIR*)> fan(opendir(top.c_str()), closedir);
    while (fan) {
      const dirent* group = readdir(fan.get());
      if (!group) {
        break;
      }
      if (group->d_name[0] == '.') {
        continue;
      }
      const std::string folder = top + "/" + group->d_name;
      std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
      while (dir) {
        const dirent* item = readdir(dir.get());
        if (!item) {
          break;
        }
        const std::string path = folder + "/" + item->d_name;
        if (item->d_name[0] == '.' || lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
          continue;
        }
        // Temporaries are not counted; those whose modification time is older than
        // kStaleTemporarySeconds are removed.
        if (std::string_view(item->d_name).find(kTemporaryMark) != std::string_view::npos) {
          if (now.tv_sec - info.st_mtim.tv_sec > kStaleTemporarySeconds) {
            unlink(path.c_str());
          }
          continue;
        }
        // Counts allocated blocks, in the 512-byte units st_blocks uses, instead of the apparent
        // size.
        const uint64_t bytes = static_cast<uint64_t>(info.st_blocks) * 512;
        files.push_back({info.st_mtim, bytes, path});
        total += bytes;
      }
    }
  }
  // Nothing is removed while the total is within the bound.
  if (total <= settings.max_bytes) {
    return;
  }
  std::sort(files.begin(), files.end(),
            [](const CacheFile& a, const CacheFile& b) { return Before(a.used, b.used); });
  // Nine tenths of the bound: for the default 8589934592 bytes, 858993459 * 9 = 7730941131. A
  // bound of 0 removes every file found.
  const uint64_t goal = settings.max_bytes / 10 * 9;
  for (const CacheFile& file : files) {
    if (total <= goal) {
      break;
    }
    // Oldest first; a file that cannot be removed keeps its bytes in the total. Removing an entry
    // leaves its manifest, whose next lookup then misses and relinks.
    if (unlink(file.path.c_str()) == 0) {
      total -= file.bytes;
    }
  }
}

std::optional<uint64_t> ParseSize(std::string_view text) {
  uint64_t value = 0;
  size_t i = 0;
  // Digits, then an optional single K, M or G in either case for a power-of-two multiple: "12k"
  // gives 12288 and "8G" gives 8589934592; an empty string, a leading non-digit, a suffix such as
  // "8GB" or an overflowing value gives nullopt.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Stops once value exceeds (UINT64_MAX - 9) / 10, so value * 10 + digit cannot wrap.
    if (value > (UINT64_MAX - 9) / 10) {
      return std::nullopt;
    }
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i == 0) {
    return std::nullopt;
  }
  const std::string_view suffix = text.substr(i);
  int shift = 0;
  if (suffix == "K" || suffix == "k") {
    shift = 10;
  } else if (suffix == "M" || suffix == "m") {
    shift = 20;
  } else if (suffix == "G" || suffix == "g") {
    shift = 30;
  } else if (!suffix.empty()) {
    return std::nullopt;
  }
  // Shifting left by `shift` keeps every bit only when value is at most UINT64_MAX >> shift.
  if (value > (UINT64_MAX >> shift)) {
    return std::nullopt;
  }
  return value << shift;
}

}  // namespace

CacheSettings CacheSettingsFromEnvironment() {
  CacheSettings settings;
  const auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  const std::string on = variable("KELVORA_LINK_CACHE");
  // Only these exact spellings turn the cache off, returning an empty folder; any other value, or
  // none, keeps it on.
  if (on == "0" || on == "OFF" || on == "off" || on == "NO" || on == "no" || on == "false") {
    return settings;
  }
  settings.folder = variable("KELVORA_LINK_CACHE_DIR");
  // Without KELVORA_LINK_CACHE_DIR, XDG_CACHE_HOME is used only when absolute, then HOME; with
  // neither the folder stays empty and links run without a cache.
  if (settings.folder.empty()) {
    if (const std::string xdg = variable("XDG_CACHE_HOME"); xdg.starts_with("/")) {
      settings.folder = xdg + "/kelvora/links";
    } else if (const std::string home = variable("HOME"); !home.empty()) {
      settings.folder = home + "/.cache/kelvora/links";
    }
  }
  // Trailing slashes are dropped so joined paths get single slashes, but a folder of "/" is kept.
  while (settings.folder.size() > 1 && settings.folder.ends_with("/")) {
    settings.folder.pop_back();
  }
  settings.max_bytes = kDefaultMaxBytes;
  // A size that does not parse is reported and the default kept; "0" parses, giving a bound of
  // zero.
  if (const std::string size = variable("KELVORA_LINK_CACHE_SIZE"); !size.empty()) {
    if (std::optional<uint64_t> parsed = ParseSize(size)) {
      settings.max_bytes = *parsed;
    } else {
      std::fprintf(stderr, "kelvora link cache: KELVORA_LINK_CACHE_SIZE=%s is not a size\n",
                   size.c_str());
    }
  }
  settings.log = variable("KELVORA_LINK_CACHE_LOG");
  return settings;
}

int Spawn(const std::vector<std::string>& argv, std::string* output) {
  // The pointers borrow argv's strings, which must outlive the call; the list ends with a null
  // pointer as the exec family expects.
  std::vector<char*> pointers;
  for (const std::string& arg : argv) {
    pointers.push_back(const_cast<char*>(arg.c_str()));
  }
  pointers.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe out of the child except through the dup2 copies, which do not carry
  // the flag.
  if (output && pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  }
  pid_t pid = 0;
  // posix_spawnp searches PATH for a name without a slash and returns an error number instead of
  // setting errno.
  const int spawned = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    // The parent's write end is closed so read sees end of file once every other holder closes it;
    // all output is read before waiting, so a child that fills the pipe is not left blocked.
    close(pipe_fds[1]);
    if (spawned == 0) {
      char buffer[4096];
      ssize_t n;
      while ((n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
          output->append(buffer, static_cast<size_t>(n));
        }
      }
    }
    close(pipe_fds[0]);
  }
  if (spawned != 0) {
    // Copied into errno so callers can report it with strerror, as RunLink does.
    errno = spawned;
    return -1;
  }
  int status = 0;
  // Retries the wait when a signal interrupts it; any other failure gives -1.
  while (waitpid(pid, &status, 0) != pid) {
    if (errno != EINTR) {
      return -1;
    }
  }
  // The raw wait status, to be read with the W macros.
  return status;
}

int RunLink(const std::vector<std::string>& command, const std::string& output,
            std::string_view who) {
  const int status = Spawn(command, nullptr);
  // A linker that cannot be started is reported and gives exit code 1.
  if (status == -1) {
    std::fprintf(stderr, "%.*s: cannot run %s: %s\n", static_cast<int>(who.size()), who.data(),
                 command[0].c_str(), std::strerror(errno));
    return 1;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return 0;
  }
  struct stat info;
  // A failed link's output is removed only when it is a regular file; anything else at that path
  // is left alone.
  if (stat(output.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    unlink(output.c_str());
  }
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "%.*s: linker command failed due to signal %d\n",
                 static_cast<int>(who.size()), who.data(), WTERMSIG(status));
    return 1;
  }
  // Any other failure passes the linker's own exit code through.
  std::fprintf(stderr, "%.*s: linker command failed with exit code %d\n",
               static_cast<int>(who.size()), who.data(), WEXITSTATUS(status));
  return WEXITSTATUS(status);
}

std::optional<std::string> FileDigest(const CacheSettings& settings, const std::string& path) {
  // The moment is taken just before reading, so the digest is memoised only for files last changed
  // before this call.
  std::optional<Digest> digest = DigestOf(settings, path, CoarseNow());
  if (!digest) {
    return std::nullopt;
  }
  return digest->hex;
}

int WriteStepFile(const std::string& path, const std::string& text, std::string_view who) {
  // A failure gives exit code 1 with errno's message.
  if (!kelvora_tools::WriteFileAtomically(path, text)) {
    std::fprintf(stderr, "%.*s: cannot write %s: %s\n", static_cast<int>(who.size()), who.data(),
                 path.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}

bool IsLinkerFile(std::string_view arg) {
  if (arg.ends_with(".o") || arg.ends_with(".a") || arg.ends_with(".so")) {
    return true;
  }
  const size_t version = arg.rfind(".so.");
  if (version == std::string_view::npos) {
    return false;
  }
  // A versioned shared library needs digits and dots after ".so.": "libz.so.1.2" is accepted,
  // while "libz.so." and "libz.so.x" are not.
  const std::string_view number = arg.substr(version + 4);
  return !number.empty() && number.find_first_not_of("0123456789.") == std::string_view::npos;
}

bool KnownLinkerArguments(const std::vector<std::string>& pieces) {
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    // -rpath consumes the next piece as its value, whatever it is, and fails when it is last;
    // every other piece must match a listed form or be a name not starting with '-'. {"-rpath",
    // "/opt/lib", "-lm"} passes, while "-l" alone or an empty piece fails.
    if (piece == "-rpath") {
      if (++i == pieces.size()) {
        return false;
      }
    } else if (!(piece == "--no-threads" || piece.starts_with("--undefined=") ||
                 piece.starts_with("-rpath=") || (piece.starts_with("-l") && piece.size() > 2) ||
                 (!piece.empty() && !piece.starts_with("-")))) {
      return false;
    }
  }
  return true;
}

int RunCachedLink(const CacheSettings& settings, const CachedLink& link, std::string_view who) {
  // The start is taken before any input is read or the linker runs; an input whose change time is
  // after it is not trusted for storing.
  const timespec start = CoarseNow();
  if (settings.folder.empty()) {
    return RunLink(link.command, link.output, who);
  }
  // Without a folder, or for a link the cache cannot account for, the command simply runs, logged
  // as a skip in the second case.
  if (const std::string why = Uncacheable(link); !why.empty()) {
    LogLink(settings, "skip", link.output, why);
    return RunLink(link.command, link.output, who);
  }
  const std::string command_key = CommandKey(link);
  // An empty command key leaves the manifest name empty: the link still runs with a dependency
  // file, but nothing is looked up or stored.
  const std::string manifest = command_key.empty() ? "" : CachePath(settings, "m", command_key);
  if (!manifest.empty()) {
    if (std::optional<std::vector<std::string>> files = ReadManifest(manifest)) {
      std::optional<std::string> result = ResultKey(settings, command_key, *files, start, false);
      // A hit needs a complete manifest, every listed file hashed and an entry that passes
      // CopyOut's checks; touching the manifest refreshes its time of use for eviction.
      if (result && CopyOut(CachePath(settings, "e", *result), link.output)) {
        utimensat(AT_FDCWD, manifest.c_str(), nullptr, 0);
        LogLink(settings, "hit", link.output, "");
        return 0;
      }
    }
  }

  // The dependency file gets a unique name beside the output and is removed whether or not the
  // link succeeded or the file could be read.
  const std::string dependencies = link.output + UniqueSuffix() + ".d";
  std::vector<std::string> command = link.command;
  command.push_back(link.dependency_option + dependencies);
  const int code = RunLink(command, link.output, who);
  std::optional<std::vector<std::string>> files =
      code == 0 ? ReadDependencies(dependencies, link.output) : std::nullopt;
  unlink(dependencies.c_str());
  // A failed link returns its own code and nothing is stored.
  if (code != 0 || manifest.empty()) {
    return code;
  }
  std::string text = std::string(kManifestHeader) + "\n";
  for (const std::string& file : files ? *files : std::vector<std::string>()) {
    text += file + "\n";
  }
  text += std::string(kManifestEnd) + "\n";
  // Hashed again with `settled`, since the inputs must be the bytes the linker read between
  // `start` and now.
  std::optional<std::string> result =
      files ? ResultKey(settings, command_key, *files, start, true) : std::nullopt;
  // The entry is written before the manifest, so a process that finds the new manifest with the
  // same inputs finds the entry too; every store failure is only logged.
  if (!files) {
    LogLink(settings, "skip", link.output, "no dependency file");
  } else if (!result) {
    LogLink(settings, "skip", link.output, "an input changed while it linked");
  } else if (StoreEntry(CachePath(settings, "e", *result), link.output) &&
             WriteAtomically(manifest, text, -1, 0)) {
    LogLink(settings, "miss", link.output, "");
    // Eviction runs only after something was stored.
    Evict(settings);
  } else {
    LogLink(settings, "skip", link.output, "cannot store");
  }
  // Once the link succeeded the result is 0, whatever the cache did.
  return 0;
}

}  // namespace kelvora_link
