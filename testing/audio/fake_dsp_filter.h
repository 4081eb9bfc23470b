// A stand-in for the DSP extension filter, the 3A stage of the capture
// preprocessor: a record and playout filter that writes down every call with
// its position and thread, publishes the 3A levels on demand, can overwrite
// the audio it processes and can be made slow. Any position serves, so one
// call log can show the order of a whole filter chain.
#ifndef TESTING_AUDIO_FAKE_DSP_FILTER_H_
#define TESTING_AUDIO_FAKE_DSP_FILTER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine2/io_service/preprocessor/audio_filters.h"
#include "audio/engine2/io_service/preprocessor/audio_preprocessor2.h"

namespace tamrel::test {

using audio::AudioDeviceStatus;
using audio::AudioFrame;
using audio::AudioPlayoutFilter;
using audio::AudioPreprocessor2;
using audio::AudioRecordFilter;
using audio::PowerSaveFeature;

struct FilterCall {
  enum Kind { kPreProcess, kProcess, kDeviceStatus, kPowerSave, kPlayoutProcess, kObserver };

  int32_t position = 0;
  Kind kind = kProcess;
  std::thread::id thread;
  // kPowerSave: the feature and whether it was downgraded.
  PowerSaveFeature feature = PowerSaveFeature::kHowlingProcess;
  bool downgraded = false;
  // kDeviceStatus: the status; kObserver: "OnAfter3A" or "OnCaptureProcessed".
  AudioDeviceStatus status;
  std::string text;
  // The frame the call saw (not kept alive).
  const AudioFrame* frame = nullptr;
};

// Shared by the filters (and observers) of one test; any thread.
class FilterCallLog {
 public:
  void Add(FilterCall call);
  std::vector<FilterCall> calls() const;
  // Calls of these kinds only, as "<kind letter><position>" texts ("P1",
  // "X9", "S4", "W1", "O:OnAfter3A"), in order.
  std::vector<std::string> Trace(const std::vector<FilterCall::Kind>& kinds) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<FilterCall> calls_;
};

// Both filter interfaces name their work Process; these give the two sides
// names of their own, so that one object can be both filters.
class FakeRecordSide : public AudioRecordFilter {
 public:
  void Process(const std::shared_ptr<AudioFrame>& frame) final { ProcessCapture(frame); }
  virtual void ProcessCapture(const std::shared_ptr<AudioFrame>& frame) = 0;
};

class FakePlayoutSide : public AudioPlayoutFilter {
 public:
  void Process(const std::shared_ptr<AudioFrame>& frame) final { ProcessPlayout(frame); }
  virtual void ProcessPlayout(const std::shared_ptr<AudioFrame>& frame) = 0;
};

class FakeDspFilter final : public FakeRecordSide,
                            public FakePlayoutSide,
                            public std::enable_shared_from_this<FakeDspFilter> {
 public:
  static constexpr int32_t kDspPosition = 1;

  explicit FakeDspFilter(std::shared_ptr<FilterCallLog> log = std::make_shared<FilterCallLog>(),
                         int32_t position = kDspPosition);

  // As the DSP extension registers: record filter at its position and, at
  // position 1, playout filter too.
  void Register(AudioPreprocessor2& preprocessor);
  void Unregister(AudioPreprocessor2& preprocessor);

  // Writes the levels into the capture status set now, as the 3A stage does
  // while it processes (120 marks the AI variants).
  static void WriteLevels(uint32_t aec_level, uint32_t ans_level, uint32_t agc_level);

  // Every sample of each frame the filter processes (capture and playout)
  // becomes `sample`; nullopt leaves the audio alone.
  void SetOverwriteSample(std::optional<int16_t> sample);
  // Runs inside every capture Process, e.g. to advance a virtual clock.
  void SetStall(std::function<void()> stall);

  int32_t position() const { return position_; }
  const std::shared_ptr<FilterCallLog>& log() const { return log_; }

  // AudioRecordFilter:
  void OnPreProcess(const std::shared_ptr<AudioFrame>& frame) override;
  void ProcessCapture(const std::shared_ptr<AudioFrame>& frame) override;
  void OnAudioDeviceStatus(const AudioDeviceStatus& status) override;
  void OnPowerSaveModeChanged(PowerSaveFeature feature, bool downgraded) override;
  // AudioPlayoutFilter:
  void ProcessPlayout(const std::shared_ptr<AudioFrame>& frame) override;

 private:
  void Record(FilterCall call);
  void Overwrite(AudioFrame* frame);

  const std::shared_ptr<FilterCallLog> log_;
  const int32_t position_;
  std::mutex mutex_;
  std::optional<int16_t> overwrite_;    // guarded
  std::function<void()> stall_;         // guarded
};

}  // namespace tamrel::test

#endif  // TESTING_AUDIO_FAKE_DSP_FILTER_H_
