/*
 * Watches one running capture or playout stream. The IO thread adds each buffer's byte count to a
 * shared window, and a one-second repeating timer on the sequence that called Start compares, on
 * every other tick, the duration of audio received with the time elapsed. The three newest results
 * are kept, and when all of them are abnormal while the app is in the foreground, the owner is
 * told on the SDK main queue, with a restart decision gated by a config bit and a five-second
 * spacing. For the recorder, a peak level that stays the same for 500 further buffers is also
 * reported, at most once every two minutes.
 */
#include "audio/engine2/audio_device2/audio_io_watchdog.h"

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <string>
#include <utility>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_device2/audio_device_log.h"
#include "audio/engine2/audio_log_tags.h"
#include "audio/engine2/statistics/audio_status_sets.h"
#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/task/thread_task_runner_handle.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/system/system_info.h"

namespace tamrel::audio {

namespace {

// Every format starts with "%s", which takes an empty text.
#define WATCHDOG_LOG(severity, format, ...) \
  LogPrintTaggedOnChange(severity, __FILE__, __LINE__, &kAudioIoLogTag, format, "", ##__VA_ARGS__)

// Number of newest check results that Judge needs, all abnormal, before a report.
constexpr size_t kWindowSize = 3;
// Received audio may differ from the elapsed time by up to 20%: for a 2000 ms window, 1600 to 2400
// ms counts as normal.
constexpr double kTolerance = 0.2;
// Minimum gap between two allowed restarts, counted from Start or from the last allowed one.
constexpr int64_t kRestartSpacingMs = 5000;
// Used when the restart key is unset; only its lowest bit is read.
constexpr int64_t kRestartKeyDefault = 1;
// Peaks below this count as silence and never build a frozen-level run.
constexpr int16_t kMinConstantPeak = 21;
// Repeats of the same peak, after the buffer that set it, that make a frozen-level report.
constexpr uint32_t kConstantPeakBuffers = 500;
// Two minutes between frozen-level reports.
constexpr base::TimeDelta kEnergyReportSpacing = base::TimeDelta::FromMicroseconds(120000000);
// The capture status set's microphone slots, as the safe wrapper writes them.
constexpr bool kMutedDefault = false;
// Volume read when the capture set holds none, so an unset volume counts as heard.
constexpr uint32_t kVolumeDefault = 100;
// Volumes below this are too quiet for a frozen level to be reported.
constexpr uint32_t kMinHeardVolume = 11;
// The SystemInfo::GetAppState value treated as background.
constexpr uint32_t kAppStateBackground = 1;

std::string SourceText(int32_t source) {
  return AudioIOSourceTypeToString(static_cast<AudioIOSourceType>(source));
}

int64_t NowMs() {
  return base::TimeTicks::NowInMilliseconds();
}

bool IsInBackground() {
  return SystemInfo::GetAppState() == kAppStateBackground;
}

// "audio io <what>, source type: <type>device name: <name> device id: <id>"
void LogDeviceReport(const char* what, const AudioIODeviceInfo& device) {
  LogPrintTaggedOnChange(kAudioDeviceLogWarning, __FILE__, __LINE__, &kAudioIoLogTag,
                         "audio io %s, source type: %sdevice name: %s device id: %s", what,
                         SourceText(device.source).c_str(), device.device.name.c_str(),
                         device.device.id.c_str());
}

}  // namespace

// Sets weak_self_ before Start can bind it into the timer and report tasks; the constructor is
// private, so this is the only way to build one.
std::shared_ptr<AudioIOWatchdog> MakeAudioIOWatchdog(std::weak_ptr<AudioIOWatchdogObserver> owner) {
  std::shared_ptr<AudioIOWatchdog> watchdog(new AudioIOWatchdog(std::move(owner)));
  watchdog->weak_self_ = watchdog;
  return watchdog;
}

AudioIOWatchdog::AudioIOWatchdog(std::weak_ptr<AudioIOWatchdogObserver> owner)
    : owner_(std::move(owner)) {}

AudioIOWatchdog::~AudioIOWatchdog() {
  // The timer lives and dies on its runner: a run may be under way there.
  if (timer_runner_ && !timer_runner_->RunsTasksInCurrentSequence()) {
    // Moving timer_ into the bound argument destroys it on its runner when the no-op task runs. On
    // the timer's own sequence, or when never started, the timer dies with the object.
    timer_runner_->PostTask(FROM_HERE,
                            base::BindOnce([](std::unique_ptr<base::RepeatingTimer>) {},
                                           std::move(timer_)));
  }
}

// A rejected or repeated Start leaves everything as it was, including the stored device.
void AudioIOWatchdog::Start(const AudioIODeviceInfo& device) {
  if (started_.load() || device.device.type == kAudioDeviceTypeCustomIo ||
      device.source == kAudioIOSourceAppRecorder)
    return;
  {
    std::lock_guard<std::mutex> lock(device_mutex_);
    device_ = device;
  }
  source_type_.store(device.source);
  // The restart spacing counts from here, so no restart is allowed in the first five seconds.
  last_restart_time_ = base::TimeTicks::Now();
  in_background_ = IsInBackground();
  window_start_ms_.store(NowMs());
  window_bytes_.store(0);
  // Zeroing the count makes the first tick skip the check, so the first check comes at 2 s;
  // skip_next_check_ then throws that one away.
  tick_count_.store(0);
  // Set last, so OnAudioData and Tick only see a window that has already been reset.
  started_.store(true);
  // A timer still running, because a posted StopTicking has not run yet, is kept going rather than
  // restarted, and timer_runner_ keeps its first sequence.
  if (!timer_->IsRunning()) {
    timer_runner_ = base::ThreadTaskRunnerHandle::Get();
    timer_->Start(FROM_HERE, kTickInterval,
                  base::BindRepeating(
                      [](const std::weak_ptr<AudioIOWatchdog>& weak) {
                        // The weak reference makes a tick after the last owner's release do
                        // nothing.
                        if (std::shared_ptr<AudioIOWatchdog> self = weak.lock())
                          self->Tick();
                      },
                      weak_self_));
  }
  WATCHDOG_LOG(kAudioDeviceLogInfo, "%sStart watchdog for type %s",
               SourceText(device.source).c_str());
}

void AudioIOWatchdog::Stop() {
  // The exchange lets only the first of repeated or concurrent Stops do the work.
  if (!started_.exchange(false))
    return;
  WATCHDOG_LOG(kAudioDeviceLogInfo, "%sStop watchdog for type %s",
               SourceText(source_type_.load()).c_str());
  // Started implies Start ran, so timer_runner_ is set. On that sequence the ticking state is
  // cleared at once.
  if (timer_runner_->RunsTasksInCurrentSequence()) {
    StopTicking();
    return;
  }
  // An owner going away elsewhere: the tick's state belongs to its runner.
  timer_runner_->PostTask(FROM_HERE, base::BindOnce(
                                         [](const std::weak_ptr<AudioIOWatchdog>& weak) {
                                           std::shared_ptr<AudioIOWatchdog> self = weak.lock();
                                           // A Start between the post and the run leaves started_
                                           // true, and the ticking then goes on.
                                           if (self && !self->started_.load())
                                             self->StopTicking();
                                         },
                                         weak_self_));
}

// Clears the judgement, so after a restart three fresh abnormal checks are needed and the first
// check is skipped.
void AudioIOWatchdog::StopTicking() {
  timer_->Stop();
  abnormal_count_ = 0;
  skip_next_check_ = true;
  results_.clear();
}

void AudioIOWatchdog::OnAudioData(const void* data, uint32_t bytes, int32_t sample_rate,
                                  int32_t channels) {
  if (!started_.load())
    return;
  // A format change restarts the window, because bytes of two formats cannot be turned into one
  // duration. The first buffer ever fed also does this, since both values start at 0.
  if (sample_rate != sample_rate_.load() || channels != channels_.load()) {
    window_start_ms_.store(NowMs());
    window_bytes_.store(0);
    tick_count_.store(0);
    sample_rate_.store(sample_rate);
    channels_.store(channels);
  }
  window_bytes_.fetch_add(bytes);
  // Only the recorder's level is watched for freezing.
  if (source_type_.load() == kAudioIOSourceRecorder) {
    level_meter_.Update(data, bytes);
    CheckEnergy(level_meter_.GetAndReset());
  }
}

void AudioIOWatchdog::Tick() {
  if (!started_.load())
    return;
  const bool in_background = IsInBackground();
  if (in_background != in_background_) {
    const std::string source = SourceText(source_type_.load());
    if (in_background) {
      WATCHDOG_LOG(kAudioDeviceLogWarning, "%sApp switch to background, reset check tick for %s",
                   source.c_str());
    } else {
      WATCHDOG_LOG(kAudioDeviceLogInfo,
                   "%sApp switch to foreground from background, reset check tick for %s",
                   source.c_str());
    }
    in_background_ = in_background;
    results_.clear();
    // The count is now 0, so the fetch_add below skips this tick: a switch seen at 38 s gives
    // checks at 39, 41 and 43 s.
    RestartWindow();
  }
  // The data is checked every other tick.
  if (tick_count_.fetch_add(1) % 2 == 0)
    return;
  tick_count_.store(0);
  RecordCheckResult();
  // Each check covers only the data since the previous check, switch or format change.
  RestartWindow();
  Judge(in_background_);
  // Judge raises the count at most to 1 and clears the results, so the next report needs three new
  // abnormal checks, six seconds later.
  if (abnormal_count_ < 1)
    return;
  abnormal_count_ = 0;
  // Decided on this sequence, where last_restart_time_ lives, and carried by value in the report.
  const bool restart_allowed = DecideRestartAllowed();
  // The device is copied now under the lock. The report is dropped if the watchdog or the owner is
  // gone when it runs.
  RunOrPostOnMainQueue(
      FROM_HERE,
      base::BindOnce(
          [](const std::weak_ptr<AudioIOWatchdog>& weak,
             const std::weak_ptr<AudioIOWatchdogObserver>& weak_owner,
             const AudioIODeviceInfo& device, bool restart_allowed) {
            std::shared_ptr<AudioIOWatchdog> self = weak.lock();
            std::shared_ptr<AudioIOWatchdogObserver> owner = weak_owner.lock();
            if (!self || !owner)
              return;
            LogDeviceReport("abnormal", device);
            owner->OnAudioIOAbnormal(device, restart_allowed);
          },
          weak_self_, owner_, device(), restart_allowed));
}

void AudioIOWatchdog::RestartWindow() {
  window_start_ms_.store(NowMs());
  window_bytes_.store(0);
  tick_count_.store(0);
}

void AudioIOWatchdog::RecordCheckResult() {
  // Set at construction and by StopTicking, so the first check after each Start is thrown away.
  if (skip_next_check_) {
    skip_next_check_ = false;
    return;
  }
  results_.push_front(CheckWindow());
  // Keeps only the three newest results.
  while (results_.size() > kWindowSize)
    results_.pop_back();
}

int32_t AudioIOWatchdog::CheckWindow() {
  const std::string source = SourceText(source_type_.load());
  const uint32_t bytes = window_bytes_.load();
  if (bytes == 0) {
    WATCHDOG_LOG(kAudioDeviceLogWarning, "%sno audio data, type is %s", source.c_str());
    return kAbnormal;
  }
  const int64_t rate = sample_rate_.load();
  const int64_t channels = channels_.load();
  // No known format, from nothing fed yet or a zero from the device, is abnormal without a log
  // line.
  if (rate == 0 || channels == 0)
    return kAbnormal;
  // Milliseconds since the window was last reset.
  const auto elapsed = static_cast<int32_t>(NowMs() - window_start_ms_.load());
  // Frames of int16 per channel, turned into truncated milliseconds: 300000 bytes of 48 kHz stereo
  // give 75000 frames, which is 1562 ms, below the 1600 ms floor of a 2000 ms window. 384000 bytes
  // give exactly 2000 ms.
  const int64_t received = (bytes / channels / 2) * 1000 / rate;  // ms of audio
  const auto lower = static_cast<int64_t>((1 - kTolerance) * elapsed);
  const auto upper = static_cast<int64_t>((1 + kTolerance) * elapsed);
  // Too much data is as abnormal as too little: 500000 bytes give 2604 ms, above 2400 ms.
  if (lower <= received && received <= upper)
    return kNormal;
  std::ostringstream text;
  text << "Audio total data size is under threshold: " << std::setprecision(3) << kTolerance
       << " expect is " << elapsed << ", real is " << received << ", type is " << source
       << ", sample rate: " << rate << ", channels: " << channels;
  WATCHDOG_LOG(kAudioDeviceLogWarning, "%s%s", text.str().c_str());
  return kAbnormal;
}

void AudioIOWatchdog::Judge(bool in_background) {
  // Nothing is reported in the background, but results recorded there stay until the next switch
  // clears them.
  if (in_background || results_.size() < kWindowSize ||
      !std::all_of(results_.begin(), results_.end(),
                   [](int32_t result) { return result == kAbnormal; }))
    return;
  ++abnormal_count_;
  results_.clear();
}

// last_restart_time_ moves only when a restart is allowed, so a denied decision does not delay the
// next one.
bool AudioIOWatchdog::DecideRestartAllowed() {
  const ConfigValue<int64_t> key = ConfigCenter::GetInstance()->GetInt(
      AudioConfigKeys::GetCommonKeys()[AudioConfigKeys::kRestartUnhealthyDevice], true,
      kRestartKeyDefault);
  // Only the lowest bit counts: a key of 2 denies a restart and 3 allows one.
  if ((key.value.value_or(kRestartKeyDefault) & 1) == 0)
    return false;
  const base::TimeTicks now = base::TimeTicks::Now();
  if ((now - last_restart_time_).InMilliseconds() < kRestartSpacingMs)
    return false;
  last_restart_time_ = now;
  return true;
}

void AudioIOWatchdog::CheckEnergy(int16_t peak) {
  // A peak under 21, or a new value, starts a new run with this buffer as its first.
  if (peak < kMinConstantPeak || peak != last_peak_) {
    same_peak_count_ = 0;
    last_peak_ = peak;
    return;
  }
  // The report comes on the 500th repeat after the first buffer, the 501st buffer in all.
  if (++same_peak_count_ < kConstantPeakBuffers)
    return;
  // The run starts over even when the report is throttled, so a level that stays frozen needs 500
  // more buffers after the spacing ends.
  same_peak_count_ = 0;
  const base::TimeTicks now = base::TimeTicks::Now();
  // A null timestamp lets the first frozen level be reported at once.
  if (!last_energy_report_.is_null() && now - last_energy_report_ < kEnergyReportSpacing)
    return;
  // This line and the timestamp come before the mute and volume check, so a muted microphone still
  // logs and still uses up the two minutes.
  LogPrintTaggedOnChange(kAudioDeviceLogWarning, __FILE__, __LINE__, &kAudioIoLogTag,
                         "audio io energy constant, energy: %d", peak);
  last_energy_report_ = now;
  RunOrPostOnMainQueue(
      FROM_HERE,
      base::BindOnce(
          [](const std::weak_ptr<AudioIOWatchdog>& weak,
             const std::weak_ptr<AudioIOWatchdogObserver>& weak_owner,
             const AudioIODeviceInfo& device) {
            std::shared_ptr<AudioIOWatchdog> self = weak.lock();
            std::shared_ptr<AudioIOWatchdogObserver> owner = weak_owner.lock();
            if (!self || !owner || device.source != kAudioIOSourceRecorder)
              return;
            const std::shared_ptr<CaptureStatusSet> capture =
                AudioStatusRegistry::GetCaptureStatusSet();
            // An unset mute or volume counts as unmuted and at full volume.
            if (capture->microphone_muted.GetValue(kMutedDefault) ||
                capture->microphone_volume.GetValue(kVolumeDefault) < kMinHeardVolume)
              return;
            LogDeviceReport("energy constant", device);
            owner->OnAudioIOEnergyConstant(device, false);
          },
          weak_self_, owner_, device()));
}

// Returns a copy, so callers hold no reference into device_ while Start rewrites it.
AudioIODeviceInfo AudioIOWatchdog::device() const {
  std::lock_guard<std::mutex> lock(device_mutex_);
  return device_;
}

}  // namespace tamrel::audio
