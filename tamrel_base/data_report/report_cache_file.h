// ReportCacheFile: a plain file of report messages that one process owns at a
// time. Records lie back to back, each an unsigned 64-bit little-endian length
// L (at least 1) and L bytes; a record that runs past the end of the file, or
// a length of 0, ends the readable part.
//
// Open takes the first of d/x.cache, d/x_1.cache ... d/x_4095.cache that no
// process holds (an exclusive lock on the file itself), then takes over the
// records of siblings whose owners are gone and deletes those siblings.
// Rewrite writes the new content to d/x.cache.new, locked, and renames it over
// the file, so that a process killed at any point leaves the old records or
// the new ones.
//
// One thread at a time (the owning channel's worker). Every operation fails
// quietly without a held lock.
#ifndef TAMREL_BASE_DATA_REPORT_REPORT_CACHE_FILE_H_
#define TAMREL_BASE_DATA_REPORT_REPORT_CACHE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/files/file_path.h"
#include "tamrel_base/record_file/process_file_lock.h"

namespace tamrel {

class ReportCacheFile {
 public:
  // Points into the read buffer; valid until the next ReadNext.
  struct Record {
    const uint8_t* data;
    size_t size;
  };

  ReportCacheFile() = default;
  ReportCacheFile(const ReportCacheFile&) = delete;
  ReportCacheFile& operator=(const ReportCacheFile&) = delete;

  // Closes a file held before. Makes the parent folder when missing. True
  // when a lock is held; the position is then the start of the file.
  bool Open(const base::FilePath& path);
  // The record at the current position. A broken record, or the end of the
  // file, gives none and cuts the file where it starts.
  std::optional<Record> ReadNext();
  // Adds one record at the end and keeps the position. A write that fails
  // part-way removes what it wrote. Empty data is not stored: its record
  // would end the readable part.
  void Append(const void* data, size_t size);
  // Empties the file.
  void Truncate();
  // Makes `records` (the non-empty ones) the file's only records, in order,
  // crash-consistently: the replacement is pushed to the device, then renamed
  // over the file, and the position is then its start. When it cannot be
  // written (a full disk), the file is truncated and appended to in place.
  void Rewrite(const std::vector<std::span<const uint8_t>>& records);
  void Close();

  bool IsOpen() const { return file_lock_.IsLocked(); }
  // The file in use (the requested one or a sibling); empty when closed.
  const base::FilePath& GetPath() const { return file_lock_.GetPath(); }

 private:
  // The record at the current position of `file`, read into `buffer`; none
  // for a broken record or the end, with the position then unspecified.
  static std::optional<Record> ReadRecord(ProcessFileLock& file, std::vector<uint8_t>& buffer);
  // Appends the records of the unlocked siblings of `path`, then deletes them.
  void MergeOrphans(const base::FilePath& path);

  ProcessFileLock file_lock_;
  // One buffer for every read, as large as the largest record read.
  std::vector<uint8_t> read_buffer_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_DATA_REPORT_REPORT_CACHE_FILE_H_
