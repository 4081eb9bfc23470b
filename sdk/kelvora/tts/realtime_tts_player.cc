/*
 * Plays synthesized PCM through an audio track added to the audio IO service that the registry
 * provides. Init and Uninit do their work on the SDK main queue and block the caller until it has
 * run. Volume and clear are run there at once or posted. Whenever the track needs data, its
 * listener, which holds the player weakly, calls Pull. Pull asks the source for that many
 * milliseconds and writes them as a frame, or reports completion once the source is finished and
 * the track's cache is short. track_ and source_ are shared between the main queue and the pulling
 * caller under source_mutex_, and inited_ gates Pull.
 */
#include "sdk/kelvora/tts/realtime_tts_player.h"

#include <utility>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/io_service/audio_io_service.h"
#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/synchronization/waitable_event.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"

namespace tamrel::kelvora::tts {
namespace {

// The id under which the audio IO service is fetched or created in the registry.
constexpr int32_t kAudioIOServiceId = 5;
// Log levels passed to LogPrint.
constexpr int kInfo = 0;
constexpr int kWarning = 1;
constexpr int kError = 2;

// Numbers every track made by any player of the process.
std::atomic<uint32_t> g_track_counter{1};

// On the SDK main queue, at once when already there; otherwise waits for it
// without a time limit.
void RunOnMainQueueAndWait(base::OnceClosure step) {
  const std::shared_ptr<DispatchQueue> queue = GetMainQueue();
  // Running inline when the caller is already on the queue avoids waiting for a task that only
  // this thread could run.
  if (queue->RunsTasksInCurrentSequence()) {
    std::move(step).Run();
    return;
  }
  // done lives on this stack and outlives the task, because this thread waits for the task's
  // signal.
  base::WaitableEvent done;
  queue->PostTask(FROM_HERE, base::BindOnce(
                                 [](base::OnceClosure step, base::WaitableEvent* done) {
                                   std::move(step).Run();
                                   done->Signal();
                                 },
                                 std::move(step), &done));
  done.Wait();
}

// Returns null when there is no registry or when GetOrCreate leaves the pointer empty; callers
// treat null as failure.
std::shared_ptr<AudioIOService> GetIOService(ServiceRegistry* registry) {
  std::shared_ptr<AudioIOService> service;
  if (registry)
    ServiceRegistry::GetOrCreate<AudioIOService>(registry, kAudioIOServiceId, service);
  return service;
}

}  // namespace

RealtimeTTSPlayerTrackListener::RealtimeTTSPlayerTrackListener(
    std::weak_ptr<RealtimeTTSPlayer> player)
    : player_(std::move(player)) {}

void RealtimeTTSPlayerTrackListener::OnTrackDataRequested(const std::string& /*track_id*/,
                                                          int32_t ms) {
  // Once the player is gone, the lock fails and the data request is ignored.
  if (const std::shared_ptr<RealtimeTTSPlayer> player = player_.lock())
    player->Pull(ms);
}

RealtimeTTSPlayer::RealtimeTTSPlayer(ServiceRegistry* registry) : registry_(registry) {}

RealtimeTTSPlayer::~RealtimeTTSPlayer() {
  if (inited_.load()) {
    LogPrint(kWarning, __FILE__, __LINE__,
             "[kelvora-tts]RealtimeTTSPlayer destroyed without Uninit, do it now");
    Uninit();
  }
}

// Setting the flag first makes a second Init return 0 without doing any work. result starts as
// kInitFailed, and on failure the flag is cleared so that Init can be called again.
int32_t RealtimeTTSPlayer::Init() {
  if (inited_.exchange(true)) {
    LogPrint(kWarning, __FILE__, __LINE__, "[kelvora-tts]RealtimeTTSPlayer already inited");
    return 0;
  }
  int32_t result = kInitFailed;
  RunOnMainQueueAndWait(base::BindOnce(
      [](std::shared_ptr<RealtimeTTSPlayer> self, int32_t* result) { *result = self->DoInit(); },
      shared_from_this(), &result));
  if (result != 0)
    inited_.store(false);
  return result;
}

void RealtimeTTSPlayer::Uninit() {
  // This returns at once unless the flag was set. Clearing the flag before the teardown makes Pull
  // return early from then on.
  if (!inited_.exchange(false))
    return;
  LogPrint(kInfo, __FILE__, __LINE__, "[kelvora-tts]RealtimeTTSPlayer Uninit");
  // The bare player: Uninit also runs from the destructor.
  RunOnMainQueueAndWait(
      base::BindOnce([](RealtimeTTSPlayer* self) { self->DoUninit(); }, this));
}

void RealtimeTTSPlayer::SetSource(std::weak_ptr<RealtimeTTSPlayerSource> source) {
  std::lock_guard<std::mutex> lock(source_mutex_);
  source_ = std::move(source);
}

void RealtimeTTSPlayer::SetVolume(int32_t volume) {
  LogPrint(kInfo, __FILE__, __LINE__, "[kelvora-tts]RealtimeTTSPlayer SetVolume volume=%d",
           volume);
  // The volume is stored first, so a track created later by DoInit picks it up; DoSetVolume only
  // logs while there is no track.
  volume_.store(volume);
  RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(
                                      [](std::shared_ptr<RealtimeTTSPlayer> self, int32_t volume) {
                                        self->DoSetVolume(volume);
                                      },
                                      shared_from_this(), volume));
}

void RealtimeTTSPlayer::Clear() {
  LogPrint(kInfo, __FILE__, __LINE__, "[kelvora-tts]RealtimeTTSPlayer Clear");
  RunOrPostOnMainQueue(FROM_HERE, base::BindOnce([](std::shared_ptr<RealtimeTTSPlayer> self) {
                                    self->DoClear();
                                  },
                                                 shared_from_this()));
}

int32_t RealtimeTTSPlayer::DoInit() {
  // The shared counter gives each track a distinct name in the process; the first name ends in _1,
  // the next in _2.
  const std::string name = "kelvora_tts_player_track_" + std::to_string(g_track_counter++);
  LogPrint(kInfo, __FILE__, __LINE__, "[kelvora-tts]DoInit track_name=%s", name.c_str());
  std::shared_ptr<audio::AudioTrack> track = audio::CreateAudioTrack(audio::kExternalPlayout, name);
  if (!track) {
    LogPrint(kError, __FILE__, __LINE__, "[kelvora-tts]DoInit create track failed");
    return kInitFailed;
  }
  auto listener = std::make_shared<RealtimeTTSPlayerTrackListener>(weak_from_this());
  track->AsTrackWriter()->SetListener(listener);
  track->AsAudioTrack()->SetVolume(volume_.load());

  const std::shared_ptr<AudioIOService> service = GetIOService(registry_);
  // On failure the listener is detached and the local track is dropped, which leaves track_ unset
  // and nothing added to the service.
  if (!service) {
    LogPrint(kError, __FILE__, __LINE__, "[kelvora-tts]DoInit get audio io service failed");
    track->AsTrackWriter()->SetListener({});
    return kInitFailed;
  }
  {
    // Pull reads track_ from whatever thread calls OnTrackDataRequested, so the write happens
    // under the same mutex.
    std::lock_guard<std::mutex> lock(source_mutex_);
    track_ = track;
  }
  track_listener_ = std::move(listener);
  service->AddInputTrack(track->AsAudioTrack());
  track_added_.store(true);
  LogPrint(kInfo, __FILE__, __LINE__, "[kelvora-tts]DoInit success");
  return 0;
}

void RealtimeTTSPlayer::DoUninit() {
  // With no track, DoInit failed or never ran, and there is nothing to remove.
  if (!track_)
    return;
  if (track_added_.load()) {
    if (const std::shared_ptr<AudioIOService> service = GetIOService(registry_))
      service->RemoveInputTrack(track_->AsAudioTrack());
    else
      LogPrint(kError, __FILE__, __LINE__, "[kelvora-tts]DoUninit get audio io service failed");
    track_added_.store(false);
  }
  // The listener is detached before the track is dropped, so the track holds no link back to the
  // player.
  track_->AsTrackWriter()->SetListener({});
  track_listener_.reset();
  std::shared_ptr<audio::AudioTrack> dropped;
  {
    std::lock_guard<std::mutex> lock(source_mutex_);
    dropped = std::move(track_);
    track_.reset();
  }
  LogPrint(kInfo, __FILE__, __LINE__, "[kelvora-tts]DoUninit success");
}

void RealtimeTTSPlayer::DoSetVolume(int32_t volume) {
  if (track_)
    track_->AsAudioTrack()->SetVolume(volume);
  else
    LogPrint(kInfo, __FILE__, __LINE__,
             "[kelvora-tts]RealtimeTTSPlayer DoSetVolume cached, track not ready");
}

void RealtimeTTSPlayer::DoClear() {
  if (track_)
    track_->AsTrackWriter()->Clear();
}

void RealtimeTTSPlayer::Pull(int32_t ms) {
  if (!inited_.load())
    return;
  std::shared_ptr<audio::AudioTrack> track;
  std::shared_ptr<RealtimeTTSPlayerSource> source;
  {
    std::lock_guard<std::mutex> lock(source_mutex_);
    track = track_;
    // Pointers are copied under the lock, so the source's PullAudio and the frame write run
    // without holding source_mutex_.
    source = source_.lock();
  }
  if (!track || !source)
    return;
  const TtsPcmChunk chunk = source->PullAudio(ms);
  // Audio is written only when the chunk has samples and a sample rate and channel count of at
  // least 1.
  if (!chunk.pcm.empty() && chunk.sampleRate >= 1 && chunk.channels >= 1) {
    auto frame = std::make_shared<audio::AudioFrame>(0, static_cast<int>(chunk.sampleRate),
                                                     static_cast<int>(chunk.channels));
    frame->SetData(chunk.pcm.data(), chunk.pcm.size());
    track->AsTrackWriter()->WriteFrame(frame);
  } else if (chunk.finished && track->GetCachedDurationMs() < kCompletionCacheMs) {
    LogPrint(kInfo, __FILE__, __LINE__,
             "[kelvora-tts]RealtimeTTSPlayer playback completed, notify listener");
    source->OnPlaybackCompleted();
  }
}

}  // namespace tamrel::kelvora::tts
