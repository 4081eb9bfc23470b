/*
 * Builds the playout and capture status sets and the registry that hands them out. Each side keeps
 * a never-destroyed map from key to shared set, and a lookup creates the set on first use. The set
 * constructors attach a mean or maximum item to the slots that aggregate per period; the other
 * slots keep their last value. Removing a capture key drops only the map's reference, so other
 * owners keep the old set until they release it.
 */
#include "audio/engine2/statistics/audio_status_sets.h"

#include <map>
#include <tuple>

namespace tamrel::audio {

namespace {

std::shared_ptr<StatusItem<uint32_t>> MeanItem() {
  return std::make_shared<StatusItem<uint32_t>>(std::make_unique<MeanProcessor>());
}

std::shared_ptr<StatusItem<uint32_t>> MaxItem() {
  return std::make_shared<StatusItem<uint32_t>>(std::make_unique<MaxProcessor>());
}

// The sets of one side by key.
template <typename Set>
class StatusSetMap {
 public:
  std::shared_ptr<Set> GetOrCreate(const StatusSetKey& key) {
    base::subtle::AutoWriteLock lock(lock_);
    // operator[] inserts an empty pointer for a new key, and the next line fills it. Callers with
    // the same key therefore share one set, since both steps run under the write lock.
    std::shared_ptr<Set>& set = sets_[key];
    if (!set)
      set = std::make_shared<Set>();
    return set;
  }
  void Remove(const StatusSetKey& key) {
    std::shared_ptr<Set> removed;  // destroyed, when it is the last owner, after the lock
    base::subtle::AutoWriteLock lock(lock_);
    auto it = sets_.find(key);
    if (it == sets_.end())
      return;
    removed = std::move(it->second);
    sets_.erase(it);
  }

 private:
  base::subtle::ReadWriteLock lock_;
  std::map<StatusSetKey, std::shared_ptr<Set>> sets_;
};

// Never destroyed: audio threads may write status while the process ends.
StatusSetMap<PlayoutStatusSet>& PlayoutSets() {
  static auto* sets = new StatusSetMap<PlayoutStatusSet>();
  return *sets;
}

StatusSetMap<CaptureStatusSet>& CaptureSets() {
  static auto* sets = new StatusSetMap<CaptureStatusSet>();
  return *sets;
}

}  // namespace

bool StatusSetKey::operator<(const StatusSetKey& other) const {
  // std::tie compares name first. std::optional orders nullopt before any value, so {"a", nullopt}
  // < {"a", 0} < {"a", 1}.
  return std::tie(name, instance) < std::tie(other.name, other.instance);
}

PlayoutStatusSet::PlayoutStatusSet() {
  playout_health.Attach(MeanItem());
  input_track_count.Attach(MaxItem());
  playout_level.Attach(MaxItem());
}

CaptureStatusSet::CaptureStatusSet() {
  capture_health.Attach(MeanItem());
  level_before_dsp.Attach(MaxItem());
  captured_level.Attach(MaxItem());
  captured_level_second_channel.Attach(MaxItem());
  level_after_dsp.Attach(MaxItem());
  spare_14.Attach(MaxItem());
  dsp_statistic_1.Attach(
      std::make_shared<StatusItem<int32_t>>(std::make_unique<SignedMeanProcessor>()));
}

std::shared_ptr<PlayoutStatusSet> AudioStatusRegistry::GetPlayoutStatusSet(
    const StatusSetKey& key) {
  return PlayoutSets().GetOrCreate(key);
}

std::shared_ptr<CaptureStatusSet> AudioStatusRegistry::GetCaptureStatusSet(
    const StatusSetKey& key) {
  return CaptureSets().GetOrCreate(key);
}

void AudioStatusRegistry::RemoveCaptureStatusSet(const StatusSetKey& key) {
  CaptureSets().Remove(key);
}

}  // namespace tamrel::audio
