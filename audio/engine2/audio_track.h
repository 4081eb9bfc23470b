// Audio tracks: the meeting point of one producer and one consumer of PCM
// frames on different threads. The producer writes frames of any length
// through the writer face; the track cuts them into 20 ms frames and queues
// them up to a cache limit; the consumer reads 10 or 20 ms at a time,
// optionally converted to its own format, with the track's volume applied
// and the peak measured on the way out.
//
// Every operation may be called from any thread; one lock per track
// serialises them. The sink and the listener are never called with that lock
// held, so they may call back into the track. Tracks are made only by
// CreateAudioTrack and always owned by a std::shared_ptr.
#ifndef AUDIO_ENGINE2_AUDIO_TRACK_H_
#define AUDIO_ENGINE2_AUDIO_TRACK_H_

#include <cstdint>
#include <memory>
#include <string>

#include "audio/engine2/audio_common_types.h"
#include "audio/engine2/audio_frame.h"

namespace tamrel::audio {

enum AudioTrackType : int32_t {
  kVoicePublish = 0,
  kSystemLoopbackPublish = 1,
  kSystemLoopbackPlayout = 2,
  kBgmSourcePublish = 3,
  kBgmSourcePlayout = 4,
  kExternalPublish = 5,
  kExternalPlayout = 6,
  kRemoteAudioJitterBuffer = 7,
  kCustomVirtualMicrophoneIO = 8,
  kCustomVirtualSpeakerIO = 9,
  kEncodedFramePublish = 10,
  kAecReference = 11,
};

// "Unspecified" outside the table.
std::string AudioTrackTypeToString(int32_t type);

// The consumer's callback: a write added frames; `list_ms` is the listed
// audio after it, `first` is set on the first call since creation or Clear.
// Called on the writer's thread.
class AudioTrackSink {
 public:
  virtual ~AudioTrackSink() = default;
  virtual void OnTrackDataWritten(const std::string& track_id, int32_t list_ms, bool first) = 0;
};

// The producer's callback: the consumer is about to read `ms` and the cache
// has room for them. Called on the reader's thread.
class AudioTrackWriterListener {
 public:
  virtual ~AudioTrackWriterListener() = default;
  virtual void OnTrackDataRequested(const std::string& track_id, int32_t ms) = 0;
};

// The producer's face.
class AudioTrackWriter {
 public:
  virtual ~AudioTrackWriter() = default;
  virtual void SetListener(std::weak_ptr<AudioTrackWriterListener> listener) = 0;
  // Empties the track; format, limits, volume, sink and listener stay.
  virtual void Clear() = 0;
  // The frame's bytes, or 0 for null. A new format empties the track first.
  // The frame's extra data moves into the track.
  virtual int32_t WriteFrame(const std::shared_ptr<AudioFrame>& frame) = 0;
  // Always 0.
  virtual int32_t Query() = 0;
};

// The consumer's face; the writer's operations are reachable here too.
class AudioTrack : public AudioTrackWriter {
 public:
  static constexpr int32_t kFrameMs = 20;
  static constexpr int32_t kMaxCacheLimitMs = 2000;

  virtual int32_t GetType() const = 0;
  virtual std::string GetId() const = 0;
  // Listed frames, the slicing buffer and the incomplete tail of the writes.
  virtual int32_t GetCachedDurationMs() = 0;
  virtual std::shared_ptr<AudioTrack> AsAudioTrack() = 0;
  virtual std::shared_ptr<AudioTrackWriter> AsTrackWriter() = 0;
  virtual void SetSink(std::weak_ptr<AudioTrackSink> sink) = 0;
  virtual void SetVolume(int32_t volume) = 0;
  virtual int32_t GetVolume() = 0;
  // Clamped to 20-2000; lowers the force loading to at most max - 20.
  virtual void SetMaxCacheMs(int32_t ms) = 0;
  // Clamped to 0-2000; reads never take the last `ms` of listed audio.
  virtual void SetMinCacheMs(int32_t ms) = 0;
  // At most max - 20; a positive value makes reads wait until that much is
  // cached whenever the track runs dry.
  virtual void SetForceLoadingMs(int32_t ms) = 0;
  virtual bool HasNotifiedSink() = 0;
  // The largest peak read since the last call.
  virtual int GetPeakLevel() = 0;
  // `ms` (10 or 20) of audio, or null: empty, below the min cache, or loading.
  virtual std::shared_ptr<AudioFrame> ReadFrame(int32_t ms) = 0;
  // As above, converted to `format` (rate, channels) when it differs; the
  // converted frame keeps only the timestamp. For the track's one consumer.
  virtual std::shared_ptr<AudioFrame> ReadFrame(const AudioFormat& format, int32_t ms) = 0;
};

// A track for types 0-6, 8, 9 and 11; null for any other type.
std::shared_ptr<AudioTrack> CreateAudioTrack(int32_t type, const std::string& name);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_TRACK_H_
