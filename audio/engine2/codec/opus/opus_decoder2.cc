/*
 * Decode rejects a missing or empty frame, then keeps one libopus decoder and one output buffer
 * for the frame's rate and channel count, and remakes the decoder when either changes. It decodes
 * into the buffer, checks the byte count against the buffer and the frame's stated duration, and
 * then wraps the samples in a new PCM16 frame that carries the packet's metadata. DestroyDecoder
 * frees the decoder and empties output_, so the next Decode sizes the buffer again for the new
 * format.
 */
#include "audio/engine2/codec/opus/opus_decoder2.h"

#include <opus/opus.h>

#include <algorithm>

#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

namespace {

constexpr int kMaxPacketMs = 60;
constexpr float kMinStatedDurationMs = 0.00001f;

}  // namespace

OpusDecoder2::OpusDecoder2() = default;

OpusDecoder2::~OpusDecoder2() {
  DestroyDecoder();
}

void OpusDecoder2::DestroyDecoder() {
  if (decoder_)
    opus_decoder_destroy(decoder_);
  decoder_ = nullptr;
  output_ = std::vector<int16_t>();
}

std::shared_ptr<AudioFrame> OpusDecoder2::Decode(const std::shared_ptr<AudioFrame>& encoded) {
  if (!encoded || !encoded->data() || encoded->size() == 0)
    return nullptr;
  const int32_t rate = encoded->sample_rate();
  const int32_t channels = encoded->channels();
  if (decoder_ && (rate != sample_rate_ || channels != channels_))
    DestroyDecoder();
  if (!decoder_) {
    int error = OPUS_OK;
    decoder_ = opus_decoder_create(rate, channels, &error);
    // Either sign of failure leaves decoder_ null, so the next packet tries again to create one.
    if (!decoder_ || error != OPUS_OK) {
      if (decoder_)
        opus_decoder_destroy(decoder_);
      decoder_ = nullptr;
      LogPrintOnChange(0, __FILE__, __LINE__, "create OpusDecoder2 failed %s",
                       opus_strerror(error));
      return nullptr;
    }
    opus_decoder_ctl(decoder_, OPUS_RESET_STATE);
    sample_rate_ = rate;
    channels_ = channels;
  }
  // Capacity is counted per channel: 48000 Hz gives 48000 * 60 / 1000 = 2880 samples, and the
  // buffer holds 2880 * channels values.
  const int capacity = rate * kMaxPacketMs / 1000;
  if (output_.empty())
    output_.resize(static_cast<size_t>(capacity) * static_cast<size_t>(channels));
  const int samples =
      opus_decode(decoder_, encoded->data(), static_cast<opus_int32>(encoded->size()),
                  output_.data(), capacity, 0);
  // opus_decode returns a negative code on failure, and a count of 0 samples is refused as well.
  if (samples < 1) {
    LogPrintOnChange(2, __FILE__, __LINE__, "OpusDecoder2 decode failed %s",
                     opus_strerror(OPUS_BAD_ARG));
    return nullptr;
  }
  const int bytes = samples * channels * 2;
  const float duration_ms = encoded->DurationMs();
  // A stated duration counts only above the tiny threshold. For 20 ms of mono at 48 kHz, 20 *
  // 48000 / 1000 * 1 * 2 = 1920 bytes; a duration of 0 skips the check.
  const int expected = duration_ms > kMinStatedDurationMs
                           ? static_cast<int>(duration_ms * static_cast<float>(rate)) / 1000 *
                                 channels * 2
                           : 0;
  if (static_cast<size_t>(bytes) > output_.size() * sizeof(int16_t) ||
      (expected > 0 && bytes != expected)) {
    LogPrintOnChange(2, __FILE__, __LINE__, "invalid decode len: %d, expect: %d", bytes, expected);
    return nullptr;
  }
  auto decoded = std::make_shared<AudioFrame>();
  decoded->CopyMetadataFrom(*encoded);
  decoded->SetFormat(kAudioFormatPcm16);
  decoded->SetData(reinterpret_cast<const uint8_t*>(output_.data()), static_cast<size_t>(bytes));
  decoded->SetExtraData(encoded->extra_data());
  decoded->SetAuxData(encoded->aux_data());
  // The packet is still decoded first, so the decoder's state follows the stream, and only the
  // output is zeroed.
  if (encoded->IsMuted() || encoded->peak_level() == 0)
    std::fill_n(decoded->data(), decoded->size(), uint8_t{0});
  return decoded;
}

}  // namespace tamrel::audio
