/*
 * Makes a spoken sentence with Gaussian noise added at a chosen signal-to-noise ratio, returned as
 * interleaved 16-bit samples. NoisySentence runs espeak-ng to speak the text into a scratch WAV
 * file. It then runs sox to convert that file to padded mono 16-bit at the given rate, reads it
 * back and deletes both scratch files. Seeded noise is then scaled to the ratio, mixed in and
 * clamped, and each mono sample is copied into every channel. An empty result means a tool or the
 * read failed.
 */
#include "examples/noisy_sentence.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include "common_audio/wav_file.h"

extern char** environ;

namespace kelvora_demo {
namespace {

// Runs a tool (argv[0] a full path, no shell) with the demo's output and
// waits; true when it exited with 0.
bool RunTool(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  // The child inherits this process's environment and output streams. If the spawn fails, false is
  // returned without waiting.
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::vector<int16_t> NoisySentence(const std::string& text, int rate, int channels,
                                   double snr_db, unsigned seed,
                                   const std::string& scratch_folder) {
  // The process id in the file names keeps concurrent runs that share a scratch folder from using
  // the same files.
  const std::string tag = "_" + std::to_string(getpid()) + ".wav";
  const std::string spoken = (std::filesystem::path(scratch_folder) / ("spoken" + tag)).string();
  const std::string padded = (std::filesystem::path(scratch_folder) / ("padded" + tag)).string();
  // No dither on the conversion to 16 bits: the same text gives the same
  // samples.
  const bool made =
      RunTool({"/usr/bin/espeak-ng", "-v", "en", "-w", spoken, text}) &&
      RunTool({"/usr/bin/sox", "-D", spoken, "-r", std::to_string(rate), "-c", "1", "-b", "16",
               padded, "pad", "0.5", "0.6"});
  std::vector<int16_t> speech;
  if (made) {
    tamrel::audio::WavReader reader(padded);
    speech.resize(reader.num_samples());
    speech.resize(reader.ReadSamples(speech.size(), speech.data()));
  }
  std::error_code ignored;
  std::filesystem::remove(spoken, ignored);
  std::filesystem::remove(padded, ignored);
  if (speech.empty())
    return {};

  std::mt19937 random(seed);
  std::normal_distribution<double> gaussian;
  std::vector<double> noise(speech.size());
  double speech_energy = 0.0;
  double noise_energy = 0.0;
  for (size_t i = 0; i < speech.size(); ++i) {
    noise[i] = gaussian(random);
    speech_energy += static_cast<double>(speech[i]) * speech[i];
    noise_energy += noise[i] * noise[i];
  }
  // The gain makes the noise energy equal the speech energy times 10^(-snr/10); at 20 dB, the
  // mixed noise has one hundredth of the speech energy.
  const double gain = std::sqrt(speech_energy / noise_energy * std::pow(10.0, -snr_db / 10.0));
  std::vector<int16_t> noisy;
  noisy.reserve(speech.size() * static_cast<size_t>(channels));
  for (size_t i = 0; i < speech.size(); ++i) {
    const double mixed = std::clamp(speech[i] + gain * noise[i], -32768.0, 32767.0);
    noisy.insert(noisy.end(), static_cast<size_t>(channels),
                 static_cast<int16_t>(std::lround(mixed)));
  }
  return noisy;
}

}  // namespace kelvora_demo
