// The denoise stage between two real tracks: the test reads the denoised
// track as the playout thread would and writes the raw track itself.
#include "sdk/kelvora/denoise_player/denoise_stage.h"

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/kelvora/denoise_player/fixed_gain_processor.h"

namespace tamrel::kelvora::player {
namespace {

// Samples run first, first+1, and so on, wrapping every 1000; rate/1000 divides first, so 48000
// Hz, 2 channels and 40 ms give 48*40*2 = 3840 samples.
std::shared_ptr<audio::AudioFrame> Ramp(int rate, int channels, int ms, int16_t first) {
  const size_t samples = static_cast<size_t>(rate / 1000 * ms * channels);
  auto frame = std::make_shared<audio::AudioFrame>(samples * 2, rate, channels);
  frame->Resize(samples * 2);
  auto* pcm = reinterpret_cast<int16_t*>(frame->data());
  for (size_t i = 0; i < samples; ++i)
    pcm[i] = static_cast<int16_t>(first + static_cast<int16_t>(i % 1000));
  return frame;
}

std::vector<int16_t> Samples(const audio::AudioFrame& frame) {
  std::vector<int16_t> pcm(frame.size() / 2);
  std::memcpy(pcm.data(), frame.data(), pcm.size() * 2);
  return pcm;
}

// raw and denoised are declared below but initialized before the constructor body runs, and the
// stage is held by a shared_ptr before SetDenoisedTrack, so its weak listener reference is live.
struct Chain {
  explicit Chain(double gain) {
    auto processor = std::make_unique<FixedGainProcessor>(gain);
    // calls is taken before the processor moves into the stage, so the test keeps its own handle
    // on the record.
    calls = processor->calls();
    stage = std::make_shared<DenoiseStage>(std::move(processor));
    stage->SetRawTrack(raw);
    stage->SetDenoisedTrack(denoised->AsTrackWriter());
  }
  std::shared_ptr<audio::AudioTrack> raw =
      audio::CreateAudioTrack(audio::kBgmSourcePlayout, "raw");
  std::shared_ptr<audio::AudioTrack> denoised =
      audio::CreateAudioTrack(audio::kBgmSourcePlayout, "denoised");
  std::shared_ptr<DenoiseStage> stage;
  std::shared_ptr<FixedGainProcessor::Calls> calls;
};

TEST(DenoiseStageTest, ProcessesOnlyWhenEnabledWithStrategyOne) {
  const struct {
    bool enabled;
    int32_t denoiser_type;
    bool halved;
  } cases[] = {{true, 1, true}, {false, 1, false}, {true, 0, false}, {true, 2, false}};
  for (const auto& c : cases) {
    Chain chain(0.5);
    chain.stage->SetEnabled(c.enabled);
    chain.stage->SetStrategy(c.denoiser_type);
    // One 40 ms frame of 3840 samples, all between 100 and 1099, so halving stays positive and
    // integer division truncates the same way as the processor's cast.
    const auto input = Ramp(48000, 2, 40, 100);
    const std::vector<int16_t> raw = Samples(*input);
    chain.raw->WriteFrame(input);
    std::vector<int16_t> out;
    for (int i = 0; i < 2; ++i) {
      auto frame = chain.denoised->ReadFrame(20);
      ASSERT_NE(frame, nullptr);
      const std::vector<int16_t> part = Samples(*frame);
      out.insert(out.end(), part.begin(), part.end());
    }
    ASSERT_EQ(out.size(), raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      const int expected = c.halved ? raw[i] / 2 : raw[i];
      ASSERT_EQ(out[i], expected) << "sample " << i << " type " << c.denoiser_type;
    }
    // One SetStrategy call when processing, since the format never changes; none when the stage
    // bypasses the processor.
    EXPECT_EQ(chain.calls->strategies.size(), c.halved ? 1u : 0u);
  }
}

TEST(DenoiseStageTest, ReconfiguresOnFormatChangesAndCoversTheAskedDuration) {
  Chain chain(1.0);
  chain.stage->SetStrategy(1);
  chain.stage->SetEnabled(true);
  chain.raw->WriteFrame(Ramp(48000, 2, 60, 0));
  // One request of 10 ms pulls one 20 ms frame; the track keeps the rest.
  ASSERT_NE(chain.denoised->ReadFrame(10), nullptr);
  EXPECT_EQ(chain.calls->processed_frames, 1);
  ASSERT_NE(chain.denoised->ReadFrame(20), nullptr);
  ASSERT_NE(chain.denoised->ReadFrame(20), nullptr);
  // Three processed frames cover all 60 ms written.
  EXPECT_EQ(chain.calls->processed_frames, 3);
  // A new format (the raw track empties itself) configures the processor again.
  chain.raw->WriteFrame(Ramp(16000, 1, 20, 0));
  chain.raw->WriteFrame(Ramp(16000, 1, 20, 0));
  chain.denoised->ReadFrame(20);
  chain.denoised->ReadFrame(20);
  // One configuration per format: the 16 kHz mono frames add exactly one entry.
  ASSERT_EQ(chain.calls->strategies.size(), 2u);
  EXPECT_EQ(chain.calls->strategies[0], (std::array<int32_t, 3>{1, 48000, 2}));
  EXPECT_EQ(chain.calls->strategies[1], (std::array<int32_t, 3>{1, 16000, 1}));
  // Nothing raw: nothing written, nothing processed.
  EXPECT_EQ(chain.denoised->ReadFrame(20), nullptr);
}

}  // namespace
}  // namespace tamrel::kelvora::player
