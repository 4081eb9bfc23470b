// A WAV file of what the simulated machine's default speaker played: on
// Linux the stand-in for listening to the speaker, for host programs that
// cannot reach the harness. Named by the environment variable
// KELVORA_AUDIO_HW_SPEAKER_WAV, read once when the machine is made.
//
// The file is made (replaced) with the first block played and holds 16-bit
// PCM at that block's rate and channels; its header is rewritten after every
// block, so it is a whole WAV file at any moment. Blocks of another format
// are left out. One thread at a time (the machine's lock).
#ifndef PLATFORM_AUDIO_HW_SIM_SPEAKER_RECORDING_H_
#define PLATFORM_AUDIO_HW_SIM_SPEAKER_RECORDING_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace audio_hw_sim {

inline constexpr char kSpeakerRecordingVariable[] = "KELVORA_AUDIO_HW_SPEAKER_WAV";

class SpeakerRecording {
 public:
  // Null unless the variable names a file.
  static std::unique_ptr<SpeakerRecording> FromEnvironment();

  explicit SpeakerRecording(std::string path);
  ~SpeakerRecording();
  SpeakerRecording(const SpeakerRecording&) = delete;
  SpeakerRecording& operator=(const SpeakerRecording&) = delete;

  // Interleaved samples, full scale at 1.0 (clamped).
  void Append(const std::vector<float>& samples, uint32_t channels, uint32_t rate);

 private:
  void WriteHeader();

  const std::string path_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;  // the file could not be made: nothing more is tried
  uint32_t channels_ = 0;
  uint32_t rate_ = 0;
  uint64_t data_bytes_ = 0;
};

}  // namespace audio_hw_sim

#endif  // PLATFORM_AUDIO_HW_SIM_SPEAKER_RECORDING_H_
