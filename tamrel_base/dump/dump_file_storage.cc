/*
 * Keeps one DumpFile per key in a single folder and bounds that folder by size and age. Each
 * DumpFile opens on the first write after a close, under a name built from its key, the local time
 * to the second and its suffix, and it closes itself on a failed write. The storage side works
 * from ListDumpFiles, which rescans the folder oldest first on every call. CheckStorage prunes to
 * 80% of max_storage_kb_ once the cap is reached, closes files past their own cap, then deletes
 * expired ones. Every deletion goes through delete_file_, so a test can make deletions fail.
 */
#include "tamrel_base/dump/dump_file_storage.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_util.h"
#include "tamrel_base/dump/dump_config.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

namespace {

// Bytes that file systems or shells treat specially, and every non-ASCII one.
bool IsUnsafeNameByte(unsigned char c) {
  // Printable bytes reserved by common file systems and shells; since '/' is among them, a key or
  // suffix cannot add path components.
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      // Control bytes below 0x20, DEL (0x7F) and every byte from 0x80 up, so a multibyte UTF-8
      // character becomes one '_' per byte.
      return c < 0x20 || c >= 0x7F;
  }
}

bool DeleteFileDefault(const base::FilePath& path) {
  return base::DeleteFile(path);
}

}  // namespace

DumpFile::DumpFile(std::string key, std::string suffix, base::FilePath directory)
    : key_(std::move(key)), suffix_(std::move(suffix)), directory_(std::move(directory)) {}

// static
std::string DumpFile::MakeFileName(const std::string& key,
                                   const std::string& suffix,
                                   base::Time now) {
  base::Time::Exploded local;
  // Local time, so the same instant gets different names under different time zones.
  now.LocalExplode(&local);
  char stamp[64];
  snprintf(stamp, sizeof(stamp), "-%04d-%02d-%02d-%02d-%02d-%02d-", local.year, local.month,
           local.day_of_month, local.hour, local.minute, local.second);
  std::string name = key + stamp + suffix;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return IsUnsafeNameByte(static_cast<unsigned char>(c)); },
      '_');
  return name;
}

bool DumpFile::EnsureOpen() {
  // A path that no longer exists means the file was deleted while open; closing drops the stale
  // handle so a new file is created below.
  if (!current_path_.empty() && !base::PathExists(current_path_))
    Close();
  if (!file_.IsValid()) {
    // The name has one-second resolution, so reopening within the same second lands on the same
    // path.
    current_path_ = directory_.Append(MakeFileName(key_, suffix_, base::Time::Now()));
    if (base::DirectoryExists(directory_) || base::CreateDirectory(directory_)) {
      // Appending: a name taken earlier in the same second keeps what it
      // holds, and the new stream follows it.
      file_.Initialize(current_path_, base::File::FLAG_OPEN_ALWAYS | base::File::FLAG_APPEND);
      if (file_.IsValid())
        base::SetPosixFilePermissions(current_path_, kPermissions);
    }
  }
  // Any failure above also clears current_path_, so the next call starts over instead of checking
  // a path that never opened.
  if (!file_.IsValid())
    Close();
  return file_.IsValid();
}

void DumpFile::Write(const PooledBytes& bytes) {
  if (bytes.empty())
    return;
  const int64_t size = static_cast<int64_t>(bytes.size());
  // WriteAtCurrentPos takes an int count, so larger buffers are refused rather than cut. A short
  // or failed write closes the file, and the next EnsureOpen starts a new one.
  if (size > INT32_MAX ||
      file_.WriteAtCurrentPos(reinterpret_cast<const char*>(bytes.data()),
                              static_cast<int>(size)) != size) {
    Close();
  }
}

void DumpFile::Close() {
  file_.Close();
  current_path_ = base::FilePath();
}

DumpFileStorage::DumpFileStorage(base::FilePath directory)
    : directory_(std::move(directory)), delete_file_(base::BindRepeating(&DeleteFileDefault)) {}

DumpFileStorage::~DumpFileStorage() = default;

// static
bool DumpFileStorage::IsDumpFileName(const std::string& name) {
  // Only the last extension goes: "tts_receive.pcm.bak" leaves the stem "tts_receive.pcm" and
  // matches, while "capture.asr_send" leaves "capture" and does not.
  const std::string stem = base::FilePath(name).RemoveExtension().value();
  return std::any_of(kDumpPointNames.begin(), kDumpPointNames.end(), [&](std::string_view point) {
    return stem.find(point) != std::string::npos;
  });
}

void DumpFileStorage::AddFile(const std::string& key, const std::string& suffix) {
  // An existing entry keeps its suffix and its open file, so a new suffix needs RemoveFile first.
  if (!files_.count(key))
    files_.emplace(key, std::make_shared<DumpFile>(key, suffix, directory_));
}

void DumpFileStorage::RemoveFile(const std::string& key) {
  files_.erase(key);
}

const DumpFile* DumpFileStorage::GetFile(const std::string& key) const {
  auto it = files_.find(key);
  return it == files_.end() ? nullptr : it->second.get();
}

void DumpFileStorage::Write(const std::string& key, const PooledBytes& bytes) {
  // Without an entry, or when no file can be opened, the bytes are dropped without notice.
  auto it = files_.find(key);
  if (it == files_.end())
    return;
  if (it->second->EnsureOpen())
    it->second->Write(bytes);
}

void DumpFileStorage::ApplyLimits(uint32_t max_storage_kb,
                                  uint32_t clean_time_s,
                                  uint32_t max_file_kb) {
  max_storage_kb_ = max_storage_kb;
  clean_time_s_ = clean_time_s;
  for (auto& [key, file] : files_)
    file->set_max_file_kb(max_file_kb);
}

void DumpFileStorage::CheckStorage() {
  uint64_t total = 0;
  for (const ListedFile& file : ListDumpFiles())
    total += static_cast<uint64_t>(std::max<int64_t>(file.size, 0));
  const uint64_t total_kb = total / 1024;
  if (total_kb >= max_storage_kb_)
    Prune(static_cast<uint64_t>(static_cast<double>(total_kb) - 0.8 * max_storage_kb_));
  CloseOversizedFiles();
  // Lists the folder again, so it sees only what pruning left.
  DeleteExpired();
}

void DumpFileStorage::Prune(uint64_t need_kb) {
  // Maps each open file's path to its entry, so a dump file about to be deleted is closed first;
  // that entry then opens a newly named file at its next write.
  std::unordered_map<std::string, DumpFile*> open_files;
  for (auto& [key, file] : files_) {
    if (file->is_open())
      open_files.emplace(file->current_path().value(), file.get());
  }
  uint64_t freed_kb = 0;
  for (const ListedFile& file : ListDumpFiles()) {
    if (freed_kb >= need_kb)
      break;
    auto open = open_files.find(file.path.value());
    if (open != open_files.end()) {
      // Closed even when the deletion that follows fails.
      open->second->Close();
      open_files.erase(open);
    }
    if (delete_file_.Run(file.path))
      freed_kb += static_cast<uint64_t>(std::max<int64_t>(file.size, 0)) / 1024;
  }
  if (freed_kb < need_kb) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "Fail to prune storage, need delete %zu actually delete %zu",
             static_cast<size_t>(need_kb), static_cast<size_t>(freed_kb));
  }
}

void DumpFileStorage::CloseOversizedFiles() {
  for (auto& [key, file] : files_) {
    // Whole KiB against the cap: with a cap of 2, a 2048-byte file (2 KiB) is closed, while a
    // 2047-byte one (1 KiB) stays open.
    if (file->is_open() && file->GetLength() / 1024 >= static_cast<int64_t>(file->max_file_kb()))
      file->Close();
  }
}

void DumpFileStorage::DeleteExpired() {
  const base::Time now = base::Time::Now();
  const base::TimeDelta max_age = base::TimeDelta::FromSeconds(clean_time_s_);
  for (const ListedFile& file : ListDumpFiles()) {
    // The list is oldest first, so the first file younger than clean_time_s_ ends the scan; a file
    // exactly clean_time_s_ old is still deleted. Failed deletions are ignored.
    if (now - file.last_modified < max_age)
      break;
    delete_file_.Run(file.path);
  }
}

void DumpFileStorage::DeleteAll() {
  // Entries go first, so their files are released before the dump files are deleted.
  files_.clear();
  for (const ListedFile& file : ListDumpFiles())
    delete_file_.Run(file.path);
}

std::vector<DumpFileStorage::ListedFile> DumpFileStorage::ListDumpFiles() const {
  std::vector<ListedFile> listed;
  // Not recursive and files only, so subfolders and their contents are never listed.
  base::FileEnumerator entries(directory_, false, base::FileEnumerator::FILES);
  for (base::FilePath path = entries.Next(); !path.empty(); path = entries.Next()) {
    const base::FileEnumerator::FileInfo& info = entries.GetInfo();
    if (!IsDumpFileName(info.GetName().value()))
      continue;
    listed.push_back({path, info.GetSize(), info.GetLastModifiedTime()});
  }
  // Stable, so files with equal modification times keep the enumerator's order.
  std::stable_sort(listed.begin(), listed.end(), [](const ListedFile& a, const ListedFile& b) {
    return a.last_modified < b.last_modified;
  });
  return listed;
}

void DumpFileStorage::SetDeleteFileForTesting(DeleteFileFunction delete_file) {
  delete_file_ = std::move(delete_file);
}

}  // namespace tamrel
