#include "tamrel_base/record_file/multi_process_safety_mmap_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/files/file.h"
#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_util.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

namespace {

using Access = base::MemoryMappedFile::Access;

constexpr uint64_t kStepSize = MultiProcessSafetyMmapFile::kStepSize;
constexpr uint64_t kLengthSize = sizeof(uint32_t);
constexpr uint64_t kMaxFileSize = std::numeric_limits<int64_t>::max();
// Resize keeps a file that is not more than this much above the need...
constexpr uint64_t kShrinkSlack = 49152;
// ...unless the need is this small, or the file is one step anyway.
constexpr uint64_t kSmallNeed = 19661;

// The next multiple of the step above `size`. Sizes no file can have stay too
// large instead of wrapping round to a small step.
uint64_t StepAbove(uint64_t size) {
  if (size >= kMaxFileSize - kStepSize)
    return std::numeric_limits<uint64_t>::max();
  return (size / kStepSize + 1) * kStepSize;
}

uint32_t LengthAt(const uint8_t* at) {
  uint32_t length;
  std::memcpy(&length, at, sizeof(length));
  return length;
}

// The offset just after the last record that ends before `length`.
uint64_t FindEndOfRecords(const uint8_t* data, uint64_t length) {
  uint64_t offset = 0;
  while (length - offset > kLengthSize) {
    const uint32_t size = LengthAt(data + offset);
    if (size == 0 || offset + kLengthSize + size >= length)
      break;
    offset += kLengthSize + size;
  }
  return offset;
}

// A writer killed in an append leaves the record's bytes behind a 0 length
// word; the owner that comes next overwrites them with shorter records, so the
// tail would hold a false length behind its last record. Zeroes what may be
// left of that one unfinished record past `end`.
void ZeroUnfinishedRecord(uint8_t* data, uint64_t length, uint64_t end) {
  uint64_t limit =
      std::min(length, end + kLengthSize + MultiProcessSafetyMmapFile::kMaxRecordSize);
  while (limit > end && data[limit - 1] == 0)
    --limit;
  std::memset(data + end, 0, static_cast<size_t>(limit - end));
}

base::FilePath LockPathOf(const base::FilePath& data_path) {
  return data_path.AddExtension("lock");
}

bool IsStorable(size_t size) {
  return size > 0 && size <= MultiProcessSafetyMmapFile::kMaxRecordSize;
}

// Writes the storable `records` and the 0 length that ends them to a new file
// at `path`, pushed to the device, so that a rename can put it in place whole.
bool WriteRecordFile(const base::FilePath& path,
                     const std::vector<std::span<const uint8_t>>& records) {
  base::File file(path, base::File::FLAG_CREATE_ALWAYS | base::File::FLAG_WRITE);
  const auto write = [&file](const void* data, size_t size) {
    return file.WriteAtCurrentPos(static_cast<const char*>(data), static_cast<int>(size)) ==
           static_cast<int>(size);
  };
  if (!file.IsValid())
    return false;
  for (const std::span<const uint8_t>& record : records) {
    const uint32_t size = static_cast<uint32_t>(record.size());
    if (IsStorable(record.size()) && !(write(&size, kLengthSize) && write(record.data(), size)))
      return false;
  }
  const uint32_t end = 0;
  return write(&end, kLengthSize) && file.Flush();
}

// Maps all of `path`, creating it when missing: an existing file as long as
// it is unless `force`, otherwise resized to `size` (one step when 0).
std::unique_ptr<base::MemoryMappedFile> MapFile(const base::FilePath& path, Access access,
                                                uint64_t size, bool force) {
  if (path.empty())
    return nullptr;
  int64_t existing = 0;
  if (!base::GetFileSize(path, &existing))
    existing = 0;
  base::File file(path, base::File::FLAG_OPEN_ALWAYS | base::File::FLAG_READ |
                            base::File::FLAG_WRITE);
  if (!file.IsValid()) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "open file %s failed! detail=%d",
                     path.value().c_str(), static_cast<int>(file.error_details()));
    return nullptr;
  }
  uint64_t length = static_cast<uint64_t>(existing);
  if (existing <= 0 || force) {
    length = size == 0 ? kStepSize : size;
    if (length > kMaxFileSize)
      return nullptr;
    // READ_WRITE_EXTEND grows the file itself and reserves its blocks, so that
    // writing through the mapping cannot fault on a full disk.
    const bool mapping_grows_it =
        access == base::MemoryMappedFile::READ_WRITE_EXTEND &&
        static_cast<int64_t>(length) > file.GetLength();
    if (!mapping_grows_it && !file.SetLength(static_cast<int64_t>(length)))
      return nullptr;
  }
  auto mapping = std::make_unique<base::MemoryMappedFile>();
  if (!mapping->Initialize(std::move(file), {0, static_cast<size_t>(length)}, access)) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__,
                     "init mmap with file in %s failed and file size is %lld",
                     path.value().c_str(), static_cast<long long>(length));
    return nullptr;
  }
  if (existing <= 0)
    std::memset(mapping->data(), 0, mapping->length());
  return mapping;
}

}  // namespace

MultiProcessSafetyMmapFile::MultiProcessSafetyMmapFile() = default;

MultiProcessSafetyMmapFile::MultiProcessSafetyMmapFile(
    std::unique_ptr<base::MemoryMappedFile> mapping, ProcessFileLock lock,
    const base::FilePath& path)
    : mapping_(std::move(mapping)), lock_(std::move(lock)), path_(path) {}

MultiProcessSafetyMmapFile::~MultiProcessSafetyMmapFile() {
  Close();
}

bool MultiProcessSafetyMmapFile::Open(const base::FilePath& path, Access access,
                                      uint64_t initial_size) {
  Close();
  // Appends through a read-only mapping would crash.
  if (path.empty() || access == base::MemoryMappedFile::READ_ONLY)
    return false;
  const base::FilePath directory = path.DirName();
  const base::FilePath base_name = path.BaseName();
  if (directory.empty() || base_name.empty())
    return false;
  if (!base::DirectoryExists(directory) && !base::CreateDirectory(directory))
    return false;

  const base::FilePath requested = directory.Append(base_name);
  base::FilePath candidate;
  ProcessFileLock lock;
  for (int number = 0; number <= kMaxSiblingNumber && !lock.IsLocked(); ++number) {
    candidate = number == 0 ? requested : SiblingFilePath(requested, number);
    lock = ProcessFileLock(LockPathOf(candidate));
  }
  if (!lock.IsLocked())
    return false;
  // What a writer killed in ReplaceRecords left; the file itself is whole.
  base::DeleteFile(ReplacementFilePath(candidate));

  std::unique_ptr<base::MemoryMappedFile> mapping =
      MapFile(candidate, access, StepAbove(initial_size), /*force=*/false);
  if (!mapping) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__,
                     "open mmap file in %s failed and file size is %lld",
                     candidate.value().c_str(), static_cast<long long>(initial_size));
    return false;
  }
  mapping_ = std::move(mapping);
  lock_ = std::move(lock);
  access_ = access;
  path_ = candidate;
  read_cursor_ = 0;
  write_cursor_ = FindEndOfRecords(mapping_->data(), mapping_->length());
  ZeroUnfinishedRecord(mapping_->data(), mapping_->length(), write_cursor_);
  MergeOrphans(directory, base_name);
  return true;
}

std::optional<MultiProcessSafetyMmapFile::Record> MultiProcessSafetyMmapFile::ReadNext() {
  if (!mapping_)
    return std::nullopt;
  const uint64_t length = mapping_->length();
  if (read_cursor_ + kLengthSize >= length)
    return std::nullopt;
  const uint32_t size = LengthAt(mapping_->data() + read_cursor_);
  if (size == 0 || read_cursor_ + kLengthSize + size >= length)
    return std::nullopt;
  const Record record{mapping_->data() + read_cursor_ + kLengthSize, size};
  read_cursor_ += kLengthSize + size;
  return record;
}

void MultiProcessSafetyMmapFile::Append(const void* data, size_t size) {
  if (!mapping_ || !data || !IsStorable(size))
    return;
  const uint64_t end = write_cursor_ + kLengthSize + size;
  const uint64_t length = mapping_->length();
  if (end >= length) {
    // A record ending exactly at the end of the file would not count, so that
    // case grows the file too.
    if (!Resize(end == length ? end + 1 : end) || !mapping_ || end >= mapping_->length())
      return;
  }
  // The bytes first, the length word last: a process killed part-way leaves a
  // 0 length, which ends the records, so a reader sees the whole record or
  // none. A kill stops this thread between two instructions, and the next
  // owner reads only after it is gone, so program order is what must hold:
  // the signal fence keeps the compiler from moving the length store before
  // the copy. One 4-byte store cannot be torn by a kill.
  uint8_t* at = mapping_->data() + write_cursor_;
  const uint32_t record_size = static_cast<uint32_t>(size);
  std::memcpy(at + kLengthSize, data, size);
  std::atomic_signal_fence(std::memory_order_release);
  std::memcpy(at, &record_size, kLengthSize);
  write_cursor_ = end;
}

void MultiProcessSafetyMmapFile::Clear(uint64_t size) {
  if (!Resize(size) || !mapping_)
    return;
  read_cursor_ = 0;
  write_cursor_ = 0;
  std::memset(mapping_->data(), 0, mapping_->length());
}

void MultiProcessSafetyMmapFile::ReplaceRecords(
    const std::vector<std::span<const uint8_t>>& records) {
  if (!mapping_ || !lock_.IsLocked())
    return;
  uint64_t total = 0;
  for (const std::span<const uint8_t>& record : records) {
    if (IsStorable(record.size()))
      total += kLengthSize + record.size();
  }
  // Only this object's lock holder writes the replacement, and the lock file
  // keeps its name, so the lock goes on guarding the renamed file.
  const base::FilePath replacement = ReplacementFilePath(path_);
  if (WriteRecordFile(replacement, records) && base::Move(replacement, path_)) {
    mapping_.reset();
    read_cursor_ = 0;
    write_cursor_ = 0;
    // The new file ends with the 0 length after its records; it grows to a
    // whole step here, and a reader between the rename and this sees every
    // record anyway.
    const uint64_t new_length = StepAbove(total);
    mapping_ = MapFile(path_, access_, new_length, /*force=*/true);
    if (!mapping_) {
      LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__,
                       "resize mmap file in %s failed and new file size is %lld",
                       path_.value().c_str(), static_cast<long long>(new_length));
      return;
    }
    write_cursor_ = total;
    return;
  }
  // A full disk may still take the records in the space this file holds.
  base::DeleteFile(replacement);
  Clear(total);
  for (const std::span<const uint8_t>& record : records)
    Append(record.data(), record.size());
}

bool MultiProcessSafetyMmapFile::Resize(uint64_t needed) {
  const uint64_t current = mapping_ ? mapping_->length() : 0;
  uint64_t new_length = current;
  if (current < needed || current > needed + kShrinkSlack)
    new_length = StepAbove(needed);
  else if (needed < kSmallNeed || current <= kStepSize)
    new_length = kStepSize;
  if (!lock_.IsLocked())
    return false;
  if (new_length == current)
    return true;

  mapping_.reset();
  mapping_ = MapFile(path_, access_, new_length, /*force=*/true);
  if (!mapping_) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__,
                     "resize mmap file in %s failed and new file size is %lld",
                     path_.value().c_str(), static_cast<long long>(new_length));
    return false;
  }
  if (new_length < current) {
    read_cursor_ = 0;
    write_cursor_ = 0;
    std::memset(mapping_->data(), 0, mapping_->length());
  } else {
    std::memset(mapping_->data() + current, 0, new_length - current);
  }
  return true;
}

void MultiProcessSafetyMmapFile::Delete() {
  if (!lock_.IsLocked())
    return;
  base::DeleteFile(ReplacementFilePath(path_));
  if (!base::PathExists(lock_.GetPath()) || !base::PathExists(path_))
    return;
  mapping_.reset();
  base::DeleteFile(path_);
  lock_.CloseAndDelete();
  Close();
}

void MultiProcessSafetyMmapFile::Close() {
  mapping_.reset();
  path_ = base::FilePath();
  read_cursor_ = 0;
  write_cursor_ = 0;
  lock_ = ProcessFileLock();
}

void MultiProcessSafetyMmapFile::MergeOrphans(const base::FilePath& directory,
                                              const base::FilePath& base_name) {
  std::vector<std::pair<int, base::FilePath>> siblings;
  base::FileEnumerator entries(directory, /*recursive=*/false, base::FileEnumerator::FILES);
  for (base::FilePath entry = entries.Next(); !entry.empty(); entry = entries.Next()) {
    if (const int number = SiblingFileNumber(entry.BaseName().value(), base_name))
      siblings.emplace_back(number, entry);
  }
  std::sort(siblings.begin(), siblings.end());
  for (const auto& sibling : siblings) {
    // Refused for this file and for the files of live processes.
    ProcessFileLock lock(LockPathOf(sibling.second));
    if (!lock.IsLocked())
      continue;
    std::unique_ptr<base::MemoryMappedFile> mapping =
        MapFile(sibling.second, base::MemoryMappedFile::READ_WRITE, 0, /*force=*/false);
    if (!mapping)
      continue;
    MultiProcessSafetyMmapFile orphan(std::move(mapping), std::move(lock), sibling.second);
    while (std::optional<Record> record = orphan.ReadNext())
      Append(record->data, record->size);
    // Emptied first, so that a failed delete cannot hand the records over twice.
    orphan.Clear(0);
    orphan.Delete();
  }
}

}  // namespace tamrel
