// Decides which costly record-filter features the capture preprocessor gives
// up while it falls behind the microphone, one feature per step, and which AI
// features it takes back once the backlog has cleared.
//
// Off unless the common audio key "restart.unhealthy.device.enabled" has
// bit 1. A downgrade needs a backlog of at least 1501 ms, 20 s after the
// controller was made and 5 s after the previous step; only the AI echo
// canceller and AI noise suppressor are ever restored, 40 s × (n + 1) after
// the last AI downgrade for the n-th restoration, five times at most.
//
// One thread (the preprocess queue); no lock of its own.
#ifndef AUDIO_ENGINE2_IO_SERVICE_PREPROCESSOR_AUDIO_POWER_SAVE_CONTROLLER_H_
#define AUDIO_ENGINE2_IO_SERVICE_PREPROCESSOR_AUDIO_POWER_SAVE_CONTROLLER_H_

#include <cstdint>
#include <ostream>
#include <vector>

#include "audio/engine2/statistics/audio_status_sets.h"

namespace tamrel::audio {

enum class PowerSaveFeature : int32_t {
  kHowlingProcess = 0,
  kDspAiec = 1,
  kSceneDetect = 2,
  kMusicDetect = 3,  // never downgraded by the controller
  kDspAins = 4,
  kAIVoiceChanger = 5,
  kVoiceBeauty = 6,
};

// Writes the enumerator's name, e.g. "kDspAiec", or
// "PowerSaveFeature::UN_DEF(<n>)" for any other value.
std::ostream& PowerSaveFeatureToStream(std::ostream& out, PowerSaveFeature feature);

class AudioPowerSaveController : public CaptureStatusSetHolder {
 public:
  // Record-filter positions whose features the controller downgrades.
  static constexpr int32_t kDspFilterPosition = 1;
  static constexpr int32_t kHowlingFilterPosition = 4;
  static constexpr int32_t kVoiceBeautyFilterPosition = 7;
  static constexpr int32_t kVoiceChangerFilterPosition = 8;

  // AEC and ANS levels of the AI variants, as the 3A filter files them.
  static constexpr uint32_t kAiLevel = 120;

  static constexpr int64_t kEvaluationIntervalUs = 999'999;
  static constexpr int64_t kWarmUpUs = 20'000'000;
  static constexpr int64_t kStepIntervalUs = 5'000'000;
  static constexpr int32_t kRecoverBacklogMs = 99;
  static constexpr int32_t kDowngradeBacklogMs = 1501;
  static constexpr int64_t kRecoveryDelayStepUs = 40'000'000;
  static constexpr int32_t kMaxRecoveries = 5;

  // The warm-up counts from here.
  AudioPowerSaveController();
  AudioPowerSaveController(const AudioPowerSaveController&) = delete;
  AudioPowerSaveController& operator=(const AudioPowerSaveController&) = delete;

  // `backlog_ms` is the capture audio waiting to be processed; `positions`
  // are those of all registered record filters. Returns the downgraded
  // features in the order they were downgraded (empty while switched off).
  // Calls less than a second after the last evaluation return the list
  // unchanged.
  std::vector<PowerSaveFeature> Evaluate(int32_t backlog_ms, const std::vector<int32_t>& positions);

 private:
  void TryDowngrade(const std::vector<int32_t>& positions, int64_t now_us);
  void TryRecover(int64_t now_us);
  bool IsDowngraded(PowerSaveFeature feature) const;
  void Downgrade(PowerSaveFeature feature, int64_t now_us);
  // Removes every entry of `feature`.
  void Restore(PowerSaveFeature feature);
  // True only when the capture status set holds 120 in the slot.
  bool AiLevelRunning(StatusSlot<uint32_t> CaptureStatusSet::*level);

  std::vector<PowerSaveFeature> downgraded_;
  bool evaluated_ = false;
  int64_t last_evaluation_us_ = 0;
  const int64_t creation_us_;
  bool stepped_ = false;
  int64_t last_step_us_ = 0;
  bool ai_downgraded_ = false;
  int64_t last_ai_downgrade_us_ = 0;
  int32_t recovery_count_ = 0;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_IO_SERVICE_PREPROCESSOR_AUDIO_POWER_SAVE_CONTROLLER_H_
