/*
 * Carries out the pipeline that the header describes. Each public call binds its Do* method to a
 * shared pointer of the pipeline and hands it to the SDK main queue, where all chain state
 * changes. DoStart silently ends the previous playback, takes a fresh bgm id, builds the tracks
 * and DenoiseStage in SetUpPlayback, subscribes to the service's events under that id and only
 * then asks the service to start. Event handlers drop anything not carrying the current id, move
 * state_ between idle 0, starting 1, playing 2 and paused 3, and end a playback through ReleaseAll
 * followed by NotifyCompleted. Notifications reach the listener through the dispatcher, which runs
 * the Deliver* methods.
 */
#include "sdk/kelvora/denoise_player/audio_denoise_player_pipeline.h"

#include <algorithm>
#include <utility>

#include "audio/engine2/bgm_service/music_resource_decoder/source_for_log.h"
#include "platform/base/bind.h"
#include "platform/base/time/time.h"
#include "sdk/kelvora/denoise_player/denoise_player_completion_codes.h"
#include "tamrel_base/init/sdk_version.h"
#include "tamrel_base/init/tamrel_base_init.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/service_registry.h"

// Tags every line of this file; the ## before __VA_ARGS__ lets a format with no arguments compile.
#define PLAYER_LOG(severity, format, ...) \
  LogPrint(severity, __FILE__, __LINE__, "[kelvora-player] " format, ##__VA_ARGS__)

namespace tamrel::kelvora::player {
namespace {

// Registry id of the IO service, used only when Options gives no io_service.
constexpr int32_t kIOServiceId = 5;
// DoStart sets starting, the start event sets playing, DoPause and DoResume move between playing
// and paused, and ReleaseAll returns to idle; tests read these numbers through state().
constexpr int32_t kStatePlaying = 2;
constexpr int32_t kStatePaused = 3;
constexpr int32_t kStateStarting = 1;
constexpr int32_t kStateIdle = 0;

// Listener registry kind 1 events of the background-music service.
constexpr uint32_t kEventPlayStarted = 0;
constexpr uint32_t kEventProgress = 1;
constexpr uint32_t kEventPlayEnded = 3;

// The longest a playback waits for its chain to play out after the end.
constexpr int64_t kDrainLimitMs = 1000;

// Followed by the bgm id, so id 7 gives a raw track named "kelvora_denoise_player_raw_7" and each
// playback's tracks have names of their own.
constexpr char kRawTrackPrefix[] = "kelvora_denoise_player_raw_";
constexpr char kDenoisedTrackPrefix[] = "kelvora_denoise_player_denoised_";

// Ids never repeat within the process.
std::atomic<int64_t> g_next_bgm_id{1};

// fetch_add returns the value before the increment: the first call gives 1, the next 2. The
// constructor takes one id and every DoStart takes another.
int64_t NextBgmId() {
  return g_next_bgm_id.fetch_add(1);
}

bool IsHttpSource(const std::string& source) {
  return source.rfind("http://", 0) == 0 || source.rfind("https://", 0) == 0;
}

}  // namespace

// Uses new because the constructor is private. Owning the pipeline by shared_ptr from the start is
// what shared_from_this and weak_from_this below require.
std::shared_ptr<AudioDenoisePlayerPipeline> AudioDenoisePlayerPipeline::Create(Options options) {
  return std::shared_ptr<AudioDenoisePlayerPipeline>(
      new AudioDenoisePlayerPipeline(std::move(options)));
}

// The id taken here is never started; the first DoStart stops and destroys it before taking its
// own.
AudioDenoisePlayerPipeline::AudioDenoisePlayerPipeline(Options options)
    : options_(std::move(options)), bgm_id_(NextBgmId()) {
  InitializeTamrelBase(TamrelBaseConfig());
  dispatcher_ = MainThreadDispatcher::Create();
  PLAYER_LOG(LOG_INFO, "pipeline created, bgm_id=%lld, version=%s",
             static_cast<long long>(bgm_id_.load()), SdkVersionString().c_str());
}

AudioDenoisePlayerPipeline::~AudioDenoisePlayerPipeline() {
  PLAYER_LOG(LOG_INFO, "pipeline destroying, bgm_id=%lld", static_cast<long long>(bgm_id_.load()));
  // Idle means ReleaseAll already ran, or nothing ever started, so there is nothing to release.
  if (state_.load() == kStateIdle)
    return;
  const std::shared_ptr<DispatchQueue> main_queue = GetMainQueue();
  // The chain's members are main-queue state, so they are torn down only when the last reference
  // drops there. No completion is reported either way.
  if (main_queue && main_queue->RunsTasksInCurrentSequence()) {
    PLAYER_LOG(LOG_WARNING, "destroyed without Stop(), cleanup on main queue");
    ReleaseAll();
  } else {
    PLAYER_LOG(LOG_WARNING,
               "destroyed without Stop() off main queue, playback resources may leak");
  }
}

// ---- Public operations, any thread.

template <typename... Params, typename... Args>
void AudioDenoisePlayerPipeline::RunOnMainQueue(
    void (AudioDenoisePlayerPipeline::*method)(Params...),
    Args&&... args) {
  // Binding shared_from_this() keeps the pipeline alive until the task has run, even if the caller
  // drops its reference right after the call.
  RunOrPostOnMainQueue(FROM_HERE,
                       base::BindOnce(method, shared_from_this(), std::forward<Args>(args)...));
}

void AudioDenoisePlayerPipeline::SetListener(std::weak_ptr<AudioDenoisePlayerListener> listener) {
  // The lock keeps this swap from racing with LockListener on the application's thread.
  std::lock_guard<std::mutex> hold(mutex_);
  listener_ = std::move(listener);
}

void AudioDenoisePlayerPipeline::Start(const DenoisePlayerStartParams& params) {
  PLAYER_LOG(LOG_INFO, "Start: source=%s denoiserType=%d",
             audio::SourceForLog(params.source).c_str(), params.denoiserType);
  RunOnMainQueue(&AudioDenoisePlayerPipeline::DoStart, params);
}

void AudioDenoisePlayerPipeline::Stop() {
  PLAYER_LOG(LOG_INFO, "Stop");
  RunOnMainQueue(&AudioDenoisePlayerPipeline::DoStop);
}

void AudioDenoisePlayerPipeline::Pause() {
  RunOnMainQueue(&AudioDenoisePlayerPipeline::DoPause);
}

void AudioDenoisePlayerPipeline::Resume() {
  RunOnMainQueue(&AudioDenoisePlayerPipeline::DoResume);
}

void AudioDenoisePlayerPipeline::SetVolume(int32_t volume) {
  RunOnMainQueue(&AudioDenoisePlayerPipeline::DoSetVolume, volume);
}

void AudioDenoisePlayerPipeline::SeekTo(int64_t position_ms) {
  RunOnMainQueue(&AudioDenoisePlayerPipeline::DoSeekTo, position_ms);
}

int64_t AudioDenoisePlayerPipeline::GetDuration() {
  // Fast path: a duration known from the start or progress events.
  const int64_t duration_ms = duration_ms_.load();
  if (duration_ms > 0)
    return duration_ms;
  // The source is copied under the lock and probed outside it, so a slow open of the path blocks
  // no other caller of mutex_.
  std::string source;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    source = source_;
  }
  if (source.empty())
    return -1;
  return audio::BgmService::GetDurationByPath(source);
}

std::string AudioDenoisePlayerPipeline::CallExperimentalAPI(const std::string& /*json*/) {
  // Applications may call from several threads; the answer is a member.
  std::lock_guard<std::mutex> hold(mutex_);
  // Cleared and returned by copy under the lock, so the answer is always an empty string.
  experimental_result_.clear();
  return experimental_result_;
}

// ---- Services.

std::shared_ptr<audio::BgmService> AudioDenoisePlayerPipeline::GetBgmService() const {
  // Whatever the option returns is used, a null pointer included; this lets tests model a missing
  // service.
  if (options_.bgm_service)
    return options_.bgm_service();
  std::shared_ptr<audio::BgmService> service;
  ServiceRegistry::GetOrCreate<audio::BgmService>(ServiceRegistry::GetInstance(),
                                                  audio::BgmService::kServiceId, service);
  return service;
}

std::shared_ptr<AudioIOService> AudioDenoisePlayerPipeline::GetIOService() const {
  if (options_.io_service)
    return options_.io_service();
  std::shared_ptr<AudioIOService> service;
  ServiceRegistry::GetOrCreate<AudioIOService>(ServiceRegistry::GetInstance(), kIOServiceId,
                                               service);
  return service;
}

// ---- Main queue.

void AudioDenoisePlayerPipeline::DoStart(const DenoisePlayerStartParams& params) {
  PLAYER_LOG(LOG_INFO, "DoStart on main queue: source=%s",
             audio::SourceForLog(params.source).c_str());
  // Without the service the previous playback cannot be stopped or destroyed. Only its events and
  // tracks are released before code 3 is reported.
  const std::shared_ptr<audio::BgmService> service = GetBgmService();
  if (!service) {
    PLAYER_LOG(LOG_ERROR, "BgmService unavailable");
    UnsubscribeBgmEvents();
    ReleasePlayback();
    state_.store(kStateIdle);
    NotifyCompleted(kCompletedCannotStart, kBgmServiceUnavailable);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Under the lock because GetDuration reads source_ from other threads.
    source_ = params.source;
  }
  denoiser_type_ = params.denoiserType;
  // Keeps GetDuration from reporting the previous source's length; until the start event it probes
  // the new path.
  duration_ms_.store(-1);

  // The previous playback goes without a word.
  UnsubscribeBgmEvents();
  service->Stop(bgm_id_.load());
  service->Destroy(bgm_id_.load());
  ReleasePlayback();

  // From here on, late events of the previous playback fail the id checks in the handlers.
  bgm_id_.store(NextBgmId());
  state_.store(kStateStarting);
  // A missing IO service ends up here too, so it is reported with the track-creation message.
  if (!SetUpPlayback()) {
    ReleasePlayback();
    state_.store(kStateIdle);
    NotifyCompleted(kCompletedCannotStart, kCreatePlayoutTrackFailed);
    return;
  }
  // Any nonzero type enables the stage; 0 leaves it as made, and the tests hear the source
  // unchanged in that case.
  if (denoiser_type_ != 0)
    denoise_stage_->SetEnabled(true);
  // Before the service can report: a refused start is reported inside Start.
  SubscribeBgmEvents();

  audio::BgmPlayParams play;
  play.path = params.source;
  play.loop_count = 0;
  play.publish = false;
  play.bgm_id = bgm_id_.load();
  // Applies the volume that DoSetVolume stored, which may have been set while idle, before the
  // first frame is decoded.
  service->SetPlayoutVolume(bgm_id_.load(), volume_.load());
  // The outcome arrives later as OnBgmPlayStarted, through the listeners subscribed just above.
  service->Start(bgm_id_.load(), play);
}

// Wires the chain: the service writes into the raw track, the stage reads it and writes the
// denoised track, and the IO service plays the denoised track. The stage holds both tracks before
// the service or the IO service sees either.
bool AudioDenoisePlayerPipeline::SetUpPlayback() {
  const std::shared_ptr<audio::BgmService> service = GetBgmService();
  if (!service)
    return false;
  const std::shared_ptr<AudioIOService> io_service = GetIOService();
  if (!io_service) {
    PLAYER_LOG(LOG_ERROR, "audio io service unavailable");
    return false;
  }
  const std::string id = std::to_string(bgm_id_.load());
  raw_track_ = audio::CreateAudioTrack(audio::kBgmSourcePlayout, kRawTrackPrefix + id);
  if (!raw_track_) {
    PLAYER_LOG(LOG_ERROR, "create raw playout track failed");
    return false;
  }
  denoised_track_ = audio::CreateAudioTrack(audio::kBgmSourcePlayout, kDenoisedTrackPrefix + id);
  if (!denoised_track_) {
    PLAYER_LOG(LOG_ERROR, "create denoised playout track failed");
    // Undoes the raw track here; on any false return the caller's ReleasePlayback clears the rest.
    raw_track_.reset();
    return false;
  }
  // An injected processor factory wins; otherwise the default suppressor is built with
  // processor_options.
  denoise_stage_ = std::make_shared<DenoiseStage>(
      options_.make_processor
          ? options_.make_processor()
          : std::make_unique<QKDenoiseFrameProcessor>(options_.processor_options));
  denoise_stage_->SetStrategy(denoiser_type_);
  denoise_stage_->SetRawTrack(raw_track_->AsAudioTrack());
  denoise_stage_->SetDenoisedTrack(denoised_track_->AsTrackWriter());
  service->SetPlayoutTrack(bgm_id_.load(), raw_track_->AsAudioTrack());
  io_service->AddInputTrack(denoised_track_->AsAudioTrack());
  return true;
}

void AudioDenoisePlayerPipeline::ReleasePlayback() {
  // The stage is made only after both tracks, so with no tracks there is nothing to undo.
  if (!raw_track_ && !denoised_track_)
    return;
  const std::shared_ptr<AudioIOService> io_service = GetIOService();
  if (io_service && denoised_track_)
    io_service->RemoveInputTrack(denoised_track_->AsAudioTrack());
  if (const std::shared_ptr<audio::BgmService> service = GetBgmService())
    service->SetPlayoutTrack(bgm_id_.load(), nullptr);
  denoise_stage_.reset();
  raw_track_.reset();
  denoised_track_.reset();
  // Clearing draining_ turns any pending FinishDrainedPlayback into a no-op.
  draining_ = false;
}

void AudioDenoisePlayerPipeline::ReleaseAll() {
  // Unsubscribing first keeps the handlers away from anything the service reports for this id
  // while it stops and destroys it.
  UnsubscribeBgmEvents();
  if (const std::shared_ptr<audio::BgmService> service = GetBgmService()) {
    service->Stop(bgm_id_.load());
    service->Destroy(bgm_id_.load());
  }
  ReleasePlayback();
  state_.store(kStateIdle);
}

void AudioDenoisePlayerPipeline::SubscribeBgmEvents() {
  // The flag makes a repeated subscribe a no-op. Each name is the current id, so two pipelines
  // never share listeners.
  if (bgm_events_subscribed_)
    return;
  const std::weak_ptr<AudioDenoisePlayerPipeline> self = weak_from_this();
  const std::string name = std::to_string(bgm_id_.load());
  ListenerRegistry* registry = ListenerRegistry::Get(kAudioListeners);
  registry->AddListener(kEventPlayStarted, name, self,
                        MakeListenerCallback(self, &AudioDenoisePlayerPipeline::OnBgmPlayStarted));
  registry->AddListener(kEventProgress, name, self,
                        MakeListenerCallback(self, &AudioDenoisePlayerPipeline::OnBgmProgress));
  registry->AddListener(kEventPlayEnded, name, self,
                        MakeListenerCallback(self, &AudioDenoisePlayerPipeline::OnBgmPlayEnded));
  bgm_events_subscribed_ = true;
}

void AudioDenoisePlayerPipeline::UnsubscribeBgmEvents() {
  if (!bgm_events_subscribed_)
    return;
  const std::weak_ptr<AudioDenoisePlayerPipeline> self = weak_from_this();
  // Must be the same id that SubscribeBgmEvents used, which is why DoStart unsubscribes before
  // taking a new one.
  const std::string name = std::to_string(bgm_id_.load());
  ListenerRegistry* registry = ListenerRegistry::Get(kAudioListeners);
  for (uint32_t event : {kEventPlayStarted, kEventProgress, kEventPlayEnded})
    registry->RemoveListener(event, name, self);
  bgm_events_subscribed_ = false;
}

void AudioDenoisePlayerPipeline::DoStop() {
  PLAYER_LOG(LOG_INFO, "DoStop on main queue");
  // A Stop while idle, such as a second Stop or a Stop after completion, reports nothing.
  if (state_.load() == kStateIdle)
    return;
  ReleaseAll();
  // Also covers the starting state: the late start event finds no listener, so the only report is
  // code 1.
  NotifyCompleted(kCompletedStopped, std::string());
}

void AudioDenoisePlayerPipeline::DoPause() {
  PLAYER_LOG(LOG_INFO, "DoPause on main queue");
  // Only a playing playback pauses; a pause while starting is dropped, not deferred.
  if (state_.load() != kStatePlaying)
    return;
  if (const std::shared_ptr<audio::BgmService> service = GetBgmService())
    service->Pause(bgm_id_.load());
  state_.store(kStatePaused);
}

void AudioDenoisePlayerPipeline::DoResume() {
  PLAYER_LOG(LOG_INFO, "DoResume on main queue");
  if (state_.load() != kStatePaused)
    return;
  if (const std::shared_ptr<audio::BgmService> service = GetBgmService())
    service->Resume(bgm_id_.load());
  state_.store(kStatePlaying);
}

void AudioDenoisePlayerPipeline::DoSetVolume(int32_t volume) {
  // For example 250 is stored as 200 and -5 as 0. The value is kept while idle and applied at the
  // next DoStart.
  volume_.store(std::clamp(volume, 0, kMaxVolume));
  if (const std::shared_ptr<audio::BgmService> service = GetBgmService())
    service->SetPlayoutVolume(bgm_id_.load(), volume_.load());
}

void AudioDenoisePlayerPipeline::DoSeekTo(int64_t position_ms) {
  PLAYER_LOG(LOG_INFO, "DoSeekTo on main queue: position=%lld",
             static_cast<long long>(position_ms));
  // No state check: the seek goes to the current id along with the current time in milliseconds.
  if (const std::shared_ptr<audio::BgmService> service = GetBgmService())
    service->Seek(bgm_id_.load(), position_ms, base::TimeTicks::NowInMilliseconds());
}

// ---- Service events, main queue.

void AudioDenoisePlayerPipeline::OnBgmPlayStarted(const audio::BgmPlayStartInfo& info) {
  // Events of a replaced playback, or of another pipeline's id, are ignored.
  if (info.bgm_id != bgm_id_.load())
    return;
  // A refused start ends the playback at once with the mapped code and the service's message.
  if (info.code != 0) {
    PLAYER_LOG(LOG_ERROR, "bgm play start failed, code=%d msg=%s", info.code,
               info.message.c_str());
    const int32_t code = MapBgmResultToCode(info.code);
    ReleaseAll();
    NotifyCompleted(code, info.message);
    return;
  }
  PLAYER_LOG(LOG_INFO, "bgm play started, bgm_id=%lld", static_cast<long long>(info.bgm_id));
  if (const std::shared_ptr<audio::BgmService> service = GetBgmService())
    duration_ms_.store(service->GetDuration(bgm_id_.load()));
  state_.store(kStatePlaying);
  NotifyStarted();
}

void AudioDenoisePlayerPipeline::OnBgmProgress(int64_t bgm_id,
                                               int64_t position_ms,
                                               int64_t duration_ms) {
  if (bgm_id != bgm_id_.load())
    return;
  // Only positive durations are kept, but the listener still receives the reported value as it
  // came.
  if (duration_ms > 0)
    duration_ms_.store(duration_ms);
  NotifyProgress(position_ms, duration_ms);
}

void AudioDenoisePlayerPipeline::OnBgmPlayEnded(int64_t bgm_id,
                                                int32_t code,
                                                const std::string& message,
                                                const audio::BgmExtraInfo& /*info*/) {
  if (bgm_id != bgm_id_.load())
    return;
  PLAYER_LOG(LOG_INFO, "bgm play end, bgm_id=%lld code=%d", static_cast<long long>(bgm_id), code);
  // Only a normal end with a chain not already draining waits. In every other case the playback
  // completes immediately below.
  if (code == 0 && denoise_stage_ && !draining_) {
    // The source's last frame is still in the chain and in the IO service,
    // which drops what it read ahead once the track leaves: release when all
    // of it went to the device, or at the latest after kDrainLimitMs.
    draining_ = true;
    const std::weak_ptr<AudioDenoisePlayerPipeline> self = weak_from_this();
    // The drained callback brings the finish back to the main queue, where draining_ and the chain
    // live. The timer is the fallback: if the device stops pulling audio, completion comes 1000 ms
    // after the end.
    denoise_stage_->NotifyWhenDrained([self, bgm_id, message] {
      RunOrPostOnMainQueue(FROM_HERE,
                           base::BindOnce(&AudioDenoisePlayerPipeline::FinishDrainedPlayback,
                                          self, bgm_id, message));
    });
    PostDelayedTaskToMainQueue(
        FROM_HERE,
        base::BindOnce(&AudioDenoisePlayerPipeline::FinishDrainedPlayback, self, bgm_id,
                       message),
        base::TimeDelta::FromMilliseconds(kDrainLimitMs));
    return;
  }
  const int32_t completion = MapBgmResultToCode(code);
  ReleaseAll();
  NotifyCompleted(completion, message);
}

void AudioDenoisePlayerPipeline::FinishDrainedPlayback(int64_t bgm_id,
                                                       const std::string& message) {
  // Whichever of the drain callback and the timer runs second finds draining_ cleared by
  // ReleasePlayback and does nothing. A newer start fails the id check instead.
  if (!draining_ || bgm_id != bgm_id_.load())
    return;
  ReleaseAll();
  NotifyCompleted(kCompletedPlayedToEnd, message);
}

int32_t AudioDenoisePlayerPipeline::MapBgmResultToCode(int32_t code) const {
  // 0 maps to 0, an open failure to 5 for http(s) sources and to 4 otherwise, -4005 and -4006 to
  // 4, and anything else to 6. For example, a -4002 decode error becomes 6.
  switch (code) {
    case 0:
      return kCompletedPlayedToEnd;
    case audio::kBgmOpenFailed:
      // Needs no lock: only the main queue writes source_.
      return IsHttpSource(source_) ? kCompletedCannotOpenNetwork : kCompletedCannotOpen;
    case -4005:
    case -4006:
      return kCompletedCannotOpen;
    default:
      return kCompletedFailed;
  }
}

// ---- Notifications, delivered on the application's main thread.

void AudioDenoisePlayerPipeline::NotifyStarted() {
  // The bound weak pointer lets a pipeline that is gone by delivery time report nothing.
  dispatcher_->PostTask(FROM_HERE,
                        base::BindOnce(&AudioDenoisePlayerPipeline::DeliverStarted,
                                       weak_from_this()));
}

void AudioDenoisePlayerPipeline::NotifyProgress(int64_t position_ms, int64_t duration_ms) {
  dispatcher_->PostTask(FROM_HERE,
                        base::BindOnce(&AudioDenoisePlayerPipeline::DeliverProgress,
                                       weak_from_this(), position_ms, duration_ms));
}

void AudioDenoisePlayerPipeline::NotifyCompleted(int32_t code, const std::string& message) {
  dispatcher_->PostTask(FROM_HERE,
                        base::BindOnce(&AudioDenoisePlayerPipeline::DeliverCompleted,
                                       weak_from_this(), code, message));
}

// The listener is copied out under the lock and called outside it. A listener that calls
// SetListener from its callback therefore does not deadlock.
std::shared_ptr<AudioDenoisePlayerListener> AudioDenoisePlayerPipeline::LockListener() {
  std::lock_guard<std::mutex> hold(mutex_);
  return listener_.lock();
}

void AudioDenoisePlayerPipeline::DeliverStarted() {
  // An expired listener is skipped silently; the event is not kept for a later listener.
  if (const std::shared_ptr<AudioDenoisePlayerListener> listener = LockListener())
    listener->OnStarted();
}

void AudioDenoisePlayerPipeline::DeliverProgress(int64_t position_ms, int64_t duration_ms) {
  if (const std::shared_ptr<AudioDenoisePlayerListener> listener = LockListener())
    listener->OnProgress(position_ms, duration_ms);
}

void AudioDenoisePlayerPipeline::DeliverCompleted(int32_t code, const std::string& message) {
  if (const std::shared_ptr<AudioDenoisePlayerListener> listener = LockListener())
    listener->OnCompleted(code, message);
}

}  // namespace tamrel::kelvora::player
