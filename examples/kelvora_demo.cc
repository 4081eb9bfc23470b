// A tour of the SDK runtime: the library start-up, named threads with task
// loops, a posted task and a delayed one; then the audio engine's playout
// path. Later releases grow this into the services' showcase.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine2/audio_device2/platform_audio_player.h"
#include "audio/engine2/audio_track.h"
#include "audio/engine2/io_service/audio_io_service_impl.h"
#include "common_audio/wav_file.h"

#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/threading/platform_thread.h"
#include "platform/base/threading/thread.h"
#include "tamrel_base/init/sdk_version.h"
#include "tamrel_base/init/tamrel_base_init.h"
#include "tamrel_base/log_setting/log_setting.h"
#include "tamrel_base/service_registry.h"

namespace {

void Report(const char* what, base::TimeTicks start) {
  std::printf("  %-28s on thread \"%s\" (tid %d) after %.1f ms\n", what,
              base::PlatformThread::GetName().c_str(), base::PlatformThread::CurrentId(),
              (base::TimeTicks::Now() - start).InMillisecondsF());
}

// A player of the demo's own: on its thread, every 10 ms of the clock, it
// asks its source for 10 ms of 48 kHz stereo and keeps what it gets, until
// it has one second.
class DemoPlayer final : public tamrel::audio::PlatformAudioPlayer {
 public:
  static constexpr int kRate = 48000;
  static constexpr int kChannels = 2;
  static constexpr int kRequestSamples = 480;
  static constexpr int kRequests = 100;

  ~DemoPlayer() override { Stop(); }

  void Start() override {
    if (thread_.joinable())
      return;
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() override {
    if (thread_.joinable())
      thread_.join();
  }
  bool IsStarted() override { return thread_.joinable(); }
  void SetDataSource(std::weak_ptr<tamrel::audio::AudioPlayerDataSource> source) override {
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = std::move(source);
  }
  void SetObserver(std::weak_ptr<tamrel::audio::AudioPlayerObserver> /*observer*/) override {}
  void SetDeviceInfo(const tamrel::audio::AudioIODeviceInfo& /*device*/) override {}
  uint32_t GetHardwareDelayMs() override { return 0; }

  void WaitUntilDone() { done_.Wait(); }
  const std::vector<int16_t>& played() const { return played_; }

 private:
  void Run() {
    std::vector<int16_t> buffer(kRequestSamples * kChannels);
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests; ++i) {
      std::this_thread::sleep_until(next);
      next += std::chrono::milliseconds(10);
      std::shared_ptr<tamrel::audio::AudioPlayerDataSource> source;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        source = source_.lock();
      }
      if (!source)
        break;
      source->OnPlayoutDataRequest(
          kRate, kChannels, buffer.data(), static_cast<int64_t>(buffer.size() * 2),
          reinterpret_cast<uintptr_t>(static_cast<tamrel::audio::PlatformAudioPlayer*>(this)),
          false);
      played_.insert(played_.end(), buffer.begin(), buffer.end());
    }
    done_.Signal();
  }

  std::mutex mutex_;
  std::weak_ptr<tamrel::audio::AudioPlayerDataSource> source_;
  std::vector<int16_t> played_;  // the player thread's until done_
  base::WaitableEvent done_;
  std::thread thread_;
};

// The audio IO service's playout path: a one-second 440 Hz tone written into
// an external playout track, pulled through the service by the demo player
// and saved as a WAV file.
bool RunEngineSection() {
  using tamrel::audio::AudioFrame;
  std::printf("audio engine: playing a one-second tone through the IO service\n");
  tamrel::ServiceRegistry registry;
  const std::shared_ptr<tamrel::audio::AudioIOServiceImpl> service =
      tamrel::audio::AudioIOServiceImpl::Create(&registry);
  service->Init();
  auto player = std::make_shared<DemoPlayer>();
  service->SetPlayer(player);

  const std::shared_ptr<tamrel::audio::AudioTrack> track =
      tamrel::audio::CreateAudioTrack(tamrel::audio::kExternalPlayout, "ExternalPlayout");
  track->SetMaxCacheMs(tamrel::audio::AudioTrack::kMaxCacheLimitMs);
  std::vector<int16_t> tone(DemoPlayer::kRate * DemoPlayer::kChannels);
  for (size_t i = 0; i < tone.size() / 2; ++i) {
    const double value = 0.25 * 32767.0 * std::sin(2.0 * std::numbers::pi * 440.0 *
                                                    static_cast<double>(i) / DemoPlayer::kRate);
    tone[2 * i] = tone[2 * i + 1] = static_cast<int16_t>(std::lround(value));
  }
  auto frame = std::make_shared<AudioFrame>(0, DemoPlayer::kRate, DemoPlayer::kChannels);
  frame->SetData(reinterpret_cast<const uint8_t*>(tone.data()), tone.size() * 2);
  track->WriteFrame(frame);

  // The first input track starts the player.
  service->AddInputTrack(track);
  player->WaitUntilDone();
  service->RemoveInputTrack(track);

  const std::vector<int16_t>& played = player->played();
  int16_t peak = 0;
  double energy = 0.0;
  for (int16_t sample : played) {
    peak = std::max<int16_t>(peak, static_cast<int16_t>(std::min(std::abs(int{sample}), 32767)));
    energy += static_cast<double>(sample) * sample;
  }
  const double rms = played.empty() ? 0.0 : std::sqrt(energy / static_cast<double>(played.size()));
  const std::string path =
      (std::filesystem::temp_directory_path() / "kelvora_demo_playout.wav").string();
  {
    tamrel::audio::WavWriter writer(path, DemoPlayer::kRate, DemoPlayer::kChannels, false);
    writer.WriteSamples(played.data(), played.size());
  }
  std::printf("  the player received %.2f s; written to %s\n",
              static_cast<double>(played.size()) / DemoPlayer::kChannels / DemoPlayer::kRate,
              path.c_str());
  std::printf("  measured level: peak %d, RMS %.1f dBFS (the tone: -12.0 dBFS peak, -15.1 dBFS RMS)\n",
              peak, rms > 0.0 ? 20.0 * std::log10(rms / 32768.0) : -90.3);
  return !played.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("Kelvora SDK runtime demo, version %s\n", tamrel::SdkVersionString().c_str());

  tamrel::TamrelBaseConfig config;
  config.argc = argc;
  config.argv = argv;
  tamrel::InitializeTamrelBase(config);
  const std::string log_dir = tamrel::LogSetting::GetInstance()->GetLogPath();
  if (!log_dir.empty())
    std::printf("library initialised; log files go to %s\n", log_dir.c_str());
  else
    std::printf("library initialised; no log folder is available\n");

  const base::TimeTicks start = base::TimeTicks::Now();

  base::Thread worker("tamrel_main");
  base::Thread io("tamrel_common");
  base::Thread::Options io_options;
  io_options.message_pump_type = base::MessagePumpType::IO;
  if (!worker.Start() || !io.StartWithOptions(std::move(io_options))) {
    std::fprintf(stderr, "could not start the runtime threads\n");
    return 1;
  }
  std::printf("started threads \"%s\" and \"%s\" (IO pump)\n", worker.thread_name().c_str(),
              io.thread_name().c_str());

  base::WaitableEvent delayed_done;
  worker.task_runner()->PostTask(FROM_HERE, base::BindOnce(&Report, "posted task ran", start));
  worker.task_runner()->PostDelayedTask(
      FROM_HERE,
      base::BindOnce(
          [](base::TimeTicks start, base::WaitableEvent* done) {
            Report("delayed task (100 ms) ran", start);
            done->Signal();
          },
          start, &delayed_done),
      base::TimeDelta::FromMilliseconds(100));
  io.task_runner()->PostTask(FROM_HERE, base::BindOnce(&Report, "IO thread task ran", start));

  delayed_done.Wait();
  worker.Stop();
  io.Stop();
  std::printf("stopped both threads after %.1f ms\n",
              (base::TimeTicks::Now() - start).InMillisecondsF());
  return RunEngineSection() ? 0 : 1;
}
