/*
 * Builds the fixture's chain and drives it by hand. A virtual-time runner runs the decoding worker
 * and SDK queues, an IO loop stands in for the playout device, and a manual executor stands in for
 * the application's main queue. Tick pulls one block, keeps it and settles every queue;
 * TickQuietly pulls without running the application's queue, so notifications pile up there. SetUp
 * builds the chain before any player exists, and TearDown stops the players first, then takes the
 * rest down in reverse order. RecordedLines gathers listener lines under a mutex, so any thread
 * may add to them.
 */
#include "sdk/kelvora/denoise_player/test/denoise_player_chain_test.h"

#include <algorithm>
#include <utility>

#include <gtest/gtest.h>

#include "audio/engine2/bgm_service/audio_bgm_data_provider_by_decode.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_factory.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_test_support.h"
#include "platform/host/app_main_queue.h"
#include "sdk/kelvora/denoise_player/fixed_gain_processor.h"
#include "tamrel_base/main_queue.h"
#include "testing/tamrel/run_on_queue.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel::kelvora::player::test {

void RecordedLines::Add(const std::string& line) {
  std::lock_guard<std::mutex> hold(mutex_);
  lines_.push_back(line);
}

std::vector<std::string> RecordedLines::Take(bool with_progress) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::string> taken;
  for (const std::string& line : lines_) {
    // A prefix test: "progress 300 1000" is dropped unless with_progress is set.
    if (with_progress || line.rfind("progress ", 0) != 0)
      taken.push_back(line);
  }
  lines_.clear();
  return taken;
}

void DenoisePlayerChainTest::SetUp() {
  StorageFolderTest::SetUp();
  // The worker runs on the virtual-time runner, so decoding happens only when the test runs
  // runner_.
  worker_ = std::make_shared<tamrel::test::VirtualTimeDispatchQueue>(runner_);
  // Listener calls now go to app_, which runs only when the test runs it; TearDown restores the
  // default executor.
  host::AppMainQueue::SetExecutor(app_);
  loop_ = std::make_unique<tamrel::test::IoServiceLoop>(
      tamrel::test::IoServiceLoopOptions{16000, 1, kChainRate, kChainChannels}, &clock_);
  loop_->AnnounceRoute();
  // scripted_ is read each time a provider is made, so a test that sets it before start gets the
  // scripted decoder; otherwise no factory is passed.
  bgm_ = audio::AudioBgmServiceImpl::Create([this](int64_t id) {
    return audio::AudioBgmDataProviderByDecode::Create(
        id, scripted_ ? audio::test::ScriptedMusicDecoder::Factory(script_) : nullptr, worker_);
  });
  OnMain([&] { bgm_->Init(); });
  // The baseline against which tests compare track counts.
  tracks_before_ = TrackCount();
}

void DenoisePlayerChainTest::TearDown() {
  // The players stop while the services they use still exist; Settle lets the stopping finish.
  StopPlayers();
  Settle();
  OnMain([&] {
    // Destroys every id below 1000, used or not.
    for (int64_t id = 0; id < 1000; ++id)
      bgm_->Destroy(id);
  });
  bgm_.reset();
  Settle();
  models_.reset();
  loop_.reset();
  host::AppMainQueue::UseDefaultExecutor();
  StorageFolderTest::TearDown();
}

AudioDenoisePlayerPipeline::Options DenoisePlayerChainTest::MakeOptions(double gain) {
  AudioDenoisePlayerPipeline::Options options;
  // Each call hands out a new owner of the same service, so the pipeline keeps it alive.
  options.bgm_service = [service = bgm_] { return std::shared_ptr<audio::BgmService>(service); };
  options.io_service = [service = loop_->service()] {
    return std::shared_ptr<AudioIOService>(service);
  };
  options.make_processor = [gain] { return std::make_unique<FixedGainProcessor>(gain); };
  return options;
}

AudioDenoisePlayerPipeline::Options DenoisePlayerChainTest::MakeRealSuppressorOptions() {
  if (!models_)
    models_ = std::make_unique<tamrel::test::OfflineDenoiseModels>(worker_);
  AudioDenoisePlayerPipeline::Options options = MakeOptions();
  // Only processor_options are left to make the suppressor.
  options.make_processor = nullptr;
  options.processor_options = models_->ProcessorOptions();
  return options;
}

void DenoisePlayerChainTest::OnMain(std::function<void()> task) {
  tamrel::test::RunOnQueue(*MainQueue(), std::move(task));
  Settle();
}

void DenoisePlayerChainTest::Settle() {
  // One pass can leave work that a later stage posted back to an earlier one; three rounds let
  // such hand-backs finish.
  for (int round = 0; round < 3; ++round) {
    runner_.RunUntilIdle();
    if (models_)
      models_->AnswerAll();
    tamrel::test::IoServiceLoop::Drain();
    // Runs the application's queue on the test thread, which is where listener calls then arrive.
    app_->RunUntilIdle();
  }
}

void DenoisePlayerChainTest::Tick() {
  loop_->BeginTick();
  runner_.RunUntilIdle();
  // The block the fake device pulled; it is appended to played_.
  const std::vector<int16_t> block = loop_->MoveDevices();
  played_.insert(played_.end(), block.begin(), block.end());
  Settle();
}

void DenoisePlayerChainTest::TickQuietly(int ticks) {
  for (int i = 0; i < ticks; ++i) {
    loop_->BeginTick();
    runner_.RunUntilIdle();
    // The block is dropped, and app_ is not run, so notifications stay queued.
    loop_->MoveDevices();
    runner_.RunUntilIdle();
    tamrel::test::IoServiceLoop::Drain();
  }
}

bool DenoisePlayerChainTest::TickUntil(RecordedLines& events, const std::string& prefix,
                                       int limit) {
  for (int i = 0; i < limit; ++i) {
    Tick();
    // Take(true) empties events; on a match, lines after it in the same batch are kept neither
    // here nor in events.
    for (const std::string& line : events.Take(true)) {
      seen_.push_back(line);
      if (line.rfind(prefix, 0) == 0)
        return true;
    }
  }
  return false;
}

int32_t DenoisePlayerChainTest::TrackCount() {
  // Drains first, so tracks added or removed by pending IO work are counted.
  tamrel::test::IoServiceLoop::Drain();
  return loop_->service()->GetInputTrackCount(false, 0);
}

std::string DenoisePlayerChainTest::WriteWav(const std::string& name,
                                             const std::vector<float>& signal) {
  const std::string path = Path(name).value();
  EXPECT_TRUE(
      audio::test::WriteMasterWav(path, signal, kChainRate, kChainChannels, dir_.value()));
  return path;
}

std::vector<int16_t> DecodeWhole(const std::string& path) {
  int32_t code = 0;
  std::unique_ptr<audio::MusicResourceDecoder> decoder =
      audio::MusicResourceDecoderFactory::Create(path, &code, 10000000);
  if (!decoder)
    return {};
  decoder->SetOutputFormat(kChainRate, kChainChannels);
  audio::test::RecordingDecodeCallback callback;
  audio::test::DecodeToEnd(decoder.get(), &callback);
  // Only a decode that completed exactly once counts; otherwise the result is empty.
  return callback.completions == 1 ? callback.samples : std::vector<int16_t>();
}

long FindStart(const std::vector<int16_t>& played, const std::vector<int16_t>& reference) {
  const size_t probe = 480;
  // Steps one stereo frame at a time (0, 2, 4, …); 480 samples are 240 frames, 5 ms at 48 kHz.
  // `reference` needs at least 480 samples.
  for (size_t at = 0; at + probe <= played.size(); at += kChainChannels) {
    if (std::equal(reference.begin(), reference.begin() + probe, played.begin() + at))
      return static_cast<long>(at);
  }
  return -1;
}

}  // namespace tamrel::kelvora::player::test
