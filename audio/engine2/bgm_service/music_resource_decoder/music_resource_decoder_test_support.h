// Test support for the music decoders and their users: fixture files made at
// test time by Debian's sox and ffmpeg from generated signals, reference
// decodings by independent decoders, and a callback that records chunks.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_MUSIC_RESOURCE_DECODER_TEST_SUPPORT_H_
#define AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_MUSIC_RESOURCE_DECODER_TEST_SUPPORT_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder.h"

namespace tamrel::audio::test {

// The tools that make and check the fixture files, and the decoder factory's
// option that picks the FFmpeg decoder.
inline constexpr char kSox[] = "/usr/bin/sox";
inline constexpr char kFfmpeg[] = "/usr/bin/ffmpeg";
inline constexpr int kFactoryOption = 10000000;

// Runs a tool with its arguments (argv[0] a full path); its output goes to
// `folder`/tools.log. True when it exited with 0.
bool RunTool(const std::vector<std::string>& argv, const std::string& folder);

// Writes interleaved samples on the 16-bit scale as a 32-bit float WAV
// through sox.
bool WriteMasterWav(const std::string& path, std::span<const float> samples, int rate,
                    int channels, const std::string& folder);

// Reads a file of raw 16-bit little-endian samples; empty when missing.
std::vector<int16_t> ReadRawS16(const std::string& path);

struct DecodedChunk {
  uint32_t timestamp_ms = 0;
  size_t bytes = 0;
  int rate = 0;
  int channels = 0;
};

// Records what a decoder delivers.
class RecordingDecodeCallback : public MusicResourceDecodeCallback {
 public:
  void OnAudioData(AudioFrame* chunk) override;
  void OnError(int32_t code, const std::string& message) override;
  void OnComplete() override { ++completions; }

  std::vector<int16_t> samples;
  std::vector<DecodedChunk> chunks;
  int completions = 0;
  int errors = 0;
  int32_t last_error_code = 0;
  std::string last_error;
};

// Calls Decode until the end or an error (at most `max_calls` times).
void DecodeToEnd(MusicResourceDecoder* decoder, RecordingDecodeCallback* callback,
                 int max_calls = 1000000);

}  // namespace tamrel::audio::test

#endif  // AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_MUSIC_RESOURCE_DECODER_TEST_SUPPORT_H_
