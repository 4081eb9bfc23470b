// MultiProcessSafetyMmapFile: an append-only file of length-prefixed records,
// memory-mapped whole and owned by one live process at a time.
//
// Format (no header): records back to back, each a native-order 32-bit length
// N (1 to 524288) and N bytes; a length of 0 ends them and the rest of the
// file is zero. A record counts only when at least one byte of the file
// follows it. Files made here grow and shrink in steps of 32768 bytes.
//
// Open takes the lock of the requested file, or of the first free numbered
// sibling (d/x.mmap, then d/x_1.mmap ... d/x_4095.mmap) when other processes
// hold it, and then takes over the records of siblings whose owners are gone.
//
// No lock of its own: the owner calls it from one sequence at a time. Bad
// input is refused: Open returns false and leaves the object closed; an
// Append that is empty, too long or cannot be placed is dropped. A failed
// remap leaves the file unmapped, and Append and ReadNext do nothing until the
// next Open. A corrupt length ends the records where it stands.
//
// Appends survive a crash of the writer (SIGKILL included) whole or not at
// all: the length word is written after the record's bytes, and Open clears
// what an unfinished append left behind the last record. ReplaceRecords
// leaves the old records or the new ones, whole: it writes a new file beside
// this one and renames it over it under the lock (see file_helpers.h).
#ifndef TAMREL_BASE_RECORD_FILE_MULTI_PROCESS_SAFETY_MMAP_FILE_H_
#define TAMREL_BASE_RECORD_FILE_MULTI_PROCESS_SAFETY_MMAP_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/files/file_path.h"
#include "platform/base/files/memory_mapped_file.h"
#include "tamrel_base/record_file/file_helpers.h"
#include "tamrel_base/record_file/process_file_lock.h"

namespace tamrel {

class MultiProcessSafetyMmapFile {
 public:
  static constexpr uint64_t kStepSize = 32768;
  static constexpr uint32_t kMaxRecordSize = 524288;
  static constexpr int kMaxSiblingNumber = kMaxSiblingFileNumber;

  // Points into the mapping; valid until the next call that may remap
  // (Append, Clear, Delete, Close, Open).
  struct Record {
    const uint8_t* data;
    uint32_t size;
  };

  MultiProcessSafetyMmapFile();
  ~MultiProcessSafetyMmapFile();
  MultiProcessSafetyMmapFile(const MultiProcessSafetyMmapFile&) = delete;
  MultiProcessSafetyMmapFile& operator=(const MultiProcessSafetyMmapFile&) = delete;

  // `path` needs a directory and a base name with an extension; missing
  // directories are made. `access` is READ_WRITE or READ_WRITE_EXTEND (which
  // reserves the disk blocks of every growth). A new file is sized to the
  // next step above `initial_size`; an existing one is mapped as it is.
  // Closes an open file first.
  bool Open(const base::FilePath& path, base::MemoryMappedFile::Access access,
            uint64_t initial_size);
  // The next record, or none at the end of the records.
  std::optional<Record> ReadNext();
  void Append(const void* data, size_t size);
  // Drops every record and resizes the file for at least `size` bytes.
  void Clear(uint64_t size);
  // Makes `records` (those Append would store) the file's only records, in
  // order; a process killed at any point leaves the old records or these in
  // the file. The replacement is pushed to the device before it is renamed
  // into place, so a power cut leaves one or the other too. When it cannot be
  // written (a full disk), the file is cleared and appended to in place.
  // A failed remap afterwards leaves the file unmapped, as Append's does.
  void ReplaceRecords(const std::vector<std::span<const uint8_t>>& records);
  // Deletes the data file, its lock file and a replacement left behind, and
  // closes.
  void Delete();
  void Close();

  bool IsOpen() const { return mapping_ != nullptr; }
  // The file in use (the requested one or a sibling); empty when closed.
  const base::FilePath& GetPath() const { return path_; }

 private:
  // Wraps an orphaned sibling for the merge.
  MultiProcessSafetyMmapFile(std::unique_ptr<base::MemoryMappedFile> mapping, ProcessFileLock lock,
                             const base::FilePath& path);

  bool Resize(uint64_t needed);
  // Appends the records of unlocked siblings named after `base_name` in
  // `directory`, then deletes them.
  void MergeOrphans(const base::FilePath& directory, const base::FilePath& base_name);

  std::unique_ptr<base::MemoryMappedFile> mapping_;
  ProcessFileLock lock_;
  base::MemoryMappedFile::Access access_ = base::MemoryMappedFile::READ_WRITE;
  base::FilePath path_;
  uint64_t read_cursor_ = 0;
  uint64_t write_cursor_ = 0;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_RECORD_FILE_MULTI_PROCESS_SAFETY_MMAP_FILE_H_
