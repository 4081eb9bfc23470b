/*
 * WriteData checks the enabled flag and posts DoWriteData to the low-priority queue. There,
 * EnsureFile opens a file when none is open, and Append writes the text and counts 20 ms for each
 * capture record. RotateIfFull closes the file once it holds 60000 ms, keeps its path among the
 * finished ones and deletes the oldest beyond five. Publish and Published share one process-wide
 * slot under a mutex.
 */
#include "audio/engine2/io_service/audio_3a_sampling_inspector.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <utility>

#include "audio/engine2/audio_log_tags.h"
#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/base/location.h"
#include "platform/base/time/time.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/ntp/ntp_time_manager.h"

namespace tamrel::audio {

namespace {

// A capture record shorter than this is no frame line.
constexpr size_t kMinCaptureRecordBytes = 17;
// Text of at least kMinCaptureRecordBytes that contains this word counts as one capture record of
// kCaptureRecordMs.
constexpr char kCaptureRecordKeyword[] = "ProcessRecordData";

struct PublishedInspector {
  std::mutex mutex;
  std::shared_ptr<Audio3ASamplingInspector> inspector;
};

// Never destroyed: recorders may still ask while the process ends.
PublishedInspector& Publication() {
  static auto* publication = new PublishedInspector();
  return *publication;
}

}  // namespace

std::shared_ptr<Audio3ASamplingInspector> Audio3ASamplingInspector::Create(
    base::FilePath directory, NetworkTimeSource network_time) {
  if (!network_time)
    network_time = [] { return NtpTimeManager::GetInstance()->GetNtpTime(); };
  return std::make_shared<Audio3ASamplingInspector>(std::move(directory), std::move(network_time));
}

void Audio3ASamplingInspector::Publish(std::shared_ptr<Audio3ASamplingInspector> inspector) {
  // The pointer is kept before the move so that the old and new inspectors can be compared;
  // publishing the inspector that is already published does not disable it.
  const Audio3ASamplingInspector* const next = inspector.get();
  std::shared_ptr<Audio3ASamplingInspector> previous;
  {
    PublishedInspector& publication = Publication();
    std::lock_guard<std::mutex> lock(publication.mutex);
    previous = std::exchange(publication.inspector, std::move(inspector));
  }
  // Lines already queued for a withdrawn inspector are dropped.
  if (previous && previous.get() != next)
    previous->SetEnabled(false);
}

std::shared_ptr<Audio3ASamplingInspector> Audio3ASamplingInspector::Published() {
  PublishedInspector& publication = Publication();
  std::lock_guard<std::mutex> lock(publication.mutex);
  return publication.inspector;
}

Audio3ASamplingInspector::Audio3ASamplingInspector(base::FilePath directory,
                                                   NetworkTimeSource network_time)
    : directory_(std::move(directory)), network_time_(std::move(network_time)) {}

Audio3ASamplingInspector::~Audio3ASamplingInspector() = default;

void Audio3ASamplingInspector::WriteData(const std::string& text) {
  // A disabled inspector posts nothing. DoWriteData checks again because the flag can change while
  // the task waits.
  if (!enabled_.load(std::memory_order_relaxed))
    return;
  // The task holds a weak reference, so a queued task does not keep the inspector alive.
  LowPriorityQueue()->PostTask(
      FROM_HERE, base::BindOnce(&Audio3ASamplingInspector::DoWriteData, weak_from_this(), text));
}

void Audio3ASamplingInspector::DoWriteData(const std::string& text) {
  if (!enabled_.load(std::memory_order_relaxed) || !EnsureFile())
    return;
  Append(text);
  RotateIfFull();
}

bool Audio3ASamplingInspector::EnsureFile() {
  // A file deleted from outside is given up; the next one replaces it.
  if (!current_path_.empty() && !base::PathExists(current_path_))
    CloseFile();
  // The directory is never created here: while it is missing, no file is opened and every line is
  // dropped.
  if (!file_.IsValid() && base::DirectoryExists(directory_)) {
    current_path_ = NextFilePath();
    file_.Initialize(current_path_, base::File::FLAG_OPEN_ALWAYS | base::File::FLAG_APPEND);
    recorded_ms_ = 0;
    LogPrintTaggedOnChange(LOG_INFO, __FILE__, __LINE__, &kAudioIoLogTag, "%sCreate file: %s", "",
                           current_path_.value().c_str());
    if (file_.IsValid())
      base::SetPosixFilePermissions(current_path_, kFilePermissions);
  }
  if (!file_.IsValid()) {
    current_path_ = base::FilePath();
    return false;
  }
  return true;
}

void Audio3ASamplingInspector::Append(const std::string& text) {
  const int size = static_cast<int>(text.size());
  // A short write closes the file and loses the text; the next line opens a new file under a new
  // name.
  if (file_.WriteAtCurrentPos(text.data(), size) != size) {
    CloseFile();
    return;
  }
  // The bare word is exactly 17 bytes and counts; 3000 records reach 60000 ms.
  if (text.size() >= kMinCaptureRecordBytes && text.find(kCaptureRecordKeyword) != std::string::npos)
    recorded_ms_ += kCaptureRecordMs;
}

void Audio3ASamplingInspector::RotateIfFull() {
  if (!file_.IsValid() || recorded_ms_ < kFileCaptureMs)
    return;
  finished_.push_back(current_path_);
  // The sixth finished file pushes out the oldest, and its deletion is logged even when the file
  // was already gone.
  if (finished_.size() > kMaxFinishedFiles) {
    const base::FilePath oldest = finished_.front();
    finished_.pop_front();
    if (base::PathExists(oldest))
      base::DeleteFile(oldest);
    LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kAudioIoLogTag,
                   "%sDelete old file: %s because the number of files exceeds 5", "",
                   oldest.value().c_str());
  }
  // Closing clears current_path_, so the next DoWriteData opens a new file through EnsureFile.
  CloseFile();
}

void Audio3ASamplingInspector::CloseFile() {
  file_.Close();
  current_path_ = base::FilePath();
}

base::FilePath Audio3ASamplingInspector::NextFilePath() const {
  // Converts microseconds to milliseconds: 1700000060500999 gives 1700000060500. A value of 0
  // means unknown and falls back to the wall clock's ms since 1970.
  int64_t ms = network_time_() / base::kMicrosecondsPerMillisecond;
  if (ms == 0)
    ms = base::Time::Now().ToJavaTime();
  for (;;) {
    char name[64];
    snprintf(name, sizeof(name), "%s_%" PRId64 ".dat", kFilePrefix, ms);
    base::FilePath path = directory_.Append(name);
    // Only the current path and the remembered finished ones are checked. A clash moves the name
    // on by 1 ms, so two files opened in the same millisecond are named ms and ms + 1.
    if (path != current_path_ &&
        std::find(finished_.begin(), finished_.end(), path) == finished_.end()) {
      return path;
    }
    ++ms;
  }
}

}  // namespace tamrel::audio
