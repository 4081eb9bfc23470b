/*
 * Feeds incoming bytes to libogg's sync layer, pulls whole pages out in RunPageLoop, binds to the
 * serial of the first beginning-of-stream page and hands that stream's packets to TakePackets.
 * TakePackets sends packet 0 to ParseOpusHead, packet 1 to CheckOpusTags and every later one to
 * DecodePacket, counting them in packet_count_. Each decoded packet waits in pending_ and is
 * emitted through Emit only when the next one decodes or when Finish runs, so the end trim from
 * the end-of-stream granule can still reach the last packet. Once a stream failure sets error_ or
 * Finish sets finished_, Feed refuses until Reset.
 */
#include "sdk/kelvora/ogg_opus_reader/ogg_opus_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "tamrel_base/logger/log_print.h"

namespace tamrel::kelvora {

namespace {

// Severities handed to LogPrintOnChange through READER_LOG.
constexpr int kInfo = 0;
constexpr int kWarning = 1;
constexpr int kError = 2;

// The prefix is joined to `format` by literal concatenation, so every format passed here must be a
// string literal; the tests match logged lines by this prefix.
#define READER_LOG(severity, format, ...) \
  LogPrintOnChange(severity, __FILE__, __LINE__, "[kelvora-ogg-opus]" format, ##__VA_ARGS__)

// The OpusHead fields read below end at offset 18 (mapping family), so 19 bytes is the least a
// header with family 0 can have.
constexpr size_t kOpusHeadBytes = 19;
// Magic (8) + vendor length (4) + comment count (4), with an empty vendor and no comments.
constexpr size_t kOpusTagsMinBytes = 16;
constexpr int kMaxOpusHeadVersion = 15;

// Little-endian reads, the order OpusHead and OpusTags store their integers in; the caller must
// make sure 4 (or 2) bytes are readable at `p`.
uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t ReadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

// The stream state starts with serial -1; the real serial is set by ogg_stream_reset_serialno when
// the first beginning-of-stream page arrives, and Reset sets every other field.
OggOpusReader::OggOpusReader() {
  ogg_sync_init(&sync_);
  ogg_stream_init(&stream_, -1);
  Reset();
}

OggOpusReader::~OggOpusReader() {
  decoder_.reset();
  ogg_stream_clear(&stream_);
  ogg_sync_clear(&sync_);
}

// A new decoder is made so no decoder state carries into the next stream; channels_ stays 1 until
// a new OpusHead sets it.
void OggOpusReader::Reset() {
  decoder_ = std::make_unique<audio::OpusDecoder2>();
  ogg_sync_reset(&sync_);
  ogg_stream_reset(&stream_);
  bound_ = false;
  eos_seen_ = false;
  finished_ = false;
  error_ = false;
  eos_granule_valid_ = false;
  channels_ = 1;
  pre_skip_ = 0;
  pre_skip_done_ = 0;
  decoded_samples_ = 0;
  eos_granule_ = 0;
  packet_count_ = 0;
  emitted_samples_ = 0;
  bytes_without_page_ = 0;
  pending_.clear();
}

// Refused calls (null frames, error or finished state, empty input) return false without setting
// error_; only a failure inside RunPageLoop sets it.
bool OggOpusReader::Feed(const uint8_t* data, size_t size, Frames* frames) {
  if (!frames)
    return false;
  if (error_) {
    READER_LOG(kError, "reader is in error state, call Reset() before reuse");
    return false;
  }
  if (finished_) {
    READER_LOG(kError, "stream already finished, call Reset() before reuse");
    return false;
  }
  if (!data || size == 0) {
    READER_LOG(kError, "empty input data");
    return false;
  }
  // Keeps `size` within int64_t, the type of the bytes_without_page_ counter it is later added to.
  if (size > static_cast<size_t>(std::numeric_limits<int64_t>::max())) {
    READER_LOG(kError, "input data too large: %zu", size);
    return false;
  }
  if (!RunPageLoop(data, size, frames)) {
    error_ = true;
    return false;
  }
  // Once the end-of-stream page is seen, the held-back last packet is emitted here, end-trimmed,
  // and the reader is finished; a later Flush then just returns true.
  if (eos_seen_)
    Finish(frames);
  return true;
}

bool OggOpusReader::RunPageLoop(const uint8_t* data, size_t size, Frames* frames) {
  // Bytes libogg holds but has not yet returned as pages, with a negative difference clamped to 0.
  // These plus the new input must stay within kMaxSyncBytes, and the check is written so the sum
  // cannot overflow.
  const size_t buffered = static_cast<size_t>(std::max<long>(0, sync_.fill - sync_.returned));
  if (buffered > kMaxSyncBytes || size > kMaxSyncBytes - buffered) {
    READER_LOG(kError, "ogg input exceeds buffered-byte limit: buffered=%zu, input=%zu", buffered,
               size);
    return false;
  }
  // ogg_sync_buffer gives room for `size` bytes at the end of the sync buffer; ogg_sync_wrote then
  // makes them visible to ogg_sync_pageout.
  char* buffer = ogg_sync_buffer(&sync_, static_cast<long>(size));
  if (!buffer) {
    READER_LOG(kError, "ogg_sync_buffer failed, size=%zu", size);
    return false;
  }
  std::memcpy(buffer, data, size);
  if (ogg_sync_wrote(&sync_, static_cast<long>(size)) != 0) {
    READER_LOG(kError, "ogg_sync_wrote failed, size=%zu", size);
    return false;
  }

  bool produced_page = false;
  while (true) {
    ogg_page page;
    // 1 gives a page and 0 asks for more bytes; a negative result means bytes were skipped to
    // regain page sync, and the loop tries again.
    const int result = ogg_sync_pageout(&sync_, &page);
    if (result == 0)
      break;
    if (result < 0) {
      READER_LOG(kWarning, "ogg page sync lost, continue searching for next page");
      continue;
    }
    produced_page = true;
    // Any page after the EOS page in the same Feed fails the stream; later Feeds are refused as
    // finished.
    if (eos_seen_) {
      READER_LOG(kError, "received Ogg page after end-of-stream");
      return false;
    }
    if (page.body_len < 0) {
      READER_LOG(kError, "invalid negative Ogg page body length");
      return false;
    }
    // Packet bytes already held in the stream state plus this page's body may not pass
    // kMaxPacketBytes, which caps a packet spread over many pages.
    const size_t stream_bytes =
        static_cast<size_t>(std::max<long>(0, stream_.body_fill - stream_.body_returned));
    const size_t body = static_cast<size_t>(page.body_len);
    if (stream_bytes > kMaxPacketBytes || body > kMaxPacketBytes - stream_bytes) {
      READER_LOG(kError, "Ogg packet exceeds buffered-byte limit: buffered=%zu, page=%zu",
                 stream_bytes, body);
      return false;
    }
    const int serial = ogg_page_serialno(&page);
    // Only the first logical stream is read: the first page must be a beginning-of-stream page and
    // its serial is bound, and pages with any other serial are skipped.
    if (bound_) {
      if (serial != stream_.serialno) {
        READER_LOG(kWarning, "skip page of another logical stream: %d", serial);
        continue;
      }
    } else {
      if (!ogg_page_bos(&page)) {
        READER_LOG(kError, "first Ogg page is not a beginning-of-stream page");
        return false;
      }
      if (ogg_stream_reset_serialno(&stream_, serial) != 0) {
        READER_LOG(kError, "ogg_stream_reset_serialno failed");
        return false;
      }
      bound_ = true;
    }
    if (ogg_page_eos(&page)) {
      // A granule of -1 means no packet ends on this page; then there is nothing to trim against
      // and Finish applies no end trim.
      const int64_t granule = ogg_page_granulepos(&page);
      if (granule >= 0) {
        eos_granule_ = granule;
        eos_granule_valid_ = true;
      } else {
        READER_LOG(kWarning, "EOS Ogg page has no valid granulepos; skip end-trim");
      }
      eos_seen_ = true;
    }
    if (ogg_stream_pagein(&stream_, &page) != 0) {
      READER_LOG(kError, "ogg_stream_pagein failed");
      return false;
    }
    // Packets are taken after every page, so frames come out page by page as the input arrives.
    if (!TakePackets(frames))
      return false;
  }
  // An EOS page with fewer than two packets taken means the OpusTags header never came.
  if (eos_seen_ && packet_count_ < 2) {
    READER_LOG(kError, "stream ended before OpusTags packet");
    return false;
  }
  // The no-page counter grows only over Feeds that yield no page at all, and one page resets it.
  // Example: 16 pieces of 64 KiB of noise reach exactly 1048576 and pass; one more byte fails.
  if (produced_page) {
    bytes_without_page_ = 0;
  } else if (bytes_without_page_ + static_cast<int64_t>(size) <= kMaxBytesWithoutPage) {
    bytes_without_page_ += static_cast<int64_t>(size);
  } else {
    READER_LOG(kError, "no complete Ogg page after %zu buffered bytes",
               static_cast<size_t>(bytes_without_page_));
    return false;
  }
  return true;
}

bool OggOpusReader::TakePackets(Frames* frames) {
  while (true) {
    ogg_packet packet;
    // A negative result means a gap in the page sequence lost data; here that fails the stream
    // rather than being skipped.
    const int result = ogg_stream_packetout(&stream_, &packet);
    if (result == 0)
      return true;
    if (result < 0) {
      READER_LOG(kError, "Ogg packet lost due to stream discontinuity");
      return false;
    }
    // Only the first packet may carry beginning-of-stream, and it must.
    if (packet.b_o_s && packet_count_ > 0) {
      READER_LOG(kError, "unexpected beginning-of-stream packet");
      return false;
    }
    bool ok = true;
    if (packet_count_ == 0) {
      if (!packet.b_o_s) {
        READER_LOG(kError, "OpusHead packet is missing beginning-of-stream flag");
        return false;
      }
      ok = ParseOpusHead(packet);
    } else if (packet_count_ == 1) {
      ok = CheckOpusTags(packet);
    } else {
      ok = DecodePacket(packet, frames);
    }
    if (!ok)
      return false;
    // Header packets are counted too, so audio starts at packet 2; the flush warning's packets=7
    // is 2 headers plus 5 audio packets.
    ++packet_count_;
  }
}

bool OggOpusReader::ParseOpusHead(const ogg_packet& packet) {
  const size_t bytes = static_cast<size_t>(std::max<long>(0, packet.bytes));
  if (bytes < kOpusHeadBytes) {
    READER_LOG(kError, "invalid OpusHead, bytes=%zu", bytes);
    return false;
  }
  const uint8_t* p = packet.packet;
  if (std::memcmp(p, "OpusHead", 8) != 0) {
    READER_LOG(kError, "first packet is not OpusHead");
    return false;
  }
  // Layout read here: magic 0-7, version 8, channel count 9, pre-skip 10-11, input rate 12-15,
  // output gain 16-17 (Q7.8 dB, hence the /256 below), mapping family 18.
  const int version = p[8];
  const int channels = p[9];
  const int pre_skip = ReadLe16(p + 10);
  const uint32_t input_rate = ReadLe32(p + 12);
  const int16_t output_gain = static_cast<int16_t>(ReadLe16(p + 16));
  const int mapping_family = p[18];
  // Only family 0 with 1 or 2 channels passes, so no channel mapping table follows and 19 bytes
  // are enough.
  if (version < 1 || version > kMaxOpusHeadVersion) {
    READER_LOG(kError, "unsupported OpusHead version=%d", version);
    return false;
  }
  if (channels < 1 || channels > 2) {
    READER_LOG(kError, "unsupported channel count=%d", channels);
    return false;
  }
  if (mapping_family != 0) {
    READER_LOG(kError, "unsupported channel mapping family=%d", mapping_family);
    return false;
  }
  // pre_skip comes from 16 bits, so it is at most 65535; anything above kMaxPreSkip (one second at
  // 48 kHz) is refused.
  if (pre_skip > kMaxPreSkip) {
    READER_LOG(kError, "OpusHead pre_skip too large: %d samples (max=%d)", pre_skip, kMaxPreSkip);
    return false;
  }
  channels_ = channels;
  pre_skip_ = pre_skip;
  READER_LOG(kInfo,
             "OpusHead: version=%d, channels=%d, pre_skip=%d samples(%.2fms@48k), "
             "input_sample_rate=%u Hz(informational, decoder always uses 48000), "
             "output_gain=%.2f dB(ignored), channel_mapping_family=%d, head_bytes=%zu",
             version, channels, pre_skip, pre_skip * 1000.0 / kSampleRate, input_rate,
             output_gain / 256.0, mapping_family, bytes);
  return true;
}

bool OggOpusReader::CheckOpusTags(const ogg_packet& packet) {
  const size_t bytes = static_cast<size_t>(std::max<long>(0, packet.bytes));
  const uint8_t* p = packet.packet;
  // Walks the layout without copying: magic, vendor length and vendor, comment count, then each
  // comment's length and bytes. Every length is checked against what is left, so no read passes
  // `bytes`. Having bytes >= 16 keeps bytes - 12 from underflowing.
  if (bytes < kOpusTagsMinBytes || std::memcmp(p, "OpusTags", 8) != 0) {
    READER_LOG(kError, "invalid OpusTags packet, bytes=%zu", bytes);
    return false;
  }
  const uint32_t vendor = ReadLe32(p + 8);
  if (vendor > bytes - 12) {
    READER_LOG(kError, "OpusTags vendor length exceeds packet: vendor=%u, bytes=%zu", vendor,
               bytes);
    return false;
  }
  size_t at = 12 + vendor;
  if (bytes - at < 4) {
    READER_LOG(kError, "OpusTags missing comment count");
    return false;
  }
  const uint32_t count = ReadLe32(p + at);
  at += 4;
  // Each comment needs at least its 4-byte length, so a count above the remaining bytes / 4 is
  // refused before the loop. Example: 23 bytes with vendor 0 and count 1 leave only 3 bytes after
  // a length of 9, so the check fails at index 0.
  if (count > (bytes - at) / 4) {
    READER_LOG(kError, "OpusTags comment count exceeds packet: count=%u, bytes=%zu", count, bytes);
    return false;
  }
  for (uint32_t index = 0; index < count; ++index) {
    if (bytes - at < 4) {
      READER_LOG(kError, "OpusTags missing comment length: index=%u", index);
      return false;
    }
    const uint32_t length = ReadLe32(p + at);
    at += 4;
    if (length > bytes - at) {
      READER_LOG(kError, "OpusTags comment length exceeds packet: index=%u, length=%u", index,
                 length);
      return false;
    }
    at += length;
  }
  return true;
}

bool OggOpusReader::DecodePacket(const ogg_packet& packet, Frames* frames) {
  const size_t bytes = static_cast<size_t>(std::max<long>(0, packet.bytes));
  // Empty packets and packets over kMaxOpusPacketBytes are refused before decoding.
  if (bytes == 0 || bytes > kMaxOpusPacketBytes) {
    READER_LOG(kError, "invalid Opus packet size=%zu", bytes);
    return false;
  }
  auto encoded = std::make_shared<audio::AudioFrame>();
  encoded->SetSampleRate(kSampleRate);
  encoded->SetChannels(channels_);
  encoded->SetFormat(audio::kAudioFormatOpus);
  encoded->SetData(packet.packet, bytes);
  // The decoder zero-fills the output of a frame whose peak level is 0.
  encoded->SetPeakLevel(1);
  const std::shared_ptr<audio::AudioFrame> decoded = decoder_->Decode(encoded);
  if (!decoded || decoded->size() == 0) {
    READER_LOG(kError, "opus decode failed, bytes=%zu", bytes);
    return false;
  }
  // The previous packet's samples are emitted only after this one decodes, so the last packet is
  // still pending when Finish applies the end trim. If decoding fails, the pending audio is never
  // emitted.
  Emit(0, frames);
  const size_t frame_bytes = static_cast<size_t>(channels_) * sizeof(int16_t);
  // Only whole interleaved frames are kept, and trailing bytes short of one sample per channel are
  // dropped. decoded_samples_ counts per-channel samples with the pre-skip included, as granule
  // positions do.
  const size_t samples = decoded->size() / frame_bytes * static_cast<size_t>(channels_);
  const auto* pcm = reinterpret_cast<const int16_t*>(decoded->data());
  pending_.assign(pcm, pcm + samples);
  decoded_samples_ += static_cast<int64_t>(samples) / channels_;
  return true;
}

void OggOpusReader::Emit(int64_t end_trim, Frames* frames) {
  // Pre-skip is taken from the front of pending packets until pre_skip_ samples have been dropped
  // in total; end_trim is taken from the back. Example: 960 available with pre-skip 312 gives
  // skipped 312 and kept 648; an end_trim of 500 on a later 960-sample packet leaves 460.
  const int64_t available = static_cast<int64_t>(pending_.size()) / channels_;
  int64_t skipped = 0;
  if (pre_skip_done_ < pre_skip_) {
    skipped = std::min(available, pre_skip_ - pre_skip_done_);
    pre_skip_done_ += skipped;
  }
  const int64_t kept = available - std::max<int64_t>(end_trim, 0) - skipped;
  // When the trims cover the whole packet, no frame is emitted.
  if (kept > 0) {
    auto frame = std::make_shared<audio::AudioFrame>(
        static_cast<size_t>(kept * channels_) * sizeof(int16_t), kSampleRate, channels_,
        audio::kAudioFormatPcm16);
    // The stamp is the per-channel samples emitted before this frame, at 48 per ms: after 648
    // samples the next frame is stamped 13.
    frame->SetTimestamp(static_cast<uint32_t>(emitted_samples_ / (kSampleRate / 1000)));
    frame->SetData(reinterpret_cast<const uint8_t*>(pending_.data() + skipped * channels_),
                   static_cast<size_t>(kept * channels_) * sizeof(int16_t));
    frames->push_back(std::move(frame));
    emitted_samples_ += kept;
  }
  // pending_ is cleared even when nothing was kept.
  pending_.clear();
}

void OggOpusReader::Finish(Frames* frames) {
  if (finished_)
    return;
  finished_ = true;
  // The end trim is the number of decoded samples beyond the EOS granule, which counts pre-skip as
  // decoded_samples_ does. Example: 4800 decoded with granule 4300 gives 500.
  const int64_t end_trim = eos_seen_ && eos_granule_valid_ && decoded_samples_ > eos_granule_
                               ? decoded_samples_ - eos_granule_
                               : 0;
  READER_LOG(kInfo, "stream finished, decoded=%lld, granulepos=%lld, end_trim=%lld",
             static_cast<long long>(decoded_samples_), static_cast<long long>(eos_granule_),
             static_cast<long long>(end_trim));
  Emit(end_trim, frames);
}

bool OggOpusReader::Flush(Frames* frames) {
  if (!frames)
    return false;
  if (error_) {
    READER_LOG(kError, "reader is in error state, skip flush");
    return false;
  }
  if (finished_)
    return true;
  // Bytes left over in either libogg state mean a page or packet was cut off.
  const bool sync_remainder = sync_.fill - sync_.returned > 0;
  const bool packet_remainder = stream_.body_fill - stream_.body_returned > 0 ||
                                stream_.lacing_fill - stream_.lacing_returned > 0;
  const bool complete = !sync_remainder && !packet_remainder && packet_count_ >= 2 && bound_;
  if (!complete) {
    READER_LOG(kError,
               "flush truncated Ogg Opus stream: bound=%d packets=%d sync_remainder=%d "
               "packet_remainder=%d",
               bound_ ? 1 : 0, packet_count_, sync_remainder ? 1 : 0, packet_remainder ? 1 : 0);
  } else if (!eos_seen_) {
    READER_LOG(kWarning, "flush without Ogg EOS: last frame not end-trimmed, packets=%d",
               packet_count_);
  }
  // The held-back audio is emitted even for an incomplete stream, before the error state is set.
  Finish(frames);
  if (!complete)
    error_ = true;
  return complete;
}

#undef READER_LOG

}  // namespace tamrel::kelvora
