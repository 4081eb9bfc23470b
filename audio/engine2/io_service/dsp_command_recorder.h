// Writes what the 3A stage does, frame by frame, as time-stamped text lines:
// each change of its settings and each processed capture or playout frame, to
// the "audio_dsp_command" debug dump (and to the published 3A sampling
// inspector, when there is one), so that a call's 3A processing can be
// replayed afterwards.
//
// One thread (the 3A stage's); no lock.
#ifndef AUDIO_ENGINE2_IO_SERVICE_DSP_COMMAND_RECORDER_H_
#define AUDIO_ENGINE2_IO_SERVICE_DSP_COMMAND_RECORDER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/engine2/audio_dump_points.h"
#include "audio/engine2/audio_frame.h"
#include "tamrel_base/logger/interval_limiter.h"

namespace tamrel::audio {

// The 3A settings the DSP extension runs with.
struct DspCommandSettings {
  // The reserved words after agc_level take no part.
  bool operator==(const DspCommandSettings& other) const;

  int32_t aec_level = 0;
  int32_t ans_level = 0;
  int32_t agc_level = 0;
  int32_t reserved[3] = {};
  int32_t aec_stereo_reference_pcm_strategy = 0;
  bool enable_dsp_dc_suppress = false;
  int32_t reserved_before_agc_mode = 0;
  int32_t agc_mode = 0;
  bool flag_after_agc_mode = false;
};

class DspCommandRecorder {
 public:
  enum Mode : int32_t {
    kNormal = 0,    // "audio_dsp_command", "dsp_command.txt"
    kLoopback = 1,  // "audio_dsp_command_loopback", "loopback_dsp_command.txt"
  };
  enum Direction : int32_t {
    kPlayout = 0,
    kRecord = 1,  // any other value is playout
  };
  // A full settings dump at most this often.
  static constexpr int kFullDumpIntervalMs = 5000;

  // `dump_points` is for tests; null means the process's dump points.
  explicit DspCommandRecorder(int32_t mode, AudioDumpPoints* dump_points = nullptr);
  virtual ~DspCommandRecorder();
  DspCommandRecorder(const DspCommandRecorder&) = delete;
  DspCommandRecorder& operator=(const DspCommandRecorder&) = delete;

  // The settings (all of them at the first frame and every 5 s, otherwise
  // the ones that changed), then the frame's line with the milliseconds of
  // its direction recorded before it; `text` ends the capture line.
  virtual void RecordProcess(const AudioFrame& frame, const DspCommandSettings& settings,
                             int32_t direction, const std::string& text);
  // Restarts the counters and the settings; writes "ResetDsp".
  virtual void Reset();

 private:
  void WriteSettings(const DspCommandSettings& settings);
  void WriteLine(const std::string& line);

  std::optional<DspCommandSettings> last_settings_;
  IntervalLimiter full_dump_limiter_{kFullDumpIntervalMs};
  int64_t playout_ms_ = 0;
  int64_t record_ms_ = 0;
  // Nothing sets the device buffer lengths; their line carries 0 and 0.
  int32_t capture_buffer_length_ = 0;
  int32_t playout_buffer_length_ = 0;
  const int32_t mode_;
  AudioDumpPoints* const dump_points_;
};

std::shared_ptr<DspCommandRecorder> CreateDspCommandRecorder(int32_t mode);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_IO_SERVICE_DSP_COMMAND_RECORDER_H_
