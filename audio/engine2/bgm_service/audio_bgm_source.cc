/*
 * Plays one background-music track by pulling PCM from a data provider, which either decodes the
 * file or serves a buffer held in a shared LRU cache, and writing frames to a playout track and an
 * optional publish track. Control calls and listener events run on the main queue, while
 * OnTrackDataRequested runs on the playout thread; the two sides share state through atomics and
 * track_lock_. Preload and Start both go through Load, and each load completion carries a
 * generation number so that the result of a superseded load is ignored. On the playout path,
 * frames pass through the scratch and pitch/tempo stages, channel selection and an equalizer, and
 * progress and end handling are posted back to the main queue.
 */
#include "audio/engine2/bgm_service/audio_bgm_source.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_log_tags.h"
#include "audio/engine2/bgm_service/audio_bgm_data_provider_by_decode.h"
#include "audio/engine2/bgm_service/audio_bgm_data_provider_by_lru_cache.h"
#include "audio/engine2/bgm_service/audio_bgm_position_watcher_impl.h"
#include "audio/engine2/bgm_service/bgm_load_result.h"
#include "audio/engine2/bgm_service/bgm_source_frames.h"
#include "audio/engine2/bgm_service/music_resource_decoder/source_for_log.h"
#include "platform/base/bind.h"
#include "platform/base/time/time.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/core/abort_on_check_failure.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/statistics/status_center.h"

// BGM_LOG passes Prefix() as the first format argument, so every format given to it must begin
// with "%s" before its own conversions.
#define BGM_LOG(severity, format, ...)                                                \
  LogPrintTagged(severity, __FILE__, __LINE__, &kAudioBgmLogTag, format, \
                 Prefix().c_str(), ##__VA_ARGS__)

namespace tamrel::audio {
namespace {

// Any float setting within this distance of its neutral value counts as neutral. ReadRawFrame also
// treats a scratch speed at or below it as zero.
constexpr float kEffectTolerance = 1e-5f;
// SetSpeedRate clamps to this range; for example, 3.0 is stored as 2.0 and 0.1 as 0.5.
constexpr float kMinSpeedRate = 0.5f;
constexpr float kMaxSpeedRate = 2.0f;
// After the provider reports its end, CheckEndAndProgress waits for the publish track to empty its
// cached audio, but for no longer than one second.
constexpr int64_t kPublishDrainUs = 1000000;
// Caps how much of the load time ReportPlayEnd subtracts from the block total.
constexpr int32_t kLoadTimeBlockAllowanceMs = 200;
// "Tamrel.Audio.common.bgm.memory.cache.duration.in.seconds".
constexpr size_t kCacheDurationKeyIndex = 43;
// Upper bound for the cache-duration setting, in seconds, and also the fallback when the setting
// is missing or out of range.
constexpr int64_t kMaxCacheSeconds = 31;
// Event id, notice code and text that PostRecoveryNotice publishes when playback ends after the
// provider has retried.
constexpr int32_t kRecoveryEventId = 2;
constexpr int32_t kRecoveryNotice = 10017;
constexpr char kRecoveryText[] = "Bgm resume from error and complete playing.";
constexpr char kPreloadRefused[] = "Cannot preload when playing or pausing.";
constexpr char kPreloadedStartText[] = "Start after successful preloading";

// StatusCenter counter keys. The network-path key is counted in addition to the start success or
// failure key.
constexpr uint64_t kStatusStartNetworkPath = 17017;
constexpr uint64_t kStatusStartSuccess = 17018;
constexpr uint64_t kStatusStartFailure = 17001;
constexpr uint64_t kStatusEndSuccess = 17019;
constexpr uint64_t kStatusEndFailure = 17002;

// Shared by all sources. It is read on every playout callback while setters may run on other
// threads, which is why it is atomic.
std::atomic<int32_t> g_progress_interval_ms{300};

// Compares every field that decides whether an earlier load can serve a new request. Start first
// copies enable_seek_precisely and cache_clean_mode from the stored params, so those two fields
// never prevent a match there.
bool SameParams(const BgmPlayParams& a, const BgmPlayParams& b) {
  return a.path == b.path && a.loop_count == b.loop_count && a.publish == b.publish &&
         a.start_time_ms == b.start_time_ms && a.end_time_ms == b.end_time_ms &&
         a.flag == b.flag && a.enable_seek_precisely == b.enable_seek_precisely &&
         a.cache_clean_mode == b.cache_clean_mode;
}

bool Differs(float value, float neutral) {
  return std::fabs(value - neutral) > kEffectTolerance;
}

const char* Flag(bool value) {
  return value ? "true" : "false";
}

int64_t NowUs() {
  return base::TimeTicks::Now().since_origin().InMicroseconds();
}

// A value below 1 or above 31 falls back to 31, so the result always lies in 1000..31000 ms; for
// example, a configured 0 gives 31000.
int64_t CacheDurationMs() {
  int64_t seconds = ConfigCenter::GetInstance()
                        ->GetInt(AudioConfigKeys::GetCommonKeys()[kCacheDurationKeyIndex], true,
                                 kMaxCacheSeconds)
                        .value.value_or(kMaxCacheSeconds);
  if (seconds < 1 || seconds > kMaxCacheSeconds) {
    LogPrintTagged(LOG_WARNING, __FILE__, __LINE__, &kAudioBgmLogTag,
                   "Invalid cloud config value, bgm_memory_cache_duration_in_seconds:%u",
                   static_cast<unsigned>(seconds));
    seconds = kMaxCacheSeconds;
  }
  return seconds * 1000;
}

// A null frame here means no publish copy was made. The volume is set only when it changed, just
// before the write.
void WriteToTrack(const std::shared_ptr<AudioTrack>& track,
                  const std::shared_ptr<AudioFrame>& frame,
                  int32_t volume) {
  if (!track || !frame)
    return;
  if (track->GetVolume() != volume)
    track->SetVolume(volume);
  track->WriteFrame(frame);
}

}  // namespace

// Unknown states map to an empty string.
std::string BgmSourceStateToString(int32_t state) {
  switch (state) {
    case kReady:
      return "kReady";
    case kPlaying:
      return "kPlaying";
    case kPaused:
      return "kPaused";
    case kStopped:
      return "kStopped";
    default:
      return std::string();
  }
}

// Applies to every source, because CheckEndAndProgress reads this one global.
void SetBgmProgressIntervalMs(int32_t interval_ms) {
  g_progress_interval_ms.store(interval_ms);
}

int32_t GetBgmProgressIntervalMs() {
  return g_progress_interval_ms.load();
}

// Clearing first_frame makes the next produced frame record a fresh load time and reset the
// equalizer.
void AudioBgmSource::PlayCounters::Reset() {
  load_time_ms.store(0);
  played_ms.store(0);
  block_ms.store(0);
  first_frame.store(false);
}

// ---- Construction and destruction.

std::shared_ptr<AudioBgmSource> AudioBgmSource::Create(
    int64_t bgm_id,
    std::weak_ptr<AudioBgmSourceListener> listener,
    std::shared_ptr<AudioBgmVolumeEqualizer> equalizer,
    std::shared_ptr<BgmPcmCache> cache,
    const BgmPlayParams& params,
    DecodeProviderMaker make_decode_provider) {
  // The deleter runs the delete on the main queue, either directly or by posting it. Destruction
  // therefore happens there even when the last reference is dropped on the playout thread.
  std::shared_ptr<AudioBgmSource> source(
      new AudioBgmSource(bgm_id, std::move(listener), std::move(equalizer), std::move(cache),
                         params, make_decode_provider),
      [](AudioBgmSource* doomed) {
        RunOrPostOnMainQueue(FROM_HERE, base::BindOnce([](AudioBgmSource* s) { delete s; },
                                                       doomed));
      });
  // weak_self_ must be set before use. Preload and FreshStart abort if it cannot be locked, and it
  // is handed to the provider and the tracks as their observer and listener.
  source->weak_self_ = source;
  return source;
}

AudioBgmSource::AudioBgmSource(int64_t bgm_id,
                               std::weak_ptr<AudioBgmSourceListener> listener,
                               std::shared_ptr<AudioBgmVolumeEqualizer> equalizer,
                               std::shared_ptr<BgmPcmCache> cache,
                               const BgmPlayParams& params,
                               const DecodeProviderMaker& make_decode_provider)
    : bgm_id_(bgm_id),
      listener_(std::move(listener)),
      equalizer_(std::move(equalizer)),
      cache_(std::move(cache)),
      path_(params.path) {
  const std::string shown_path = SourceForLog(path_);
  if (cache_) {
    const SharedBuffer* cached = cache_->Lookup(path_);
    // A cached buffer is reused only when it is non-empty and the mode is LRU. The data then
    // counts as loaded at once, and cache_backed_ makes OnStartCompleted report a start even when
    // the source is neither playing nor paused.
    if (cached && cached->data() && !cached->empty() &&
        params.cache_clean_mode == kBgmCacheCleanByLRU) {
      auto provider = std::make_shared<AudioBgmDataProviderByLruCache>(bgm_id);
      provider->Init(*cached);
      provider_ = std::move(provider);
      preload_state_.store(kPreloadLoaded);
      cache_backed_ = true;
      BGM_LOG(LOG_INFO,
              "%sCreated AudioBgmDataProviderByLruCache with cached pcm buffer:0x%04lx for "
              "id:%lld for path: %s",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(cached->data()) & 0xFFFF),
              static_cast<long long>(bgm_id), shown_path.c_str());
      // Returning here keeps the decode provider below from being created.
      return;
    }
  }
  // A caller-supplied maker takes precedence over the default decode provider.
  provider_ = make_decode_provider ? make_decode_provider(bgm_id)
                                   : AudioBgmDataProviderByDecode::Create(bgm_id);
  if (cache_) {
    BGM_LOG(LOG_INFO, "%sCreated AudioBgmDataProviderByDecode for path: %s", shown_path.c_str());
  } else {
    BGM_LOG(LOG_INFO, "%slru_cache is null. Creat AudioBgmDataProviderByDecode for path: %s",
            shown_path.c_str());
  }
}

AudioBgmSource::~AudioBgmSource() {
  BGM_LOG(LOG_INFO, "%sAudioBgmSource destruct.");
  state_.store(kStopped);
  active_.store(false);
  provider_->Release();
}

// ---- Helpers.

std::string AudioBgmSource::Prefix() const {
  // The tag is bits 3..15 of the object address plus the current bgm id, for example "[1A28]id=7
  // ". Because the id is read on each call, the prefix follows later id changes.
  char text[64];
  snprintf(text, sizeof(text), "[%04X]id=%lld ",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(this) & 0xFFF8),
           static_cast<long long>(bgm_id_.load()));
  return text;
}

void AudioBgmSource::LogStatus(const char* text) {
  const int64_t played = counters_.played_ms.load();
  const int64_t blocked = counters_.block_ms.load();
  // The logged "played" value is played time minus blocked time.
  BGM_LOG(LOG_INFO,
          "%s%s state=%s played=%lld block_duration=%lld progress=%lld file_duration=%lld "
          "decode_progress=%d%% data_mute=%s play_volume=%d publish_volume=%d",
          text, BgmSourceStateToString(state_.load()).c_str(),
          static_cast<long long>(played - blocked), static_cast<long long>(blocked),
          static_cast<long long>(provider_->GetPositionMs()),
          static_cast<long long>(provider_->GetDurationMs()), decode_progress_,
          Flag(data_mute_.load()), playout_volume_.load(), publish_volume_.load());
}

template <typename Method, typename... Args>
void AudioBgmSource::PostEvent(Method method, Args&&... args) {
  // The listener is bound as a weak pointer, so posted events do not keep it alive, and they
  // arrive asynchronously on the main queue.
  PostTaskToMainQueue(FROM_HERE,
                      base::BindOnce(method, listener_, std::forward<Args>(args)...));
}

// ---- Loading and starts.

void AudioBgmSource::Load(const BgmPlayParams& params, Completion completion) {
  counters_.Reset();
  // Audio stays flagged as muted until the first non-silent frame. Setting progress to -1 makes
  // even a first 0% report count as new.
  data_mute_.store(true);
  load_start_ms_.store(base::TimeTicks::NowInMilliseconds());
  decode_progress_ = -1;
  preload_state_.store(kPreloadLoading);
  // The provider is re-observed and stopped before the new path is preloaded, so output from the
  // previous load is ended before the new one starts.
  provider_->SetObserver(weak_self_);
  provider_->Stop();
  provider_->Preload(params.path, params.start_time_ms, params.end_time_ms,
                     params.enable_seek_precisely, std::move(completion));
  provider_->Start(params.enable_seek_precisely ? 1 : 10);
  // The params are stored after the provider calls. seek_precisely_ mirrors one field in an atomic
  // because ReadRawFrame reads it on the playout thread.
  StoreParams(params);
}

void AudioBgmSource::StoreParams(const BgmPlayParams& params) {
  params_ = params;
  seek_precisely_.store(params.enable_seek_precisely);
}

void AudioBgmSource::Preload(const BgmPlayParams& params) {
  BGM_LOG(LOG_INFO, "%sPreload params: %s", BgmPlayParamsForLog(params).c_str());
  // This is set before the checks below so that a refusal reaches the listener through
  // ReportPreloadError.
  preload_called_ = true;
  // Fast path: an identical precise preload that is already fully decoded only repeats the 100%
  // progress event.
  if (preload_state_.load() == kPreloadLoaded && SameParams(params, params_) &&
      params.enable_seek_precisely && decode_progress_ >= 100) {
    PostEvent(&AudioBgmSourceListener::OnPreloadProgress, bgm_id_.load(), int32_t{100});
    return;
  }
  const int32_t state = state_.load();
  if (state == kPlaying || state == kPaused) {
    ReportPreloadError(kBgmPreloadUnderWrongState, kPreloadRefused);
    return;
  }
  // The new generation makes the completion of any earlier pending preload a no-op.
  const uint64_t generation = ++preload_generation_;
  std::shared_ptr<AudioBgmSource> self = weak_self_.lock();
  if (!self)
    AbortOnCheckFailure();
  Load(params, base::BindOnce(&AudioBgmSource::OnPreloadCompleted, self, generation));
  // kReady is stored after Load; the playout thread serves nothing until the state is kPlaying.
  state_.store(kReady);
  AudioBgmPositionWatcherImpl::GetInstance()->AddBgm(static_cast<int32_t>(bgm_id_.load()));
}

void AudioBgmSource::OnPreloadCompleted(uint64_t generation,
                                        const std::string& path,
                                        int32_t raw_code,
                                        const std::string& message) {
  if (generation != preload_generation_)
    return;  // cancelled by a later preload, a start or a release
  last_load_message_ = message;
  if (raw_code == 0) {
    preload_state_.store(kPreloadLoaded);
    return;
  }
  preload_state_.store(kPreloadFailed);
  // The raw decoder code is mapped together with the path before it is reported.
  ReportPreloadError(MapBgmLoadResult(raw_code, path), message);
}

void AudioBgmSource::ReportPreloadError(int32_t code, const std::string& message) {
  BGM_LOG(LOG_WARNING, "%sPreload error. %s code=%s preload_called=%d", message.c_str(),
          BgmCodeText(code).c_str(), preload_called_ ? 1 : 0);
  // The listener hears about preload errors only while a Preload request is active.
  if (preload_called_)
    PostEvent(&AudioBgmSourceListener::OnPreloadError, bgm_id_.load(), code, message);
}

void AudioBgmSource::Start(const BgmPlayParams& params) {
  BGM_LOG(LOG_INFO, "%sStart params: %s", BgmPlayParamsForLog(params).c_str());
  auto* watcher = AudioBgmPositionWatcherImpl::GetInstance();
  // After a Preload, a Start whose remaining fields match reuses the preloaded data; for example,
  // a Start that differs only in enable_seek_precisely still matches.
  if (preload_called_) {
    BgmPlayParams adjusted = params;
    adjusted.enable_seek_precisely = params_.enable_seek_precisely;
    adjusted.cache_clean_mode = params_.cache_clean_mode;
    if (SameParams(adjusted, params_)) {
      PreloadedStart(adjusted);
      watcher->AddBgm(static_cast<int32_t>(bgm_id_.load()));
      return;
    }
  }
  // Otherwise the preload flag is cleared so that later errors are not reported as preload errors,
  // and current playback is stopped before the fresh load.
  preload_called_ = false;
  StopPlayback();
  FreshStart(params);
  watcher->AddBgm(static_cast<int32_t>(bgm_id_.load()));
}

void AudioBgmSource::PreloadedStart(const BgmPlayParams& params) {
  // The preload may still be pending or may have failed. In that case the preload generation is
  // bumped so its completion is dropped, and loading starts over.
  if (preload_called_ && SameParams(params, params_) &&
      preload_state_.load() == kPreloadLoaded) {
    // The data is already loaded, so the start is reported at once.
    ReportPlayStart(0, kPreloadedStartText);
    InternalSeek(params.start_time_ms, 0);
    active_.store(true);
    state_.store(kPlaying);
    return;
  }
  ++preload_generation_;
  FreshStart(params);
}

void AudioBgmSource::FreshStart(const BgmPlayParams& params) {
  // The start generation lets OnStartCompleted recognize completions from superseded starts.
  const int64_t generation = ++start_generation_;
  std::shared_ptr<AudioBgmSource> self = weak_self_.lock();
  if (!self)
    AbortOnCheckFailure();
  Load(params, base::BindOnce(&AudioBgmSource::OnStartCompleted, self, generation));
  // The seek and the kPlaying state come before the load completes. The playout thread still waits
  // until preload_state_ becomes kPreloadLoaded.
  InternalSeek(params.start_time_ms, 0);
  active_.store(true);
  state_.store(kPlaying);
}

void AudioBgmSource::OnStartCompleted(int64_t generation,
                                      const std::string& path,
                                      int32_t raw_code,
                                      const std::string& message) {
  decoder_code_ = raw_code;
  BGM_LOG(LOG_INFO, "%sLoad file %s %s duration=%lld index=%lld count=%lld state=%s",
          raw_code == 0 ? "OK" : std::to_string(raw_code).c_str(), message.c_str(),
          static_cast<long long>(provider_->GetDurationMs()), static_cast<long long>(generation),
          static_cast<long long>(start_generation_),
          BgmSourceStateToString(state_.load()).c_str());
  const int32_t code = MapBgmLoadResult(raw_code, path);
  // A completion from an earlier start still reports its own result but changes no state.
  if (generation != start_generation_) {
    ReportPlayStart(code, message);
    return;
  }
  const int32_t state = state_.load();
  // A result is reported only while playing or paused, or when the source is cache-backed. For
  // example, a start followed by Stop before loading finishes gets no start report.
  const bool report = state == kPaused || state == kPlaying || cache_backed_;
  if (raw_code != 0) {
    preload_state_.store(kPreloadFailed);
    last_load_message_ = message;
    if (report)
      ReportPlayStart(code, message);
    state_.store(kStopped);
    active_.store(false);
    return;
  }
  preload_state_.store(kPreloadLoaded);
  last_load_message_.clear();
  if (report)
    ReportPlayStart(0, std::string());
}

void AudioBgmSource::ReportPlayStart(int32_t code, const std::string& message) {
  BGM_LOG(LOG_INFO, "%sPlay start.  %s  code= %s", message.c_str(), BgmCodeText(code).c_str());
  // Start outcomes are counted per call; a nonzero code can also add a code-specific counter.
  StatusCenter::Accumulate(code == 0 ? kStatusStartSuccess : kStatusStartFailure, 1);
  if (IsBgmNetworkPath(params_.path))
    StatusCenter::Accumulate(kStatusStartNetworkPath, 1);
  if (code != 0) {
    if (const uint64_t key = BgmStartFailureStatusKey(code))
      StatusCenter::Accumulate(key, 1);
  }
  PostEvent(&AudioBgmSourceListener::OnPlayStarted,
            BgmPlayStartInfo{bgm_id_.load(), code, decoder_code_, message});
}

// ---- Control.

void AudioBgmSource::StopPlayback() {
  // The source moves to kStopped and the provider stops. Clearing the progress and end markers
  // lets the next playback report progress and end again.
  state_.store(kStopped);
  provider_->Stop();
  active_.store(false);
  // In non-clean cache mode the source ends in kReady rather than kStopped, so a later Stop is not
  // skipped by its kStopped check.
  if (params_.cache_clean_mode == kBgmCacheNonClean)
    state_.store(kReady);
  last_progress_position_ms_ = -1;
  end_seen_.store(false);
}

void AudioBgmSource::PostRecoveryNotice() {
  PostTaskToMainQueue(FROM_HERE, base::BindOnce([] {
                        ListenerRegistry::Get(kProcessListeners)
                            ->Publish(kRecoveryEventId, std::string(), kRecoveryNotice,
                                      std::string(kRecoveryText));
                      }));
}

void AudioBgmSource::Stop() {
  // Stop does nothing when the source is already stopped.
  if (state_.load() == kStopped)
    return;
  StopPlayback();
  // The recovery notice goes out only if the provider retried during this playback.
  if (provider_->GetRetryCount() > 0)
    PostRecoveryNotice();
}

void AudioBgmSource::Pause() {
  LogStatus("Before Pause");
  if (state_.load() != kPlaying) {
    BGM_LOG(LOG_WARNING, "%sFailed to pause. The current state is not kPlaying.");
    return;
  }
  // Pausing only changes flags. Playout callbacks then return before producing frames, so neither
  // played time nor progress advances.
  state_.store(kPaused);
  active_.store(false);
}

void AudioBgmSource::Resume() {
  if (state_.load() != kPaused) {
    BGM_LOG(LOG_WARNING, "%sFailed to resume. The current state is not kPaused.");
    return;
  }
  active_.store(true);
  state_.store(kPlaying);
}

void AudioBgmSource::Seek(int64_t position_ms, int64_t request_time_ms) {
  const int32_t state = state_.load();
  if (state == kStopped) {
    BGM_LOG(LOG_WARNING, "%sFailed to seek. The current state is kStopped.");
    return;
  }
  // The request time is forwarded only while playing; a paused seek passes 0.
  InternalSeek(position_ms, state == kPlaying ? request_time_ms : 0);
}

void AudioBgmSource::InternalSeek(int64_t position_ms, int64_t request_time_ms) {
  // Seeking to the current position does nothing. A real seek also clears the effect stages so
  // that audio buffered from the old position is not played.
  if (provider_->GetPositionMs() == position_ms)
    return;
  AudioPitchTempoProcessor* pitch_tempo = pitch_tempo_.load();
  AudioScratchEffector* scratch = scratch_.load();
  // The request time reaches the provider only when playing at natural scratch speed, with
  // unchanged tempo and imprecise seeking. In every other case 0 is passed.
  const bool compensate = state_.load() == kPlaying &&
                          !Differs(scratch_speed_rate_.load(), 1.0f) &&
                          (!pitch_tempo || !pitch_tempo->IsTempoChanged()) &&
                          !params_.enable_seek_precisely;
  provider_->Seek(position_ms, compensate ? request_time_ms : 0);
  if (pitch_tempo)
    pitch_tempo->Clear();
  if (scratch)
    scratch->Clear();
  AudioBgmPositionWatcherImpl::GetInstance()->SetCurrentPosition(
      static_cast<int32_t>(bgm_id_.load()), provider_->GetPositionMs());
}

// ---- Settings.

void AudioBgmSource::SetBgmSourceParams(const std::shared_ptr<BgmSourceParams>& params) {
  if (!params)
    return;
  BGM_LOG(LOG_INFO, "%sSetBgmSourceParams  %s", BgmSourceParamsToString(*params).c_str());
  // Changing the id changes the log prefix, the event ids and the position-watcher key from here
  // on.
  bgm_id_.store(params->bgm_id);
  pitch_.store(params->pitch);
  speed_rate_.store(params->speed_rate);
  scratch_speed_rate_.store(params->scratch_speed_rate);
  playout_volume_.store(params->playout_volume);
  publish_volume_.store(params->publish_volume);
  active_channel_.store(params->active_channel);
  SetPlayoutTrack(params->playout_track);
  // A publish track of another type is ignored and the current one is kept; a null track clears
  // it.
  if (!params->publish_track || params->publish_track->GetType() == kBgmSourcePublish) {
    base::AutoLock hold(track_lock_);
    publish_track_ = params->publish_track;
  }
}

void AudioBgmSource::SetPlayoutTrack(const std::shared_ptr<AudioTrack>& track) {
  if (track && track->GetType() != kBgmSourcePlayout)
    return;
  // The swap happens under the lock, and listener changes happen outside it. The old track is
  // detached so it no longer requests data from this source.
  std::shared_ptr<AudioTrack> old;
  {
    base::AutoLock hold(track_lock_);
    old = std::move(driver_track_);
    driver_track_ = track;
  }
  if (old)
    old->SetListener(std::weak_ptr<AudioTrackWriterListener>());
  if (track) {
    // This source becomes the writer listener, so this track's data requests drive
    // OnTrackDataRequested.
    track->SetListener(weak_self_);
    BGM_LOG(LOG_INFO, "%sSet driver_track= %s", track->GetId().c_str());
  }
}

void AudioBgmSource::SetPublishTrack(const std::shared_ptr<AudioTrack>& track) {
  if (track && track->GetType() != kBgmSourcePublish)
    return;
  base::AutoLock hold(track_lock_);
  publish_track_ = track;
}

void AudioBgmSource::SetSpeedRate(float rate) {
  speed_rate_.store(std::clamp(rate, kMinSpeedRate, kMaxSpeedRate));
}

void AudioBgmSource::SetMusicTrack(int32_t index) {
  provider_->SetMusicTrack(index);
  // Changing the music track invalidates any cached PCM for the path.
  if (!cache_ || path_.empty() || !cache_->Lookup(path_))
    return;
  cache_->Erase(path_);
  BGM_LOG(LOG_INFO, "%sRemove pcm buffer, path: %s", SourceForLog(path_).c_str());
}

int32_t AudioBgmSource::GetMusicTrack() {
  return provider_->GetMusicTrack();
}

int64_t AudioBgmSource::GetDuration() {
  return provider_->GetDurationMs();
}

int64_t AudioBgmSource::GetPosition() {
  return provider_->GetPositionMs();
}

std::string AudioBgmSource::GetTrackInfo() {
  return provider_->GetTrackInfo();
}

// ---- Release.

bool AudioBgmSource::IsCachingAllowed() {
  // Caching is allowed only when the full file range was loaded, the position is within the
  // configured cache duration, the mode is LRU and the provider is fully buffered.
  return provider_->GetRangeStartMs() == 0 &&
         provider_->GetRangeEndMs() == provider_->GetDurationMs() &&
         provider_->GetPositionMs() <= CacheDurationMs() &&
         params_.cache_clean_mode == kBgmCacheCleanByLRU && provider_->IsFullyBuffered();
}

void AudioBgmSource::Release() {
  // The buffer is cached only if none is stored for the path yet. It is taken before
  // provider_->Release below.
  if (cache_ && !path_.empty() && IsCachingAllowed() && !cache_->Lookup(path_)) {
    SharedBuffer pcm = provider_->GetPcmBuffer();
    if (pcm.data() && !pcm.empty()) {
      BGM_LOG(LOG_INFO, "%sCached PCM buffer: %04lx for path: %s, buffer size: %zu bytes",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pcm.data()) & 0xFFFF),
              SourceForLog(path_).c_str(), pcm.size());
      cache_->Insert(path_, std::move(pcm));
    }
  }
  LogStatus("Before destroy");
  active_.store(false);
  state_.store(kStopped);
  preload_called_ = false;
  preload_state_.store(kPreloadNone);
  // Bumping the generation drops any pending preload completion.
  ++preload_generation_;
  decoder_code_ = 0;
  provider_->Release();
  counters_.Reset();
  decode_progress_ = -1;
  last_progress_position_ms_ = -1;
  end_seen_.store(false);
  {
    // The tracks are dropped under the lock, so the playout thread no longer finds a driver track
    // to serve.
    base::AutoLock hold(track_lock_);
    driver_track_.reset();
    publish_track_.reset();
  }
  AudioBgmPositionWatcherImpl::GetInstance()->RemoveBgm(static_cast<int32_t>(bgm_id_.load()));
}

// ---- The provider's observer.

void AudioBgmSource::OnLoadProgress(const std::string& /*path*/,
                                    int64_t current_ms,
                                    int64_t range_start_ms,
                                    int64_t range_end_ms) {
  // The percentage is truncated and clamped. For example, current 15000 with range 10000..30000
  // gives 25, and any current at or past the range end gives 100.
  int32_t percent = 0;
  if (current_ms >= range_end_ms) {
    percent = 100;
  } else if (range_end_ms - range_start_ms >= 1) {
    const double share = static_cast<double>(current_ms - range_start_ms) * 100.0 /
                         static_cast<double>(range_end_ms - range_start_ms);
    percent = static_cast<int32_t>(std::clamp(std::trunc(share), 0.0, 100.0));
  }
  if (percent == decode_progress_)
    return;
  // Logs at 0, at 100 and when a multiple of 20 is crossed; for example, 38 to 41 logs because
  // 41/20 = 2 is greater than 38/20 = 1.
  if (percent == 0 || percent == 100 || percent / 20 > decode_progress_ / 20) {
    BGM_LOG(LOG_INFO, "%sPreload progress=%d%% preload_called=%d", percent,
            preload_called_ ? 1 : 0);
  }
  // Once 100 has been recorded, later progress callbacks update nothing.
  if (decode_progress_ <= 99) {
    if (preload_called_)
      PostEvent(&AudioBgmSourceListener::OnPreloadProgress, bgm_id_.load(), percent);
    decode_progress_ = percent;
  }
}

// A provider error stops playback and is reported both as a preload error and as a play end.
void AudioBgmSource::OnError(const std::string& /*path*/,
                             int32_t code,
                             const std::string& message) {
  StopPlayback();
  ReportPreloadError(code, message);
  ReportPlayEnd(code, message);
}

// ---- Posted from the playout thread.

void AudioBgmSource::LogFirstFrame() {
  // Runs on the main queue, posted once per load from the first produced frame.
  BGM_LOG(LOG_INFO, "%sPlay first frame. load_time=%d data_mute=%s play_volume=%d publish_volume=%d",
          counters_.load_time_ms.load(), Flag(data_mute_.load()), playout_volume_.load(),
          publish_volume_.load());
}

void AudioBgmSource::ReportProgress(int64_t position_ms, int64_t duration_ms) {
  // Skips unknown durations and positions that were already reported.
  if (duration_ms <= 0 || position_ms == last_progress_position_ms_)
    return;
  // For non-looping play, logs only in the first 600 ms after the start time, exclusive at both
  // ends, or at the very end; for example, start 1000 logs positions 1001..1599.
  if (params_.loop_count == 0 &&
      (std::llabs(position_ms - params_.start_time_ms - 300) < 300 || position_ms == duration_ms)) {
    BGM_LOG(LOG_INFO, "%sPlay progress=%lld duration=%lld data_mute=%s",
            static_cast<long long>(position_ms), static_cast<long long>(duration_ms),
            Flag(data_mute_.load()));
  }
  PostEvent(&AudioBgmSourceListener::OnProgress, bgm_id_.load(), position_ms, duration_ms);
  last_progress_position_ms_ = position_ms;
}

void AudioBgmSource::HandleEnd(int64_t position_ms, int64_t duration_ms) {
  ReportProgress(position_ms, duration_ms);
  // A loop count of INT32_MIN is never decremented, so it repeats without end. A count of 2 plays
  // two more times and then ends at 0.
  if (params_.loop_count != 0) {
    if (params_.loop_count != std::numeric_limits<int32_t>::min())
      --params_.loop_count;
    BGM_LOG(LOG_INFO, "%sPlay loop remain count: %lld",
            static_cast<long long>(params_.loop_count));
    PostEvent(&AudioBgmSourceListener::OnLoopRemain, bgm_id_.load(), params_.loop_count);
    // Seeks back and reactivates playout; clearing end_seen_ restarts the drain timer at the next
    // end.
    InternalSeek(params_.start_time_ms, 0);
    end_seen_.store(false);
    active_.store(true);
    return;
  }
  StopPlayback();
  if (provider_->GetRetryCount() > 0)
    PostRecoveryNotice();
  ReportPlayEnd(0, std::string());
}

void AudioBgmSource::ReportPlayEnd(int32_t code, const std::string& message) {
  BGM_LOG(LOG_INFO, "%sPlay end.  %s  code= %s", message.c_str(), BgmCodeText(code).c_str());
  BgmExtraInfo info;
  info.load_time_ms = counters_.load_time_ms.load();
  info.played_ms = counters_.played_ms.load();
  // Block time is reduced by the load time, capped at 200 ms, and floored at 0; for example, block
  // 350 and load 500 give 150.
  info.block_ms = std::max<int64_t>(
      counters_.block_ms.load() -
          std::min(info.load_time_ms, kLoadTimeBlockAllowanceMs),
      0);
  const auto [decoded_bytes, decode_rate] = provider_->GetDecodeStats();
  info.decoded_kib = static_cast<double>(decoded_bytes) / 1024;
  // Skipped when nothing was played, which avoids dividing by zero. For example, rate 2048000 over
  // 10000 ms played gives 2048000 / 10 / 1024 = 200.
  if (info.played_ms != 0) {
    const float rate = static_cast<float>(decode_rate) /
                       (static_cast<float>(info.played_ms) / 1000.0f) / 1024.0f;
    info.decode_rate_kib_per_s = rate;
  }
  StatusCenter::Accumulate(code == 0 ? kStatusEndSuccess : kStatusEndFailure, 1);
  PostEvent(&AudioBgmSourceListener::OnPlayEnded, bgm_id_.load(), code, message, info);
}

// ---- The playout thread.

void AudioBgmSource::OnTrackDataRequested(const std::string& track_id, int32_t ms) {
  // Runs on the playout thread and serves only a loaded source that is playing.
  if (state_.load() != kPlaying || preload_state_.load() != kPreloadLoaded)
    return;
  std::shared_ptr<AudioTrack> driver;
  std::shared_ptr<AudioTrack> publish;
  {
    // The tracks are copied under the lock, so setters on other threads can swap them while this
    // callback writes.
    base::AutoLock hold(track_lock_);
    driver = driver_track_;
    publish = publish_track_;
  }
  // Only the driver track's requests are served; the publish track receives a copy of the same
  // frame.
  if (!driver || driver->GetId() != track_id)
    return;
  // Played time grows by the requested length even when no frame is produced, which is why blocked
  // time is subtracted when logging.
  counters_.played_ms.fetch_add(ms);
  std::shared_ptr<AudioFrame> frame = ProduceFrame(ms);
  if (frame) {
    // The equalizer applies only to music at least kLongMusicMs long, and only if one was given.
    const bool long_music = provider_->GetDurationMs() >= kLongMusicMs && equalizer_;
    // On the first frame of a load, the load time is recorded, a log line is posted and the
    // equalizer is reset.
    if (!counters_.first_frame.exchange(true)) {
      counters_.load_time_ms.store(
          static_cast<int32_t>(base::TimeTicks::NowInMilliseconds() - load_start_ms_.load()));
      std::shared_ptr<AudioBgmSource> self = weak_self_.lock();
      if (self)
        PostTaskToMainQueue(FROM_HERE, base::BindOnce(&AudioBgmSource::LogFirstFrame, self));
      if (long_music)
        equalizer_->Reset();
    }
    // The mute flag clears at the first non-silent frame and stays clear until the next Load.
    if (data_mute_.load() && !IsSilentFrame(*frame))
      data_mute_.store(false);
    if (long_music)
      equalizer_->Process(frame.get());
    std::shared_ptr<AudioFrame> copy;
    // The publish track gets its own copy, so the two writes never share one frame object.
    if (publish)
      copy = std::make_shared<AudioFrame>(*frame);
    WriteToTrack(driver, frame, playout_volume_.load());
    WriteToTrack(publish, copy, publish_volume_.load());
  } else if (!provider_->IsEnd()) {
    counters_.block_ms.fetch_add(ms);
  }
  CheckEndAndProgress(publish);
}

std::shared_ptr<AudioFrame> AudioBgmSource::ProduceFrame(int32_t ms) {
  AudioScratchEffector* scratch = scratch_.load();
  // Each effect stage is created lazily on the playout thread once its setting leaves neutral. It
  // is kept in an owner member and stays in use afterwards.
  if (!scratch && Differs(scratch_speed_rate_.load(), 1.0f)) {
    scratch_owner_ = CreateAudioScratchEffector();
    scratch_owner_->SetEnabled(true);
    scratch = scratch_owner_.get();
    scratch_.store(scratch);
  }
  AudioPitchTempoProcessor* pitch_tempo = pitch_tempo_.load();
  if (!pitch_tempo && (Differs(speed_rate_.load(), 1.0f) || Differs(pitch_.load(), 0.0f))) {
    pitch_tempo_owner_ = CreateAudioPitchTempoProcessor();
    pitch_tempo = pitch_tempo_owner_.get();
    pitch_tempo_.store(pitch_tempo);
  }

  std::shared_ptr<AudioFrame> input;
  std::shared_ptr<AudioFrame> frame;
  // Raw audio passes through scratch, then pitch/tempo, until a stage yields output or no raw
  // frame remains. A stage that absorbs input without output makes the loop ask again.
  for (;;) {
    std::shared_ptr<AudioFrame> scratched = input;
    if (scratch) {
      scratch->SetSpeed(scratch_speed_rate_.load());
      if (input)
        scratch->Put(*input);
      scratched = scratch->Receive(ms);
    }
    std::shared_ptr<AudioFrame> shifted = scratched;
    if (pitch_tempo) {
      pitch_tempo->SetPitch(pitch_.load());
      pitch_tempo->SetTempo(speed_rate_.load());
      if (scratched)
        pitch_tempo->Put(*scratched);
      shifted = pitch_tempo->Receive(ms);
    }
    if (shifted) {
      frame = std::move(shifted);
      break;
    }
    if (!scratched) {
      input = ReadRawFrame(ms);
      if (!input)
        break;
    } else {
      // Clearing input stops the same frame from being pushed again on the next pass.
      input.reset();  // the pitch/tempo stage kept it; ask again
    }
  }
  // Channel selection applies only to the final output frame.
  if (frame)
    ApplyActiveChannel(frame.get());
  return frame;
}

std::shared_ptr<AudioFrame> AudioBgmSource::ReadRawFrame(int32_t ms) {
  // Returning null outside kPlaying also ends ProduceFrame's loop.
  if (state_.load() != kPlaying)
    return nullptr;
  AudioScratchEffector* scratch = scratch_.load();
  // Reads backward when seeking precisely, the scratch speed is zero or negative and scratch is
  // enabled or absent. The samples of a backward frame are then reversed.
  const bool backward = seek_precisely_.load() && scratch_speed_rate_.load() <= kEffectTolerance &&
                        (!scratch || scratch->IsEnabled());
  std::shared_ptr<AudioFrame> frame =
      backward ? provider_->ReadFrameBackward(ms) : provider_->ReadFrame(ms);
  if (frame && backward)
    ReverseSampleFrames(frame.get());
  // The watcher is updated after every read, including reads that return no frame.
  AudioBgmPositionWatcherImpl::GetInstance()->SetCurrentPosition(
      static_cast<int32_t>(bgm_id_.load()), provider_->GetPositionMs());
  return frame;
}

void AudioBgmSource::ApplyActiveChannel(AudioFrame* frame) {
  const int32_t channel = active_channel_.load();
  // The default channel and values above kBgmChannelMix leave the frame unchanged.
  if (channel == kBgmChannelDefault || channel > kBgmChannelMix)
    return;
  ApplyBgmActiveChannel(frame, channel, &mixdown_);
}

void AudioBgmSource::CheckEndAndProgress(const std::shared_ptr<AudioTrack>& publish_track) {
  // Does nothing unless the source is active, loaded and playing, which also covers the pause
  // after an end is posted.
  if (!active_.load() || preload_state_.load() != kPreloadLoaded || state_.load() != kPlaying)
    return;
  const int64_t position = provider_->GetPositionMs();
  const int64_t duration = provider_->GetDurationMs();
  const int64_t now_us = NowUs();
  if (provider_->IsEnd()) {
    // The time of the first end seen starts the drain wait.
    if (!end_seen_.exchange(true))
      end_time_us_.store(now_us);
    const bool drained = !publish_track || publish_track->GetCachedDurationMs() == 0 ||
                         now_us - end_time_us_.load() >= kPublishDrainUs;
    if (drained) {
      // Clearing active_ ensures the end is posted once; HandleEnd reactivates playout when it
      // loops.
      active_.store(false);
      const int64_t range_end = provider_->GetRangeEndMs();
      PostTaskToMainQueue(FROM_HERE,
                          base::BindOnce(&AudioBgmSource::HandleEnd, weak_self_,
                                         range_end >= 1 ? range_end : duration, duration));
      return;
    }
  }
  // Progress is throttled; with the default 300 ms interval, at most one progress post is made
  // every 300000 us.
  const int64_t interval_us = int64_t{GetBgmProgressIntervalMs()} * 1000;
  if (now_us - last_progress_time_us_.load() >= interval_us) {
    last_progress_time_us_.store(now_us);
    PostTaskToMainQueue(FROM_HERE, base::BindOnce(&AudioBgmSource::ReportProgress, weak_self_,
                                                  position, duration));
  }
}

}  // namespace tamrel::audio
