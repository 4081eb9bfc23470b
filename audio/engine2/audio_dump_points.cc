/*
 * Passes the audio engine's dump calls to the dump writer. PCM gets a file suffix built from its
 * rate and channels, while other data keeps the caller's suffix. Get builds one process-wide
 * instance over the writer's singleton; tests build their own over a private writer.
 */
#include "audio/engine2/audio_dump_points.h"

#include <cstdio>

#include "tamrel_base/dump/dump_writer.h"

namespace tamrel::audio {

// static
AudioDumpPoints* AudioDumpPoints::Get() {
  // A function-local static, made once on first use and never deleted.
  static AudioDumpPoints* const points = new AudioDumpPoints(DumpWriter::GetInstance());
  return points;
}

AudioDumpPoints::AudioDumpPoints(DumpWriter* writer) : writer_(writer) {}

void AudioDumpPoints::RestartAll() {
  // Restarts only the audio run of the writer's point list; every other point keeps its current
  // file.
  for (std::string_view point : kAudioDumpPointNames)
    writer_->RestartDumpFile(point, std::string_view());
}

void AudioDumpPoints::WritePcm(std::string_view point,
                               uint32_t sample_rate,
                               uint32_t channels,
                               size_t size,
                               const void* data) {
  // The suffix is made only for an enabled point: frames pass here on audio
  // threads, where dumping is normally off.
  if (!writer_->ShouldWrite(point))
    return;
  char suffix[32];
  // E.g. 48000 and 2 give "48000-2.pcm". Two ten-digit values give 25 characters at most, so the
  // text always fits the 32-byte buffer and length is what was written.
  const int length = snprintf(suffix, sizeof(suffix), "%u-%u.pcm", sample_rate, channels);
  writer_->Write(point, std::string_view(suffix, static_cast<size_t>(length)), data, size,
                 std::string_view());
}

void AudioDumpPoints::WriteFrame(std::string_view point, const AudioFrame& frame) {
  // The byte count is the frame's data size, not its reserved room.
  WritePcm(point, static_cast<uint32_t>(frame.sample_rate()), static_cast<uint32_t>(frame.channels()),
           frame.size(), frame.data());
}

void AudioDumpPoints::WriteData(std::string_view point,
                                std::string_view suffix,
                                const void* data,
                                size_t size) {
  writer_->Write(point, suffix, data, size, std::string_view());
}

}  // namespace tamrel::audio
