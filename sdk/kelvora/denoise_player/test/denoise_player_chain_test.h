// A fixture for the denoise player over its real chain: the background-music
// service (its decoding on the test's thread under virtual time), the audio
// IO service driven by a fake player at 48 kHz stereo pulling every 10 ms,
// and the application's main queue, which the test runs.
#ifndef SDK_KELVORA_DENOISE_PLAYER_TEST_DENOISE_PLAYER_CHAIN_TEST_H_
#define SDK_KELVORA_DENOISE_PLAYER_TEST_DENOISE_PLAYER_CHAIN_TEST_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/engine2/bgm_service/audio_bgm_service_impl.h"
#include "audio/engine2/bgm_service/scripted_music_decoder.h"
#include "platform/host/manual_executor.h"
#include "sdk/kelvora/denoise/test/offline_denoise_models.h"
#include "sdk/kelvora/denoise_player/audio_denoise_player_pipeline.h"
#include "testing/audio/audio_engine_test.h"
#include "testing/audio/io_service_loop.h"
#include "testing/base/virtual_time_task_runner.h"

namespace tamrel::kelvora::player::test {

inline constexpr int kChainRate = 48000;
inline constexpr int kChainChannels = 2;

// Events as lines: "started", "progress position duration",
// "completed code [message]".
class RecordedLines {
 public:
  void Add(const std::string& line);
  // The lines so far, emptied; progress lines only when asked.
  std::vector<std::string> Take(bool with_progress = false);

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class DenoisePlayerChainTest : public tamrel::test::StorageFolderTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Stops the test's players before the chain goes.
  virtual void StopPlayers() {}

  // The chain's services; processors of fixed `gain`.
  AudioDenoisePlayerPipeline::Options MakeOptions(double gain = 0.5);
  // The real suppressor, kept offline.
  AudioDenoisePlayerPipeline::Options MakeRealSuppressorOptions();

  void OnMain(std::function<void()> task);
  // Runs the decoding worker, the SDK queues and the application's main
  // queue until all are idle.
  void Settle();
  // One 10 ms pull of the player; its block goes to played_.
  void Tick();
  // Ticks without running the application's queue (nor keeping the
  // blocks): what the players report waits there.
  void TickQuietly(int ticks);
  // Ticks until `events` gave a line starting with `prefix`; every line
  // taken goes to seen_.
  bool TickUntil(RecordedLines& events, const std::string& prefix, int limit = 1000);
  int32_t TrackCount();
  // A 48 kHz stereo WAV of `signal` (16-bit scale) in the test's folder.
  std::string WriteWav(const std::string& name, const std::vector<float>& signal);

  base::test::ScopedVirtualClock clock_;
  base::test::VirtualTimeTaskRunner runner_{&clock_};
  std::shared_ptr<DispatchQueue> worker_;
  std::shared_ptr<host::ManualExecutor> app_ = std::make_shared<host::ManualExecutor>();
  std::unique_ptr<tamrel::test::IoServiceLoop> loop_;
  bool scripted_ = false;
  std::shared_ptr<audio::test::DecoderScript> script_ =
      std::make_shared<audio::test::DecoderScript>();
  std::shared_ptr<audio::AudioBgmServiceImpl> bgm_;
  std::unique_ptr<tamrel::test::OfflineDenoiseModels> models_;
  std::vector<int16_t> played_;
  std::vector<std::string> seen_;
  int32_t tracks_before_ = 0;
};

// The whole of `path` as the player's decoder gives it, 48 kHz stereo.
std::vector<int16_t> DecodeWhole(const std::string& path);

// Where `reference` begins in `played` (its first 480 samples match), or -1.
long FindStart(const std::vector<int16_t>& played, const std::vector<int16_t>& reference);

}  // namespace tamrel::kelvora::player::test

#endif  // SDK_KELVORA_DENOISE_PLAYER_TEST_DENOISE_PLAYER_CHAIN_TEST_H_
