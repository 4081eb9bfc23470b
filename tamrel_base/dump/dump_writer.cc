/*
 * Decides which dump points are on for a process-wide DumpWriter and writes their bytes to
 * per-point files. The on-state comes from the DEBUG file: ReadDebugFile decrypts it with the
 * settable public key, DumpConfigParser reads it, and LoadConfig checks its age against both the
 * first time it was seen (kept in persistent global storage) and the file's creation time. Callers
 * on any thread use Write or RestartDumpFile, which copy what they need and post the work to the
 * low-priority queue. There, DoWrite, DoRestartDumpFile and Reload drive DumpFileStorage.
 * enabled_points_ is shared between both sides under lock_, with any_enabled_ as a lock-free
 * shortcut.
 */
#include "tamrel_base/dump/dump_writer.h"

#include <utility>
#include <vector>

#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "platform/base/location.h"
#include "platform/base/time/time.h"
#include "tamrel_base/cipher/cipher_utils.h"
#include "tamrel_base/file/persist_storage.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"

namespace tamrel {

namespace {

// The library's own key; the maker of DEBUG files for a deployment that keeps
// it holds the private half. Hosts with their own maker set theirs.
constexpr char kBuiltInDebugFileKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCS+M+PJywd9fC7Gr1uGYeVHIO5\n"
    "vgJYaCYxFTUrThNoRExh5sQITE/KUE5+bq/smmBJbM1h4BsGHeZGGEZosWtN+zgG\n"
    "GGQSE4PndkCYY3HJQynCvrg+0qCtTslZqj3b8noVST72tvuYpCPAznuUjBscytjo\n"
    "rInavwiJf48ZUwqTQwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

// pem is read and replaced only under mutex, by GetDebugFileKey and SetDebugFileKey.
struct DebugFileKey {
  std::mutex mutex;
  std::string pem = kBuiltInDebugFileKey;
};

DebugFileKey& TheDebugFileKey() {
  // Allocated once and never destroyed, so the key stays usable during static destruction at exit.
  static DebugFileKey* const key = new DebugFileKey;
  return *key;
}

base::FilePath DumpRoot() {
  // When DIR_SDK_DUMP cannot be resolved, an empty path comes back. AppendIfSet keeps it empty, so
  // neither a DEBUG file nor a dump folder is used.
  RegisterSdkPathProvider();
  base::FilePath root;
  if (!base::PathService::Get(base::DIR_SDK_DUMP, &root))
    return base::FilePath();
  return root;
}

base::FilePath AppendIfSet(const base::FilePath& root, const char* name) {
  return root.empty() ? base::FilePath() : root.Append(name);
}

// Seconds since 1601-01-01 UTC that a Time can still hold in microseconds.
constexpr uint64_t kMaxStoredSeconds = INT64_MAX / base::kMicrosecondsPerSecond;

}  // namespace

// static
DumpWriter* DumpWriter::GetInstance() {
  static DumpWriter* const writer = new DumpWriter();
  return writer;
}

// static
void DumpWriter::SetDebugFileKey(std::string pem) {
  DebugFileKey& key = TheDebugFileKey();
  std::lock_guard<std::mutex> lock(key.mutex);
  key.pem = std::move(pem);
}

// static
std::string DumpWriter::GetDebugFileKey() {
  DebugFileKey& key = TheDebugFileKey();
  std::lock_guard<std::mutex> lock(key.mutex);
  return key.pem;
}

DumpWriter::DumpWriter()
    : debug_file_(AppendIfSet(DumpRoot(), kDebugFileName)),
      storage_(AppendIfSet(debug_file_.empty() ? base::FilePath() : debug_file_.DirName(),
                           kDumpDirectoryName)),
      global_store_(PersistStorage::Get(PersistStorage::kGlobalDomain)) {
  uint32_t forbid = 0;
  // Dumping counts as forbidden only when the stored value exists and is non-zero.
  forbid_dumping_ = global_store_->GetUInt32(kForbidDumpingKey, &forbid) && forbid != 0;
  // Loads before cleaning, so CleanStorage sees the enabled points and the clean time just parsed.
  LoadConfig();
  CleanStorage();
}

DumpWriter::~DumpWriter() = default;

bool DumpWriter::IsDumpPointEnabled(std::string_view point) {
  const uint64_t now = static_cast<uint64_t>(base::TimeTicks::NowInMilliseconds());
  // Unsigned difference of monotonic milliseconds. The time is stored before posting, so other
  // callers within kReloadIntervalMs skip the reload.
  if (now - last_reload_ms_.load(std::memory_order_relaxed) > kReloadIntervalMs) {
    last_reload_ms_.store(now, std::memory_order_relaxed);
    LowPriorityQueue()->PostTask(FROM_HERE,
                                 base::BindOnce(&DumpWriter::Reload, base::Unretained(this)));
  }
  // With nothing enabled, the mutex is never taken.
  if (!any_enabled_.load(std::memory_order_acquire))
    return false;
  std::lock_guard<std::mutex> lock(lock_);
  return enabled_points_.find(point) != enabled_points_.end();
}

bool DumpWriter::ShouldWrite(std::string_view point) {
  // Forbidden dumping never reaches the enabled-check, so never reloads.
  return !forbid_dumping_.load(std::memory_order_relaxed) && IsDumpPointEnabled(point);
}

void DumpWriter::Write(std::string_view point,
                       std::string_view suffix,
                       const void* data,
                       size_t size,
                       std::string_view tag) {
  if (!ShouldWrite(point))
    return;
  PooledBytes buffer;
  if (size > 0) {
    // Copied now because the write runs later on another thread. An empty copy of a non-empty
    // input drops the write. A zero size posts an empty buffer, which still opens the point's file
    // without writing to it.
    buffer = PooledBytes::CopyOf({static_cast<const uint8_t*>(data), size});
    if (buffer.empty())
      return;
  }
  LowPriorityQueue()->PostTask(
      FROM_HERE, base::BindOnce(&DumpWriter::DoWrite, base::Unretained(this), std::string(point),
                                std::string(tag), std::string(suffix), std::move(buffer)));
}

void DumpWriter::RestartDumpFile(std::string_view point, std::string_view tag) {
  LowPriorityQueue()->PostTask(
      FROM_HERE, base::BindOnce(&DumpWriter::DoRestartDumpFile, base::Unretained(this),
                                std::string(point), std::string(tag)));
}

// static
std::string DumpWriter::ReadDebugFile(const base::FilePath& path) {
  int64_t size = 0;
  if (!base::GetFileSize(path, &size))
    return std::string();
  if (size > kMaxDebugFileSize) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "Invalid file size %lld", static_cast<long long>(size));
    return std::string();
  }
  // A file that grew since it was measured is cut at the limit, and then
  // fails to decrypt.
  std::string contents;
  base::ReadFileToStringWithMaxSize(path, &contents, kMaxDebugFileSize);
  const SharedBuffer text =
      CipherUtils::RsaPublicDecrypt(SharedBuffer(contents), SharedBuffer(GetDebugFileKey()));
  // An empty decryption result becomes an empty string, which the parser refuses as empty content.
  if (text.size() == 0) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "DEBUG file decrypt failed.");
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

bool DumpWriter::IsConfigValid(const base::FilePath& debug_file) const {
  const base::Time now = base::Time::Now();
  const base::TimeDelta valid_time = base::TimeDelta::FromSeconds(valid_time_s_);
  uint64_t first_found_s = 0;
  // The time since this DEBUG file was first seen, stored as seconds since the Windows epoch, must
  // not exceed valid_time_s_. A stored value above kMaxStoredSeconds skips this rule. With
  // valid_time_s_ at 3600, a first sighting 4000 s ago makes the config invalid.
  if (global_store_->GetUInt64(kFirstFindTimestampKey, &first_found_s) &&
      first_found_s <= kMaxStoredSeconds &&
      now.ToDeltaSinceWindowsEpoch() -
              base::TimeDelta::FromSeconds(static_cast<int64_t>(first_found_s)) >
          valid_time) {
    return false;
  }
  base::File::Info info;
  if (!base::GetFileInfo(debug_file, &info)) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "Fail to get config file info");
    return false;
  }
  // The file must also have been created no more than valid_time_s_ ago; both rules must pass.
  return now - info.creation_time <= valid_time;
}

void DumpWriter::RecordConfigTimestamp() {
  // Only the first sighting is stored, so later loads cannot extend the window.
  if (global_store_->GetUInt64(kFirstFindTimestampKey, nullptr))
    return;
  global_store_->SetUInt64(
      kFirstFindTimestampKey,
      static_cast<uint64_t>(base::Time::Now().ToDeltaSinceWindowsEpoch().InSeconds()));
  global_store_->Flush();
}

void DumpWriter::ForgetConfigTimestamp() {
  // Runs when the DEBUG file is gone, so the next file to appear gets a window of its own.
  if (!global_store_->GetUInt64(kFirstFindTimestampKey, nullptr))
    return;
  global_store_->Remove(kFirstFindTimestampKey);
  global_store_->Flush();
}

void DumpWriter::Reload() {
  LoadConfig();
  CleanStorage();
}

void DumpWriter::LoadConfig() {
  if (debug_file_.empty() || !base::PathExists(debug_file_)) {
    ForgetConfigTimestamp();
    std::lock_guard<std::mutex> lock(lock_);
    enabled_points_.clear();
    any_enabled_.store(false, std::memory_order_release);
    return;
  }
  DumpConfig config;
  parser_.Parse(ReadDebugFile(debug_file_), config);
  // Every parser rejection ends here; valid_time_s_, clean_time_s_ and the storage limits keep
  // their earlier values.
  if (config.enabled_points.empty()) {
    std::lock_guard<std::mutex> lock(lock_);
    enabled_points_.clear();
    any_enabled_.store(false, std::memory_order_release);
    return;
  }
  // The limits take effect before the validity check, so the storage follows them even when the
  // config is then refused.
  valid_time_s_ = config.valid_time_s;
  clean_time_s_ = config.clean_time_s;
  storage_.ApplyLimits(config.max_storage_kb, config.clean_time_s,
                       config.max_single_file_size_kb);
  if (!IsConfigValid(debug_file_)) {
    DisableAll();
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "Invalid dump config");
    return;
  }
  RecordConfigTimestamp();
  std::vector<std::string> enabled;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Points dropped by the new config lose their storage entries. Kept points keep their
    // tag-to-suffix maps, so their open files carry on, and new points start with no tags.
    for (auto it = enabled_points_.begin(); it != enabled_points_.end();) {
      if (config.enabled_points.count(it->first)) {
        ++it;
        continue;
      }
      RemoveEntriesOf(it->first, it->second);
      it = enabled_points_.erase(it);
    }
    for (const std::string& point : config.enabled_points)
      enabled_points_.try_emplace(point);
    for (const auto& [point, tags] : enabled_points_)
      enabled.push_back(point);
    any_enabled_.store(!enabled_points_.empty(), std::memory_order_release);
  }
  for (const std::string& point : enabled)
    LogPrint(LOG_INFO, __FILE__, __LINE__, "Enabled dump point %s", point.c_str());
}

void DumpWriter::CleanStorage() {
  const base::FilePath& directory = storage_.directory();
  if (directory.empty() || !base::DirectoryExists(directory))
    return;
  base::File::Info info;
  if (!base::GetFileInfo(directory, &info)) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "Fail to get dump dir info");
    // Nothing to judge the folder's age by: every dump file goes.
    storage_.DeleteAll();
    return;
  }
  bool any_enabled = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    any_enabled = !enabled_points_.empty();
  }
  // Dump files are kept, under the size and age caps, while any point is on or the folder changed
  // within clean_time_s_; otherwise every dump file is deleted.
  if (base::Time::Now() - info.last_modified <= base::TimeDelta::FromSeconds(clean_time_s_) ||
      any_enabled) {
    storage_.CheckStorage();
  } else {
    storage_.DeleteAll();
  }
}

void DumpWriter::DisableAll() {
  std::lock_guard<std::mutex> lock(lock_);
  for (const auto& [point, tags] : enabled_points_)
    RemoveEntriesOf(point, tags);
  enabled_points_.clear();
  any_enabled_.store(false, std::memory_order_release);
}

void DumpWriter::RemoveEntriesOf(const std::string& point,
                                 const std::map<std::string, std::string>& tags) {
  for (const auto& [tag, suffix] : tags)
    storage_.RemoveFile(point + tag);
}

void DumpWriter::DoWrite(const std::string& point,
                         const std::string& tag,
                         const std::string& suffix,
                         PooledBytes buffer) {
  // Files are keyed by point and tag together: point "asr_send" with tag "5377" uses key
  // "asr_send5377".
  const std::string key = point + tag;
  bool new_suffix = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = enabled_points_.find(point);
    if (it == enabled_points_.end())
      return;
    // A suffix that differs from the one recorded for this tag, including a tag's first non-empty
    // suffix, is recorded and triggers a fresh entry below.
    std::string& recorded = it->second[tag];
    if (recorded != suffix) {
      recorded = suffix;
      new_suffix = true;
    }
  }
  if (new_suffix) {
    // Replaced rather than updated, since AddFile ignores known keys. The new DumpFile opens a
    // file with the new suffix on the write below, and it has DumpFile::kDefaultMaxFileKb until
    // the next ApplyLimits.
    storage_.RemoveFile(key);
    storage_.AddFile(key, suffix);
  }
  storage_.Write(key, buffer);
}

void DumpWriter::DoRestartDumpFile(const std::string& point, const std::string& tag) {
  std::vector<std::pair<std::string, std::string>> restarts;  // Tag and suffix.
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = enabled_points_.find(point);
    if (it == enabled_points_.end())
      return;
    for (const auto& [known_tag, suffix] : it->second) {
      // An empty tag restarts every tag of the point.
      if (tag.empty() || tag == known_tag)
        restarts.emplace_back(known_tag, suffix);
    }
  }
  // Done outside lock_ from the copied pairs. Each new entry opens a newly named file at its next
  // write, or appends to the old one if that falls within the same second.
  for (const auto& [known_tag, suffix] : restarts) {
    storage_.RemoveFile(point + known_tag);
    storage_.AddFile(point + known_tag, suffix);
  }
}

}  // namespace tamrel
