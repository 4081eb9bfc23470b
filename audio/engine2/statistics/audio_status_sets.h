// The audio engine's process-wide blackboard: a playout and a capture status
// set of typed slots, found through one registry per side, and the holders
// that long-lived audio objects keep instead of asking the registry each time.
//
// Writers on any thread store values, readers on any thread read them. Slots
// with an item report the mean or maximum of the last complete 2000 ms
// period; the others the last value written. Registries are made on first use
// and never destroyed; a set lives while the registry or another owner keeps
// it, and its destruction takes its items off the processing timer.
#ifndef AUDIO_ENGINE2_STATISTICS_AUDIO_STATUS_SETS_H_
#define AUDIO_ENGINE2_STATISTICS_AUDIO_STATUS_SETS_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine2/audio_records.h"
#include "audio/engine2/statistics/audio_status_item.h"
#include "platform/base/synchronization/lock.h"

namespace tamrel::audio {

// Orders by name (byte-wise, then length), then an absent instance before a
// present one, then by instance.
struct StatusSetKey {
  bool operator<(const StatusSetKey& other) const;

  std::string name;
  std::optional<uint32_t> instance;
};

// The lock all slots of one set share; destroyed after them.
class AudioStatusSet {
 public:
  AudioStatusSet(const AudioStatusSet&) = delete;
  AudioStatusSet& operator=(const AudioStatusSet&) = delete;

 protected:
  AudioStatusSet() = default;
  ~AudioStatusSet() = default;

  base::subtle::ReadWriteLock lock_;
};

class PlayoutStatusSet final : public AudioStatusSet {
 public:
  PlayoutStatusSet();

  StatusSlot<uint32_t> playout_process_time{&lock_};
  StatusSlot<uint32_t> playout_health{&lock_};      // mean
  StatusSlot<uint32_t> input_track_count{&lock_};   // maximum
  StatusSlot<uint32_t> bgm_track_count{&lock_};
  StatusSlot<uint32_t> playout_level{&lock_};       // maximum
  StatusSlot<bool> player_interrupted{&lock_};
  StatusSlot<AudioDeviceInfo> playout_device{&lock_};
  StatusSlot<std::vector<AudioDeviceInfo>> playout_devices{&lock_};
};

class CaptureStatusSet final : public AudioStatusSet {
 public:
  CaptureStatusSet();

  StatusSlot<uint32_t> aec_level{&lock_};
  StatusSlot<uint32_t> ans_level{&lock_};
  StatusSlot<uint32_t> agc_level{&lock_};
  StatusSlot<uint32_t> echo_delay{&lock_};
  StatusSlot<uint32_t> microphone_volume{&lock_};
  StatusSlot<uint32_t> spare_5{&lock_};
  StatusSlot<uint32_t> dsp_version_in_use{&lock_};
  StatusSlot<uint32_t> capture_health{&lock_};                 // mean
  StatusSlot<uint32_t> level_before_dsp{&lock_};               // maximum
  StatusSlot<uint32_t> captured_level{&lock_};                 // maximum
  StatusSlot<uint32_t> captured_level_second_channel{&lock_};  // maximum
  StatusSlot<uint32_t> level_after_dsp{&lock_};                // maximum
  StatusSlot<uint32_t> preprocess_health{&lock_};
  StatusSlot<uint32_t> spare_13{&lock_};
  StatusSlot<uint32_t> spare_14{&lock_};  // maximum
  StatusSlot<uint32_t> spare_15{&lock_};
  StatusSlot<int32_t> dsp_statistic_1{&lock_};  // signed mean
  StatusSlot<int64_t> dsp_packed_statistics{&lock_};
  StatusSlot<uint32_t> dsp_statistic_2{&lock_};
  StatusSlot<uint32_t> dsp_statistic_3{&lock_};
  StatusSlot<bool> microphone_muted{&lock_};
  StatusSlot<bool> recorder_interrupted{&lock_};
  StatusSlot<std::string> recorder_device_name{&lock_};
  StatusSlot<uint32_t> recorder_started{&lock_};
  StatusSlot<AudioDeviceInfo> capture_device{&lock_};
  StatusSlot<std::vector<AudioDeviceInfo>> capture_devices{&lock_};
};

class AudioStatusRegistry {
 public:
  // The set of the key, made on first use. Any thread.
  static std::shared_ptr<PlayoutStatusSet> GetPlayoutStatusSet(const StatusSetKey& key = {});
  static std::shared_ptr<CaptureStatusSet> GetCaptureStatusSet(const StatusSetKey& key = {});
  // The next GetCaptureStatusSet makes a fresh set; the old one lives on
  // while other owners keep it.
  static void RemoveCaptureStatusSet(const StatusSetKey& key = {});
};

// Returns the side's set of the default key, asking the registry again only
// once the set it had is gone. Any thread.
template <typename Set, std::shared_ptr<Set> (*GetFromRegistry)(const StatusSetKey&)>
class StatusSetHolder {
 public:
  std::shared_ptr<Set> Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::shared_ptr<Set> set = set_.lock())
      return set;
    std::shared_ptr<Set> set = GetFromRegistry(StatusSetKey());
    set_ = set;
    return set;
  }

 private:
  std::mutex mutex_;
  std::weak_ptr<Set> set_;
};

using PlayoutStatusSetHolder =
    StatusSetHolder<PlayoutStatusSet, &AudioStatusRegistry::GetPlayoutStatusSet>;
using CaptureStatusSetHolder =
    StatusSetHolder<CaptureStatusSet, &AudioStatusRegistry::GetCaptureStatusSet>;

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_STATISTICS_AUDIO_STATUS_SETS_H_
