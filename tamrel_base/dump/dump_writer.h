// DumpWriter: the one process-wide sink of debug dumps. Producers hand it
// blocks for named dump points; it copies each block and appends it, on the
// low-priority queue, to a file of that point in the dump folder
// (DIR_SDK_DUMP/"tamrel_debug"). Nothing is written unless a DEBUG file in
// DIR_SDK_DUMP, opened with the debug-file key, enables points and is still
// in force; without one old dump files are cleared away.
//
// Write, IsDumpPointEnabled and RestartDumpFile may be called from any
// thread, audio threads included: they never touch files and, while nothing
// is enabled, take no lock. Configuration reloads are scheduled by the
// enabled-check at most once per 30 s, so a DEBUG file placed or removed
// while the process runs takes effect with the first write after that.
#ifndef TAMREL_BASE_DUMP_DUMP_WRITER_H_
#define TAMREL_BASE_DUMP_DUMP_WRITER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/base/files/file_path.h"
#include "platform/base/memory/ref_counted.h"
#include "tamrel_base/dump/dump_config_parser.h"
#include "tamrel_base/dump/dump_file_storage.h"
#include "tamrel_base/file/key_value_store.h"
#include "tamrel_base/file/pooled_bytes.h"

namespace tamrel {

class DumpWriter {
 public:
  static constexpr char kDebugFileName[] = "DEBUG";
  static constexpr char kDumpDirectoryName[] = "tamrel_debug";
  static constexpr int64_t kMaxDebugFileSize = 1048576;
  static constexpr uint64_t kReloadIntervalMs = 30000;
  // Global-store keys.
  static constexpr char kForbidDumpingKey[] = "Tamrel.Base.forbid.local.dumping";
  static constexpr char kFirstFindTimestampKey[] = "first_find_dump_config_timestamp";

  // Made on the first call, on the calling thread (which then reads the DEBUG
  // file and lists the dump folder); never destroyed.
  static DumpWriter* GetInstance();

  // The RSA-1024 public key (PEM "PUBLIC KEY") DEBUG files are opened with.
  // A built-in key unless the host sets its own; set it before the first
  // GetInstance. Any thread.
  static void SetDebugFileKey(std::string pem);
  static std::string GetDebugFileKey();

  // A writer of its own over the storage folders now in force, for tests;
  // run the low-priority queue to idle before destroying it.
  DumpWriter();
  ~DumpWriter();
  DumpWriter(const DumpWriter&) = delete;
  DumpWriter& operator=(const DumpWriter&) = delete;

  // Whether `point` is enabled now. Also schedules the reload.
  bool IsDumpPointEnabled(std::string_view point);
  // Whether Write would keep a block for `point` now: dumping is not
  // forbidden and the point is enabled. Lets callers skip making a block.
  bool ShouldWrite(std::string_view point);
  // Copies `size` bytes of `data` and appends them to the file of (`point`,
  // `tag`) with this `suffix` (a new suffix starts a new file). No effect for
  // a disabled point.
  void Write(std::string_view point,
             std::string_view suffix,
             const void* data,
             size_t size,
             std::string_view tag);
  // The next write of (`point`, `tag`) goes to a new file; an empty tag
  // means every tag of the point.
  void RestartDumpFile(std::string_view point, std::string_view tag);

  // Configuration steps; on the writer's queue (or in construction).
  // The decrypted text of the DEBUG file at `path`, empty on any failure.
  static std::string ReadDebugFile(const base::FilePath& path);
  // Whether the DEBUG file and the first-find time are at most valid_time_s old.
  bool IsConfigValid(const base::FilePath& debug_file) const;
  void RecordConfigTimestamp();
  void ForgetConfigTimestamp();

  const base::FilePath& dump_directory() const { return storage_.directory(); }
  // The storage, for tests; use it only with the low-priority queue idle.
  DumpFileStorage& storage_for_testing() { return storage_; }

 private:
  void Reload();
  void LoadConfig();
  void CleanStorage();
  void DisableAll();
  void RemoveEntriesOf(const std::string& point, const std::map<std::string, std::string>& tags);
  void DoWrite(const std::string& point,
               const std::string& tag,
               const std::string& suffix,
               PooledBytes buffer);
  void DoRestartDumpFile(const std::string& point, const std::string& tag);

  base::FilePath debug_file_;
  DumpFileStorage storage_;
  std::atomic<bool> forbid_dumping_{false};

  // Point -> (tag -> suffix). A point is enabled exactly when it is a key. The
  // set of points changes under the lock; tags change on the queue only.
  std::mutex lock_;
  std::map<std::string, std::map<std::string, std::string>, std::less<>> enabled_points_;
  // Whether enabled_points_ is non-empty, for the lock-free answer.
  std::atomic<bool> any_enabled_{false};
  std::atomic<uint64_t> last_reload_ms_{0};

  DumpConfigParser parser_;
  base::scoped_refptr<KeyValueStore> global_store_;
  uint32_t valid_time_s_ = 3600;
  uint32_t clean_time_s_ = 3600;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_DUMP_DUMP_WRITER_H_
