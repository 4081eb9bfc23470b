/*
 * Keeps length-prefixed records in a file held through a per-process lock: each record is an
 * 8-byte little-endian length followed by its bytes. Open takes the given path or the first
 * lockable numbered sibling, then appends the records of any other lockable siblings to it.
 * ReadNext walks the records from the start and cuts the file at the first one that does not read
 * whole. Append writes at the end and puts the read position back, so reading and appending can
 * interleave. Rewrite builds a locked replacement file and renames it over the held one, falling
 * back to truncating and appending in place.
 */
#include "tamrel_base/data_report/report_cache_file.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_util.h"
#include "tamrel_base/record_file/file_helpers.h"

namespace tamrel {

namespace {

constexpr int64_t kLengthSize = 8;
constexpr int kFromStart = 0;
constexpr int kFromCurrent = 1;
constexpr int kFromEnd = 2;

// Whole transfers only: a short read or write is retried from where it
// stopped, and false means some bytes could not be moved.
bool ReadAll(ProcessFileLock& file, uint8_t* buffer, size_t size) {
  while (size > 0) {
    // Read and Write take an int count, so larger transfers go in pieces of at most INT_MAX bytes.
    const int chunk = static_cast<int>(std::min<size_t>(size, INT_MAX));
    const int read = file.Read(reinterpret_cast<char*>(buffer), chunk);
    // A return of zero counts as failure as well, so the loop cannot spin at end of file.
    if (read <= 0)
      return false;
    buffer += read;
    size -= static_cast<size_t>(read);
  }
  return true;
}

bool WriteAll(ProcessFileLock& file, const uint8_t* data, size_t size) {
  while (size > 0) {
    const int chunk = static_cast<int>(std::min<size_t>(size, INT_MAX));
    const int written = file.Write(reinterpret_cast<const char*>(data), chunk);
    if (written <= 0)
      return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Low byte first: 300 (0x12C) becomes 2c 01 00 00 00 00 00 00.
void EncodeLength(uint64_t length, uint8_t* out) {
  for (int i = 0; i < kLengthSize; ++i)
    out[i] = static_cast<uint8_t>(length >> (8 * i));
}

// One record: its 8-byte length, then its bytes.
bool WriteRecord(ProcessFileLock& file, const void* data, size_t size) {
  uint8_t head[kLengthSize];
  EncodeLength(size, head);
  return WriteAll(file, head, sizeof(head)) &&
         WriteAll(file, static_cast<const uint8_t*>(data), size);
}

uint64_t DecodeLength(const uint8_t* in) {
  uint64_t length = 0;
  // Walks from the last byte back, the inverse of EncodeLength.
  for (int i = kLengthSize - 1; i >= 0; --i)
    length = (length << 8) | in[i];
  return length;
}

}  // namespace

bool ReportCacheFile::Open(const base::FilePath& path) {
  // Releases any lock held from an earlier Open.
  Close();
  if (path.empty())
    return false;
  const base::FilePath directory = path.DirName();
  if (!base::DirectoryExists(directory) && !base::CreateDirectory(directory))
    return false;
  // This process's own held paths are refused by the lock itself.
  for (int number = 0; number <= kMaxSiblingFileNumber && !file_lock_.IsLocked(); ++number)
    file_lock_ = ProcessFileLock(number == 0 ? path : SiblingFilePath(path, number));
  if (!file_lock_.IsLocked())
    return false;
  // What a writer killed in Rewrite left; the file itself is whole.
  base::DeleteFile(ReplacementFilePath(file_lock_.GetPath()));
  MergeOrphans(path);
  // Merged records were appended at the end, so reading restarts at the first record to return
  // them too.
  file_lock_.Seek(kFromStart, 0);
  return true;
}

// static
std::optional<ReportCacheFile::Record> ReportCacheFile::ReadRecord(ProcessFileLock& file,
                                                                   std::vector<uint8_t>& buffer) {
  const int64_t position = file.Seek(kFromCurrent, 0);
  const int64_t length = file.GetLength();
  // At least one byte must follow the header: with length 18 and position 10, a bare 8-byte header
  // is refused.
  if (position < 0 || length < 0 || position + kLengthSize >= length)
    return std::nullopt;
  uint8_t head[kLengthSize];
  if (!ReadAll(file, head, sizeof(head)))
    return std::nullopt;
  const uint64_t size = DecodeLength(head);
  // Compared without adding, so that a huge length cannot wrap round.
  if (size == 0 || size > static_cast<uint64_t>(length - position - kLengthSize))
    return std::nullopt;
  // The buffer only grows; the returned Record points into it and stays valid until the next read
  // into the same buffer.
  if (buffer.size() < size)
    buffer.resize(static_cast<size_t>(size));
  if (!ReadAll(file, buffer.data(), static_cast<size_t>(size)))
    return std::nullopt;
  return Record{buffer.data(), static_cast<size_t>(size)};
}

std::optional<ReportCacheFile::Record> ReportCacheFile::ReadNext() {
  if (!file_lock_.IsLocked())
    return std::nullopt;
  const int64_t position = file_lock_.Seek(kFromCurrent, 0);
  if (position < 0)
    return std::nullopt;
  std::optional<Record> record = ReadRecord(file_lock_, read_buffer_);
  if (!record) {
    // Cuts the file where the broken record began, so later appends follow the last whole record.
    file_lock_.Seek(kFromStart, position);
    file_lock_.SetLength(position);
  }
  return record;
}

void ReportCacheFile::Append(const void* data, size_t size) {
  if (!file_lock_.IsLocked() || !data || size == 0)
    return;
  // The read position is saved because the record is written at the end.
  const int64_t position = file_lock_.Seek(kFromCurrent, 0);
  const int64_t length = file_lock_.GetLength();
  if (position < 0 || length < 0)
    return;
  const bool written = file_lock_.Seek(kFromEnd, 0) >= 0 && WriteRecord(file_lock_, data, size);
  file_lock_.Seek(kFromStart, position);
  // Restores the old length so a short write leaves no partial record.
  if (!written)
    file_lock_.SetLength(length);
}

void ReportCacheFile::Truncate() {
  if (!file_lock_.IsLocked())
    return;
  file_lock_.SetLength(0);
  file_lock_.Seek(kFromStart, 0);
}

void ReportCacheFile::Rewrite(const std::vector<std::span<const uint8_t>>& records) {
  if (!file_lock_.IsLocked())
    return;
  // Locked before it is written: once renamed, no other process may take it.
  ProcessFileLock replacement(ReplacementFilePath(file_lock_.GetPath()));
  // Clears whatever an earlier replacement left before writing.
  bool written = replacement.IsLocked() && replacement.SetLength(0);
  for (const std::span<const uint8_t>& record : records) {
    if (written && !record.empty())
      written = WriteRecord(replacement, record.data(), record.size());
  }
  if (written && replacement.Flush() && replacement.RenameOver(file_lock_)) {
    // The replacement becomes the held file, and reading restarts at its first record.
    file_lock_ = std::move(replacement);
    file_lock_.Seek(kFromStart, 0);
    return;
  }
  // A full disk may still take the records in place.
  if (replacement.IsLocked())
    replacement.CloseAndDelete();
  Truncate();
  for (const std::span<const uint8_t>& record : records)
    Append(record.data(), record.size());
}

void ReportCacheFile::Close() {
  file_lock_ = ProcessFileLock();
}

void ReportCacheFile::MergeOrphans(const base::FilePath& path) {
  const base::FilePath base_name = path.BaseName();
  std::vector<std::pair<int, base::FilePath>> siblings;
  base::FileEnumerator entries(path.DirName(), /*recursive=*/false, base::FileEnumerator::FILES);
  for (base::FilePath entry = entries.Next(); !entry.empty(); entry = entries.Next()) {
    if (const int number = SiblingFileNumber(entry.BaseName().value(), base_name))
      siblings.emplace_back(number, entry);
  }
  // Pairs sort by number, so orphans are merged in ascending number order.
  std::sort(siblings.begin(), siblings.end());
  std::vector<uint8_t> buffer;
  for (const auto& sibling : siblings) {
    // The file may have been removed after it was listed.
    if (!base::PathExists(sibling.second))
      continue;
    // Refused for this file and for the files of live processes.
    ProcessFileLock orphan(sibling.second);
    if (!orphan.IsLocked())
      continue;
    orphan.Seek(kFromStart, 0);
    while (std::optional<Record> record = ReadRecord(orphan, buffer))
      Append(record->data, record->size);
    // The orphan's own replacement file is removed along with it.
    base::DeleteFile(ReplacementFilePath(sibling.second));
    orphan.CloseAndDelete();
  }
}

}  // namespace tamrel
