/*
 * Keeps the background-music sources of one process, keyed by 64-bit id, together with a PCM cache
 * and a volume equalizer that all sources share. Play control is forwarded to the source for the
 * id. Settings for an id without a source are held as pending params and handed to the source when
 * Preload or Start creates it. Source events come back through the On methods and are republished
 * on the audio listener registry, keyed by the id as text. Create sets the weak self-reference,
 * and Init must come after it to hook the process clear event.
 */
#include "audio/engine2/bgm_service/audio_bgm_service_impl.h"

#include <algorithm>
#include <cinttypes>
#include <utility>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_log_tags.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_factory.h"
#include "audio/engine2/bgm_service/music_resource_decoder/source_for_log.h"
#include "audio/engine2/statistics/audio_status_sets.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

// Every line begins with "%s", which receives an empty prefix.
#define SERVICE_LOG(severity, format, ...) \
  LogPrintTagged(severity, __FILE__, __LINE__, &kAudioBgmLogTag, format, "", ##__VA_ARGS__)

namespace tamrel::audio {
namespace {

// Entries of the common audio key table.
constexpr size_t kSmart3aStrategyFlagKey = 34;
// Each constant indexes the common key table, and the default next to it is used when the config
// has no value.
constexpr size_t kDspVersionKey = 36;
constexpr size_t kVolumeEqualizeModeKey = 47;
constexpr int64_t kDefaultDspVersion = 2;
constexpr int64_t kDefaultVolumeEqualizeMode = 3;
constexpr int64_t kDefaultSmart3aStrategyFlag = 0;
constexpr uint32_t kRuvoDspVersion = 2;
// Used as a mask, so it tests the bit whose value is 32 in the strategy flag.
constexpr int64_t kKtvModeBit = 32;

// Passed to the decoder factory when a decoder is opened only to read the duration.
constexpr int32_t kDurationDecoderOption = 4500000;

// Listener registry events.
constexpr uint32_t kEventPlayStarted = 0;
// These ids are published on the audio registry. kEventWarning and kEventClear belong to the
// process registry, so their values may repeat ids used here.
constexpr uint32_t kEventProgress = 1;
constexpr uint32_t kEventLoopRemain = 2;
constexpr uint32_t kEventPlayEnded = 3;
constexpr uint32_t kEventPreloadProgress = 4;
constexpr uint32_t kEventPreloadError = 5;
constexpr uint32_t kEventStartRequested = 6;
constexpr uint32_t kEventStop = 7;
constexpr uint32_t kEventSeek = 8;
constexpr uint32_t kEventPause = 9;
constexpr uint32_t kEventResume = 10;
constexpr uint32_t kEventWarning = 2;
constexpr uint32_t kEventClear = 8;
constexpr int32_t kWarningDecodeFailed = 10016;
constexpr int32_t kWarningOpenFailed = 10015;

constexpr int32_t kPlayCountOverMax = -4009;
constexpr char kPlayCountOverMaxText[] = "Play BGM count over max.";
constexpr char kPreloadCountOverMaxText[] = "Preload bgm count over max.";

int64_t ConfigInt(size_t key_index, int64_t default_value) {
  // The default applies both when the config center is asked and when it returns no value.
  return ConfigCenter::GetInstance()
      ->GetInt(AudioConfigKeys::GetCommonKeys()[key_index], true, default_value)
      .value.value_or(default_value);
}

// The low 16 bits of the source's address, 0 for none.
unsigned long ShortTag(const AudioBgmSource* source) {
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(source) & 0xFFFF);
}

std::string TrackText(const std::shared_ptr<AudioTrack>& track) {
  if (!track)
    return "track null";
  return "track id:" + track->GetId() + " type:" + AudioTrackTypeToString(track->GetType());
}

template <typename... Args>
void PublishForId(uint32_t event_id, int64_t bgm_id, Args&&... args) {
  ListenerRegistry::Get(kAudioListeners)
      ->Publish(event_id, std::to_string(bgm_id), std::forward<Args>(args)...);
}

template <typename... Args>
void Announce(uint32_t event_id, Args&&... args) {
  ListenerRegistry::Get(kAudioListeners)
      ->Publish(event_id, std::string(), std::forward<Args>(args)...);
}

void PublishWarning(int32_t code, const std::string& message) {
  ListenerRegistry::Get(kProcessListeners)->Publish(kEventWarning, std::string(), code, message);
}

}  // namespace

std::shared_ptr<BgmService> BgmService::Create() {
  return AudioBgmServiceImpl::Create();
}

int64_t BgmService::GetDurationByPath(const std::string& path) {
  int32_t error_code = 0;
  std::unique_ptr<MusicResourceDecoder> decoder =
      MusicResourceDecoderFactory::Create(path, &error_code, kDurationDecoderOption);
  if (!decoder) {
    LogPrintTaggedOnChange(LOG_WARNING, __FILE__, __LINE__, &kAudioBgmLogTag,
                           "%sGetDurationByPath open failed. path=%s Error Code:%d", "",
                           SourceForLog(path).c_str(), error_code);
    return -1;
  }
  const int64_t duration_ms = decoder->GetDuration();
  LogPrintTaggedOnChange(LOG_INFO, __FILE__, __LINE__, &kAudioBgmLogTag,
                         "%sGetDurationByPath opened, duration=%ld", "",
                         static_cast<long>(duration_ms));
  decoder->Close();
  return duration_ms;
}

std::shared_ptr<AudioBgmServiceImpl> AudioBgmServiceImpl::Create(
    AudioBgmSource::DecodeProviderMaker make_decode_provider) {
  std::shared_ptr<AudioBgmServiceImpl> service(
      new AudioBgmServiceImpl(std::move(make_decode_provider)));
  // The constructor cannot hold a shared_ptr to itself, so the weak reference is set here. Sources
  // and the clear listener use it to reach the service without owning it.
  service->weak_self_ = service;
  return service;
}

AudioBgmServiceImpl::AudioBgmServiceImpl(AudioBgmSource::DecodeProviderMaker make_decode_provider)
    : make_decode_provider_(std::move(make_decode_provider)),
      pcm_cache_(std::make_shared<BgmPcmCache>(BgmPcmCache::kServiceCapacity)) {}

AudioBgmServiceImpl::~AudioBgmServiceImpl() = default;

std::shared_ptr<BgmService> AudioBgmServiceImpl::shared_from_this() {
  // Returns null once the last owner has released the service.
  return weak_self_.lock();
}

void AudioBgmServiceImpl::Init() {
  // The listener holds only weak_self_, so a service that has already been destroyed is not
  // called.
  ListenerRegistry::Get(kProcessListeners)
      ->AddListener(kEventClear, std::string(), weak_self_,
                    MakeListenerCallback(weak_self_, &AudioBgmServiceImpl::OnClear));
}

void AudioBgmServiceImpl::OnClear() {
  SERVICE_LOG(LOG_INFO, "%sclear.");
  // Cached PCM and the equalizer are dropped. The next new source creates the equalizer again if
  // the config still enables it.
  pcm_cache_->Clear();
  volume_equalizer_.reset();
}

// ---- Sources and pending settings.

std::shared_ptr<AudioBgmSource> AudioBgmServiceImpl::FindSource(int64_t bgm_id) const {
  const auto found = sources_.find(bgm_id);
  return found == sources_.end() ? nullptr : found->second;
}

std::shared_ptr<BgmSourceParams> AudioBgmServiceImpl::FindPendingParams(int64_t bgm_id) const {
  const auto found = pending_params_.find(bgm_id);
  return found == pending_params_.end() ? nullptr : found->second;
}

std::shared_ptr<BgmSourceParams> AudioBgmServiceImpl::GetOrCreatePendingParams(int64_t bgm_id) {
  // operator[] inserts an empty entry for a new id, which is filled right away. New params start
  // at the global volume, like a new source.
  std::shared_ptr<BgmSourceParams>& params = pending_params_[bgm_id];
  if (!params) {
    params = std::make_shared<BgmSourceParams>();
    params->bgm_id = bgm_id;
    params->playout_volume = global_volume_;
    params->publish_volume = global_volume_;
  }
  return params;
}

void AudioBgmServiceImpl::ApplyPendingParams(int64_t bgm_id,
                                             const std::shared_ptr<AudioBgmSource>& source) {
  const auto found = pending_params_.find(bgm_id);
  if (found == pending_params_.end() || !source)
    return;
  const std::shared_ptr<BgmSourceParams> params = found->second;
  // Erased before applying, so pending settings reach the source only once. A null entry is just
  // dropped.
  pending_params_.erase(found);
  if (params)
    source->SetBgmSourceParams(params);
}

bool AudioBgmServiceImpl::IsVolumeEqualizeEnabled() {
  const uint32_t dsp = AudioStatusRegistry::GetCaptureStatusSet()->dsp_version_in_use.GetValue(
      static_cast<uint32_t>(ConfigInt(kDspVersionKey, kDefaultDspVersion)));
  const bool ruvo_dsp = dsp == kRuvoDspVersion;
  const bool equalize = (ConfigInt(kVolumeEqualizeModeKey, kDefaultVolumeEqualizeMode) & 1) != 0;
  const bool ktv =
      (ConfigInt(kSmart3aStrategyFlagKey, kDefaultSmart3aStrategyFlag) & kKtvModeBit) != 0;
  SERVICE_LOG(LOG_INFO, "%sruvo_dsp_used:%d volume_equalize:%d ktv_mode:%d", ruvo_dsp ? 1 : 0,
              equalize ? 1 : 0, ktv ? 1 : 0);
  // All three must hold. With the defaults, equalize mode 3 has bit 0 set, but strategy flag 0
  // lacks the KTV bit, so equalizing is off.
  return ruvo_dsp && equalize && ktv;
}

std::shared_ptr<AudioBgmSource> AudioBgmServiceImpl::GetOrCreateSource(
    int64_t bgm_id,
    const BgmPlayParams& params) {
  // An existing source is returned as is, and the new params are ignored.
  if (std::shared_ptr<AudioBgmSource> source = FindSource(bgm_id))
    return source;
  // The equalizer is switched on or off only when a source is created, following the config at
  // that moment.
  const bool equalize = IsVolumeEqualizeEnabled();
  if (equalize && !volume_equalizer_) {
    SERVICE_LOG(LOG_INFO, "%senable volume equalize.");
    volume_equalizer_ = std::make_shared<AudioBgmVolumeEqualizer>();
  } else if (!equalize && volume_equalizer_) {
    SERVICE_LOG(LOG_INFO, "%sdisable volume equalize.");
    volume_equalizer_.reset();
  }
  std::shared_ptr<AudioBgmSource> source =
      AudioBgmSource::Create(bgm_id, weak_self_, volume_equalizer_, pcm_cache_, params,
                             make_decode_provider_);
  // A new source takes the global volume. Pending per-id volumes are applied afterwards by
  // ApplyPendingParams and override it.
  source->SetPlayoutVolume(global_volume_);
  source->SetPublishVolume(global_volume_);
  sources_[bgm_id] = source;
  SERVICE_LOG(LOG_INFO, "%sCreate bgm source:0x%04lx for id:%" PRId64 " path:%s",
              ShortTag(source.get()), bgm_id, SourceForLog(params.path).c_str());
  return source;
}

size_t AudioBgmServiceImpl::CountPreloadedSources() const {
  return static_cast<size_t>(
      std::count_if(sources_.begin(), sources_.end(), [](const auto& entry) {
        // Only sources that seek precisely and keep their cache count toward the preload limit.
        if (!entry.second)
          return false;
        const BgmPlayParams params = entry.second->GetPlayParams();
        return params.enable_seek_precisely && params.cache_clean_mode == kBgmCacheNonClean;
      }));
}

// ---- Play control.

void AudioBgmServiceImpl::Preload(int64_t bgm_id, const BgmPlayParams& params) {
  SERVICE_LOG(LOG_INFO, "%spreload id:%" PRId64 " %s", bgm_id,
              BgmPlayParamsForLog(params).c_str());
  // The limit applies only to new ids, so an id that already has a source can preload again.
  if (CountPreloadedSources() >= kMaxPreloadedSources && !FindSource(bgm_id)) {
    SERVICE_LOG(LOG_WARNING, "%s%s id:%" PRId64, kPreloadCountOverMaxText, bgm_id);
    // The id is sent as the key and also as the first argument.
    PublishForId(kEventPreloadError, bgm_id, bgm_id, int32_t{kBgmNumberOverLimit},
                 std::string(kPreloadCountOverMaxText));
    return;
  }
  const std::shared_ptr<AudioBgmSource> source = GetOrCreateSource(bgm_id, params);
  ApplyPendingParams(bgm_id, source);
  source->Preload(params);
}

void AudioBgmServiceImpl::Start(int64_t bgm_id, const BgmPlayParams& params) {
  SERVICE_LOG(LOG_INFO, "%sstart id:%" PRId64 " %s", bgm_id, BgmPlayParamsForLog(params).c_str());
  // The request is announced before the limit check, so subscribers see starts that are then
  // refused.
  Announce(kEventStartRequested, bgm_id, params);
  // The limit is skipped for an existing id and for a path whose PCM is already cached.
  if (sources_.size() >= kMaxSources && !FindSource(bgm_id) && !pcm_cache_->Lookup(params.path)) {
    SERVICE_LOG(LOG_WARNING, "%s%s id:%" PRId64, kPlayCountOverMaxText, bgm_id);
    BgmPlayStartInfo info;
    info.bgm_id = bgm_id;
    info.code = kPlayCountOverMax;
    info.message = kPlayCountOverMaxText;
    // A refusal is reported like a start, with the over-max code and text in the start info.
    OnPlayStarted(info);
    return;
  }
  const std::shared_ptr<AudioBgmSource> source = GetOrCreateSource(bgm_id, params);
  ApplyPendingParams(bgm_id, source);
  source->Start(params);
}

void AudioBgmServiceImpl::Control(int64_t bgm_id,
                                  uint32_t event_id,
                                  void (AudioBgmSource::*operation)()) {
  // Held: a subscriber of the announcement may destroy the id.
  const std::shared_ptr<AudioBgmSource> source = FindSource(bgm_id);
  if (!source)
    return;
  Announce(event_id, bgm_id);
  ((*source).*operation)();
}

void AudioBgmServiceImpl::Stop(int64_t bgm_id) {
  SERVICE_LOG(LOG_INFO, "%sstop id:%" PRId64, bgm_id);
  Control(bgm_id, kEventStop, &AudioBgmSource::Stop);
}

void AudioBgmServiceImpl::Pause(int64_t bgm_id) {
  SERVICE_LOG(LOG_INFO, "%spause id:%" PRId64, bgm_id);
  Control(bgm_id, kEventPause, &AudioBgmSource::Pause);
}

void AudioBgmServiceImpl::Resume(int64_t bgm_id) {
  SERVICE_LOG(LOG_INFO, "%sresume id:%" PRId64, bgm_id);
  Control(bgm_id, kEventResume, &AudioBgmSource::Resume);
}

void AudioBgmServiceImpl::Seek(int64_t bgm_id, int64_t position_ms, int64_t request_time_ms) {
  const std::shared_ptr<AudioBgmSource> source = FindSource(bgm_id);
  if (!source)
    return;
  // Subscribers get the raw position, while the source gets it floored at 0: -50 is announced as
  // -50 and seeks to 0.
  Announce(kEventSeek, bgm_id, position_ms);
  source->Seek(std::max<int64_t>(position_ms, 0), request_time_ms);
}

void AudioBgmServiceImpl::Destroy(int64_t bgm_id) {
  std::shared_ptr<AudioBgmSource> source;
  const auto found = sources_.find(bgm_id);
  if (found != sources_.end()) {
    // The source is moved out and its entry erased before Stop and Release, so lookups made during
    // those calls no longer find the id.
    source = std::move(found->second);
    sources_.erase(found);
  }
  if (source) {
    source->Stop();
    source->Release();
  }
  // Pending settings go too, so a later source for the same id starts fresh.
  pending_params_.erase(bgm_id);
  SERVICE_LOG(LOG_INFO, "%sDestroyed bgm. bgm_id:%" PRId64 " bgm_source:0x%04lx", bgm_id,
              ShortTag(source.get()));
}

// ---- Settings.

template <typename Value>
void AudioBgmServiceImpl::SetOrKeep(int64_t bgm_id,
                                    void (AudioBgmSource::*setter)(Value),
                                    Value BgmSourceParams::*field,
                                    Value value) {
  // A live source gets the value at once. Otherwise it is stored in the pending params through the
  // field pointer until a source exists.
  if (const std::shared_ptr<AudioBgmSource> source = FindSource(bgm_id))
    ((*source).*setter)(value);
  else
    (*GetOrCreatePendingParams(bgm_id)).*field = value;
}

void AudioBgmServiceImpl::SetPitch(int64_t bgm_id, float octaves) {
  SetOrKeep(bgm_id, &AudioBgmSource::SetPitch, &BgmSourceParams::pitch, octaves);
}

void AudioBgmServiceImpl::SetSpeedRate(int64_t bgm_id, float rate) {
  SetOrKeep(bgm_id, &AudioBgmSource::SetSpeedRate, &BgmSourceParams::speed_rate, rate);
}

void AudioBgmServiceImpl::SetScratchSpeedRate(int64_t bgm_id, float rate) {
  SetOrKeep(bgm_id, &AudioBgmSource::SetScratchSpeedRate, &BgmSourceParams::scratch_speed_rate,
            rate);
}

void AudioBgmServiceImpl::SetActiveChannel(int64_t bgm_id, int32_t channel) {
  SetOrKeep(bgm_id, &AudioBgmSource::SetActiveChannel, &BgmSourceParams::active_channel,
            channel);
}

void AudioBgmServiceImpl::SetPlayoutVolume(int64_t bgm_id, int32_t volume) {
  SetOrKeep(bgm_id, &AudioBgmSource::SetPlayoutVolume, &BgmSourceParams::playout_volume, volume);
}

void AudioBgmServiceImpl::SetPublishVolume(int64_t bgm_id, int32_t volume) {
  SetOrKeep(bgm_id, &AudioBgmSource::SetPublishVolume, &BgmSourceParams::publish_volume, volume);
}

void AudioBgmServiceImpl::SetTrack(
    int64_t bgm_id,
    const std::shared_ptr<AudioTrack>& track,
    int32_t wanted_type,
    const char* refusal,
    void (AudioBgmSource::*setter)(const std::shared_ptr<AudioTrack>&),
    std::shared_ptr<AudioTrack> BgmSourceParams::*field) {
  SERVICE_LOG(LOG_INFO, "%sid:%" PRId64 " add %s", bgm_id, TrackText(track).c_str());
  // A track of the wrong type is refused before any state changes. A null track has no type to
  // check and passes, clearing the track.
  if (track && track->GetType() != wanted_type) {
    SERVICE_LOG(LOG_WARNING, "%s%s", refusal);
    return;
  }
  if (const std::shared_ptr<AudioBgmSource> source = FindSource(bgm_id))
    ((*source).*setter)(track);
  else if (track || FindPendingParams(bgm_id))
    (*GetOrCreatePendingParams(bgm_id)).*field = track;
  // An empty track for an id with nothing pending changes nothing: players
  // clear their track after destroying the id, which must leave no record.
}

void AudioBgmServiceImpl::SetPlayoutTrack(int64_t bgm_id,
                                          const std::shared_ptr<AudioTrack>& track) {
  SetTrack(bgm_id, track, kBgmSourcePlayout, "set wrong playout track",
           &AudioBgmSource::SetPlayoutTrack, &BgmSourceParams::playout_track);
}

void AudioBgmServiceImpl::SetPublishTrack(int64_t bgm_id,
                                          const std::shared_ptr<AudioTrack>& track) {
  SetTrack(bgm_id, track, kBgmSourcePublish, "set wrong publish track",
           &AudioBgmSource::SetPublishTrack, &BgmSourceParams::publish_track);
}

void AudioBgmServiceImpl::SetGlobalVolume(int32_t volume) {
  SERVICE_LOG(LOG_INFO, "%sglobal volume=%d", volume);
  // Overwrites both volumes of every source and every pending entry, replacing any per-id volume
  // set earlier.
  global_volume_ = volume;
  for (const auto& [id, source] : sources_) {
    if (source) {
      source->SetPlayoutVolume(volume);
      source->SetPublishVolume(volume);
    }
  }
  for (const auto& [id, params] : pending_params_) {
    if (params) {
      params->playout_volume = volume;
      params->publish_volume = volume;
    }
  }
}

void AudioBgmServiceImpl::SetMusicTrack(int64_t bgm_id, int32_t track_index) {
  if (const std::shared_ptr<AudioBgmSource> source = FindSource(bgm_id))
    source->SetMusicTrack(track_index);
}

void AudioBgmServiceImpl::SetProgressCallbackInterval(int32_t interval_ms) {
  const int32_t clamped =
      std::clamp(interval_ms, kMinProgressIntervalMs, kMaxProgressIntervalMs);
  SetBgmProgressIntervalMs(clamped);
  SERVICE_LOG(LOG_INFO, "%sset progress callback interval:%d", clamped);
}

// ---- Getters.

int32_t AudioBgmServiceImpl::GetMusicTrack(int64_t bgm_id) {
  const std::shared_ptr<AudioBgmSource> source = FindSource(bgm_id);
  // An unknown id answers -1 here, and 0 or an empty string in the other getters.
  return source ? source->GetMusicTrack() : -1;
}

int64_t AudioBgmServiceImpl::GetDuration(int64_t bgm_id) {
  const std::shared_ptr<AudioBgmSource> source = FindSource(bgm_id);
  return source ? source->GetDuration() : 0;
}

int64_t AudioBgmServiceImpl::GetPosition(int64_t bgm_id) {
  const std::shared_ptr<AudioBgmSource> source = FindSource(bgm_id);
  return source ? source->GetPosition() : 0;
}

std::string AudioBgmServiceImpl::GetTrackInfo(int64_t bgm_id) {
  const std::shared_ptr<AudioBgmSource> source = FindSource(bgm_id);
  return source ? source->GetTrackInfo() : std::string();
}

// ---- Source events.

void AudioBgmServiceImpl::OnPlayStarted(const BgmPlayStartInfo& info) {
  PublishForId(kEventPlayStarted, info.bgm_id, info);
}

void AudioBgmServiceImpl::OnProgress(int64_t bgm_id, int64_t position_ms, int64_t duration_ms) {
  PublishForId(kEventProgress, bgm_id, bgm_id, position_ms, duration_ms);
}

void AudioBgmServiceImpl::OnPlayEnded(int64_t bgm_id,
                                      int32_t code,
                                      const std::string& message,
                                      const BgmExtraInfo& info) {
  PublishForId(kEventPlayEnded, bgm_id, bgm_id, code, message, info);
  // A decode failure is also raised as a process-wide warning.
  if (code == kBgmDecodeFailed)
    PublishWarning(kWarningDecodeFailed, message);
}

void AudioBgmServiceImpl::OnLoopRemain(int64_t bgm_id, int32_t remaining) {
  // Widened to 64 bits before publishing.
  PublishForId(kEventLoopRemain, bgm_id, bgm_id, int64_t{remaining});
}

void AudioBgmServiceImpl::OnPreloadProgress(int64_t bgm_id, int32_t percent) {
  PublishForId(kEventPreloadProgress, bgm_id, bgm_id, percent);
}

void AudioBgmServiceImpl::OnPreloadError(int64_t bgm_id,
                                         int32_t code,
                                         const std::string& message) {
  PublishForId(kEventPreloadError, bgm_id, bgm_id, code, message);
  // Decode and open failures also raise their process warnings. Other codes reach only the per-id
  // event.
  if (code == kBgmDecodeFailed)
    PublishWarning(kWarningDecodeFailed, message);
  else if (code == kBgmOpenFailed)
    PublishWarning(kWarningOpenFailed, message);
}

}  // namespace tamrel::audio
