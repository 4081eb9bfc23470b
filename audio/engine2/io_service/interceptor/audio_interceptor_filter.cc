/*
 * Keeps the listeners of one interception point in two maps, writable and read-only, each keyed by
 * an AudioCallbackDataProcessing that converts frames into one callback format. AddInterceptor
 * puts a listener into the group with the same format and read-only flag, or creates a new group.
 * Process runs under the same lock as additions and removals. For most positions it hands the
 * frame to each processing object, which calls back OnConvertedFrame; that method reaches the
 * group's listeners through current_listeners_, current_read_only_ and current_location_, which
 * Process sets just before. At two positions the processing objects are bypassed and listeners get
 * the frame itself, and every listener call is timed so slow ones are logged with throttling.
 */
#include "audio/engine2/io_service/interceptor/audio_interceptor_filter.h"

#include <utility>

#include "audio/engine2/audio_log_tags.h"
#include "platform/base/time/time.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

namespace {

// Calls longer than this are taken for a stall of the whole thread (a debugger,
// a suspended process) and not held against the listener.
constexpr int64_t kIgnoredCallMs = 500;
// A call of at least 11 ms, and no more than kIgnoredCallMs, is warned about on its own. For
// example 12 ms warns and 10 ms does not.
constexpr int64_t kVerySlowCallMs = 11;
// A call of 6 ms or more adds one to the record's run of slow calls, and a faster call resets the
// run. Once the run reaches 5, every further slow call asks for the warning again, which the
// throttle holds back.
constexpr int64_t kSlowCallMs = 6;
constexpr int32_t kSlowCallsToWarn = 5;
// Interval for both throttled warnings: once one is logged, the same warning is held back for this
// many ms.
constexpr int kSlowWarningIntervalMs = 20000;

}  // namespace

AudioInterceptorFilter::AudioInterceptorFilter(int32_t position) : position_(position) {}

AudioInterceptorFilter::~AudioInterceptorFilter() = default;

void AudioInterceptorFilter::AddInterceptor(const std::string& location,
                                            const AudioInterceptorFormat& format,
                                            std::weak_ptr<AudioInterceptorListener> listener) {
  // Removing first turns a repeated add into a move, and the old group is dropped if it empties.
  // This happens before lock_ is taken because RemoveInterceptor takes lock_ itself.
  RemoveInterceptor(listener);
  // Locked only to print the listener's address; the record keeps the weak pointer, so the filter
  // does not own the listener.
  const std::shared_ptr<AudioInterceptorListener> alive = listener.lock();
  base::AutoLock lock(lock_);
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kAudioIoLogTag,
                 "%sAdd new interceptor: %p for position: %s, location: %s, format: %s", "",
                 static_cast<const void*>(alive.get()),
                 InterceptorIdToString(format.position).c_str(), location.c_str(),
                 format.ToString().c_str());
  auto record = std::make_shared<InterceptorListenerRecord>();
  record->listener = std::move(listener);
  // Every record carries the filter's own position, not format.position, so listeners are told the
  // position the filter was built for.
  record->position = position_;
  record->location = location;

  // Keeping writable and read-only groups in separate maps lets Process serve writable groups
  // first and count only their modified flags.
  ProcessingMap& map = format.read_only ? read_only_map_ : writable_map_;
  const AudioCallbackFormat wanted = format.callback_format();
  for (auto& [processing, records] : map) {
    // A group matches on the whole callback format (rate, channels, samples) and the read-only
    // flag. For example, two read-only listeners at 16000/1/160 share one group and so one
    // conversion.
    if (processing->callback_format() == wanted && processing->IsReadOnly() == format.read_only) {
      records.push_back(std::move(record));
      return;
    }
  }
  // The processing object gets this filter as its receiver, so its converted frames come back
  // through OnConvertedFrame.
  auto processing = std::make_shared<AudioCallbackDataProcessing>(this);
  processing->SetReadOnly(format.read_only);
  // A refused format leaves neither group nor record, so after the warning this listener is never
  // called.
  if (!processing->SetCallbackFormat(wanted)) {
    LogPrintTagged(LOG_WARNING, __FILE__, __LINE__, &kAudioIoLogTag,
                   "%sInvalid data callback format: %s", "", format.ToString().c_str());
    return;
  }
  // std::map orders shared_ptr keys by address, so groups are served in address order, not in the
  // order they were added.
  map.emplace(std::move(processing), Records{std::move(record)});
}

void AudioInterceptorFilter::RemoveInterceptor(
    const std::weak_ptr<AudioInterceptorListener>& listener) {
  // Matching is by the address of the live listener, so an expired weak pointer matches nothing;
  // its record stays, and CallListener skips it.
  const std::shared_ptr<AudioInterceptorListener> alive = listener.lock();
  if (!alive)
    return;
  base::AutoLock lock(lock_);
  // Both maps are searched because the listener's read-only flag is not known here.
  RemoveFromMapLocked(writable_map_, alive.get());
  RemoveFromMapLocked(read_only_map_, alive.get());
}

void AudioInterceptorFilter::RemoveFromMapLocked(ProcessingMap& map,
                                                 const AudioInterceptorListener* listener) {
  for (auto entry = map.begin(); entry != map.end(); ++entry) {
    Records& records = entry->second;
    for (auto it = records.begin(); it != records.end(); ++it) {
      const std::shared_ptr<AudioInterceptorListener> candidate = (*it)->listener.lock();
      if (candidate.get() != listener)
        continue;
      // The inner loop breaks right after this erase, so the invalidated iterator is never
      // advanced.
      records.erase(it);
      LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kAudioIoLogTag, "%sRemove interceptor: %p",
                     "", static_cast<const void*>(listener));
      break;
    }
    if (records.empty()) {
      // A listener lives in one group only, so the scan may end here.
      map.erase(entry);
      return;
    }
  }
}

bool AudioInterceptorFilter::Process(AudioFrame* frame, const std::string& location) {
  base::AutoLock lock(lock_);
  // With no listeners the frame is left untouched and false is returned.
  if (read_only_map_.empty() && writable_map_.empty())
    return false;
  // Kept for OnConvertedFrame, which the processing object calls without a location.
  current_location_ = location;

  // At these two positions each listener gets the frame in the stream's own rate and channels,
  // whatever format it asked for. Writable groups go first, and only their flags make up the
  // result.
  if (position_ == kInterceptor_RemoteSingleStreamBeforeVolumeAdjust ||
      position_ == kInterceptor_SingleBgmPlayout) {
    const bool modified = CallUnconvertedLocked(writable_map_, frame);
    CallUnconvertedLocked(read_only_map_, frame);
    return modified;
  }

  bool modified = false;
  // Writable groups run before read-only ones, so read-only listeners see whatever the writable
  // groups' processing left in the frame.
  for (ProcessingMap* map : {&writable_map_, &read_only_map_}) {
    for (const auto& [processing, records] : *map) {
      // Set so that OnConvertedFrame, called from inside processing->Process, knows which group it
      // serves. It may be called zero or more times per frame; a 20 ms block arrives once every
      // second 10 ms frame.
      current_listeners_ = records;
      current_read_only_ = processing->IsReadOnly();
      processing->Process(frame);
      // A read-only listener that sets its flag does not change the result.
      if (map == &writable_map_) {
        for (const auto& record : records)
          modified |= record->modified;
      }
    }
  }
  // Cleared so no record stays referenced between calls to Process.
  current_listeners_.clear();
  return modified;
}

bool AudioInterceptorFilter::CallUnconvertedLocked(const ProcessingMap& map, AudioFrame* frame) {
  bool modified = false;
  for (const auto& [processing, records] : map) {
    for (const auto& record : records) {
      // Reset before each call so the flag reflects this frame only.
      record->modified = false;
      CallListener(*record, current_location_, processing->IsReadOnly(), frame);
      modified |= record->modified;
    }
  }
  return modified;
}

void AudioInterceptorFilter::OnConvertedFrame(AudioFrame* frame) {
  for (const auto& record : current_listeners_) {
    // Each flag is reset per converted frame; Process ORs the writable ones after the group's
    // processing returns.
    record->modified = false;
    CallListener(*record, current_location_, current_read_only_, frame);
  }
}

void AudioInterceptorFilter::CallListener(InterceptorListenerRecord& record,
                                          const std::string& location, bool read_only,
                                          AudioFrame* frame) {
  // Expired listeners are skipped. The shared pointer taken here keeps the listener alive for the
  // length of the call.
  const std::shared_ptr<AudioInterceptorListener> listener = record.listener.lock();
  if (!listener)
    return;
  const base::TimeTicks start = base::TimeTicks::Now();
  listener->OnInterceptedFrame(record.position, location, read_only, frame, &record.modified);
  const int64_t elapsed_ms = (base::TimeTicks::Now() - start).InMilliseconds();
  // Above 500 ms the call is neither warned about nor counted, and the run of slow calls is left
  // as it was. For example slow, slow, 600 ms, slow still counts three.
  if (elapsed_ms > kIgnoredCallMs)
    return;
  if (elapsed_ms >= kVerySlowCallMs) {
    LogPrintTaggedThrottled(LOG_WARNING, __FILE__, __LINE__, &kAudioIoLogTag,
                            kSlowWarningIntervalMs,
                            "%slistener: %p process frame takes: %lldms more than 10ms, "
                            "location: %s",
                            "", static_cast<const void*>(listener.get()),
                            static_cast<long long>(elapsed_ms), record.location.c_str());
  }
  // Four 7 ms calls, a skipped 600 ms stall, then one more 7 ms call bring the count to 5 and
  // warn. A 5 ms call sets it back to 0.
  record.slow_call_count = elapsed_ms >= kSlowCallMs ? record.slow_call_count + 1 : 0;
  if (record.slow_call_count >= kSlowCallsToWarn) {
    LogPrintTaggedThrottled(LOG_WARNING, __FILE__, __LINE__, &kAudioIoLogTag,
                            kSlowWarningIntervalMs,
                            "%slistener: %p process frame takes more than 5ms 5 times, "
                            "location: %s",
                            "", static_cast<const void*>(listener.get()),
                            record.location.c_str());
  }
}

// Gives one entry per writable group, not per listener, in map order. Two groups that differ only
// in samples give equal entries, since num_samples is zeroed.
std::vector<AudioInterceptorFormat> AudioInterceptorFilter::GetWritableCallbackFormats() {
  base::AutoLock lock(lock_);
  std::vector<AudioInterceptorFormat> formats;
  formats.reserve(writable_map_.size());
  for (const auto& [processing, records] : writable_map_) {
    AudioInterceptorFormat format;
    format.sample_rate = processing->callback_format().sample_rate;
    format.channels = processing->callback_format().channels;
    format.num_samples = 0;
    format.position = 0;
    format.read_only = processing->IsReadOnly();
    formats.push_back(format);
  }
  return formats;
}

}  // namespace tamrel::audio
