// Decodes one Opus packet per call into a PCM16 frame, over libopus.
//
// The decoder is made on the first Decode for the packet frame's rate and
// channel count, and made again when either changes. The output holds at most
// 60 ms: a longer packet fails instead of writing past the buffer. One thread
// at a time.
#ifndef AUDIO_ENGINE2_CODEC_OPUS_OPUS_DECODER2_H_
#define AUDIO_ENGINE2_CODEC_OPUS_OPUS_DECODER2_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/engine2/audio_frame.h"

struct OpusDecoder;

namespace tamrel::audio {

class OpusDecoder2 {
 public:
  // What DecoderType returns.
  static constexpr int kOpusDecoderType = 2;

  OpusDecoder2();
  virtual ~OpusDecoder2();
  OpusDecoder2(const OpusDecoder2&) = delete;
  OpusDecoder2& operator=(const OpusDecoder2&) = delete;

  // `encoded`: one Opus packet (format 11) with its rate and channel count.
  // Returns a PCM16 frame with the packet frame's metadata and its extra and
  // aux buffers shared (zeros when it is muted or its peak level is 0), or
  // null when the packet cannot be decoded, or when its stated duration
  // (above 0) disagrees with the decoded length.
  virtual std::shared_ptr<AudioFrame> Decode(const std::shared_ptr<AudioFrame>& encoded);
  virtual int DecoderType() const { return kOpusDecoderType; }

 private:
  void DestroyDecoder();

  ::OpusDecoder* decoder_ = nullptr;
  int32_t sample_rate_ = 0;
  int32_t channels_ = 0;
  std::vector<int16_t> output_;  // 60 ms at the decoder's rate and channels
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_CODEC_OPUS_OPUS_DECODER2_H_
