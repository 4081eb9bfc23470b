/*
 * Helpers for the audio device layer tests. SettleDeviceEvents drains device events across the
 * simulated hardware and two queues. The sinks and observers keep what they hear under a mutex, so
 * any thread may call them, and tests read copies through their accessors. UnitPeriodRunner
 * advances virtual time one hardware period at a time and waits for the machine to catch up.
 */
#include "testing/audio_device/audio_device_test_support.h"

#include <chrono>
#include <cmath>

#include "platform/audio_hw_sim/hardware.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/thread_manager.h"
#include "testing/base/run_until_idle.h"

namespace tamrel::audio::test {

std::shared_ptr<DispatchQueue> AudioApiQueue() {
  // The queue is looked up from ThreadManager by business id 100 on every call.
  return ThreadManager::GetDispatchQueue(100, -1);
}

void SettleDeviceEvents() {
  // Three rounds are run because a flushed notification may post to the audio API queue, and that
  // work may post to the main queue. A single pass could leave such chained work undone.
  for (int round = 0; round < 3; ++round) {
    audio_hw_sim::Hardware::Get().FlushNotifications();
    base::test::RunUntilIdle(AudioApiQueue()->GetTaskRunner());
    base::test::RunUntilIdle(MainQueueTaskRunner());
  }
}

AudioDeviceInfo DeviceInfo(AudioObjectID id, int32_t direction) {
  AudioDeviceInfo info;
  // The id becomes the decimal text of the object id, e.g. 42 gives "42"; the record's other
  // fields keep their defaults.
  info.id = std::to_string(id);
  info.direction = direction;
  return info;
}

void CaptureKeeper::Keep(int32_t sample_rate, int32_t channels, const void* data, size_t bytes,
                         uint32_t timestamp_ms, uint64_t identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto* samples = static_cast<const int16_t*>(data);
  // Samples pile up across calls, while format, time stamp and identity keep only the latest
  // values. An odd trailing byte is dropped by bytes / 2.
  samples_.insert(samples_.end(), samples, samples + bytes / 2);
  format_ = {sample_rate, channels};
  timestamp_ms_ = timestamp_ms;
  identity_ = identity;
  ++calls_;
  // The count is raised under the lock before waking, so a waiter's predicate sees the new value.
  kept_.notify_all();
}

bool CaptureKeeper::WaitForCalls(int calls) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers spurious wakes and returns true at once if enough calls already came. The
  // 30 s timeout is real time, not the virtual clock.
  return kept_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_ >= calls; });
}

std::vector<int16_t> CaptureKeeper::samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy is returned so the caller can read it while Keep goes on appending.
  return samples_;
}

std::pair<int32_t, int32_t> CaptureKeeper::format() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return format_;
}

uint32_t CaptureKeeper::timestamp_ms() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timestamp_ms_;
}

uint64_t CaptureKeeper::identity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return identity_;
}

int CaptureKeeper::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void UnitPeriodRunner::Started() {
  // Hardware's UnitsMade() at this moment is kept as the unit to wait on, and periods count from
  // the current virtual time.
  unit_ = audio_hw_sim::Hardware::Get().UnitsMade();
  origin_ = clock_.NowTicks();
  periods_ = 0;
}

void UnitPeriodRunner::Run(int64_t periods) {
  for (int64_t k = 0; k < periods; ++k) {
    ++periods_;
    // Each due time is computed from the origin rather than by adding a step each time, so
    // rounding does not build up. Period 1 is due at 512*1e6/48000 = 10666.67, rounded to 10667
    // µs; period 3 is due at exactly 32000 µs.
    const base::TimeTicks due =
        origin_ + base::TimeDelta::FromMicroseconds(
                      std::llround(static_cast<double>(periods_) * 512 * 1e6 / 48000));
    // The clock is advanced only by the gap still left, which covers time the test moved on its
    // own. A failed wait fails the test and leaves Run early.
    clock_.Advance(due - clock_.NowTicks());
    ASSERT_TRUE(audio_hw_sim::Hardware::Get().WaitForUnitPeriods(unit_, periods_));
  }
}

size_t CountLinesWith(const tamrel::test::ScopedLogSinkCapture& capture, const std::string& text) {
  size_t count = 0;
  // Lines are counted, not occurrences: a line that contains `text` twice still adds one.
  for (const auto& line : capture.lines())
    count += line.text.find(text) != std::string::npos ? 1 : 0;
  return count;
}

std::string RecordingSystemApiObserver::Describe(const std::optional<AudioDeviceInfo>& device) {
  // An absent device prints as "none".
  if (!device)
    return "none";
  return device->id + " " + device->name + "/" + std::to_string(device->direction) + " type " +
         std::to_string(device->type) + (device->flag ? " default" : "");
}

void RecordingSystemApiObserver::OnVolumeChanged(const std::optional<AudioDeviceInfo>& device,
                                                 int32_t volume) {
  Add("volume " + Describe(device) + " = " + std::to_string(volume));
}

void RecordingSystemApiObserver::OnMuteChanged(const std::optional<AudioDeviceInfo>& device,
                                               bool mute) {
  Add("mute " + Describe(device) + " = " + std::to_string(mute));
}

void RecordingSystemApiObserver::OnAudioRouteChanged(int32_t previous_route, int32_t new_route) {
  Add("route " + std::to_string(previous_route) + " -> " + std::to_string(new_route));
}

void RecordingSystemApiObserver::OnVolumeTypeChanged(int32_t volume_type) {
  Add("volume type " + std::to_string(volume_type));
}

void RecordingSystemApiObserver::OnDeviceAdded(const AudioDeviceInfo& device) {
  Add("added " + Describe(device));
}

void RecordingSystemApiObserver::OnDeviceRemoved(const AudioDeviceInfo& device) {
  Add("removed " + Describe(device));
}

void RecordingSystemApiObserver::OnDefaultDeviceChanged(const AudioDeviceInfo& device) {
  Add("default " + Describe(device));
}

void RecordingSystemApiObserver::OnApplicationVolumeChanged(const AudioDeviceInfo& device,
                                                            uint32_t volume, bool mute) {
  Add("application " + Describe(device) + " = " + std::to_string(volume) + "/" +
      std::to_string(mute));
}

void RecordingSystemApiObserver::OnDeviceBoostInfoChanged(const AudioDeviceInfo& device,
                                                          const DeviceBoostInfo& boost) {
  Add("boost " + Describe(device) + " = " + std::to_string(boost.current_level));
}

void RecordingSystemApiObserver::OnSampleRateChanged(const AudioDeviceInfo& device,
                                                     uint32_t sample_rate) {
  Add("rate " + Describe(device) + " = " + std::to_string(sample_rate));
}

std::vector<std::string> RecordingSystemApiObserver::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<base::PlatformThreadId> RecordingSystemApiObserver::threads() {
  std::lock_guard lock(mutex_);
  return threads_;
}

void RecordingSystemApiObserver::Clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  threads_.clear();
}

// The event and its thread are appended under one lock, so events()[i] and threads()[i] always
// belong together; Clear empties both.
void RecordingSystemApiObserver::Add(std::string event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
  threads_.push_back(base::PlatformThread::CurrentId());
}

}  // namespace tamrel::audio::test
