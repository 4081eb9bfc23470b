/*
 * Keeps a channel's persist-marked messages in one file per channel under the reliable-report
 * folder, either a memory-mapped record file or a plain cache file, chosen by config. Load opens
 * the file once and appends every stored record to the pending list. Rewrite replaces the stored
 * records with the persisted in-flight messages followed by the persisted pending ones. Close
 * shuts both stores and allows a later Load. Rewrite does nothing until a Load has succeeded, and
 * with kNone neither of them touches disk.
 */
#include "tamrel_base/data_report/persisted_report_queue.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "tamrel_base/cipher/digest_hashers.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/config_center/config_keys.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

namespace {

// Any value but the two storage kinds is none.
ReportCacheOption Normalized(ReportCacheOption option) {
  return option == ReportCacheOption::kPlainFile || option == ReportCacheOption::kMappedFile
             ? option
             : ReportCacheOption::kNone;
}

// Reads the cache option from config, with the mapped file as default, also used when the value is
// absent; anything unknown becomes kNone.
ReportCacheOption ReadOption() {
  constexpr int64_t kDefault = static_cast<int64_t>(ReportCacheOption::kMappedFile);
  const ConfigValue<int64_t> value =
      ConfigCenter::GetInstance()->GetInt(kConfigKeyReliableReportCacheOption, true, kDefault);
  return Normalized(static_cast<ReportCacheOption>(value.value.value_or(kDefault)));
}

// Anything but the mapped file gets ".cache"; Load only calls this when option_ is not kNone.
const char* Extension(ReportCacheOption option) {
  return option == ReportCacheOption::kMappedFile ? ".mmap" : ".cache";
}

// The persisted messages in the order they are stored.
std::vector<const ReportMessage*> PersistedOrder(const std::map<int64_t, ReportMessage>& in_flight,
                                                 const std::list<ReportMessage>& pending) {
  // In-flight messages first, by ascending id as std::map orders them, then pending in list order;
  // a restarted channel reloads and resends them in this order.
  std::vector<const ReportMessage*> messages;
  for (const auto& [id, message] : in_flight) {
    if (message.persist)
      messages.push_back(&message);
  }
  for (const ReportMessage& message : pending) {
    if (message.persist)
      messages.push_back(&message);
  }
  return messages;
}

}  // namespace

// static
ReportCacheOption PersistedReportQueue::GetConfiguredOption() {
  // Read once per process on the first call; later config changes are not seen.
  static const ReportCacheOption option = ReadOption();
  return option;
}

// static
base::FilePath PersistedReportQueue::GetDirectory(const std::string& subdirectory) {
  // Returns an empty path when the root is unknown or the subdirectory cannot be made; Load then
  // treats storage as unavailable.
  RegisterSdkPathProvider();
  base::FilePath root;
  if (!base::PathService::Get(base::DIR_RELIABLE_REPORT, &root)) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "PathService::Get base::DIR_RELIABLE_REPORT failed!");
    return base::FilePath();
  }
  const base::FilePath directory = root.Append(subdirectory);
  if (!base::DirectoryExists(directory) && !base::CreateDirectory(directory)) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "CreateDirectory failed! path=%s",
             directory.value().c_str());
    return base::FilePath();
  }
  return directory;
}

// static
std::string PersistedReportQueue::FileStem(const std::string& channel_name) {
  // Channels named by the base64 of a URL may be long and hold "/"; base64
  // has no "_", so the replacement keeps names apart.
  if (channel_name.size() > kMaxFileNameBytes)
    return Md5LowerHex(channel_name);
  // E.g. "a/b" becomes the stem "a_b".
  std::string stem = channel_name;
  std::replace(stem.begin(), stem.end(), '/', '_');
  return stem;
}

// The option is normalized here, so option_ holds kNone or one of the two storage kinds.
PersistedReportQueue::PersistedReportQueue(std::string channel_name, ReportCacheOption option,
                                           std::string subdirectory)
    : channel_name_(std::move(channel_name)),
      option_(Normalized(option)),
      subdirectory_(std::move(subdirectory)) {}

uint32_t PersistedReportQueue::Load(std::list<ReportMessage>& pending) {
  // Loads once per open: a second Load before Close appends nothing and returns 0.
  if (option_ == ReportCacheOption::kNone || loaded_)
    return 0;
  const base::FilePath directory = GetDirectory(subdirectory_);
  const base::FilePath path =
      directory.empty() ? base::FilePath()
                        : directory.Append(FileStem(channel_name_) + Extension(option_));
  const bool opened = !path.empty() && (option_ == ReportCacheOption::kMappedFile
                                            ? mmap_cache_.Open(path, base::MemoryMappedFile::READ_WRITE_EXTEND, 0)
                                            : file_cache_.Open(path));
  // loaded_ stays false on failure, so Rewrite does nothing and a later Load tries again.
  if (!opened) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "open mmap file failed!");
    return 0;
  }
  uint32_t count = 0;
  size_t bytes = 0;
  // Each record becomes a pending message marked persist, so the next Rewrite stores it again.
  auto add = [&](const uint8_t* data, size_t size) {
    ReportMessage message;
    message.data.Assign(data, size);
    message.persist = true;
    pending.push_back(std::move(message));
    ++count;
    bytes += size;
  };
  if (option_ == ReportCacheOption::kMappedFile) {
    while (std::optional<MultiProcessSafetyMmapFile::Record> record = mmap_cache_.ReadNext())
      add(record->data, record->size);
  } else {
    while (std::optional<ReportCacheFile::Record> record = file_cache_.ReadNext())
      add(record->data, record->size);
  }
  loaded_ = true;
  LogPrint(LOG_INFO, __FILE__, __LINE__, "load %s%s successfully, data size is %u",
           channel_name_.c_str(), Extension(option_), static_cast<unsigned>(bytes));
  return count;
}

void PersistedReportQueue::Rewrite(const std::map<int64_t, ReportMessage>& in_flight,
                                   const std::list<ReportMessage>& pending) {
  // Before a successful Load no file is open, so nothing is written.
  if (option_ == ReportCacheOption::kNone || !loaded_)
    return;
  std::vector<std::span<const uint8_t>> records;
  // The whole persisted set is written each time; messages not marked persist never reach the
  // file.
  for (const ReportMessage* message : PersistedOrder(in_flight, pending))
    records.emplace_back(message->data.data(), message->data.size());
  // Either storage swaps the whole queue in at once: a crash in the middle
  // must not lose what was stored before.
  if (option_ == ReportCacheOption::kMappedFile)
    mmap_cache_.ReplaceRecords(records);
  else
    file_cache_.Rewrite(records);
}

// Clearing loaded_ lets the next Load reopen and reread the file, as a channel restart needs.
void PersistedReportQueue::Close() {
  mmap_cache_.Close();
  file_cache_.Close();
  loaded_ = false;
}

base::FilePath PersistedReportQueue::GetPath() const {
  return option_ == ReportCacheOption::kMappedFile ? mmap_cache_.GetPath() : file_cache_.GetPath();
}

}  // namespace tamrel
