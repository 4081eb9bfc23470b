// The filters the capture preprocessor runs by position: record filters over
// each captured frame (position 1 is the 3A stage, 4 to 8 the effects) and
// playout filters over each echo-reference frame. Every operation has an
// empty default body, so a filter overrides only what it needs. The
// preprocessor calls them on its own queue only, one frame at a time.
#ifndef AUDIO_ENGINE2_IO_SERVICE_PREPROCESSOR_AUDIO_FILTERS_H_
#define AUDIO_ENGINE2_IO_SERVICE_PREPROCESSOR_AUDIO_FILTERS_H_

#include <memory>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/audio_records.h"
#include "audio/engine2/io_service/preprocessor/audio_power_save_controller.h"

namespace tamrel::audio {

class AudioRecordFilter {
 public:
  virtual ~AudioRecordFilter() = default;
  // Before any filter processes the frame.
  virtual void OnPreProcess(const std::shared_ptr<AudioFrame>& /*frame*/) {}
  // Processes the frame in place.
  virtual void Process(const std::shared_ptr<AudioFrame>& /*frame*/) {}
  // Before every frame, and at once when a device starts or stops or the
  // route changes.
  virtual void OnAudioDeviceStatus(const AudioDeviceStatus& /*status*/) {}
  // A feature of this filter's position was given up (downgraded) or given
  // back while capture processing fell behind.
  virtual void OnPowerSaveModeChanged(PowerSaveFeature /*feature*/, bool /*downgraded*/) {}
};

// An application's own 3A implementation; the preprocessor only notes
// whether one is installed.
using Custom3AProcessorCreator = void* (*)();
using Custom3AProcessorDestroyer = void (*)(void* processor);
using Custom3AStrategyCreator = void* (*)();
using Custom3AStrategyDestroyer = void (*)(void* strategy);

class AudioPlayoutFilter {
 public:
  virtual ~AudioPlayoutFilter() = default;
  virtual void Process(const std::shared_ptr<AudioFrame>& /*frame*/) {}
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_IO_SERVICE_PREPROCESSOR_AUDIO_FILTERS_H_
