/*
 * Decodes a music resource on a worker queue into the PCM ring ring_, which the playout thread
 * reads directly along with the atomics. Public operations post the matching Do* task through
 * Worker(). Preload opens the decoder and sizes the ring (kOpened). Start schedules DoDecodeStep
 * every decode_interval_ms_ (kDecoding). Each step calls Decode, whose callbacks OnAudioData,
 * OnComplete and OnError write into the ring or end decoding. step_generation_ invalidates steps
 * already posted. Seeks move the ring's read position or restart decoding. Failures on long
 * non-precise resources are retried up to three times before being reported. Progress and errors
 * go to the weakly held observer on the main queue.
 */
#include "audio/engine2/bgm_service/audio_bgm_data_provider_by_decode.h"

#include <algorithm>
#include <cstdlib>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_log_tags.h"
#include "audio/engine2/bgm_service/audio_bgm_position_watcher_impl.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_factory.h"
#include "audio/engine2/bgm_service/music_resource_decoder/source_for_log.h"
#include "audio/engine2/bgm_service/pcm_ring_frames.h"
#include "platform/base/bind.h"
#include "platform/base/time/time.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/core/abort_on_check_failure.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/thread_manager.h"

namespace tamrel::audio {
namespace {

// "Tamrel.Audio.common.bgm.memory.cache.duration.in.seconds".
constexpr size_t kCacheDurationKeyIndex = 43;
// Cap on the milliseconds skipped forward to make up for the delay between a seek request and its
// execution.
constexpr int64_t kMaxSeekCompensationMs = 60;
constexpr int64_t kSeekGapToleranceMs = 5;
// Retries are only attempted for resources at least this long.
constexpr int64_t kMinRetryDurationMs = 30001;
// If the last successful retry is at least this old, a new error starts counting from zero again.
constexpr int64_t kRetryCalmMs = 5001;
// The delay before retry attempt 0, 1 and 2, indexed by the retry count.
constexpr int64_t kRetryDelaysMs[] = {1000, 3000, 5000};
constexpr int32_t kTrackSwitchFailed = -4010;

int64_t NowMs() {
  return base::TimeTicks::NowInMilliseconds();
}

}  // namespace

std::shared_ptr<AudioBgmDataProviderByDecode> AudioBgmDataProviderByDecode::Create(
    int64_t bgm_id,
    DecoderFactory factory,
    std::shared_ptr<DispatchQueue> worker) {
  // The constructor is private and the object is built with new so that weak_self_ is set before
  // any use. Every posted task binds StrongSelf(), which keeps the provider alive until that task
  // has run.
  std::shared_ptr<AudioBgmDataProviderByDecode> provider(
      new AudioBgmDataProviderByDecode(bgm_id, std::move(factory), std::move(worker)));
  provider->weak_self_ = provider;
  return provider;
}

// A null factory falls back to MusicResourceDecoderFactory::Create.
AudioBgmDataProviderByDecode::AudioBgmDataProviderByDecode(int64_t bgm_id,
                                                           DecoderFactory factory,
                                                           std::shared_ptr<DispatchQueue> worker)
    : bgm_id_(bgm_id),
      factory_(factory ? std::move(factory) : DecoderFactory(&MusicResourceDecoderFactory::Create)),
      injected_worker_(std::move(worker)) {}

AudioBgmDataProviderByDecode::~AudioBgmDataProviderByDecode() {
  CancelDecodeStep();
  if (decoder_) {
    // The callback is cleared before Close, so the decoder cannot call back into a half-destroyed
    // provider.
    decoder_->SetCallback(nullptr);
    decoder_->Close();
    decoder_.reset();
  }
}

std::shared_ptr<AudioBgmDataProviderByDecode> AudioBgmDataProviderByDecode::StrongSelf() {
  std::shared_ptr<AudioBgmDataProviderByDecode> self = weak_self_.lock();
  // Aborts if the provider was not created through Create, or has no owner left.
  if (!self)
    AbortOnCheckFailure();
  return self;
}

std::shared_ptr<DispatchQueue> AudioBgmDataProviderByDecode::Worker() {
  base::AutoLock hold(worker_lock_);
  // The worker is fetched lazily under a lock because both the caller's thread and the worker call
  // this. After Release has cleared it, a later call fetches it again.
  if (!worker_)
    worker_ = injected_worker_ ? injected_worker_ : ThreadManager::GetDispatchQueue(kWorkerBizId);
  return worker_;
}

// ---- Operations of the caller's thread.

bool AudioBgmDataProviderByDecode::Init(const SharedBuffer& /*buffer*/) {
  // The buffer is ignored: this provider always decodes.
  return true;
}

SharedBuffer AudioBgmDataProviderByDecode::GetPcmBuffer() {
  return ring_.GetBuffer();
}

std::shared_ptr<AudioFrame> AudioBgmDataProviderByDecode::ReadFrame(int64_t duration_ms) {
  // The final frame is padded with silence only when decoding has finished, no seek is pending,
  // and the range runs to the end of the file.
  const bool at_resource_end = decode_complete_.load() && !seeking_.load() &&
                               range_end_ms_.load() >= duration_ms_.load();
  return ReadPcmFrameForward(ring_, duration_ms, at_resource_end);
}

std::shared_ptr<AudioFrame> AudioBgmDataProviderByDecode::ReadFrameBackward(int64_t duration_ms) {
  return ReadPcmFrame(ring_, duration_ms, /*backward=*/true);
}

int64_t AudioBgmDataProviderByDecode::GetPositionMs() {
  return ring_.read_position() / kBytesPerMs;
}

bool AudioBgmDataProviderByDecode::IsEnd() {
  if (!decode_complete_.load() || seeking_.load())
    return false;
  return IsPcmRangeEnd(ring_, range_end_ms_.load(), duration_ms_.load());
}

std::string AudioBgmDataProviderByDecode::GetTrackInfo() {
  base::AutoLock hold(track_info_lock_);
  return track_info_;
}

bool AudioBgmDataProviderByDecode::IsFullyBuffered() {
  // Ring offset 0 means nothing from the start of the file was ever dropped, so GetPcmBuffer holds
  // the whole file.
  return decode_complete_.load() && ring_.begin() == 0 && ring_.write_position() > 0;
}

std::pair<int64_t, int64_t> AudioBgmDataProviderByDecode::GetDecodeStats() {
  return {decode_stats_first_.load(), decode_stats_second_.load()};
}

// ---- Requests queued on the worker.

void AudioBgmDataProviderByDecode::Preload(const std::string& path,
                                           int64_t start_ms,
                                           int64_t end_ms,
                                           bool enable_seek_precisely,
                                           PreloadCompletion completion) {
  Worker()->RunOrPostTask(
      FROM_HERE, base::BindOnce(&AudioBgmDataProviderByDecode::DoPreload, StrongSelf(), path,
                                start_ms, end_ms, enable_seek_precisely, std::move(completion)));
}

void AudioBgmDataProviderByDecode::SetObserver(
    std::weak_ptr<AudioBgmDataProviderObserver> observer) {
  Worker()->RunOrPostTask(FROM_HERE, base::BindOnce(&AudioBgmDataProviderByDecode::DoSetObserver,
                                                    StrongSelf(), std::move(observer)));
}

void AudioBgmDataProviderByDecode::Start(int32_t decode_interval_ms) {
  Worker()->RunOrPostTask(FROM_HERE, base::BindOnce(&AudioBgmDataProviderByDecode::DoStart,
                                                    StrongSelf(), decode_interval_ms));
}

void AudioBgmDataProviderByDecode::Stop() {
  Worker()->RunOrPostTask(FROM_HERE,
                          base::BindOnce(&AudioBgmDataProviderByDecode::DoStop, StrongSelf()));
}

void AudioBgmDataProviderByDecode::Seek(int64_t position_ms, int64_t request_time_ms) {
  // seeking_ is raised on the caller's thread before posting, so ReadFrame, IsEnd and any decode
  // step see the pending seek at once. InternalSeek clears it.
  seeking_.store(true);
  Worker()->RunOrPostTask(FROM_HERE, base::BindOnce(&AudioBgmDataProviderByDecode::InternalSeek,
                                                    StrongSelf(), position_ms, request_time_ms));
}

void AudioBgmDataProviderByDecode::SetMusicTrack(int32_t index) {
  Worker()->RunOrPostTask(FROM_HERE, base::BindOnce(&AudioBgmDataProviderByDecode::DoSetMusicTrack,
                                                    StrongSelf(), index));
}

void AudioBgmDataProviderByDecode::Release() {
  std::shared_ptr<DispatchQueue> worker;
  {
    base::AutoLock hold(worker_lock_);
    // Taking worker_ out means a second Release posts nothing, unless another call has fetched the
    // worker again in between.
    worker = std::move(worker_);
    worker_ = nullptr;
  }
  if (worker) {
    worker->RunOrPostTask(FROM_HERE,
                          base::BindOnce(&AudioBgmDataProviderByDecode::DoRelease, StrongSelf()));
  }
}

// ---- The worker.

void AudioBgmDataProviderByDecode::DoPreload(const std::string& path,
                                             int64_t start_ms,
                                             int64_t end_ms,
                                             bool precise,
                                             PreloadCompletion completion) {
  int32_t code = 0;
  std::string message;
  // Reopening the same path with the same precision only changes the range and seeks, keeping the
  // decoder and the buffered PCM.
  if (state_ == kOpened && path == path_ && precise == precise_) {
    const auto [start, end] = ClampPlayRange(start_ms, end_ms, duration_ms_.load(), 1);
    if (start >= end) {
      code = -1;
      message = "Play range invalid";
    } else {
      range_start_ms_.store(start);
      range_end_ms_.store(end);
      InternalSeek(start_ms, 0);
    }
  } else if (state_ == kDecoding) {
    code = -1;
    message = "AudioBgmDataProviderByDecode is started.";
  } else {
    // Any other state, or a different path or precision, opens a new decoder.
    const OpenResult opened = Open(path, start_ms, end_ms);
    if (opened.code == 0) {
      // Reset only once the open worked: a failed one leaves everything
      // as it was.
      last_retry_time_ms_ = 0;
      retry_count_.store(0);
      decode_complete_.store(false);
      SizeBuffers(precise);
      precise_ = precise;
      state_ = kOpened;
    } else {
      code = opened.code;
      message = "ffmpeg_error_code:" + std::to_string(opened.code) + "|" + opened.text;
    }
  }
  if (completion) {
    // The completion receives code 0 and an empty message on success.
    RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(std::move(completion), path, code, message));
  }
}

AudioBgmDataProviderByDecode::OpenResult AudioBgmDataProviderByDecode::Open(const std::string& path,
                                                                            int64_t start_ms,
                                                                            int64_t end_ms) {
  int32_t factory_code = 0;
  // On failure, the factory reports its error code through factory_code, and that code is
  // returned.
  std::unique_ptr<MusicResourceDecoder> decoder = factory_(path, &factory_code, kFactoryOption);
  if (!decoder)
    return {factory_code, "Path:" + SourceForLog(path)};
  decoder->SetCallback(this);
  decoder->SetOutputFormat(kPcmSampleRate, kPcmChannels);
  const int64_t duration = decoder->GetDuration();
  OpenResult failure;
  if (duration < 1) {
    failure = {-1, "File duration invalid."};
  } else {
    const auto [start, end] = ClampPlayRange(start_ms, end_ms, duration, 1);
    if (end <= start)
      failure = {-1, "Play range invalid."};
    else if (start > 0 && !decoder->Seek(start))
      failure = {-1, "Failed to seek to start position."};
    if (failure.code == 0) {
      if (decoder_) {
        decoder_->SetCallback(nullptr);
        decoder_->Close();
      }
      // The old decoder is replaced only after the new one passed every check.
      decoder_ = std::move(decoder);
      path_ = path;
      duration_ms_.store(duration);
      range_start_ms_.store(start);
      range_end_ms_.store(end);
      music_track_.store(decoder_->GetMusicTrack());
      held_chunk_.clear();
      complete_after_held_chunk_ = false;
      RefreshTrackInfo();
      return {};
    }
  }
  // The rejected decoder loses its callback before it is destroyed at scope exit.
  decoder->SetCallback(nullptr);
  return failure;
}

void AudioBgmDataProviderByDecode::SizeBuffers(bool precise) {
  const int64_t range_ms = range_end_ms_.load() - range_start_ms_.load();
  // One extra second beyond the range. For example, a 10000 ms range gives 11000 ms worth of
  // bytes.
  const int64_t whole = (range_ms + 1000) * kBytesPerMs;
  int64_t size = 0;
  if (precise) {
    size = std::min(whole, kPreciseMaxBytes);
  } else {
    const int64_t seconds = ConfigCenter::GetInstance()
                                ->GetInt(AudioConfigKeys::GetCommonKeys()[kCacheDurationKeyIndex],
                                         true, kDefaultCacheSeconds)
                                .value.value_or(kDefaultCacheSeconds);
    int64_t bytes = seconds * 1000 * kBytesPerMs;
    // Configured values outside 1..kDefaultCacheSeconds fall back to the default.
    if (seconds < 1 || seconds > kDefaultCacheSeconds) {
      LogPrintTagged(LOG_WARNING, __FILE__, __LINE__, &kAudioBgmLogTag,
                     "Invalid cloud config value, "
                     "bgm_memory_cache_duration_in_seconds: %d",
                     static_cast<int>(seconds));
      bytes = kDefaultCacheSeconds * 1000 * kBytesPerMs;
    }
    size = std::min(bytes, whole);
  }
  // The ring's byte positions start at the range start, so position divided by kBytesPerMs is
  // milliseconds in the resource.
  ring_.Reset(range_start_ms_.load() * kBytesPerMs);
  ring_.Resize(size);
  // The ring only keeps audio behind when it is larger than kMaxKeepBehindBytes. Then it keeps a
  // third of its size, capped at kMaxKeepBehindBytes.
  ring_.SetKeepBehind(size <= kMaxKeepBehindBytes ? 0 : std::min(size / 3, kMaxKeepBehindBytes));
}

void AudioBgmDataProviderByDecode::DoSetObserver(
    std::weak_ptr<AudioBgmDataProviderObserver> observer) {
  observer_ = std::move(observer);
}

void AudioBgmDataProviderByDecode::DoStart(int32_t decode_interval_ms) {
  if (state_ != kOpened)
    return;
  decode_stats_first_.store(0);
  decode_stats_second_.store(0);
  // The whole file is already in the ring, so full progress is reported and no decode steps are
  // scheduled.
  if (decode_complete_.load() && ring_.begin() == 0 && ring_.write_position() > 0) {
    ReportLoadProgress(duration_ms_.load());
    state_ = kDecoding;
    return;
  }
  decode_interval_ms_ = std::max(decode_interval_ms, 1);
  progress_limiter_ = MakeProgressLimiter();
  ScheduleDecodeStep();
  state_ = kDecoding;
}

std::unique_ptr<FrequencyLimiter<int64_t>> AudioBgmDataProviderByDecode::MakeProgressLimiter() {
  FrequencyLimiter<int64_t>::Options options;
  // With leading set, the first value is reported at once and later ones are throttled over
  // kProgressWindowMs.
  options.leading = true;
  return std::make_unique<FrequencyLimiter<int64_t>>(
      kProgressWindowMs,
      base::BindRepeating(&AudioBgmDataProviderByDecode::ReportLoadProgress, weak_self_),
      Worker()->GetTaskRunner(), options);
}

void AudioBgmDataProviderByDecode::DoStop() {
  if (state_ == kOpened || state_ == kDecoding) {
    CancelDecodeStep();
    state_ = kOpened;
  }
  // Stopping abandons any seek catch-up in progress.
  seek_time_ms_ = 0;
  skipped_ms_ = 0;
  if (decoder_) {
    const auto stats = decoder_->GetDecodeStats();
    decode_stats_first_.store(stats.first);
    decode_stats_second_.store(stats.second);
  }
}

void AudioBgmDataProviderByDecode::DoRelease() {
  DoStop();
  progress_limiter_.reset();
  if (decoder_) {
    decoder_->Close();
    decoder_.reset();
  }
}

void AudioBgmDataProviderByDecode::ScheduleDecodeStep() {
  // Each schedule increments the generation. CancelDecodeStep only increments it too, so an
  // already posted step sees a mismatch and exits.
  const uint64_t generation = ++step_generation_;
  step_scheduled_ = true;
  Worker()->PostDelayedTask(
      FROM_HERE,
      base::BindOnce(&AudioBgmDataProviderByDecode::DoDecodeStep, StrongSelf(), generation),
      base::TimeDelta::FromMilliseconds(decode_interval_ms_));
}

void AudioBgmDataProviderByDecode::CancelDecodeStep() {
  ++step_generation_;
  step_scheduled_ = false;
}

void AudioBgmDataProviderByDecode::DoDecodeStep(uint64_t generation) {
  if (generation != step_generation_ || decode_complete_.load() || !step_scheduled_ ||
      state_ != kDecoding || !decoder_) {
    return;
  }
  // The step reschedules itself before working, so steps repeat until a cancel, completion or
  // state change stops them.
  ScheduleDecodeStep();
  // A seek queued behind this step runs first: the decode would only delay
  // it, and a reseek throws the chunk away.
  if (seeking_.load())
    return;
  // A held chunk goes first. If it still does not fit, or writing it completed decoding, nothing
  // new is decoded this step.
  if (!held_chunk_.empty() && (!WriteHeldChunk() || decode_complete_.load()))
    return;
  // Decoding waits for room for the largest chunk seen so far.
  if (ring_.free_space() < max_chunk_bytes_)
    return;
  decoder_->Decode();
  const auto stats = decoder_->GetDecodeStats();
  decode_stats_first_.store(stats.first);
  decode_stats_second_.store(stats.second);
}

bool AudioBgmDataProviderByDecode::WriteHeldChunk() {
  if (!ring_.Write(held_chunk_.data(), static_cast<int64_t>(held_chunk_.size())))
    return false;
  held_chunk_.clear();
  AfterWrite();
  if (complete_after_held_chunk_) {
    complete_after_held_chunk_ = false;
    CompleteDecoding();
  }
  return true;
}

void AudioBgmDataProviderByDecode::OnAudioData(AudioFrame* chunk) {
  if (!chunk || chunk->size() == 0)
    return;
  const int64_t size = static_cast<int64_t>(chunk->size());
  max_chunk_bytes_ = std::max(max_chunk_bytes_, size);
  // Writing directly only when nothing is held keeps the chunks in order.
  if (held_chunk_.empty() && ring_.Write(chunk->data(), size)) {
    AfterWrite();
    return;
  }
  // Dropping it would lose audio and shift every later chunk; keep it for
  // the next step, which waits for room.
  held_chunk_.insert(held_chunk_.end(), chunk->data(), chunk->data() + size);
}

void AudioBgmDataProviderByDecode::AfterWrite() {
  const int64_t written_ms = ring_.write_position() / kBytesPerMs;
  const int64_t range_end = range_end_ms_.load();
  // A range ending before the file's end is complete once writing passes it. For example, a
  // 0..5000 range of a 60000 ms file completes at 5001 ms.
  if (written_ms > range_end && range_end < duration_ms_.load()) {
    decode_complete_.store(true);
    CancelDecodeStep();
  }
  if (progress_limiter_)
    progress_limiter_->Post(written_ms);
  // seek_time_ms_ is non-zero only after a seek with a request time, while catch-up is still
  // running.
  if (seek_time_ms_ != 0)
    FillSeekGap();
}

void AudioBgmDataProviderByDecode::OnComplete() {
  if (!held_chunk_.empty()) {
    // Completion waits until the held chunk has been written, so its audio is not lost.
    complete_after_held_chunk_ = true;
    return;
  }
  CompleteDecoding();
}

void AudioBgmDataProviderByDecode::CompleteDecoding() {
  // The end of the resource: a range running to it ends where the audio
  // does, not where the file's header said (a cut file holds less).
  const int64_t decoded_end_ms = ring_.write_position() / kBytesPerMs;
  // For example, if the header says 60000 ms and the range runs to 60000 but the audio stops at
  // 58000, both become 58000.
  if (range_end_ms_.load() >= duration_ms_.load() && decoded_end_ms > range_start_ms_.load()) {
    duration_ms_.store(decoded_end_ms);
    range_end_ms_.store(decoded_end_ms);
  }
  decode_complete_.store(true);
  CancelDecodeStep();
  // A new limiter drops the old one's trailing value.
  if (progress_limiter_)
    progress_limiter_ = MakeProgressLimiter();
  ReportLoadProgress(duration_ms_.load());
}

void AudioBgmDataProviderByDecode::OnError(int32_t code, const std::string& message) {
  // Errors wait until what is buffered has played.
  if (ring_.readable_bytes() > kPcmEndMarginBytes)
    return;
  if (!precise_ && duration_ms_.load() >= kMinRetryDurationMs) {
    // last_retry_time_ms_ starts at 0, so the first error always resets the count.
    if (NowMs() - last_retry_time_ms_ >= kRetryCalmMs)
      retry_count_.store(0);
    const int32_t count = retry_count_.load();
    // retry_pending_ keeps errors that arrive during the wait from posting a second retry.
    if (count >= 0 && count <= 2 && !retry_pending_) {
      CancelDecodeStep();
      retry_pending_ = true;
      PostRetry(count, code, message);
      return;
    }
  }
  CancelDecodeStep();
  ReportError(code, message);
}

void AudioBgmDataProviderByDecode::PostRetry(int32_t count,
                                             int32_t code,
                                             const std::string& message) {
  Worker()->PostDelayedTask(
      FROM_HERE,
      base::BindOnce(&AudioBgmDataProviderByDecode::DoRetry, StrongSelf(), code, message),
      base::TimeDelta::FromMilliseconds(kRetryDelaysMs[count]));
}

void AudioBgmDataProviderByDecode::DoRetry(int32_t code, const std::string& message) {
  if (!decoder_ || state_ != kDecoding) {
    retry_pending_ = false;
    return;
  }
  // The count after the increment runs 1..3. A failed reopen waits kRetryDelaysMs[count]: 1000 ms
  // before the first attempt, then 3000 ms and 5000 ms. When the third attempt fails, the error is
  // reported.
  const int32_t count = retry_count_.fetch_add(1) + 1;
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kAudioBgmLogTag, "Retry decode count=%d", count);
  decoder_->Close();
  // Reopening at the write position lets the ring continue without a gap.
  const int64_t position_ms = ring_.write_position() / kBytesPerMs;
  if (decoder_->Open(path_) == 0 && decoder_->Seek(position_ms)) {
    last_retry_time_ms_ = NowMs();
    ScheduleDecodeStep();
    retry_pending_ = false;
    return;
  }
  if (count >= 0 && count <= 2) {
    PostRetry(count, code, message);
    return;
  }
  retry_pending_ = false;
  ReportError(code, message);
}

void AudioBgmDataProviderByDecode::InternalSeek(int64_t position_ms, int64_t request_time_ms) {
  if (state_ == kNone || !decoder_) {
    seeking_.store(false);
    return;
  }
  int64_t compensation = 0;
  seek_time_ms_ = 0;
  if (request_time_ms > 0) {
    const int64_t now = NowMs();
    // The time since the request is added to the target, clamped to 0..60 ms. For example, a seek
    // to 10000 requested 40 ms ago goes to 10040, then is clamped to the range.
    compensation = std::min(std::max<int64_t>(now - request_time_ms, 0), kMaxSeekCompensationMs);
    seek_time_ms_ = now;
  }
  skipped_ms_ = compensation;
  const int64_t target =
      std::min(range_end_ms_.load(), std::max(range_start_ms_.load(), position_ms + compensation));
  seek_target_ms_ = target;
  const int64_t beyond = ring_.Seek(target * kBytesPerMs);
  // A negative result always restarts decoding at the target. A positive one restarts it only in
  // non-precise mode.
  if (beyond < 0 || (beyond > 0 && !precise_))
    RestartDecodingAt(target);
  // Cleared on every path, including the early exit, so reads never stay blocked.
  seeking_.store(false);
  AudioBgmPositionWatcherImpl::GetInstance()->SetCurrentPosition(
      static_cast<int32_t>(bgm_id_), ring_.read_position() / kBytesPerMs);
}

void AudioBgmDataProviderByDecode::FillSeekGap() {
  if (precise_) {
    EndSeekCompensation();
    return;
  }
  // The initial compensation counts toward the same 60 ms cap as the skipped audio.
  if (skipped_ms_ >= kMaxSeekCompensationMs) {
    EndSeekCompensation();
    return;
  }
  // How far playback lags the target, plus the time elapsed since the seek. For example, target
  // 10040 with read at 10040 and 20 ms elapsed gives 20.
  const int64_t behind =
      seek_target_ms_ - ring_.read_position() / kBytesPerMs + (NowMs() - seek_time_ms_);
  if (behind <= 0) {
    EndSeekCompensation();
    return;
  }
  const int64_t n = std::min(
      {kMaxSeekCompensationMs - skipped_ms_, behind, ring_.readable_bytes() / kBytesPerMs});
  if (n <= 0)
    return;  // waits for more data
  // The skipped audio is read into scratch_ and discarded. In the example, n = min(60 − 40, 20,
  // readable) = 20, skipped_ms_ reaches 60, and catch-up ends.
  scratch_.resize(static_cast<size_t>(n * kBytesPerMs));
  if (!ring_.Read(scratch_.data(), n * kBytesPerMs))
    return;
  skipped_ms_ += n;
  if (std::abs(behind - n) < kSeekGapToleranceMs || skipped_ms_ >= kMaxSeekCompensationMs)
    EndSeekCompensation();
}

void AudioBgmDataProviderByDecode::EndSeekCompensation() {
  seek_time_ms_ = 0;
  skipped_ms_ = 0;
}

void AudioBgmDataProviderByDecode::DoSetMusicTrack(int32_t index) {
  if (index == music_track_index_ || !decoder_)
    return;
  if (!decoder_->SetMusicTrack(index)) {
    CancelDecodeStep();
    // A failed switch stops decoding and reports kTrackSwitchFailed to the observer.
    ReportError(kTrackSwitchFailed, "SetMusicTrack failed");
    return;
  }
  music_track_index_ = index;
  RefreshTrackInfo();
  const int64_t position_ms = ring_.read_position() / kBytesPerMs;
  // Decoding restarts at the current read position, clamped to the range, which drops the old
  // track's buffered audio.
  RestartDecodingAt(std::min(range_end_ms_.load(), std::max(range_start_ms_.load(), position_ms)));
}

void AudioBgmDataProviderByDecode::RestartDecodingAt(int64_t target_ms) {
  decode_complete_.store(false);
  // Steps are cancelled before the seek, and the held chunk from the old position is discarded, so
  // no stale audio reaches the reset ring.
  CancelDecodeStep();
  held_chunk_.clear();
  complete_after_held_chunk_ = false;
  decoder_->Seek(target_ms);
  ring_.Reset(target_ms * kBytesPerMs);
  ScheduleDecodeStep();
}

void AudioBgmDataProviderByDecode::ReportLoadProgress(const int64_t& current_ms) {
  RunOrPostOnMainQueue(
      FROM_HERE, base::BindOnce(&AudioBgmDataProviderObserver::OnLoadProgress, observer_, path_,
                                current_ms, range_start_ms_.load(), range_end_ms_.load()));
}

void AudioBgmDataProviderByDecode::ReportError(int32_t code, const std::string& message) {
  // observer_ is weak and bound into the main queue task.
  RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(&AudioBgmDataProviderObserver::OnError, observer_,
                                                 path_, code, message));
}

void AudioBgmDataProviderByDecode::RefreshTrackInfo() {
  // The decoder is queried outside the lock. The lock only guards the string that GetTrackInfo
  // copies on the caller's thread.
  std::string info = decoder_ ? decoder_->GetTrackInfo() : std::string();
  base::AutoLock hold(track_info_lock_);
  track_info_ = std::move(info);
}

}  // namespace tamrel::audio
