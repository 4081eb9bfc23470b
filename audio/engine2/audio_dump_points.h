// AudioDumpPoints: the audio engine's front of the dump writer. The engine
// taps its signal path at the points below; with no DEBUG configuration every
// call returns at once (see tamrel_base/dump/dump_writer.h).
//
// Any thread, audio device threads included: the data is copied before a call
// returns and written on the dump writer's background queue.
#ifndef AUDIO_ENGINE2_AUDIO_DUMP_POINTS_H_
#define AUDIO_ENGINE2_AUDIO_DUMP_POINTS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "audio/engine2/audio_frame.h"
#include "tamrel_base/dump/dump_config.h"

namespace tamrel {
class DumpWriter;
}  // namespace tamrel

namespace tamrel::audio {

// The audio engine's points: the run of the writer's list from "audio_raw_capture"
// to "audio_dsp_command".
inline constexpr std::span<const std::string_view> kAudioDumpPointNames =
    std::span<const std::string_view>(kDumpPointNames).subspan(2, 17);
static_assert(kAudioDumpPointNames.front() == "audio_raw_capture");
static_assert(kAudioDumpPointNames.back() == "audio_dsp_command");

class AudioDumpPoints {
 public:
  // Made on the first call (which makes the dump writer); never destroyed.
  static AudioDumpPoints* Get();

  // Over `writer`, for tests; the writer must outlive it.
  explicit AudioDumpPoints(DumpWriter* writer);
  AudioDumpPoints(const AudioDumpPoints&) = delete;
  AudioDumpPoints& operator=(const AudioDumpPoints&) = delete;

  // The next write of every point above goes to a new file.
  void RestartAll();
  // 16-bit PCM as the caller holds it, to a file named for its rate and
  // channels ("48000-2.pcm").
  void WritePcm(std::string_view point,
                uint32_t sample_rate,
                uint32_t channels,
                size_t size,
                const void* data);
  void WriteFrame(std::string_view point, const AudioFrame& frame);
  // Bytes to a file with the caller's suffix.
  void WriteData(std::string_view point, std::string_view suffix, const void* data, size_t size);

 private:
  DumpWriter* const writer_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DUMP_POINTS_H_
