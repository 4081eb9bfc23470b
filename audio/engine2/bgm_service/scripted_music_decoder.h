// A music decoder that plays a script, for tests of the decoder's users: its
// duration, the sizes of its chunks, the answers of Open, Seek and
// SetMusicTrack, errors at chosen Decode calls and the end. Byte p of the
// stream it delivers is PatternByte(p), so a test can tell where any byte it
// reads came from. One thread at a time, like every decoder; the counters
// may be read from another thread.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_SCRIPTED_MUSIC_DECODER_H_
#define AUDIO_ENGINE2_BGM_SERVICE_SCRIPTED_MUSIC_DECODER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/engine2/bgm_service/audio_bgm_data_provider_by_decode.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder.h"

namespace tamrel::audio::test {

inline uint8_t PatternByte(int64_t position) {
  return static_cast<uint8_t>((position * 7 + position / 251) & 0xFF);
}

// Whether `bytes` equal the pattern from absolute `position` on.
bool MatchesPattern(const uint8_t* bytes, int64_t length, int64_t position);

// What the decoders made from one script do; set it up before use.
struct DecoderScript {
  // Factory: a code other than 0 makes it fail with that code.
  int32_t factory_code = 0;
  int64_t duration_ms = 10000;
  // Bytes in the stream; -1: the duration's worth.
  int64_t total_bytes = -1;
  // Sizes of the first chunks; then `chunk_bytes` each (100 ms by default).
  std::vector<int64_t> first_chunks;
  int64_t chunk_bytes = 19200;
  bool seek_result = true;
  int32_t reopen_code = 0;
  bool set_track_result = true;
  int32_t music_track = 0;
  std::string track_info;
  // Decode call number (from 1) -> the error it reports instead of data.
  std::map<int64_t, std::pair<int32_t, std::string>> errors;
  // From this call number on (0: never), every call reports `failure`.
  int64_t failing_from_call = 0;
  std::pair<int32_t, std::string> failure{-1, "decode error"};

  std::atomic<int> decoders_made{0};
  std::atomic<int64_t> decode_calls{0};
  std::atomic<int64_t> bytes_delivered{0};
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
  std::vector<int64_t> seeks;  // in ms, in order; read once the decoder is idle

  int64_t TotalBytes() const {
    return total_bytes >= 0 ? total_bytes : duration_ms * AudioBgmDataProviderByDecode::kBytesPerMs;
  }
};

class ScriptedMusicDecoder final : public MusicResourceDecoder {
 public:
  explicit ScriptedMusicDecoder(std::shared_ptr<DecoderScript> script);

  // A factory making scripted decoders (or failing as the script says).
  static AudioBgmDataProviderByDecode::DecoderFactory Factory(
      std::shared_ptr<DecoderScript> script);

  int32_t Open(const std::string& path) override;
  void Close() override;
  bool Seek(int64_t position_ms) override;
  void SetOutputFormat(int32_t sample_rate, int32_t channels) override;
  void SetOption(int32_t /*value*/) override {}
  void SetCallback(MusicResourceDecodeCallback* callback) override { callback_ = callback; }
  bool SetMusicTrack(int32_t index) override;
  void Decode() override;
  int64_t GetDuration() override { return script_->duration_ms; }
  int32_t GetMusicTrack() override { return script_->music_track; }
  std::string GetTrackInfo() override { return script_->track_info; }
  std::pair<int64_t, int64_t> GetDecodeStats() override { return {chunks_, position_}; }

 private:
  const std::shared_ptr<DecoderScript> script_;
  MusicResourceDecodeCallback* callback_ = nullptr;
  int64_t position_ = 0;  // the next byte's absolute position
  int64_t chunks_ = 0;
  bool open_ = true;
};

}  // namespace tamrel::audio::test

#endif  // AUDIO_ENGINE2_BGM_SERVICE_SCRIPTED_MUSIC_DECODER_H_
