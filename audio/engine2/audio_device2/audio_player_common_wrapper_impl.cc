/*
 * Plays the process's audio on the current speaker by owning a platform player while playout runs
 * and passing its data requests and events through. Start, Stop and EnableIdleRun set the atomic
 * flags and then drive a guarded state machine, all under the machine's lock. The machine calls
 * back DoStart, DoStop or DoRestart, which post StartBody, StopBody or RestartBody to the audio
 * API queue. Each body reports its result back so the machine can move on. Speaker and volume-type
 * changes go through the restart limiter to DebouncedRestart, and platform events are reposted to
 * the main queue. The platform player is shared with the audio thread under platform_mutex_, and
 * the device record under device_mutex_.
 */
#include "audio/engine2/audio_device2/audio_player_common_wrapper_impl.h"

#include <cstring>
#include <optional>
#include <utility>

#include "audio/engine2/audio_device2/audio_device_log.h"
#include "audio/engine2/audio_device2/mac/platform_audio_io_factory.h"
#include "audio/engine2/audio_dump_points.h"
#include "platform/base/threading/thread_biz_id.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"

namespace tamrel::audio {

namespace {

// Every format starts with "%s", which takes an empty text.
#define PLAYER_LOG(format, ...)                                                             \
  LogPrintTaggedOnChange(kAudioDeviceLogInfo, __FILE__, __LINE__, &kAudioDeviceLogTag, format, \
                         "", ##__VA_ARGS__)

// The business id each non-SDK audio thread is tagged with on a playout request; the tests read it
// back from that thread.
constexpr uint32_t kPlayoutThreadBizId = 110;

// Gives an empty AudioDeviceInfo when there is no player manager, so a record can still be built.
AudioDeviceInfo CurrentSpeaker() {
  std::shared_ptr<AudioPlayerManager> manager = GetAudioPlayerManager();
  return manager ? manager->GetCurrentDevice() : AudioDeviceInfo();
}

}  // namespace

// The constructor is private, so this is how a wrapper is made. weak_self_ can only be set once a
// shared owner exists, and every post, listener registration and callback target below uses it.
std::shared_ptr<AudioPlayerCommonWrapperImpl> AudioPlayerCommonWrapperImpl::Create() {
  std::shared_ptr<AudioPlayerCommonWrapperImpl> wrapper(new AudioPlayerCommonWrapperImpl);
  wrapper->weak_self_ = wrapper;
  return wrapper;
}

// device_ starts as a record with an empty device and volume type -1, which the tests compare
// against. The limiter delivers its debounced record to DebouncedRestart through a raw pointer.
AudioPlayerCommonWrapperImpl::AudioPlayerCommonWrapperImpl()
    : state_machine_(std::make_shared<GuardedStateMachine>(kAudioApiQueueBizId)),
      device_(MakeCommonWrapperRecord(kAudioIOSourcePlayer, AudioDeviceInfo(), -1)),
      // The limiter is destroyed with the wrapper and waits for a delivery
      // under way, so it may call back into it.
      restart_limiter_(MakeRestartLimiter(base::BindRepeating(
          &AudioPlayerCommonWrapperImpl::DebouncedRestart, base::Unretained(this)))) {}

AudioPlayerCommonWrapperImpl::~AudioPlayerCommonWrapperImpl() = default;

// --- The owner's side, on its threads, and idle run, on the SDK main queue ---
//
// The start request and idle run change together with the machine call they
// lead to, so a start and an idle-run switch on two threads cannot both
// leave the machine to the other.

void AudioPlayerCommonWrapperImpl::Start() {
  // Outside code, so called outside the lock; first, as it reads no flag.
  GetDefaultDeviceObserver()->OnPlayerRunning(true);
  // The flags are set before the idle-run check, so under idle run the next data request still
  // reports a first frame even though the machine is not touched. A Start while already started
  // goes to the machine again, which the tests show restarts the same platform player.
  state_machine_->Locked([this](StateMachine& machine) {
    started_.store(true);
    waiting_for_first_frame_.store(true);
    start_time_us_.store(MonotonicNowUs());
    // Under idle run the platform player runs already.
    if (idle_run_.load())
      return;
    PLAYER_LOG("%sTry to start player.");
    machine.Start(StateMachine::StartCallback());
  });
}

void AudioPlayerCommonWrapperImpl::Stop() {
  GetDefaultDeviceObserver()->OnPlayerRunning(false);
  // Returns whether idle run kept playout going. In that case the machine never runs StopBody, so
  // the observer's OnStopped is sent here, outside the lock.
  const bool idle_run = state_machine_->Locked([this](StateMachine& machine) {
    started_.store(false);
    if (idle_run_.load())
      return true;
    PLAYER_LOG("%sTry to stop player.");
    machine.Stop(StateMachine::StopCallback());
    return false;
  });
  if (idle_run) {
    if (std::shared_ptr<AudioPlayerObserver> observer = observer_.Lock())
      observer->OnStopped();
  }
}

// While a start request stands, only the flag changes, and Stop later decides on it. For example,
// Start, idle on, idle off leaves the platform player running. The listener is set here too,
// because idle run may come before SetObserver.
void AudioPlayerCommonWrapperImpl::EnableIdleRun(bool enable) {
  state_machine_->Locked([this, enable](StateMachine& machine) {
    idle_run_.store(enable);
    PLAYER_LOG("%sEnableIdleRun: %s", enable ? "true" : "false");
    if (started_.load())
      return;
    machine.SetListener(weak_self_);
    if (enable)
      machine.Start(StateMachine::StartCallback());
    else
      machine.Stop(StateMachine::StopCallback());
  });
}

// May change at any time, even while the audio thread reads it; OnPlayoutDataRequest locks a
// strong reference per request.
void AudioPlayerCommonWrapperImpl::SetDataSource(std::weak_ptr<AudioPlayerDataSource> source) {
  data_source_.Set(std::move(source));
}

// When Set reports false, neither the machine listener nor the speaker observer is registered
// again.
void AudioPlayerCommonWrapperImpl::SetObserver(std::weak_ptr<AudioPlayerObserver> observer) {
  if (!observer_.Set(std::move(observer)))
    return;
  state_machine_->Locked([this](StateMachine& machine) { machine.SetListener(weak_self_); });
  if (std::shared_ptr<AudioPlayerManager> manager = GetAudioPlayerManager())
    manager->AddObserver(std::weak_ptr<AudioSpeakerObserver>(weak_self_));
}

void AudioPlayerCommonWrapperImpl::SetDeviceInfo(const AudioIODeviceInfo&) {}

// Returns a copy under the lock, since DoStart and DebouncedRestart write the record from other
// threads.
AudioIODeviceInfo AudioPlayerCommonWrapperImpl::device() const {
  std::lock_guard<std::mutex> lock(device_mutex_);
  return device_;
}

// --- The state machine's work ---

void AudioPlayerCommonWrapperImpl::DoStart() {
  // The record is built from the speaker and volume type current at start time. That is why a
  // change that arrives while stopped is picked up here, not restarted for. It is stored before
  // posting, so device() already shows it.
  const AudioIODeviceInfo record =
      MakeCommonWrapperRecord(kAudioIOSourcePlayer, CurrentSpeaker(), CurrentSystemVolumeType());
  {
    std::lock_guard<std::mutex> lock(device_mutex_);
    device_ = record;
  }
  PLAYER_LOG("%sstarting %s", AudioIODeviceInfoToString(record).c_str());
  PostBodyToAudioApiQueue(FROM_HERE, weak_self_,
                          [record](const std::shared_ptr<AudioPlayerCommonWrapperImpl>& self) {
                            self->StartBody(record);
                          });
}

void AudioPlayerCommonWrapperImpl::DoStop() {
  PLAYER_LOG("%sStopping player");
  PostBodyToAudioApiQueue(FROM_HERE, weak_self_,
                          [](const std::shared_ptr<AudioPlayerCommonWrapperImpl>& self) {
                            self->StopBody();
                          });
}

// Reads the record that DebouncedRestart stored just before calling machine.Restart.
void AudioPlayerCommonWrapperImpl::DoRestart() {
  const AudioIODeviceInfo record = device();
  PLAYER_LOG("%sRestarting %s", AudioIODeviceInfoToString(record).c_str());
  PostBodyToAudioApiQueue(FROM_HERE, weak_self_,
                          [record](const std::shared_ptr<AudioPlayerCommonWrapperImpl>& self) {
                            self->RestartBody(record);
                          });
}

// --- The bodies, on "tamrel_audio_api" ---

void AudioPlayerCommonWrapperImpl::StartPlatform(PlatformAudioPlayer& platform,
                                                 const AudioIODeviceInfo& record) {
  platform.SetDeviceInfo(record);
  platform.SetDataSource(std::weak_ptr<AudioPlayerDataSource>(weak_self_));
  platform.SetObserver(std::weak_ptr<AudioPlayerObserver>(weak_self_));
  // Failures arrive through OnError.
  platform.Start();
}

std::shared_ptr<PlatformAudioPlayer> AudioPlayerCommonWrapperImpl::platform() const {
  std::lock_guard<std::mutex> lock(platform_mutex_);
  return platform_;
}

// Reuses the platform player if one exists and creates it only when none does. Creation happens
// outside the lock, so only the store is guarded.
void AudioPlayerCommonWrapperImpl::StartBody(const AudioIODeviceInfo& record) {
  std::shared_ptr<PlatformAudioPlayer> player = platform();
  if (!player) {
    player = CreateAudioPlayer(record);
    std::lock_guard<std::mutex> lock(platform_mutex_);
    platform_ = player;
  }
  if (player)
    StartPlatform(*player, record);
  AudioDumpPoints::Get()->RestartAll();
  PLAYER_LOG("%sStart %send.", AudioIODeviceInfoToString(record).c_str());
  // A start always completes as a success: failures came through OnError.
  ReportStartResult(state_machine_);
}

// The player is stopped before it is released under the lock, so a concurrent delay refresh either
// sees the live player or none. The result is reported even without a player, so the machine never
// waits on a stop that did nothing.
void AudioPlayerCommonWrapperImpl::StopBody() {
  if (std::shared_ptr<PlatformAudioPlayer> player = platform()) {
    player->Stop();
    {
      std::lock_guard<std::mutex> lock(platform_mutex_);
      platform_.reset();
    }
    if (std::shared_ptr<AudioPlayerObserver> observer = observer_.Lock())
      observer->OnStopped();
    delay_.Clear();
    AudioDumpPoints::Get()->RestartAll();
    PLAYER_LOG("%sStop player success.");
  }
  ReportStopResult(state_machine_);
}

// The same platform player is stopped and started again, not recreated. The first-frame flag and
// start time are re-armed, so the next request reports a new first frame and its duration.
void AudioPlayerCommonWrapperImpl::RestartBody(const AudioIODeviceInfo& record) {
  if (std::shared_ptr<PlatformAudioPlayer> player = platform()) {
    player->Stop();
    delay_.Clear();
    AudioDumpPoints::Get()->RestartAll();
    if (std::shared_ptr<AudioPlayerObserver> observer = observer_.Lock())
      observer->OnStopped();
    waiting_for_first_frame_.store(true);
    start_time_us_.store(MonotonicNowUs());
    // The same platform player runs on.
    StartPlatform(*player, record);
    PLAYER_LOG("%sRestart player end.");
  }
  ReportRestartResult(state_machine_);
}

// --- Device and volume-type changes: a debounced restart ---

void AudioPlayerCommonWrapperImpl::OnSpeakerPropertiesChanged(const AudioDeviceInfo&,
                                                              const AudioDeviceInfo& to) {
  // Each change is pushed with its own record, and the limiter delivers only the last one. In the
  // tests, pushes at 0 and 100 ms restart on the second speaker at 300 ms, not at 299 ms.
  PushRestart(*restart_limiter_,
              MakeCommonWrapperRecord(kAudioIOSourcePlayer, to, CurrentSystemVolumeType()));
}

// Keeps the current speaker and takes only the new type.
void AudioPlayerCommonWrapperImpl::OnSystemVolumeTypeChanged(int64_t, int32_t type) {
  PushRestart(*restart_limiter_,
              MakeCommonWrapperRecord(kAudioIOSourcePlayer, CurrentSpeaker(), type));
}

// Runs under the machine's lock, so it sees the flags consistently with a Start or Stop that
// happens concurrently. device_ is written before Restart so that DoRestart reads the new record.
void AudioPlayerCommonWrapperImpl::DebouncedRestart(const AudioIODeviceInfo& record) {
  state_machine_->Locked([this, &record](StateMachine& machine) {
    // The next start takes the manager's current device anyway.
    if (!started_.load() && !idle_run_.load())
      return;
    PLAYER_LOG("%sTry to restart player");
    {
      std::lock_guard<std::mutex> lock(device_mutex_);
      device_ = record;
    }
    machine.Restart();
  });
}

// --- The data path, on the platform player's audio thread ---

void AudioPlayerCommonWrapperImpl::OnPlayoutDataRequest(int32_t sample_rate, int32_t channels,
                                                        void* buffer, int64_t bytes, uint64_t,
                                                        bool async_allowed) {
  if (!base::IsSdkThread())
    base::SetCurrentThreadBizId(kPlayoutThreadBizId);
  // Requires a start request, so idle run alone never reports a first frame. Clearing the flag
  // makes the report happen once per start or restart. The delay counting restarts from this
  // frame.
  if (started_.load() && waiting_for_first_frame_.load()) {
    LogFirstFrame("Play out", base::TimeTicks::FromInternalValue(start_time_us_.load()));
    if (std::shared_ptr<AudioPlayerObserver> observer = observer_.Lock())
      observer->OnStarted(device());
    waiting_for_first_frame_.store(false);
    delay_.RestartCounting();
  }
  if (std::shared_ptr<AudioPlayerDataSource> source = data_source_.Lock()) {
    // The identity passed on is this wrapper as a PlatformAudioPlayer, not the platform player's
    // own value.
    source->OnPlayoutDataRequest(sample_rate, channels, buffer, bytes,
                                 reinterpret_cast<uint64_t>(static_cast<PlatformAudioPlayer*>(this)),
                                 async_allowed);
  } else if (buffer != nullptr && bytes > 0) {
    // Without a source the device plays silence, not stale memory.
    std::memset(buffer, 0, static_cast<size_t>(bytes));
  }
  // The tests show the delay is read on the first frame and then on every hundredth request after
  // it. Returning nullopt when no player exists leaves the cached value alone.
  delay_.Refresh([this]() -> std::optional<uint32_t> {
    // Under the lock: the stop body cannot release the player meanwhile.
    std::lock_guard<std::mutex> lock(platform_mutex_);
    if (!platform_)
      return std::nullopt;
    return platform_->GetHardwareDelayMs();
  });
}

// --- The platform player's events, moved to the SDK main queue ---

void AudioPlayerCommonWrapperImpl::OnError(const AudioDeviceResult& result,
                                           const std::string& message,
                                           const AudioIODeviceInfo& device) {
  // Everything is captured by value, because the references from the audio thread do not outlive
  // this call. The log line and observer call both happen on the main queue.
  PostEventToMainQueue(
      FROM_HERE, weak_self_,
      [result, message, device](const std::shared_ptr<AudioPlayerCommonWrapperImpl>& self) {
        PLAYER_LOG("%sPlayer error %s ,msg: %s", AudioDeviceResultToString(result).c_str(),
                   message.c_str());
        if (std::shared_ptr<AudioPlayerObserver> observer = self->observer_.Lock())
          observer->OnError(result, message, device);
      });
}

void AudioPlayerCommonWrapperImpl::OnInterrupted() {
  PostEventToMainQueue(FROM_HERE, weak_self_,
                       [](const std::shared_ptr<AudioPlayerCommonWrapperImpl>& self) {
                         PLAYER_LOG("%sPlayer interrupted");
                         if (std::shared_ptr<AudioPlayerObserver> observer = self->observer_.Lock())
                           observer->OnInterrupted();
                       });
}

void AudioPlayerCommonWrapperImpl::OnResumed() {
  PostEventToMainQueue(FROM_HERE, weak_self_,
                       [](const std::shared_ptr<AudioPlayerCommonWrapperImpl>& self) {
                         PLAYER_LOG("%sPlayer resumed from interruption");
                         if (std::shared_ptr<AudioPlayerObserver> observer = self->observer_.Lock())
                           observer->OnResumed();
                       });
}

// The platform player never reports these.
void AudioPlayerCommonWrapperImpl::OnStarted(const AudioIODeviceInfo&) {}
void AudioPlayerCommonWrapperImpl::OnStopped() {}

}  // namespace tamrel::audio
