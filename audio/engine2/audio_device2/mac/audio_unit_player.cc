/*
 * Drives playout through an AudioUnitWrapper2. Start hands the wrapper weak references to this
 * object as both the playout sink and the event observer. Each render cycle fills the device
 * buffer from the data source under mutex_, or with zeros when there is no source. Wrapper errors,
 * interruptions and resumptions are passed to the observer under a separate mutex. Playout-only
 * starts are counted in StatusCenter.
 */
#include "audio/engine2/audio_device2/mac/audio_unit_player.h"

#include <cstring>
#include <utility>

#include "audio/engine2/audio_device2/audio_device_log.h"
#include "platform/base/check.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/statistics/status_center.h"

namespace tamrel::audio {

namespace {

// The first key counts every playout-only start attempt. The second counts only the attempts that
// succeeded.
constexpr uint64_t kPlayoutOnlyStartsKey = 11017;
constexpr uint64_t kPlayoutOnlyStartedKey = 11018;

}  // namespace

// weak_self_ must be set here, because Start locks it and CHECK-fails if it is empty. Any player
// that will be started has to come from Create.
std::shared_ptr<AudioUnitPlayer> AudioUnitPlayer::Create() {
  std::shared_ptr<AudioUnitPlayer> player(new AudioUnitPlayer);
  player->weak_self_ = player;
  return player;
}

AudioUnitPlayer::AudioUnitPlayer() : wrapper_(MakeAudioUnitWrapper2()) {}

AudioUnitPlayer::~AudioUnitPlayer() = default;

void AudioUnitPlayer::Start() {
  // A second Start while playing logs a warning and returns, so no second unit is made.
  if (wrapper_->IsPlaying()) {
    LogPrintTaggedOnChange(kAudioDeviceLogWarning, __FILE__, __LINE__, &kAudioDeviceLogTag,
                           "AudioUnitPlayer already started!");
    return;
  }
  std::shared_ptr<AudioUnitPlayer> self = weak_self_.lock();
  CHECK(self);
  const AudioDeviceResult result = wrapper_->StartPlayout(
      std::weak_ptr<AudioUnitPlayoutSink>(self), std::weak_ptr<AudioUnitEventObserver>(self));
  // The playout-only attempt is counted before the result is looked at.
  const bool playout_only = wrapper_->IsPlayoutOnly();
  if (playout_only)
    StatusCenter::Accumulate(kPlayoutOnlyStartsKey, 1);
  if (result.code != 0) {
    LogPrintTaggedOnChange(kAudioDeviceLogWarning, __FILE__, __LINE__, &kAudioDeviceLogTag,
                           "AudioUnitPlayer start failed. %s",
                           AudioDeviceResultToString(result).c_str());
    // The observer receives code -16 with the wrapper's message, along with the device info the
    // wrapper holds.
    OnError(-16, result, "AudioUnitPlayer start failed. ", wrapper_->GetDeviceInfo());
  } else if (playout_only) {
    StatusCenter::Accumulate(kPlayoutOnlyStartedKey, 1);
  }
  // The start is marked even when starting failed.
  stats_.MarkStarted();
}

void AudioUnitPlayer::Stop() {
  // A failed stop is only logged. The statistics and the source are still cleared.
  const AudioDeviceResult result = wrapper_->StopPlayout();
  if (result.code != 0) {
    LogPrintTaggedOnChange(kAudioDeviceLogWarning, __FILE__, __LINE__, &kAudioDeviceLogTag,
                           "AudioUnitPlayer stop playout failed. %s",
                           AudioDeviceResultToString(result).c_str());
  }
  stats_.Reset();
  // Taking the lock waits for a render cycle in progress, so the source is never dropped while it
  // is being called.
  std::lock_guard<std::mutex> lock(mutex_);
  data_source_.reset();
}

void AudioUnitPlayer::SetDataSource(std::weak_ptr<AudioPlayerDataSource> source) {
  std::lock_guard<std::mutex> lock(mutex_);
  data_source_ = std::move(source);
}

void AudioUnitPlayer::SetObserver(std::weak_ptr<AudioPlayerObserver> observer) {
  std::lock_guard<std::mutex> lock(observer_mutex_);
  observer_ = std::move(observer);
}

void AudioUnitPlayer::SetDeviceInfo(const AudioIODeviceInfo& device) {
  wrapper_->SetDeviceInfo(device);
}

uint32_t AudioUnitPlayer::GetHardwareDelayMs() {
  return wrapper_->GetOutputLatencyMs();
}

void AudioUnitPlayer::OnPlayoutData(int32_t sample_rate, int32_t channels, uint32_t bytes,
                                    void* buffer) {
  // An empty or null buffer ends the cycle before any statistics or source call.
  if (bytes == 0 || buffer == nullptr)
    return;
  const bool late = stats_.BeginCycle(sample_rate, channels, bytes);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The source is called with identity 0 and async_allowed false, and the lock stays held for
    // the whole call.
    if (std::shared_ptr<AudioPlayerDataSource> source = data_source_.lock()) {
      source->OnPlayoutDataRequest(sample_rate, channels, buffer, bytes, 0, false);
    } else {
      // Without a source the device plays silence, not what it held.
      std::memset(buffer, 0, bytes);
    }
  }
  // The wrapper still times the current call: this is the previous one's.
  stats_.EndCycle(late, wrapper_->GetPlayoutCallbackDuration(), sample_rate, channels, bytes);
}

// The wrapper's message is kept, but its code is replaced by the one given.
void AudioUnitPlayer::OnError(int32_t code, const AudioDeviceResult& result,
                              const std::string& message, const AudioIODeviceInfo& device) {
  if (std::shared_ptr<AudioPlayerObserver> alive = observer())
    alive->OnError(AudioDeviceResult(code, result.message), message, device);
}

void AudioUnitPlayer::OnInterrupted() {
  if (std::shared_ptr<AudioPlayerObserver> alive = observer())
    alive->OnInterrupted();
}

void AudioUnitPlayer::OnResumed() {
  if (std::shared_ptr<AudioPlayerObserver> alive = observer())
    alive->OnResumed();
}

// Copies out a strong reference under the lock, so callers notify the observer after the lock is
// released.
std::shared_ptr<AudioPlayerObserver> AudioUnitPlayer::observer() {
  std::lock_guard<std::mutex> lock(observer_mutex_);
  return observer_.lock();
}

}  // namespace tamrel::audio
