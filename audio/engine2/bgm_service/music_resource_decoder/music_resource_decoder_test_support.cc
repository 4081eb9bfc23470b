#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_test_support.h"

#include <fstream>
#include <iterator>

#include "testing/net/child_program.h"

namespace tamrel::audio::test {

bool RunTool(const std::vector<std::string>& argv, const std::string& folder) {
  return tamrel::test::RunProgram(argv, folder + "/tools.log");
}

bool WriteMasterWav(const std::string& path, std::span<const float> samples, int rate,
                    int channels, const std::string& folder) {
  const std::string raw = path + ".f32";
  {
    std::ofstream out(raw, std::ios::binary);
    for (const float sample : samples) {
      const float scaled = sample / 32768.0f;
      out.write(reinterpret_cast<const char*>(&scaled), sizeof(scaled));
    }
    if (!out)
      return false;
  }
  return RunTool({"/usr/bin/sox", "-t", "raw", "-e", "floating-point", "-b", "32", "-r",
                  std::to_string(rate), "-c", std::to_string(channels), raw, "-e",
                  "floating-point", "-b", "32", path},
                 folder);
}

std::vector<int16_t> ReadRawS16(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                      (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return samples;
}

void RecordingDecodeCallback::OnAudioData(AudioFrame* chunk) {
  const auto* data = reinterpret_cast<const int16_t*>(chunk->data());
  samples.insert(samples.end(), data, data + chunk->size() / 2);
  chunks.push_back({chunk->timestamp(), chunk->size(), chunk->sample_rate(), chunk->channels()});
}

void RecordingDecodeCallback::OnError(int32_t code, const std::string& message) {
  ++errors;
  last_error_code = code;
  last_error = message;
}

void DecodeToEnd(MusicResourceDecoder* decoder, RecordingDecodeCallback* callback,
                 int max_calls) {
  decoder->SetCallback(callback);
  for (int i = 0; i < max_calls && callback->completions == 0 && callback->errors == 0; ++i)
    decoder->Decode();
}

}  // namespace tamrel::audio::test
