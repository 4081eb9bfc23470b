// A tour of the SDK runtime: the library start-up, named threads with task
// loops, a posted task and a delayed one; then the audio devices, played and
// recorded through the audio IO service, and the system's audio captured
// through the loopback; last, a noisy spoken sentence played by the denoise
// player with and without noise suppression.
//
// Every file the demo writes goes into a temporary folder of its own (named
// at the end), the SDK's log lines included: its log files and, from the
// console, "console.log" go to the "logs" folder in it.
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

#include "audio/engine2/audio_device2/audio_device_managers.h"
#include "audio/engine2/audio_device2/audio_device_service.h"
#include "audio/engine2/audio_device2/mac/platform_audio_io_factory.h"
#include "audio/engine2/audio_track.h"
#include "audio/engine2/io_service/audio_io_service.h"
#include "common_audio/wav_file.h"
#include "examples/demo_folder.h"
#include "examples/denoise_section.h"
#include "platform/audio_hw_sim/hardware.h"

#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/threading/platform_thread.h"
#include "platform/base/threading/thread.h"
#include "tamrel_base/init/sdk_version.h"
#include "tamrel_base/init/tamrel_base_init.h"
#include "tamrel_base/service_registry.h"

namespace {

// The demo's own temporary folder, made at start.
std::filesystem::path g_folder;

void Report(const char* what, base::TimeTicks start) {
  std::printf("  %-28s on thread \"%s\" (tid %d) after %.1f ms\n", what,
              base::PlatformThread::GetName().c_str(), base::PlatformThread::CurrentId(),
              (base::TimeTicks::Now() - start).InMillisecondsF());
}

constexpr int kToneRate = 48000;
constexpr int kToneChannels = 2;

double RmsDbfs(const std::vector<double>& samples) {
  double energy = 0.0;
  for (double sample : samples)
    energy += sample * sample;
  const double rms = samples.empty() ? 0.0 : std::sqrt(energy / static_cast<double>(samples.size()));
  return rms > 0.0 ? 20.0 * std::log10(rms) : -90.3;
}

void ListDevices(const char* side, const std::vector<tamrel::audio::AudioDeviceInfo>& devices) {
  for (const tamrel::audio::AudioDeviceInfo& device : devices) {
    std::printf("  %-8s id %-4s %-24s %s%s\n", side, device.id.c_str(), device.name.c_str(),
                tamrel::audio::AudioDeviceTypeToString(
                    static_cast<tamrel::audio::AudioDeviceType>(device.type))
                    .c_str(),
                device.flag ? " (default)" : "");
  }
}

// The device layer live: the IO service from the registry, on the library's
// own device service, managers and audio units over the simulated machine.
// A one-second tone goes to the default speaker through a playout track, and
// one second of the default microphone (hearing a 1 kHz tone) comes back
// through a capture track into a WAV file.
bool RunDeviceSection() {
  using tamrel::audio::AudioFrame;
  std::printf("devices: the simulated machine through the audio IO service\n");
  std::shared_ptr<tamrel::AudioIOService> io;
  if (!tamrel::ServiceRegistry::GetOrCreate<tamrel::AudioIOService>(
          tamrel::ServiceRegistry::GetInstance(), 5, io)) {
    std::printf("no audio IO service\n");
    return false;
  }
  std::shared_ptr<tamrel::AudioDeviceService> devices;
  tamrel::ServiceRegistry::GetOrCreate<tamrel::AudioDeviceService>(
      tamrel::ServiceRegistry::GetInstance(), 4, devices);
  ListDevices("speaker", tamrel::audio::GetAudioPlayerManager()->GetDeviceList());
  ListDevices("mic", tamrel::audio::GetAudioRecorderManager()->GetDeviceList());
  const tamrel::audio::AudioDeviceInfo speaker = devices->GetCurrentDevice(0);
  const tamrel::audio::AudioDeviceInfo microphone = devices->GetCurrentDevice(1);
  const auto speaker_id = static_cast<AudioObjectID>(std::stoul(speaker.id));
  audio_hw_sim::Hardware& machine = audio_hw_sim::Hardware::Get();
  machine.SetInputSine(static_cast<AudioObjectID>(std::stoul(microphone.id)), 1000.0, 0.25f);

  const std::shared_ptr<tamrel::audio::AudioTrack> tone =
      tamrel::audio::CreateAudioTrack(tamrel::audio::kExternalPlayout, "ExternalPlayout");
  tone->SetMaxCacheMs(tamrel::audio::AudioTrack::kMaxCacheLimitMs);
  std::vector<int16_t> samples(kToneRate * kToneChannels);
  for (size_t i = 0; i < samples.size() / 2; ++i) {
    const double value = 0.25 * 32767.0 * std::sin(2.0 * std::numbers::pi * 440.0 *
                                                    static_cast<double>(i) / kToneRate);
    samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(std::lround(value));
  }
  auto frame = std::make_shared<AudioFrame>(0, kToneRate, kToneChannels);
  frame->SetData(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2);
  tone->WriteFrame(frame);
  const std::shared_ptr<tamrel::audio::AudioTrack> capture =
      tamrel::audio::CreateAudioTrack(tamrel::audio::kVoicePublish, "capture");
  capture->SetMaxCacheMs(tamrel::audio::AudioTrack::kMaxCacheLimitMs);

  machine.TakeOutput(speaker_id);
  io->AddInputTrack(tone);
  io->AddOutputTrack(capture->AsTrackWriter());
  std::vector<int16_t> recorded;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
  while (std::chrono::steady_clock::now() < until && recorded.size() < 16000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    while (std::shared_ptr<AudioFrame> part =
               capture->ReadFrame(tamrel::audio::AudioFormat{16000, 1}, 20)) {
      const auto* data = reinterpret_cast<const int16_t*>(part->data());
      recorded.insert(recorded.end(), data, data + part->size() / 2);
    }
  }
  io->RemoveOutputTrack(capture->AsTrackWriter());
  io->RemoveInputTrack(tone);

  std::vector<double> played;
  const std::vector<float> output = machine.TakeOutput(speaker_id);
  for (size_t i = 0; i < output.size(); i += kToneChannels)
    played.push_back(output[i]);
  std::vector<double> heard;
  for (int16_t sample : recorded)
    heard.push_back(sample / 32768.0);
  const std::string path =
      (g_folder / "kelvora_demo_capture.wav").string();
  {
    tamrel::audio::WavWriter writer(path, 16000, 1, false);
    writer.WriteSamples(recorded.data(), recorded.size());
  }
  std::printf("  played %.2f s of a 440 Hz tone on %s: level %.1f dBFS RMS (the tone: -15.1)\n",
              static_cast<double>(played.size()) / kToneRate, speaker.name.c_str(),
              RmsDbfs(played));
  std::printf("  recorded %.2f s from %s: level %.1f dBFS RMS (the microphone's tone: -15.1)\n",
              static_cast<double>(recorded.size()) / 16000, microphone.name.c_str(),
              RmsDbfs(heard));
  std::printf("  the recording is in %s\n", path.c_str());
  return !played.empty() && !recorded.empty();
}

// What the loopback endpoint receives, kept whole.
class LoopbackKeeper final : public tamrel::audio::AudioRecorderDataSink {
 public:
  void OnCapturedData(int32_t sample_rate, int32_t channels, const void* data, int64_t bytes,
                      uint32_t /*timestamp_ms*/, uint64_t /*identity*/) override {
    const auto* samples = static_cast<const int16_t*>(data);
    std::lock_guard<std::mutex> lock(mutex_);
    rate_ = sample_rate;
    channels_ = channels;
    samples_.insert(samples_.end(), samples, samples + bytes / 2);
  }
  std::vector<int16_t> samples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }
  int32_t rate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rate_;
  }
  int32_t channels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int16_t> samples_;
  int32_t rate_ = 0;
  int32_t channels_ = 0;
};

// Runs `task` on `thread` and waits for it.
void RunOn(base::Thread& thread, base::OnceClosure task) {
  base::WaitableEvent done;
  auto run = [](base::OnceClosure task, base::WaitableEvent* done) {
    std::move(task).Run();
    done->Signal();
  };
  thread.task_runner()->PostTask(FROM_HERE, base::BindOnce(run, std::move(task), &done));
  done.Wait();
}

// System-audio loopback through the system's capture framework: another
// application plays a 660 Hz tone into the default speaker, and the recorder
// the platform factory makes for the loopback endpoint records about a second
// of what the system plays into a WAV file.
bool RunLoopbackSection() {
  std::printf("loopback: another application's sound through the system audio capture\n");
  tamrel::audio::AudioIODeviceInfo endpoint;
  endpoint.source = tamrel::audio::kAudioIOSourceLoopbackRecorder;
  auto keeper = std::make_shared<LoopbackKeeper>();
  // The recorder is driven from a thread with a task loop, as the recorder
  // wrapper drives it.
  base::Thread control("loopback_control");
  if (!control.Start())
    return false;
  std::shared_ptr<tamrel::audio::PlatformAudioRecorder> recorder;
  RunOn(control, base::BindOnce(
                     [](std::shared_ptr<tamrel::audio::PlatformAudioRecorder>* made,
                        const tamrel::audio::AudioIODeviceInfo& endpoint,
                        const std::shared_ptr<LoopbackKeeper>& keeper) {
                       *made = tamrel::audio::CreateLoopbackRecorder(endpoint);
                       if (*made) {
                         (*made)->SetDeviceInfo(endpoint);
                         (*made)->SetDataSink(keeper);
                         (*made)->Start();
                       }
                     },
                     &recorder, endpoint, keeper));
  if (!recorder) {
    std::printf("no loopback recorder\n");
    return false;
  }
  audio_hw_sim::Hardware& machine = audio_hw_sim::Hardware::Get();
  const int app = machine.StartOtherApplication(660.0, 0.25f);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until && keeper->samples().size() < 2 * 48000)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  RunOn(control, base::BindOnce(
                     [](const std::shared_ptr<tamrel::audio::PlatformAudioRecorder>& recorder) {
                       recorder->Stop();
                     },
                     recorder));
  machine.StopOtherApplication(app);
  RunOn(control, base::BindOnce(
                     [](std::shared_ptr<tamrel::audio::PlatformAudioRecorder>* made) {
                       made->reset();
                     },
                     &recorder));
  control.Stop();

  const std::vector<int16_t> captured = keeper->samples();
  const int32_t channels = std::max(keeper->channels(), 1);
  std::vector<double> left;
  for (size_t i = 0; i < captured.size(); i += static_cast<size_t>(channels))
    left.push_back(captured[i] / 32768.0);
  const std::string path =
      (g_folder / "kelvora_demo_loopback.wav").string();
  {
    tamrel::audio::WavWriter writer(path, std::max(keeper->rate(), 8000), channels, false);
    writer.WriteSamples(captured.data(), captured.size());
  }
  std::printf("  captured %.2f s at %d Hz, %d channels: level %.1f dBFS RMS (the tone: -15.1)\n",
              keeper->rate() > 0 ? static_cast<double>(left.size()) / keeper->rate() : 0.0,
              keeper->rate(), channels, RmsDbfs(left));
  std::printf("  the recording is in %s\n", path.c_str());
  return !captured.empty();
}

}  // namespace

int main(int argc, char** argv) {
  // --denoise-only: the denoise section alone; --denoise-input SOURCE: play
  // that file or address, as the player takes it; --denoise-folder DIR:
  // where its files go (the demo's own folder by default).
  bool denoise_only = false;
  std::string denoise_input;
  std::string denoise_folder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--denoise-only")
      denoise_only = true;
    else if (arg == "--denoise-input" && i + 1 < argc)
      denoise_input = argv[++i];
    else if (arg == "--denoise-folder" && i + 1 < argc)
      denoise_folder = argv[++i];
  }
  std::printf("Kelvora SDK runtime demo, version %s\n", tamrel::SdkVersionString().c_str());
  g_folder = kelvora_demo::MakeDemoFolder();
  if (g_folder.empty()) {
    std::printf("could not make the demo's temporary folder\n");
    return 1;
  }
  if (denoise_folder.empty())
    denoise_folder = g_folder.string();

  tamrel::TamrelBaseConfig config;
  config.argc = argc;
  config.argv = argv;
  tamrel::InitializeTamrelBase(config);
  std::printf("library initialised; its log lines go to %s\n", (g_folder / "logs").c_str());

  if (denoise_only) {
    const bool played = kelvora_demo::RunDenoiseSection(denoise_input, denoise_folder);
    std::printf("the demo's files are in %s\n", g_folder.c_str());
    return played ? 0 : 1;
  }

  const base::TimeTicks start = base::TimeTicks::Now();

  base::Thread worker("tamrel_main");
  base::Thread io("tamrel_common");
  base::Thread::Options io_options;
  io_options.message_pump_type = base::MessagePumpType::IO;
  if (!worker.Start() || !io.StartWithOptions(std::move(io_options))) {
    std::printf("could not start the runtime threads\n");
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
  const bool devices = RunDeviceSection();
  const bool loopback = RunLoopbackSection();
  const bool denoise = kelvora_demo::RunDenoiseSection(denoise_input, denoise_folder);
  std::printf("the demo's files are in %s\n", g_folder.c_str());
  return devices && loopback && denoise ? 0 : 1;
}
