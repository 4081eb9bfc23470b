/*
 * Implements a track that holds audio as a list of kFrameMs slices. WriteFrame cuts incoming
 * frames through a slicer, appends the slices, drops the oldest above the cap and tells the sink
 * after the lock is released. ReadFrame first asks the writer's listener for more data if there is
 * room. Under the lock it then takes slices, joining or splitting them in a slicing buffer when
 * another length is asked for, and applies volume and peak metering. A force-loading threshold
 * holds reads back until enough is cached. One lock guards the list, the slicer, the buffer and
 * the settings, and the sink and listener are held weakly.
 */
#include "audio/engine2/audio_frame_list_track.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "audio/engine2/audio_log_tags.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

namespace {

// Indexed by the type value: twelve entries, so only types 0 to 11 have a name.
const char* const kTrackTypeNames[] = {
    "VoicePublish",     "SystemLoopbackPublish",     "kSystemLoopbackPlayout",
    "BgmSourcePublish", "BgmSourcePlayout",          "ExternalPublish",
    "ExternalPlayout",  "RemoteAudioJitterBuffer",   "CustomVirtualMicrophoneIO",
    "CustomVirtualSpeakerIO", "EncodedFramePublish", "kAecReference",
};

}  // namespace

std::string AudioTrackTypeToString(int32_t type) {
  if (type < 0 || type >= static_cast<int32_t>(std::size(kTrackTypeNames)))
    return "Unspecified";
  return kTrackTypeNames[type];
}

std::shared_ptr<AudioTrack> CreateAudioTrack(int32_t type, const std::string& name) {
  switch (type) {
    // These two types, and any type outside kVoicePublish to kAecReference, get no track from this
    // factory.
    case kRemoteAudioJitterBuffer:
    case kEncodedFramePublish:
      return nullptr;
    default:
      if (type < kVoicePublish || type > kAecReference)
        return nullptr;
      return std::make_shared<AudioFrameListTrack>(type, name);
  }
}

AudioFrameListTrack::AudioFrameListTrack(int32_t type, std::string id)
    : type_(type), id_(std::move(id)), volume_(VolumeAdjuster::Create()), health_(type, id_) {
  // The health tracker starts at the full cap with no minimum.
  health_.SetMaxCacheMs(kMaxCacheLimitMs);
  health_.SetMinCacheMs(0);
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kAudioTrackLogTag, "%s[%s]create track, type is %s",
                 "", id_.c_str(), AudioTrackTypeToString(type_).c_str());
}

AudioFrameListTrack::~AudioFrameListTrack() = default;

int32_t AudioFrameListTrack::GetCachedDurationMs() {
  base::AutoLock lock(lock_);
  // Counts everything not yet read: listed slices, audio held in the slicing buffer and the
  // slicer's uncut remainder.
  return ListedMsLocked() + slicing_buffer_.GetBufferedMs() +
         (slicer_ ? slicer_->GetQueuedMs() : 0);
}

std::shared_ptr<AudioTrack> AudioFrameListTrack::AsAudioTrack() {
  return shared_from_this();
}

std::shared_ptr<AudioTrackWriter> AudioFrameListTrack::AsTrackWriter() {
  return shared_from_this();
}

void AudioFrameListTrack::SetSink(std::weak_ptr<AudioTrackSink> sink) {
  base::AutoLock lock(lock_);
  sink_ = std::move(sink);
}

void AudioFrameListTrack::SetListener(std::weak_ptr<AudioTrackWriterListener> listener) {
  base::AutoLock lock(lock_);
  listener_ = std::move(listener);
}

void AudioFrameListTrack::SetVolume(int32_t volume) {
  base::AutoLock lock(lock_);
  volume_->SetVolume(volume);
}

int32_t AudioFrameListTrack::GetVolume() {
  base::AutoLock lock(lock_);
  return volume_->GetVolume();
}

void AudioFrameListTrack::SetMaxCacheMs(int32_t ms) {
  base::AutoLock lock(lock_);
  // The cap stays between one slice and kMaxCacheLimitMs. The force-loading threshold is cut to at
  // most cap - kFrameMs, so the track never has to hold more than it may before reads resume; a
  // cap of one slice turns force loading off.
  const int32_t max = std::clamp(ms, kFrameMs, kMaxCacheLimitMs);
  max_cache_ms_.store(max);
  force_loading_ms_ = std::min(force_loading_ms_, max - kFrameMs);
  // Any threshold above zero restarts loading, so reads wait until the cache fills again.
  loading_ = force_loading_ms_ > 0;
  health_.SetMaxCacheMs(max);
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kAudioTrackLogTag,
                 "Set track %s max cache ms: %d force loading ms: %d", id_.c_str(), max,
                 force_loading_ms_);
}

void AudioFrameListTrack::SetMinCacheMs(int32_t ms) {
  base::AutoLock lock(lock_);
  min_cache_ms_ = std::clamp(ms, 0, kMaxCacheLimitMs);
  health_.SetMinCacheMs(min_cache_ms_);
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kAudioTrackLogTag,
                 "Set track %s min cache ms: %d final min cache ms: %d", id_.c_str(), ms,
                 min_cache_ms_);
}

void AudioFrameListTrack::SetForceLoadingMs(int32_t ms) {
  base::AutoLock lock(lock_);
  force_loading_ms_ = std::min(max_cache_ms_.load() - kFrameMs, ms);
  loading_ = force_loading_ms_ > 0;
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kAudioTrackLogTag,
                 "Set track %s force loading ms: %d final loading ms: %d", id_.c_str(), ms,
                 force_loading_ms_);
}

bool AudioFrameListTrack::HasNotifiedSink() {
  return sink_notified_.load();
}

int AudioFrameListTrack::GetPeakLevel() {
  base::AutoLock lock(lock_);
  return meter_.GetAndReset();
}

void AudioFrameListTrack::Clear() {
  base::AutoLock lock(lock_);
  ResetLocked();
  // After a clear, the next data written counts as the first for the sink again.
  sink_notified_.store(false);
}

void AudioFrameListTrack::ResetLocked() {
  frames_.clear();
  slicer_.reset();
  slicing_buffer_.Clear();
  health_.Reset();
}

int32_t AudioFrameListTrack::WriteFrame(const std::shared_ptr<AudioFrame>& frame) {
  if (!frame)
    return 0;
  const auto bytes = static_cast<int32_t>(frame->size());
  std::shared_ptr<AudioTrackSink> sink;
  size_t added = 0;
  int32_t listed_ms = 0;
  {
    base::AutoLock lock(lock_);
    const AudioFormat format{frame->sample_rate(), frame->channels(), frame->format()};
    // A change of rate, channels or format drops everything cached, so the list only ever holds
    // one format.
    if (!(format == format_)) {
      LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kAudioTrackLogTag,
                     "%s[%s]Reset audio track since sample rate or channels has changed: %d:%d "
                     "-> %d:%d",
                     "", id_.c_str(), format_.sample_rate, format_.channels, format.sample_rate,
                     format.channels);
      ResetLocked();
      format_ = format;
    }
    // The slicer is made lazily and dropped by ResetLocked, so after a reset the cutting starts
    // over.
    if (!slicer_)
      slicer_ = AudioFrameSlicer::Create(kFrameMs);
    slicer_->Push(frame);
    // Only whole slices come out; a remainder waits in the slicer for later writes.
    while (std::shared_ptr<AudioFrame> cut = slicer_->Pop()) {
      health_.OnFrameWritten(cut);
      frames_.push_back(std::move(cut));
      ++added;
    }
    // Overflow drops the oldest audio, not the newest.
    while (ListedMsLocked() > max_cache_ms_.load())
      frames_.pop_front();
    listed_ms = ListedMsLocked();
    sink = sink_.lock();
  }
  if (added > 0 && sink) {
    bool expected = false;
    // The exchange succeeds only for the first write that finds the flag false since the last
    // Clear, even with writers racing, so first is true once.
    const bool first = sink_notified_.compare_exchange_strong(expected, true);
    sink->OnTrackDataWritten(id_, listed_ms, first);
  }
  return bytes;
}

std::shared_ptr<AudioFrame> AudioFrameListTrack::PopFrontLocked() {
  std::shared_ptr<AudioFrame> frame;
  // Gives a slice only when more than the minimum is listed; otherwise null. The health tracker is
  // told of every read, empty ones included.
  if (ListedMsLocked() > min_cache_ms_) {
    frame = std::move(frames_.front());
    frames_.pop_front();
  }
  health_.OnFrameRead(frame, kFrameMs);
  return frame;
}

std::shared_ptr<AudioFrame> AudioFrameListTrack::ReadLocked(int32_t ms) {
  // Once the cache runs short, reads give null until it reaches the threshold. E.g. with threshold
  // 100 and requests of 20: with 30 cached the read goes ahead; with 20 it goes ahead and turns
  // loading on; with 10 it returns null and turns loading on. From then on reads give null until
  // 100 ms are cached.
  if (force_loading_ms_ > 0) {
    const int32_t cached = ListedMsLocked() + slicing_buffer_.GetBufferedMs();
    if (cached >= force_loading_ms_) {
      loading_ = false;
    } else if (loading_) {
      return nullptr;
    } else if (cached < ms) {
      loading_ = true;
      return nullptr;
    } else if (cached == ms) {
      loading_ = true;  // this read empties the track
    }
  }
  std::shared_ptr<AudioFrame> frame;
  // A request for exactly one slice, with nothing buffered, takes a listed slice directly. Any
  // other request goes through the slicing buffer, which gets one listed slice added when it holds
  // less than asked.
  if (!(ms == kFrameMs && slicing_buffer_.GetBufferedMs() == 0)) {
    if (slicing_buffer_.GetBufferedMs() < ms)
      slicing_buffer_.Push(PopFrontLocked());
    frame = slicing_buffer_.PopFrame(ms);
  }
  // Falls back to a whole listed slice when the buffer cannot make the requested length.
  if (!frame)
    frame = PopFrontLocked();
  if (frame) {
    // Volume is applied before metering, so the peak reflects the adjusted samples.
    volume_->ProcessFrame(frame.get());
    frame->SetPeakLevel(meter_.Update(frame->data(), frame->size()));
  }
  return frame;
}

std::shared_ptr<AudioFrame> AudioFrameListTrack::ReadFrame(int32_t ms) {
  std::shared_ptr<AudioTrackWriterListener> listener;
  {
    base::AutoLock lock(lock_);
    listener = listener_.lock();
  }
  // More is asked for only if the cache plus this read still fits under the cap. The listener is
  // called with the lock released, so it can write to this track from the callback.
  if (listener && GetCachedDurationMs() + ms <= max_cache_ms_.load())
    listener->OnTrackDataRequested(id_, ms);
  base::AutoLock lock(lock_);
  return ReadLocked(ms);
}

std::shared_ptr<AudioFrame> AudioFrameListTrack::ReadFrame(const AudioFormat& format, int32_t ms) {
  std::shared_ptr<AudioFrame> frame = ReadFrame(ms);
  if (!frame)
    return nullptr;
  // A frame already in the wanted PCM rate and channels is returned as is. Any other frame is
  // converted into a new frame by a resampler that is reconfigured on each call.
  if (format.format == kAudioFormatPcm16 && frame->sample_rate() == format.sample_rate &&
      frame->channels() == format.channels) {
    return frame;
  }
  if (!resampler_)
    resampler_ = AudioResampleInterface::Create();
  resampler_->Configure(frame->sample_rate(), frame->channels(), format.sample_rate,
                        format.channels);
  auto converted = std::make_shared<AudioFrame>(0, format.sample_rate, format.channels);
  resampler_->Process(*frame, converted.get());
  return converted;
}

}  // namespace tamrel::audio
