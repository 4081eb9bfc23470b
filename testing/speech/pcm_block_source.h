// Plays PCM into a FakePlatformRecorder at the device's pace: every block the
// recorder asks for takes the next frames of the PCM, silence after its end.
// The PCM's rate and channel count must be the recorder's.
//
// Copies of a source share its position. Any thread, one at a time (the
// recorder calls it on its delivering thread with its lock held).
#ifndef TESTING_SPEECH_PCM_BLOCK_SOURCE_H_
#define TESTING_SPEECH_PCM_BLOCK_SOURCE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/files/file_path.h"
#include "testing/audio/fake_platform_audio_io.h"

namespace tamrel::test {

class PcmBlockSource {
 public:
  // `pcm` interleaved frames of `channels` at `rate`.
  PcmBlockSource(std::vector<int16_t> pcm, int32_t rate, int32_t channels);
  // The samples of a 16-bit PCM or float WAV file; none when it cannot be
  // read.
  static std::optional<PcmBlockSource> FromWavFile(const base::FilePath& path);

  int32_t rate() const { return state_->rate; }
  int32_t channels() const { return state_->channels; }
  const std::vector<int16_t>& pcm() const { return state_->pcm; }
  // Frames handed out so far, silence after the end included.
  int64_t frames_played() const;
  bool finished() const;

  // What FakePlatformRecorder::SetBlockSource takes.
  FakePlatformRecorder::BlockSource AsBlockSource() const;

 private:
  struct State {
    std::vector<int16_t> pcm;
    int32_t rate = 0;
    int32_t channels = 0;
    int64_t played = 0;  // frames
  };

  std::shared_ptr<State> state_;
};

}  // namespace tamrel::test

#endif  // TESTING_SPEECH_PCM_BLOCK_SOURCE_H_
