#include "examples/denoise_section.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine2/audio_device2/audio_device_service.h"
#include "common_audio/wav_file.h"
#include "examples/noisy_sentence.h"
#include "platform/audio_hw_sim/hardware.h"
#include "sdk/kelvora/denoise_player/qk_audio_denoise_player.h"
#include "tamrel_base/service_registry.h"

namespace kelvora_demo {
namespace {

// What a denoise player reports, kept for printing; the completion is
// signalled.
class PlayerEvents final : public tamrel::IQKAudioDenoisePlayerListener {
 public:
  void onStarted() override {}
  void onProgress(int64_t position_ms, int64_t duration_ms) override {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.push_back(std::to_string(position_ms) + "/" + std::to_string(duration_ms) + " ms");
  }
  void onCompleted(int code, const char* message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    code_ = code;
    message_ = message;
    done_.notify_all();
  }
  // The completion code, or -1 after `seconds` without one.
  int Wait(int seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return code_ >= 0; });
    return code_;
  }
  std::vector<std::string> progress() {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::string> progress_;
  int code_ = -1;
  std::string message_;
};

constexpr int kDenoiseRate = 48000;
constexpr int kDenoiseChannels = 2;

// Reads a 16-bit PCM WAV of the player's format; empty when it is not one.
std::vector<int16_t> ReadDemoWav(const std::string& path) {
  tamrel::audio::WavReader reader(path);
  if (reader.sample_rate() != kDenoiseRate || reader.num_channels() != kDenoiseChannels)
    return {};
  std::vector<int16_t> samples(reader.num_samples());
  samples.resize(reader.ReadSamples(samples.size(), samples.data()));
  return samples;
}

// Where `input` starts in `output` (both interleaved stereo), by the
// best match of their 10 ms energy envelopes.
size_t FindInput(const std::vector<int16_t>& output, const std::vector<int16_t>& input) {
  constexpr size_t kBlock = kDenoiseRate / 100 * kDenoiseChannels;
  const auto envelope = [](const std::vector<int16_t>& pcm) {
    std::vector<double> energy(pcm.size() / kBlock);
    for (size_t i = 0; i < energy.size() * kBlock; ++i)
      energy[i / kBlock] += static_cast<double>(pcm[i]) * pcm[i];
    return energy;
  };
  const std::vector<double> out = envelope(output);
  const std::vector<double> in = envelope(input);
  size_t best = 0;
  double best_score = -1.0;
  for (size_t lag = 0; lag + in.size() <= out.size(); ++lag) {
    double score = 0.0;
    for (size_t i = 0; i < in.size(); ++i)
      score += std::sqrt(out[lag + i] * in[i]);
    if (score > best_score) {
      best_score = score;
      best = lag;
    }
  }
  return best * kBlock;
}

// Plays `input` through a denoise player on the default speaker and writes
// what the speaker played, from where the input begins, to `output`.
bool PlayThroughDenoisePlayer(const std::string& input, const std::vector<int16_t>& samples,
                              int denoiser_type, AudioObjectID speaker,
                              const std::string& output) {
  audio_hw_sim::Hardware& machine = audio_hw_sim::Hardware::Get();
  PlayerEvents events;
  tamrel::IQKAudioDenoisePlayer* player = QKAudioDenoisePlayerCreate();
  player->setListener(&events);
  machine.TakeOutput(speaker);
  player->start({input.c_str(), denoiser_type});
  const int code = events.Wait(60);
  // The last blocks still on their way to the speaker.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int64_t duration = player->getDuration();
  QKAudioDenoisePlayerDestroy(player);
  std::vector<int16_t> played;
  for (float sample : machine.TakeOutput(speaker))
    played.push_back(static_cast<int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f)));
  // Without the input's samples (a source the demo does not read itself),
  // everything the speaker played.
  const size_t start =
      !samples.empty() && played.size() >= samples.size() ? FindInput(played, samples) : 0;
  const size_t length = samples.empty() ? played.size()
                                        : std::min(samples.size(), played.size() - start);
  {
    tamrel::audio::WavWriter writer(output, kDenoiseRate, kDenoiseChannels, false);
    writer.WriteSamples(played.data() + start, length);
  }
  std::printf("  denoiserType %d: completed with code %d, duration %lld ms\n", denoiser_type,
              code, static_cast<long long>(duration));
  std::string progress;
  for (const std::string& line : events.progress())
    progress += " " + line;
  std::printf("  progress:%s\n", progress.c_str());
  std::printf("  what the speaker played is in %s\n", output.c_str());
  return code == 0;
}

}  // namespace

bool RunDenoiseSection(std::string input, const std::string& folder) {
  std::printf("denoise player: a noisy spoken sentence with and without noise suppression\n");
  std::shared_ptr<tamrel::AudioDeviceService> devices;
  tamrel::ServiceRegistry::GetOrCreate<tamrel::AudioDeviceService>(
      tamrel::ServiceRegistry::GetInstance(), 4, devices);
  const auto speaker =
      static_cast<AudioObjectID>(std::stoul(devices->GetCurrentDevice(0).id));
  if (input.empty()) {
    const std::vector<int16_t> noisy =
        NoisySentence("The noise between these words should fade away.", kDenoiseRate,
                      kDenoiseChannels, 10.0, 5, folder);
    if (noisy.empty()) {
      std::printf("espeak-ng or sox failed\n");
      return false;
    }
    input = (std::filesystem::path(folder) / "kelvora_demo_noisy.wav").string();
    tamrel::audio::WavWriter writer(input, kDenoiseRate, kDenoiseChannels, false);
    writer.WriteSamples(noisy.data(), noisy.size());
  }
  // A 48 kHz stereo WAV is also read here, so that the outputs start where
  // the input does; any other source the player takes is played as it is.
  const std::vector<int16_t> samples = ReadDemoWav(input);
  if (samples.empty() && input.find("://") == std::string::npos) {
    // A file that is missing or unreadable says so, rather than being played.
    std::FILE* file = std::fopen(input.c_str(), "rb");
    const int open_error = errno;
    std::error_code error;
    const bool regular = std::filesystem::is_regular_file(input, error);
    if (file)
      std::fclose(file);
    if (!file || !regular) {
      std::fprintf(stderr, "%s cannot be read: %s\n", input.c_str(),
                   file ? "not a regular file" : std::strerror(open_error));
      return false;
    }
  }
  if (samples.empty())
    std::printf("  input %s\n", input.c_str());
  else
    std::printf("  input %s: %.2f s\n", input.c_str(),
                static_cast<double>(samples.size()) / kDenoiseChannels / kDenoiseRate);
  const bool denoised = PlayThroughDenoisePlayer(
      input, samples, 1, speaker,
      (std::filesystem::path(folder) / "kelvora_demo_denoised.wav").string());
  const bool plain = PlayThroughDenoisePlayer(
      input, samples, 0, speaker,
      (std::filesystem::path(folder) / "kelvora_demo_unprocessed.wav").string());
  return denoised && plain;
}

}  // namespace kelvora_demo
