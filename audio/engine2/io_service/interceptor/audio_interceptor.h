// The vocabulary of interceptors: the interception points of the audio IO
// service, the format a client asks its blocks in, and the client's callback.
#ifndef AUDIO_ENGINE2_IO_SERVICE_INTERCEPTOR_AUDIO_INTERCEPTOR_H_
#define AUDIO_ENGINE2_IO_SERVICE_INTERCEPTOR_AUDIO_INTERCEPTOR_H_

#include <cstdint>
#include <memory>
#include <string>

#include "audio/engine2/audio_frame.h"

namespace tamrel::audio {

enum InterceptorId : int32_t {
  kInterceptor_RawCapture = 0,
  kInterceptor_After3A = 1,
  kInterceptor_AfterEffect = 2,
  kInterceptor_BeforeEncoded = 3,
  kInterceptor_RemoteSingleStreamBeforeVolumeAdjust = 4,
  kInterceptor_RemoteSingleStreamAfterVolumeAdjust = 5,
  kInterceptor_SingleBgmPlayout = 6,
  kInterceptor_PlayoutMixAll = 7,
  kInterceptor_EarMonitoring = 8,
};

// "InterceptorId::UN_DEF(<n>)" outside the table.
std::string InterceptorIdToString(int32_t id);

// The shape of the blocks a listener receives. A zero field takes the
// intercepted frame's own value.
struct AudioCallbackFormat {
  bool operator==(const AudioCallbackFormat& other) const = default;
  // "[sample_rate:<r> channels:<c> num_samples:<n>]"
  std::string ToString() const;

  int32_t sample_rate = 0;
  int32_t channels = 0;
  int32_t num_samples = 0;  // per channel, per block
};

// A registration: the callback format, the interception point and whether
// the listener may change the audio.
struct AudioInterceptorFormat {
  AudioCallbackFormat callback_format() const { return {sample_rate, channels, num_samples}; }
  // The callback format's text.
  std::string ToString() const { return callback_format().ToString(); }

  int32_t sample_rate = 0;
  int32_t channels = 0;
  int32_t num_samples = 0;
  int32_t position = kInterceptor_RawCapture;
  bool read_only = true;
};

// Implemented by clients. Called on the thread of the audio path that reached
// the interception point, with the filter's lock held: a listener must return
// quickly and must not add or remove interceptors of the same filter from
// inside the call. A writable listener that changed the audio sets
// *modified; a read-only one's changes never reach the stream.
class AudioInterceptorListener {
 public:
  virtual ~AudioInterceptorListener() = default;
  virtual void OnInterceptedFrame(int32_t position, const std::string& location, bool read_only,
                                  AudioFrame* frame, bool* modified) = 0;
};

// One registration inside a filter.
struct InterceptorListenerRecord {
  int32_t slow_call_count = 0;
  std::weak_ptr<AudioInterceptorListener> listener;
  int32_t position = 0;
  std::string location;
  bool modified = false;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_IO_SERVICE_INTERCEPTOR_AUDIO_INTERCEPTOR_H_
