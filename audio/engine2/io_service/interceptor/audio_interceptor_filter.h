// One interception point of the audio IO service: its listeners grouped by
// the (callback format, read-only) pair they asked for, each group served by
// one AudioCallbackDataProcessing, so a frame is converted once per distinct
// format and not once per listener.
//
// Threads: any thread may add and remove listeners; Process runs on the
// audio path that owns the point. One lock serialises them, and listeners
// are called with it held: a listener must not add or remove interceptors of
// the same filter from inside its callback (it would deadlock). A removal
// from another thread waits for a running Process, so a listener is never
// called after RemoveInterceptor returned.
#ifndef AUDIO_ENGINE2_IO_SERVICE_INTERCEPTOR_AUDIO_INTERCEPTOR_FILTER_H_
#define AUDIO_ENGINE2_IO_SERVICE_INTERCEPTOR_AUDIO_INTERCEPTOR_FILTER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/io_service/interceptor/audio_callback_data_processing.h"
#include "audio/engine2/io_service/interceptor/audio_interceptor.h"
#include "platform/base/synchronization/lock.h"

namespace tamrel::audio {

class AudioInterceptorFilter final : public AudioCallbackDataReceiver {
 public:
  explicit AudioInterceptorFilter(int32_t position);
  ~AudioInterceptorFilter() override;
  AudioInterceptorFilter(const AudioInterceptorFilter&) = delete;
  AudioInterceptorFilter& operator=(const AudioInterceptorFilter&) = delete;

  int32_t position() const { return position_; }

  // Registers `listener` (moving it when it was registered before). An
  // invalid callback format is refused with a warning.
  void AddInterceptor(const std::string& location, const AudioInterceptorFormat& format,
                      std::weak_ptr<AudioInterceptorListener> listener);
  // Nothing happens for a listener that has already expired.
  void RemoveInterceptor(const std::weak_ptr<AudioInterceptorListener>& listener);
  // Hands `frame` to every listener; writable listeners may change it.
  // Whether a writable listener reported a change. At the remote-stream and
  // BGM points every listener gets the frame itself, unconverted.
  bool Process(AudioFrame* frame, const std::string& location);
  // Rate, channels and read-only flag of each writable group.
  std::vector<AudioInterceptorFormat> GetWritableCallbackFormats();

  // AudioCallbackDataReceiver: calls the current group's listeners.
  void OnConvertedFrame(AudioFrame* frame) override;

 private:
  using Records = std::vector<std::shared_ptr<InterceptorListenerRecord>>;
  using ProcessingMap = std::map<std::shared_ptr<AudioCallbackDataProcessing>, Records>;

  // Removes the listener's first record of each group, up to the first group
  // that empties; the map stays valid throughout.
  static void RemoveFromMapLocked(ProcessingMap& map, const AudioInterceptorListener* listener);
  // Calls the record's listener, when it is alive, and watches its time.
  static void CallListener(InterceptorListenerRecord& record, const std::string& location,
                           bool read_only, AudioFrame* frame);
  // Calls every record of `map` with the frame itself; the OR of their flags.
  bool CallUnconvertedLocked(const ProcessingMap& map, AudioFrame* frame);

  const int32_t position_;
  base::Lock lock_;
  ProcessingMap read_only_map_;
  ProcessingMap writable_map_;
  Records current_listeners_;
  bool current_read_only_ = true;
  std::string current_location_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_IO_SERVICE_INTERCEPTOR_AUDIO_INTERCEPTOR_FILTER_H_
