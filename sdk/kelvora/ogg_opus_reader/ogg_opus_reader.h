// Turns an Ogg Opus stream (one logical stream) arriving in pieces of any size
// into 48 kHz PCM16 frames while it arrives: one frame per Opus packet, one
// packet behind the input, with the OpusHead pre-skip dropped at the start and
// the end-of-stream granule's end trim applied to the last packet.
//
// The stream is checked strictly; any stream failure is logged once and puts
// the reader in its error state, which only Reset leaves. Memory is bounded:
// at most 1 MiB of unsynchronised input, 64 KiB of incomplete packet data,
// 1 MiB fed without a complete page. Frames carry timestamps in milliseconds
// of the samples returned before them. One thread at a time.
#ifndef SDK_KELVORA_OGG_OPUS_READER_OGG_OPUS_READER_H_
#define SDK_KELVORA_OGG_OPUS_READER_OGG_OPUS_READER_H_

#include <ogg/ogg.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/codec/opus/opus_decoder2.h"

namespace tamrel::kelvora {

class OggOpusReader {
 public:
  using Frames = std::vector<std::shared_ptr<audio::AudioFrame>>;

  static constexpr int kSampleRate = 48000;
  static constexpr size_t kMaxSyncBytes = 1048576;
  static constexpr size_t kMaxPacketBytes = 65536;
  static constexpr int64_t kMaxBytesWithoutPage = 1048576;
  static constexpr size_t kMaxOpusPacketBytes = 1275;
  static constexpr int kMaxPreSkip = 48000;

  OggOpusReader();
  ~OggOpusReader();
  OggOpusReader(const OggOpusReader&) = delete;
  OggOpusReader& operator=(const OggOpusReader&) = delete;

  // Back to a fresh reader for a new stream.
  void Reset();
  // Takes the next piece and appends the frames it completes to `frames`
  // (those appended before a failure stay). False on a refused call (null or
  // empty input; finished or error state) or a stream failure.
  bool Feed(const uint8_t* data, size_t size, Frames* frames);
  // Ends the stream: appends the held-back audio (end-trimmed when the
  // end-of-stream page was seen). True when the stream was complete; an
  // incomplete one leaves the reader in the error state.
  bool Flush(Frames* frames);

 private:
  bool RunPageLoop(const uint8_t* data, size_t size, Frames* frames);
  bool TakePackets(Frames* frames);
  bool ParseOpusHead(const ogg_packet& packet);
  bool CheckOpusTags(const ogg_packet& packet);
  bool DecodePacket(const ogg_packet& packet, Frames* frames);
  void Emit(int64_t end_trim, Frames* frames);
  void Finish(Frames* frames);

  std::unique_ptr<audio::OpusDecoder2> decoder_;
  ogg_sync_state sync_;
  ogg_stream_state stream_;
  bool bound_ = false;
  int32_t channels_ = 1;
  int32_t pre_skip_ = 0;
  int64_t pre_skip_done_ = 0;
  int64_t decoded_samples_ = 0;
  int64_t eos_granule_ = 0;
  bool eos_granule_valid_ = false;
  int32_t packet_count_ = 0;
  int64_t emitted_samples_ = 0;
  std::vector<int16_t> pending_;
  int64_t bytes_without_page_ = 0;
  bool eos_seen_ = false;
  bool finished_ = false;
  bool error_ = false;
};

}  // namespace tamrel::kelvora

#endif  // SDK_KELVORA_OGG_OPUS_READER_OGG_OPUS_READER_H_
