// A noise suppressor of fixed gain for the denoise player's tests: every
// sample times the gain, with a record of the calls.
#ifndef SDK_KELVORA_DENOISE_PLAYER_FIXED_GAIN_PROCESSOR_H_
#define SDK_KELVORA_DENOISE_PLAYER_FIXED_GAIN_PROCESSOR_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/kelvora/denoise_player/denoise_stage.h"

namespace tamrel::kelvora::player {

class FixedGainProcessor final : public DenoiseFrameProcessor {
 public:
  // Written by the processor's thread; read once it is idle.
  struct Calls {
    std::vector<std::array<int32_t, 3>> strategies;  // strategy, rate, channels
    std::atomic<int> processed_frames{0};
  };

  explicit FixedGainProcessor(double gain) : gain_(gain) {}

  bool SetStrategy(int32_t strategy, int32_t sample_rate, int32_t channels) override {
    calls_->strategies.push_back({strategy, sample_rate, channels});
    return true;
  }
  void Process(int16_t* pcm,
               int32_t /*sample_rate*/,
               int32_t channels,
               int32_t samples_per_channel) override {
    const int32_t count = channels * samples_per_channel;
    for (int32_t i = 0; i < count; ++i)
      pcm[i] = static_cast<int16_t>(pcm[i] * gain_);
    ++calls_->processed_frames;
  }

  const std::shared_ptr<Calls>& calls() const { return calls_; }

 private:
  const double gain_;
  const std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
};

}  // namespace tamrel::kelvora::player

#endif  // SDK_KELVORA_DENOISE_PLAYER_FIXED_GAIN_PROCESSOR_H_
