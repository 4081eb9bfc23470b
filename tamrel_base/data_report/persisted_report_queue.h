// The on-disk copy of a report channel's unsent messages, so that they
// survive the host process and go out at the next start.
//
// The storage kind comes from kConfigKeyReliableReportCacheOption, read once
// per process: 2 (default) the mapped record file "<name>.mmap", 1 the plain
// cache file "<name>.cache", anything else nothing on disk. The files lie in
// DIR_RELIABLE_REPORT/<subdirectory>. A channel name becomes a plain file
// name: "/" is written as "_", and a name longer than 200 bytes is replaced
// by the lower-case hex MD5 of the name.
//
// One thread at a time (the channel's worker).
#ifndef TAMREL_BASE_DATA_REPORT_PERSISTED_REPORT_QUEUE_H_
#define TAMREL_BASE_DATA_REPORT_PERSISTED_REPORT_QUEUE_H_

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "platform/base/files/file_path.h"
#include "tamrel_base/core/shared_buffer.h"
#include "tamrel_base/data_report/report_cache_file.h"
#include "tamrel_base/record_file/multi_process_safety_mmap_file.h"

namespace tamrel {

// One queued or in-flight report message.
struct ReportMessage {
  SharedBuffer data;  // the bytes to post, compressed when the channel compresses
  uint32_t send_count = 0;  // requests made for it so far
  bool persist = false;  // kept in the on-disk copy
};

enum class ReportCacheOption : int64_t {
  kNone = 0,
  kPlainFile = 1,
  kMappedFile = 2,
};

class PersistedReportQueue {
 public:
  static constexpr char kDefaultSubdirectory[] = "tamrel_report";
  static constexpr size_t kMaxFileNameBytes = 200;

  // The configured kind, read on the first call.
  static ReportCacheOption GetConfiguredOption();
  // DIR_RELIABLE_REPORT/`subdirectory`, made when missing; empty, with an
  // error line, when it can be neither found nor made.
  static base::FilePath GetDirectory(const std::string& subdirectory);
  // The plain file name a channel's files are named after (no extension).
  static std::string FileStem(const std::string& channel_name);

  PersistedReportQueue(std::string channel_name, ReportCacheOption option,
                       std::string subdirectory = kDefaultSubdirectory);
  PersistedReportQueue(const PersistedReportQueue&) = delete;
  PersistedReportQueue& operator=(const PersistedReportQueue&) = delete;

  // Once per run (until Close): opens the storage and appends its messages to
  // `pending` (send count 0, persist set). Returns how many were loaded.
  uint32_t Load(std::list<ReportMessage>& pending);
  // Writes the persisted messages: those in flight in ascending id order,
  // then the pending ones in order. Nothing before a Load of this run. A
  // process killed at any point leaves the queue stored before or this one,
  // whole, for the next Load.
  void Rewrite(const std::map<int64_t, ReportMessage>& in_flight,
               const std::list<ReportMessage>& pending);
  // Closes the storage; the file keeps what was last written.
  void Close();

  bool loaded() const { return loaded_; }
  ReportCacheOption option() const { return option_; }
  // The file in use; empty when none is open.
  base::FilePath GetPath() const;

 private:
  const std::string channel_name_;
  const ReportCacheOption option_;
  const std::string subdirectory_;
  MultiProcessSafetyMmapFile mmap_cache_;
  ReportCacheFile file_cache_;
  bool loaded_ = false;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_DATA_REPORT_PERSISTED_REPORT_QUEUE_H_
