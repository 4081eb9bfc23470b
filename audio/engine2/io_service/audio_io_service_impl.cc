/*
 * Connects platform recorder and player devices to the capture and playout processing chain.
 * Output tracks go to the preprocessor, and the first one starts the recorder. Input tracks go to
 * the remote mixer, and the first one starts the player; in both cases the last removal stops the
 * device and clears its status. Objects must come from Create, which stores the weak self pointer
 * that Init and the Attach methods lock so the service can register itself as observer, sink and
 * source. Init must run before any track, filter or volume call, because those use members it
 * builds. control_mutex_ serializes track and device changes, devices_mutex_ guards the device
 * pointers, and separate mutexes guard capture and playout identities and the per-stream
 * interceptors.
 */
#include "audio/engine2/io_service/audio_io_service_impl.h"

#include <utility>

#include "audio/engine2/audio_common_types.h"
#include "audio/engine2/audio_device2/audio_device_service.h"
#include "audio/engine2/io_service/audio_io_service_log.h"
#include "platform/base/check.h"
#include "tamrel_base/listener/listener_registry.h"

namespace tamrel {

// Goes through Create, so the returned service already holds its weak self pointer.
std::shared_ptr<AudioIOService> MakeAudioIOServiceImpl() {
  return audio::AudioIOServiceImpl::Create();
}

}  // namespace tamrel

namespace tamrel::audio {

namespace {

// Pointer as an integer, used as the recorder and player identity and for shortened log output.
uint64_t AddressOf(const void* object) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
}

// Milliseconds from a start time to now, used only for the duration shown in stop logs.
long long ElapsedMs(base::TimeTicks since) {
  return static_cast<long long>((base::TimeTicks::Now() - since).InMilliseconds());
}

// Only writers that are also AudioTrack have an id; any other writer logs as an empty "[]".
std::string WriterId(const AudioTrackWriter* writer) {
  const auto* track = dynamic_cast<const AudioTrack*>(writer);
  return track ? track->GetId() : std::string();
}

// Positions served by one shared filter created in Init. Each position accepted here must also
// appear in Init's loop, because the add and remove calls index interceptors_ with it and call
// through the pointer. RemoteSingleStreamAfterVolumeAdjust is left out because it is handled per
// remote stream.
bool IsInterceptorPosition(int32_t position) {
  switch (position) {
    case kInterceptor_RawCapture:
    case kInterceptor_After3A:
    case kInterceptor_AfterEffect:
    case kInterceptor_RemoteSingleStreamBeforeVolumeAdjust:
    case kInterceptor_SingleBgmPlayout:
    case kInterceptor_PlayoutMixAll:
    case kInterceptor_EarMonitoring:
      return true;
    default:
      return false;
  }
}

// Wired, Bluetooth and USB outputs count as headsets; ear monitoring is only switched on for
// these.
bool IsHeadsetType(int32_t type) {
  return type == kAudioDeviceType3Point5mm || type == kAudioDeviceTypeBluetoothHfp ||
         type == kAudioDeviceTypeBluetoothA2dp || type == kAudioDeviceTypeUsb;
}

// An empty optional stays empty. Otherwise the value is narrowed by static_cast, which does not
// saturate.
template <typename T>
std::optional<int32_t> AsInt32(const std::optional<T>& value) {
  if (!value)
    return std::nullopt;
  return static_cast<int32_t>(*value);
}

}  // namespace

// A null registry falls back to the global instance. weak_self_ is set before returning, so
// LockSelf works; an object built with make_shared alone would fail LockSelf's CHECK.
std::shared_ptr<AudioIOServiceImpl> AudioIOServiceImpl::Create(ServiceRegistry* registry) {
  auto service =
      std::make_shared<AudioIOServiceImpl>(registry ? registry : ServiceRegistry::GetInstance());
  service->weak_self_ = service;
  return service;
}

AudioIOServiceImpl::AudioIOServiceImpl(ServiceRegistry* registry) : registry_(registry) {}

AudioIOServiceImpl::~AudioIOServiceImpl() = default;

// Aborts through CHECK if weak_self_ was never set or the object is already being destroyed.
std::shared_ptr<AudioIOServiceImpl> AudioIOServiceImpl::LockSelf() {
  std::shared_ptr<AudioIOServiceImpl> self = weak_self_.lock();
  CHECK(self);
  return self;
}

// Answers through weak_self_, so it also depends on the object having come from Create.
std::shared_ptr<AudioIOService> AudioIOServiceImpl::shared_from_this() {
  return LockSelf();
}

// Idempotent: init_mutex_ serializes concurrent callers, and a second call returns once
// initialized_ is set.
void AudioIOServiceImpl::Init() {
  std::lock_guard<std::mutex> lock(init_mutex_);
  if (initialized_.load(std::memory_order_acquire))
    return;
  // A strong pointer is needed to form the weak observer pointers and to register the listeners
  // below.
  const std::shared_ptr<AudioIOServiceImpl> self = LockSelf();
  volume_adjuster_ = VolumeAdjuster::Create();
  slicer_ = AudioFrameSlicer::Create(kFrameMs);
  statistics_ = std::make_shared<AudioIOStatistics>();
  // The preprocessor shares the statistics object that the output track methods start and stop.
  preprocessor_ = std::make_shared<AudioPreprocessor2>(
      std::weak_ptr<AudioPreprocessorObserver>(self), statistics_);
  preprocessor_->Init();
  ear_monitoring_ = std::make_shared<EarMonitoring2>(std::weak_ptr<EarMonitoringObserver>(self));
  mixer_ = std::make_shared<RemoteAudioMixer>(std::weak_ptr<RemoteAudioMixerObserver>(self));
  // interceptors_ is indexed by the position value, so it must be large enough for the largest
  // constant listed.
  for (int32_t position :
       {kInterceptor_RawCapture, kInterceptor_After3A, kInterceptor_AfterEffect,
        kInterceptor_PlayoutMixAll, kInterceptor_RemoteSingleStreamBeforeVolumeAdjust,
        kInterceptor_EarMonitoring, kInterceptor_SingleBgmPlayout}) {
    interceptors_[static_cast<size_t>(position)] =
        std::make_shared<AudioInterceptorFilter>(position);
  }
  // Both callbacks are built from weak_self_, not from a strong pointer to the service.
  ListenerRegistry* listeners = ListenerRegistry::Get(kAudioListeners);
  listeners->AddListener(
      kDevicePropertiesChangedEvent, "", self,
      MakeListenerCallback(weak_self_, &AudioIOServiceImpl::HandleDevicePropertiesChanged));
  listeners->AddListener(
      kRouteChangedEvent, "", self,
      MakeListenerCallback(weak_self_, &AudioIOServiceImpl::HandleAudioRouteChanged));
  // The release store pairs with the acquire load above, so a caller seeing true also sees every
  // member built here.
  initialized_.store(true, std::memory_order_release);
}

// Returns a copy taken under the lock, so the caller keeps the device alive even if SetRecorder
// replaces it meanwhile.
std::shared_ptr<PlatformAudioRecorder> AudioIOServiceImpl::recorder() {
  std::lock_guard<std::mutex> lock(devices_mutex_);
  return recorder_;
}

// Same as recorder(): a copy taken under devices_mutex_.
std::shared_ptr<PlatformAudioPlayer> AudioIOServiceImpl::player() {
  std::lock_guard<std::mutex> lock(devices_mutex_);
  return player_;
}

// The identity and the pointer are updated under separate locks, one at a time. Registration
// happens with no lock held. recorder must be non-null because it is dereferenced.
void AudioIOServiceImpl::AttachRecorder(const std::shared_ptr<PlatformAudioRecorder>& recorder) {
  {
    std::lock_guard<std::mutex> lock(capture_mutex_);
    recorder_identity_ = AddressOf(recorder.get());
  }
  {
    std::lock_guard<std::mutex> lock(devices_mutex_);
    recorder_ = recorder;
  }
  const std::shared_ptr<AudioIOServiceImpl> self = LockSelf();
  recorder->SetDataSink(std::weak_ptr<AudioRecorderDataSink>(self));
  recorder->SetObserver(std::weak_ptr<AudioRecorderObserver>(self));
}

// Mirrors AttachRecorder for the playout side; player must be non-null.
void AudioIOServiceImpl::AttachPlayer(const std::shared_ptr<PlatformAudioPlayer>& player) {
  {
    std::lock_guard<std::mutex> lock(playout_mutex_);
    player_identity_ = AddressOf(player.get());
  }
  {
    std::lock_guard<std::mutex> lock(devices_mutex_);
    player_ = player;
  }
  const std::shared_ptr<AudioIOServiceImpl> self = LockSelf();
  player->SetDataSource(std::weak_ptr<AudioPlayerDataSource>(self));
  player->SetObserver(std::weak_ptr<AudioPlayerObserver>(self));
}

// Runs with control_mutex_ held by the track methods and fills only empty slots. For example, with
// a recorder already set and no player, only GetPlayer is asked. If the device service is
// unavailable nothing is attached, and the callers then skip Start because the getter returns
// null.
void AudioIOServiceImpl::TakeMissingDevicesLocked() {
  std::shared_ptr<PlatformAudioRecorder> current_recorder = recorder();
  std::shared_ptr<PlatformAudioPlayer> current_player = player();
  if (current_recorder && current_player)
    return;
  std::shared_ptr<AudioDeviceService> service;
  if (!ServiceRegistry::GetOrCreate<AudioDeviceService>(registry_, kDeviceServiceId, service))
    return;
  if (!current_recorder) {
    if (std::shared_ptr<PlatformAudioRecorder> taken = service->GetRecorder())
      AttachRecorder(taken);
  }
  if (!current_player) {
    if (std::shared_ptr<PlatformAudioPlayer> taken = service->GetPlayer())
      AttachPlayer(taken);
  }
}

// A null recorder is rejected and the same recorder is a no-op. If the old recorder was running,
// it is stopped, the new one is attached and started, and capture continues; if it was idle, the
// new recorder stays stopped.
void AudioIOServiceImpl::SetRecorder(std::shared_ptr<PlatformAudioRecorder> new_recorder) {
  if (!new_recorder) {
    IO_LOG(LOG_WARNING, "%sset empty recorder!", "");
    return;
  }
  std::lock_guard<std::mutex> lock(control_mutex_);
  const std::shared_ptr<PlatformAudioRecorder> old = recorder();
  if (old == new_recorder)
    return;
  {
    std::lock_guard<std::mutex> capture_lock(capture_mutex_);
    recorder_identity_ = AddressOf(new_recorder.get());
  }
  // Only the low 16 bits are logged, e.g. an address ending 0x...ab34 logs as ab34.
  IO_LOG(LOG_INFO, "%sset new recorder: %lx", "",
         static_cast<unsigned long>(AddressOf(new_recorder.get()) & 0xffff));
  const bool was_running = old && old->IsStarted();
  if (was_running) {
    old->Stop();
    IO_DEVICE_LOG(LOG_INFO, "%sstop recorder, duration time: %lld", "",
                  ElapsedMs(recorder_start_time_));
  }
  AttachRecorder(new_recorder);
  if (was_running) {
    new_recorder->Start();
    recorder_start_time_ = base::TimeTicks::Now();
  }
}

// Same replace-and-resume rules as SetRecorder, applied to the player and its start time.
void AudioIOServiceImpl::SetPlayer(std::shared_ptr<PlatformAudioPlayer> new_player) {
  if (!new_player) {
    IO_LOG(LOG_WARNING, "%sset empty player!", "");
    return;
  }
  std::lock_guard<std::mutex> lock(control_mutex_);
  const std::shared_ptr<PlatformAudioPlayer> old = player();
  if (old == new_player)
    return;
  {
    std::lock_guard<std::mutex> playout_lock(playout_mutex_);
    player_identity_ = AddressOf(new_player.get());
  }
  IO_LOG(LOG_INFO, "%sset new player: %lx", "",
         static_cast<unsigned long>(AddressOf(new_player.get()) & 0xffff));
  const bool was_running = old && old->IsStarted();
  if (was_running) {
    old->Stop();
    IO_DEVICE_LOG(LOG_INFO, "%sstop player, duration time: %lld", "",
                  ElapsedMs(player_start_time_));
  }
  AttachPlayer(new_player);
  if (was_running) {
    new_player->Start();
    player_start_time_ = base::TimeTicks::Now();
  }
}

// Only the transition from zero to one track does device work. That work is taking missing
// devices, starting capture statistics and the recorder, and scheduling the process-time report. A
// second track only joins the preprocessor.
void AudioIOServiceImpl::AddOutputTrack(const std::shared_ptr<AudioTrackWriter>& track) {
  if (!track)
    return;
  std::lock_guard<std::mutex> lock(control_mutex_);
  const int32_t before = preprocessor_->GetOutputTrackCount();
  preprocessor_->AddOutputTrack(track);
  if (before == 0) {
    TakeMissingDevicesLocked();
    statistics_->Start(AudioIOStatistics::kCapture);
    if (std::shared_ptr<PlatformAudioRecorder> current = recorder()) {
      current->Start();
      recorder_start_time_ = base::TimeTicks::Now();
    }
    // The system volume type is passed once per service lifetime. If the device service is
    // unavailable, the flag stays false and the next first track tries again.
    if (!volume_type_passed_) {
      std::shared_ptr<AudioDeviceService> service;
      if (ServiceRegistry::GetOrCreate<AudioDeviceService>(registry_, kDeviceServiceId,
                                                           service)) {
        volume_type_passed_ = true;
        preprocessor_->SetSystemVolumeType(
            service->GetCurrentIODeviceInfo(kAudioIOSourceRecorder).volume_type);
      }
    }
    ScheduleProcessTimeReport();
  }
  IO_LOG(LOG_INFO, "%sadd output track [%s], instance: %p", "", WriterId(track.get()).c_str(),
         static_cast<const void*>(track.get()));
}

// Counts are read before and after removal so that only a change from at least one to zero stops
// capture. Example: 2 -> 1 returns early, and removing an unknown track at 0 also returns, so the
// recorder is never stopped twice.
void AudioIOServiceImpl::RemoveOutputTrack(const std::shared_ptr<AudioTrackWriter>& track) {
  if (!track)
    return;
  std::lock_guard<std::mutex> lock(control_mutex_);
  const int32_t before = preprocessor_->GetOutputTrackCount();
  preprocessor_->RemoveOutputTrack(track);
  const int32_t after = preprocessor_->GetOutputTrackCount();
  IO_LOG(LOG_INFO, "%sremove output track [%s], instance: %p", "",
         WriterId(track.get()).c_str(), static_cast<const void*>(track.get()));
  if (before < 1 || after != 0)
    return;
  statistics_->Stop(AudioIOStatistics::kCapture);
  ClearCaptureStatus();
  if (std::shared_ptr<PlatformAudioRecorder> current = recorder()) {
    current->Stop();
    IO_DEVICE_LOG(LOG_INFO, "%sstop recorder, duration time: %lld", "",
                  ElapsedMs(recorder_start_time_));
  }
  CancelProcessTimeReport();
  IO_DEVICE_LOG(LOG_INFO, "%sstop microphone.", "");
}

int32_t AudioIOServiceImpl::GetOutputTrackCount() {
  return preprocessor_->GetOutputTrackCount();
}

// Each remote stream gets its own filter, preloaded with every listener registered so far, so
// streams added later still reach existing listeners. An id already present keeps its filter.
void AudioIOServiceImpl::MakeStreamInterceptor(const std::string& track_id) {
  std::lock_guard<std::mutex> lock(interceptor_mutex_);
  if (stream_interceptors_.count(track_id))
    return;
  auto interceptor =
      std::make_shared<AudioInterceptorFilter>(kInterceptor_RemoteSingleStreamAfterVolumeAdjust);
  for (const StreamListener& entry : stream_listeners_)
    interceptor->AddInterceptor(entry.location.ToString(), entry.format, entry.listener);
  stream_interceptors_.emplace(track_id, std::move(interceptor));
}

// Publishes only on a real change, carrying both the old and the new count.
void AudioIOServiceImpl::PublishRemoteStreamCount(int32_t before, int32_t after) {
  if (before != after)
    ListenerRegistry::Get(kAudioListeners)->Publish(kRemoteStreamCountEvent, "", before, after);
}

// For jitter-buffer tracks the stream filter is created before the mixer sees the track. The
// playout counters are refreshed on every call. Any BGM track marks the preprocessor as BGM
// playing. Only the first input track starts the device side.
void AudioIOServiceImpl::AddInputTrack(const std::shared_ptr<AudioTrack>& track) {
  if (!track)
    return;
  std::lock_guard<std::mutex> lock(control_mutex_);
  const int32_t before = mixer_->GetTrackCount();
  if (track->GetType() == kRemoteAudioJitterBuffer)
    MakeStreamInterceptor(track->GetId());
  const int32_t streams_before = mixer_->GetTrackCountOfType(kRemoteAudioJitterBuffer);
  mixer_->AddTrack(track);
  const int32_t after = mixer_->GetTrackCount();
  const int32_t streams_after = mixer_->GetTrackCountOfType(kRemoteAudioJitterBuffer);
  const int32_t bgm_tracks = mixer_->GetTrackCountOfType(kBgmSourcePlayout);
  const std::shared_ptr<PlayoutStatusSet> playout = PlayoutStatusSetHolder::Get();
  playout->input_track_count.Set(static_cast<uint32_t>(after));
  playout->bgm_track_count.Set(static_cast<uint32_t>(bgm_tracks));
  PublishRemoteStreamCount(streams_before, streams_after);
  if (bgm_tracks > 0)
    preprocessor_->SetBgmPlaying(true);
  if (before == 0) {
    TakeMissingDevicesLocked();
    statistics_->Start(AudioIOStatistics::kPlayout);
    if (std::shared_ptr<PlatformAudioPlayer> current = player()) {
      current->Start();
      player_start_time_ = base::TimeTicks::Now();
    }
    ScheduleProcessTimeReport();
  }
  IO_LOG(LOG_INFO, "%sadd input track, id is [%s], instance: %p", "", track->GetId().c_str(),
         static_cast<const void*>(track.get()));
}

// The stream filter is erased by id for every track type; for ids without a filter the erase does
// nothing.
void AudioIOServiceImpl::RemoveInputTrack(const std::shared_ptr<AudioTrack>& track) {
  if (!track)
    return;
  std::lock_guard<std::mutex> lock(control_mutex_);
  const int32_t before = mixer_->GetTrackCount();
  const int32_t streams_before = mixer_->GetTrackCountOfType(kRemoteAudioJitterBuffer);
  mixer_->RemoveTrack(track);
  {
    std::lock_guard<std::mutex> interceptor_lock(interceptor_mutex_);
    stream_interceptors_.erase(track->GetId());
  }
  const int32_t after = mixer_->GetTrackCount();
  const int32_t streams_after = mixer_->GetTrackCountOfType(kRemoteAudioJitterBuffer);
  PlayoutStatusSetHolder::Get()->input_track_count.Set(static_cast<uint32_t>(after));
  PublishRemoteStreamCount(streams_before, streams_after);
  // The player stops only when the total drops from at least one to zero, mirroring
  // RemoveOutputTrack.
  if (before >= 1 && after == 0) {
    statistics_->Stop(AudioIOStatistics::kPlayout);
    ClearPlayoutStatus();
    if (std::shared_ptr<PlatformAudioPlayer> current = player()) {
      current->Stop();
      IO_DEVICE_LOG(LOG_INFO, "%sstop player, duration time: %lld", "",
                    ElapsedMs(player_start_time_));
    }
  }
  // The report is cancelled once no remote streams remain and either side has no tracks. Example:
  // output count 1, a lone BGM input removed: streams_after 0 and after 0, so it cancels.
  if (streams_after == 0 && (preprocessor_->GetOutputTrackCount() == 0 || after == 0))
    CancelProcessTimeReport();
  const int32_t bgm_tracks = mixer_->GetTrackCountOfType(kBgmSourcePlayout);
  // The flag and the BGM counter are recomputed from the mixer after removal, not decremented.
  if (bgm_tracks == 0)
    preprocessor_->SetBgmPlaying(false);
  PlayoutStatusSetHolder::Get()->bgm_track_count.Set(static_cast<uint32_t>(bgm_tracks));
  IO_LOG(LOG_INFO, "%sremove input track, id is [%s], instance: %p", "", track->GetId().c_str(),
         static_cast<const void*>(track.get()));
}

// With filter_by_type false, track_type is ignored and the total is returned.
int32_t AudioIOServiceImpl::GetInputTrackCount(bool filter_by_type, int32_t track_type) {
  return filter_by_type ? mixer_->GetTrackCountOfType(track_type) : mixer_->GetTrackCount();
}

// Fixed positions go straight to their shared filter. The per-stream position is remembered in
// stream_listeners_ and also pushed to every live stream filter. Other positions and already
// expired listeners are dropped silently.
void AudioIOServiceImpl::AddAudioInterceptor(const base::Location& from_here,
                                             const AudioInterceptorFormat& format,
                                             std::weak_ptr<AudioInterceptorListener> listener) {
  const int32_t position = format.position;
  if (IsInterceptorPosition(position)) {
    interceptors_[static_cast<size_t>(position)]->AddInterceptor(from_here.ToString(), format,
                                                                std::move(listener));
    return;
  }
  if (position != kInterceptor_RemoteSingleStreamAfterVolumeAdjust)
    return;
  const std::shared_ptr<AudioInterceptorListener> live = listener.lock();
  if (!live)
    return;
  std::lock_guard<std::mutex> lock(interceptor_mutex_);
  bool found = false;
  // Entries are matched by locking their weak pointers; a listener already present has its format
  // and location replaced instead of being added twice.
  for (StreamListener& entry : stream_listeners_) {
    if (entry.listener.lock() == live) {
      entry.format = format;
      entry.location = from_here;
      found = true;
      break;
    }
  }
  if (!found)
    stream_listeners_.push_back({listener, format, from_here});
  for (auto& [id, interceptor] : stream_interceptors_)
    interceptor->AddInterceptor(from_here.ToString(), format, listener);
}

// Removes at most the first matching entry. The stream filters are asked to drop the listener even
// if it has already expired.
void AudioIOServiceImpl::RemoveAudioInterceptor(
    int32_t position, std::weak_ptr<AudioInterceptorListener> listener) {
  if (IsInterceptorPosition(position)) {
    interceptors_[static_cast<size_t>(position)]->RemoveInterceptor(listener);
    return;
  }
  if (position != kInterceptor_RemoteSingleStreamAfterVolumeAdjust)
    return;
  const std::shared_ptr<AudioInterceptorListener> live = listener.lock();
  std::lock_guard<std::mutex> lock(interceptor_mutex_);
  if (live) {
    for (auto it = stream_listeners_.begin(); it != stream_listeners_.end(); ++it) {
      if (it->listener.lock() == live) {
        stream_listeners_.erase(it);
        break;
      }
    }
  }
  for (auto& [id, interceptor] : stream_interceptors_)
    interceptor->RemoveInterceptor(listener);
}

// Returns nullptr for an id that has no stream filter.
std::shared_ptr<AudioInterceptorFilter> AudioIOServiceImpl::stream_interceptor_for_testing(
    const std::string& id) {
  std::lock_guard<std::mutex> lock(interceptor_mutex_);
  auto it = stream_interceptors_.find(id);
  return it == stream_interceptors_.end() ? nullptr : it->second;
}

void AudioIOServiceImpl::AddRecordFilter(int32_t position,
                                         std::shared_ptr<AudioRecordFilter> filter) {
  preprocessor_->AddRecordFilter(position, std::move(filter));
}

void AudioIOServiceImpl::RemoveRecordFilter(int32_t position,
                                            std::shared_ptr<AudioRecordFilter> filter) {
  preprocessor_->RemoveRecordFilter(position, std::move(filter));
}

// Mix effect is a single slot under playout_mutex_, so a second add replaces the first filter. The
// address is read before the move because filter is empty afterwards.
void AudioIOServiceImpl::AddPlayoutEffectFilter(int32_t position,
                                                std::shared_ptr<AudioPlayoutFilter> filter) {
  if (position == kPreprocessorPlayoutPosition) {
    preprocessor_->AddPlayoutFilter(position, std::move(filter));
  } else if (position == kMixEffectPosition) {
    const void* address = filter.get();
    {
      std::lock_guard<std::mutex> lock(playout_mutex_);
      mix_effect_filter_ = std::move(filter);
    }
    IO_LOG(LOG_INFO, "%sAdd playout effect filter position: %d, filter: %p", "", position,
           address);
  } else {
    IO_LOG(LOG_ERROR, "%sNo matching filter position, position: %d, filter: %p", "", position,
           static_cast<const void*>(filter.get()));
  }
}

// The mix slot is cleared only when the same non-null filter is passed; a null or different filter
// returns without logging.
void AudioIOServiceImpl::RemovePlayoutEffectFilter(int32_t position,
                                                   std::shared_ptr<AudioPlayoutFilter> filter) {
  if (position == kPreprocessorPlayoutPosition) {
    preprocessor_->RemovePlayoutFilter(position, std::move(filter));
  } else if (position == kMixEffectPosition) {
    {
      std::lock_guard<std::mutex> lock(playout_mutex_);
      if (!filter || mix_effect_filter_ != filter)
        return;
      mix_effect_filter_.reset();
    }
    IO_LOG(LOG_INFO, "%sRemove playout effect filter position: %d, filter: %p", "", position,
           static_cast<const void*>(filter.get()));
  } else {
    IO_LOG(LOG_ERROR, "%sNo matching filter position, position: %d, filter: %p", "", position,
           static_cast<const void*>(filter.get()));
  }
}

void AudioIOServiceImpl::AddEarMonitoringFilter(int32_t position,
                                                std::shared_ptr<AudioPlayoutFilter> filter) {
  ear_monitoring_->AddFilter(position, std::move(filter));
}

void AudioIOServiceImpl::RemoveEarMonitoringFilter(int32_t position,
                                                   std::shared_ptr<AudioPlayoutFilter> filter) {
  ear_monitoring_->RemoveFilter(position, filter);
}

// Status values that were never set stay empty. An interrupted recorder is reported as a fixed
// 2000 ms and otherwise 0. The playout level is set only when present and is narrowed to int16_t.
AudioIOStatus AudioIOServiceImpl::GetAudioIOStatus() {
  const std::shared_ptr<CaptureStatusSet> capture = CaptureStatusSetHolder::Get();
  const std::shared_ptr<PlayoutStatusSet> playout = PlayoutStatusSetHolder::Get();
  AudioIOStatus status;
  status.level_before_dsp = AsInt32(capture->level_before_dsp.GetOptional());
  status.level_after_dsp = AsInt32(capture->level_after_dsp.GetOptional());
  status.capture_health = AsInt32(capture->capture_health.GetOptional());
  status.recorder_interrupted_ms = capture->recorder_interrupted.GetValue(false) ? 2000 : 0;
  status.playout_health = AsInt32(playout->playout_health.GetOptional());
  status.playout_process_time = AsInt32(playout->playout_process_time.GetOptional());
  if (const std::optional<uint32_t> level = playout->playout_level.GetOptional())
    status.playout_level = static_cast<int16_t>(*level);
  return status;
}

// The integer is cast to AudioQuality only for the log text; the preprocessor gets the raw value.
void AudioIOServiceImpl::SetAudioQuality(int32_t quality) {
  preprocessor_->SetAudioQuality(quality);
  IO_LOG(LOG_INFO, "%sset audio quality to: %s", "",
         AudioQualityToString(static_cast<AudioQuality>(quality)).c_str());
}

// custom_3a_ becomes true only when both processor callbacks are non-null; the strategy callbacks
// do not affect it.
void AudioIOServiceImpl::SetCustom3A(Custom3AProcessorCreator processor_creator,
                                     Custom3AProcessorDestroyer processor_destroyer,
                                     Custom3AStrategyCreator strategy_creator,
                                     Custom3AStrategyDestroyer strategy_destroyer) {
  preprocessor_->SetCustom3A(processor_creator, processor_destroyer, strategy_creator,
                             strategy_destroyer);
  custom_3a_.store(processor_creator && processor_destroyer);
  IO_LOG(LOG_INFO,
         "%sset custom 3a implement, processor creator: %lld, processor destroyer: %lld, "
         "strategy creator: %lld, strategy destroyer: %lld",
         "", static_cast<long long>(reinterpret_cast<uintptr_t>(processor_creator)),
         static_cast<long long>(reinterpret_cast<uintptr_t>(processor_destroyer)),
         static_cast<long long>(reinterpret_cast<uintptr_t>(strategy_creator)),
         static_cast<long long>(reinterpret_cast<uintptr_t>(strategy_destroyer)));
}

void AudioIOServiceImpl::SetPlayoutVolume(int32_t volume) {
  volume_adjuster_->SetVolume(volume);
  IO_LOG(LOG_INFO, "%sset audio playout volume to: %d", "", volume);
}

int32_t AudioIOServiceImpl::GetPlayoutVolume() {
  return volume_adjuster_->GetVolume();
}

// Storing the flag alone does not enable anything; UpdateEarMonitoring also needs a headset
// playout device.
void AudioIOServiceImpl::EnableMonitoring(bool enable) {
  monitoring_enabled_.store(enable);
  IO_LOG_ALWAYS(LOG_INFO, "%senable monitoring: %d", "", enable ? 1 : 0);
  UpdateEarMonitoring();
}

// No known playout device counts as not a headset.
bool AudioIOServiceImpl::IsHeadsetPlayoutDevice() {
  const std::optional<AudioDeviceInfo> device =
      PlayoutStatusSetHolder::Get()->playout_device.GetOptional();
  return device && IsHeadsetType(device->type);
}

void AudioIOServiceImpl::UpdateEarMonitoring() {
  ear_monitoring_->SetEnabled(monitoring_enabled_.load() && IsHeadsetPlayoutDevice());
}

void AudioIOServiceImpl::SetMonitoringVolume(int32_t volume) {
  ear_monitoring_->SetVolume(volume);
}

// A relaxed load, so the value may lag slightly behind the playout side that writes it.
int32_t AudioIOServiceImpl::GetPlayoutBufferedMs() {
  return playout_buffered_ms_.load(std::memory_order_relaxed);
}

// Kept locally and also forwarded, so both sides see the same duration.
void AudioIOServiceImpl::SetIoDuration(int32_t duration_ms) {
  io_duration_ms_.store(duration_ms);
  preprocessor_->SetIoDuration(duration_ms);
  IO_LOG_ALWAYS(LOG_INFO, "%sset io duration: %d ms.", "", duration_ms);
}

void AudioIOServiceImpl::Enable3ASampling(bool enable, const std::string& path) {
  preprocessor_->Enable3ASampling(enable, path);
}

// The address is taken before the move, since track is empty afterwards.
void AudioIOServiceImpl::ReplaceAecReferenceTrack(std::shared_ptr<AudioTrack> track) {
  const uint64_t address = AddressOf(track.get());
  preprocessor_->ReplaceAecReferenceTrack(std::move(track));
  IO_LOG_ALWAYS(LOG_INFO, "%sreplace aec reference track to: %lx", "",
                static_cast<unsigned long>(address & 0xffff));
}

void AudioIOServiceImpl::SetMicToDspDelay(int32_t delay_ms) {
  preprocessor_->SetMicToDspDelay(delay_ms);
  IO_LOG_ALWAYS(LOG_INFO, "%sset mic to dsp delay: %d", "", delay_ms);
}

// Called when the last output track leaves, so GetAudioIOStatus does not report values left from
// the stopped capture.
void AudioIOServiceImpl::ClearCaptureStatus() {
  const std::shared_ptr<CaptureStatusSet> capture = CaptureStatusSetHolder::Get();
  capture->capture_health.Clear();
  capture->level_before_dsp.Clear();
  capture->captured_level.Clear();
  capture->captured_level_second_channel.Clear();
  capture->level_after_dsp.Clear();
  capture->preprocess_health.Clear();
  capture->spare_15.Clear();
  capture->recorder_started.Clear();
  capture->recorder_interrupted.Clear();
}

// playout_device is not cleared here, so the headset check still sees the last device after
// playout stops.
void AudioIOServiceImpl::ClearPlayoutStatus() {
  const std::shared_ptr<PlayoutStatusSet> playout = PlayoutStatusSetHolder::Get();
  playout->playout_process_time.Clear();
  playout->playout_health.Clear();
  playout->input_track_count.Clear();
  playout->bgm_track_count.Clear();
  playout->playout_level.Clear();
  playout->player_interrupted.Clear();
}

// Restores defaults for volume, ear monitoring, IO duration and status. Attached tracks and
// devices are left as they are. EnableMonitoring(false) runs before the ear monitoring clear, so
// monitoring is switched off first.
void AudioIOServiceImpl::Reset() {
  volume_adjuster_->SetVolume(kDefaultVolume);
  IO_LOG(LOG_INFO, "%sset audio playout volume to: %d", "", kDefaultVolume);
  EnableMonitoring(false);
  ear_monitoring_->Clear();
  ear_monitoring_->SetVolume(kDefaultVolume);
  SetIoDuration(kDefaultIoDurationMs);
  AudioStatusRegistry::RemoveCaptureStatusSet();
  ClearPlayoutStatus();
  preprocessor_->Reset();
  CaptureStatusSetHolder::Get()->dsp_version_in_use.Clear();
  IO_LOG(LOG_INFO, "%sreset audio io service", "");
}

}  // namespace tamrel::audio
