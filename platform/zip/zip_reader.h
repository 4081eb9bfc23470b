// Reads a zip archive held in memory entry by entry, and extracts the
// current entry through a writer delegate within a byte limit, its checksum
// checked. The reader only describes entries (names, sizes, whether a name is
// unsafe, whether the entry is a folder, encrypted or a symbolic link); the
// caller decides what to refuse. The archive's bytes must outlive the reader.
// One thread at a time.
#ifndef PLATFORM_ZIP_ZIP_READER_H_
#define PLATFORM_ZIP_ZIP_READER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/files/file_path.h"
#include "platform/base/time/time.h"

namespace zip {

// Receives an extracted entry.
class WriterDelegate {
 public:
  virtual ~WriterDelegate() = default;
  // Before the first byte; false refuses the extraction.
  virtual bool PrepareOutput() { return true; }
  // False refuses the bytes and ends the extraction.
  virtual bool WriteBytes(const char* data, int num_bytes) = 0;
  virtual void SetTimeModified(const base::Time& /*time*/) {}
  virtual void SetPosixFilePermissions(int /*mode*/) {}
  // After a failed extraction.
  virtual void OnError() {}
};

class ZipReader {
 public:
  struct Entry {
    std::string path_in_original_encoding;  // the name as stored
    base::FilePath path;                    // normalised relative path
    int64_t original_size = 0;              // as recorded
    bool is_directory = false;              // the name ends in '/'
    bool is_unsafe = false;                 // the name is no safe relative path
    bool is_encrypted = false;              // general-purpose flag bit 0
    bool is_symbolic_link = false;          // made on Unix with a link's mode
  };

  ZipReader();
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // False when the bytes are not a readable zip archive.
  bool OpenFromString(const std::string& data);
  // The next entry, or null at the end of the archive or on a read error
  // (ok() tells them apart). Valid until the next call.
  const Entry* Next();
  // True only when the whole current entry was decompressed, its checksum
  // matched and the delegate took every byte, at most `num_bytes_to_extract`.
  bool ExtractCurrentEntry(WriterDelegate* delegate, uint64_t num_bytes_to_extract) const;
  // False once a read error happened.
  bool ok() const { return ok_; }

 private:
  struct MemoryFile;

  std::unique_ptr<MemoryFile> memory_;
  void* zip_ = nullptr;
  bool started_ = false;
  bool ok_ = false;
  Entry entry_;
};

}  // namespace zip

#endif  // PLATFORM_ZIP_ZIP_READER_H_
