// The dump files of one folder: a file per key, opened on the first write,
// closed at its size cap, deleted when too old or when the folder outgrows
// its cap.
//
// Single-threaded: the dump writer uses it on its background queue only (and
// during its construction). Only "dump files" count: regular files directly
// in the folder whose name without its last extension holds a dump point name
// (kDumpPointNames); nothing else there is ever touched.
#ifndef TAMREL_BASE_DUMP_DUMP_FILE_STORAGE_H_
#define TAMREL_BASE_DUMP_DUMP_FILE_STORAGE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/callback.h"
#include "platform/base/files/file.h"
#include "platform/base/files/file_path.h"
#include "platform/base/time/time.h"
#include "tamrel_base/file/pooled_bytes.h"

namespace tamrel {

// One stream of dumped bytes; a new file (named from the local time) each time
// it is opened after a close. Released, and closed, with its storage entry.
class DumpFile {
 public:
  static constexpr uint32_t kDefaultMaxFileKb = 10240;
  static constexpr int kPermissions = 0660;

  DumpFile(std::string key, std::string suffix, base::FilePath directory);
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;

  // Opens a file when none is open (creating the folder), after dropping one
  // that was deleted behind its back. A name already on disk is appended to.
  bool EnsureOpen();
  // All of `bytes` at the end of the open file; a failure closes it.
  void Write(const PooledBytes& bytes);
  void Close();

  // The name a file opened at local time `now` gets: key, the date and time,
  // and the suffix, joined by "-", with unsafe bytes made "_".
  static std::string MakeFileName(const std::string& key,
                                  const std::string& suffix,
                                  base::Time now);

  const std::string& suffix() const { return suffix_; }
  const base::FilePath& current_path() const { return current_path_; }
  bool is_open() const { return file_.IsValid(); }
  // -1 when no file is open.
  int64_t GetLength() const { return file_.GetLength(); }
  uint32_t max_file_kb() const { return max_file_kb_; }
  void set_max_file_kb(uint32_t kb) { max_file_kb_ = kb; }

 private:
  const std::string key_;
  const std::string suffix_;
  const base::FilePath directory_;
  base::FilePath current_path_;
  base::File file_;
  uint32_t max_file_kb_ = kDefaultMaxFileKb;
};

class DumpFileStorage {
 public:
  // Deletes one file; true on success. Tests replace it to make deletions fail.
  using DeleteFileFunction = base::RepeatingCallback<bool(const base::FilePath&)>;

  struct ListedFile {
    base::FilePath path;
    int64_t size = 0;
    base::Time last_modified;
  };

  explicit DumpFileStorage(base::FilePath directory);
  ~DumpFileStorage();
  DumpFileStorage(const DumpFileStorage&) = delete;
  DumpFileStorage& operator=(const DumpFileStorage&) = delete;

  // Whether `name` (a base name) is a dump file's.
  static bool IsDumpFileName(const std::string& name);

  const base::FilePath& directory() const { return directory_; }
  // A new entry for an absent key; nothing for a known one.
  void AddFile(const std::string& key, const std::string& suffix);
  void RemoveFile(const std::string& key);
  bool HasFile(const std::string& key) const { return files_.count(key) != 0; }
  // The entry of `key`, or null.
  const DumpFile* GetFile(const std::string& key) const;
  // To the entry's file; nothing without an entry.
  void Write(const std::string& key, const PooledBytes& bytes);

  // Sets the two caps and every existing entry's file cap; entries made later
  // start with DumpFile::kDefaultMaxFileKb.
  void ApplyLimits(uint32_t max_storage_kb, uint32_t clean_time_s, uint32_t max_file_kb);
  // Prunes past the size cap, closes files at their cap, deletes expired files.
  void CheckStorage();
  // Deletes the oldest files until `need_kb` are freed, open ones included.
  void Prune(uint64_t need_kb);
  void CloseOversizedFiles();
  // Deletes files, oldest first, while they are at least clean_time_s old.
  void DeleteExpired();
  // Drops every entry, then deletes every dump file.
  void DeleteAll();

  // The dump files, oldest first.
  std::vector<ListedFile> ListDumpFiles() const;

  uint32_t max_storage_kb() const { return max_storage_kb_; }
  uint32_t clean_time_s() const { return clean_time_s_; }
  void SetDeleteFileForTesting(DeleteFileFunction delete_file);

 private:
  const base::FilePath directory_;
  uint32_t max_storage_kb_ = 204800;
  uint32_t clean_time_s_ = 3600;
  std::map<std::string, std::shared_ptr<DumpFile>> files_;
  DeleteFileFunction delete_file_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_DUMP_DUMP_FILE_STORAGE_H_
