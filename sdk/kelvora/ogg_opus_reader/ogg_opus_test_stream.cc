/*
 * Builds Ogg Opus test streams byte by byte. libopus encodes a 440 Hz tone at 48 kHz into packets,
 * and hand-written OpusHead and OpusTags packets go before them. OpusStreamPackets sets granule
 * positions and end-of-stream flags from a TestStream recipe. OggPages wraps that packet list in
 * pages with libogg's writer, and Joined concatenates the pages into one byte string for a reader
 * to parse.
 */
#include "sdk/kelvora/ogg_opus_reader/ogg_opus_test_stream.h"

#include <ogg/ogg.h>
#include <opus/opus.h>

#include <cmath>

namespace tamrel::kelvora::test {

namespace {

// Writes the low `bytes` bytes of value, least significant first: e.g. 312 with 2 bytes gives 0x38
// then 0x01.
void AppendLe(std::string* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

std::vector<std::string> EncodeTonePackets(int channels, int count, int frame_samples) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, channels, OPUS_APPLICATION_AUDIO, &error);
  std::vector<std::string> packets;
  // If the encoder cannot be made, the result is empty, so callers see zero audio packets rather
  // than an error.
  if (!encoder)
    return packets;
  std::vector<int16_t> pcm(static_cast<size_t>(frame_samples * channels));
  unsigned char packet[4000];
  for (int n = 0; n < count; ++n) {
    for (int i = 0; i < frame_samples; ++i) {
      // Time runs on across packets, so the tone has no phase jump between them: packet 1's first
      // sample is at 960 / 48000 = 0.02 s.
      const double t = static_cast<double>(n * frame_samples + i) / 48000.0;
      const auto sample = static_cast<int16_t>(8000.0 * std::sin(2 * M_PI * 440.0 * t));
      for (int c = 0; c < channels; ++c)
        pcm[static_cast<size_t>(i * channels + c)] = sample;
    }
    const int bytes = opus_encode(encoder, pcm.data(), frame_samples, packet, sizeof(packet));
    // A failed encode is skipped, so fewer than `count` packets can come back.
    if (bytes > 0)
      packets.emplace_back(reinterpret_cast<const char*>(packet), static_cast<size_t>(bytes));
  }
  opus_encoder_destroy(encoder);
  return packets;
}

// Fields in order are the magic, version, channel count, 16-bit pre-skip, 32-bit rate, 16-bit gain
// and mapping family: 19 bytes, with no channel mapping table after them.
std::string OpusHeadPacket(int channels, int pre_skip, int version, int mapping_family) {
  std::string head = "OpusHead";
  head.push_back(static_cast<char>(version));
  head.push_back(static_cast<char>(channels));
  AppendLe(&head, static_cast<uint32_t>(pre_skip), 2);
  AppendLe(&head, 16000, 4);  // the input rate, informational
  AppendLe(&head, 0, 2);      // output gain
  head.push_back(static_cast<char>(mapping_family));
  return head;
}

// Holds the vendor length and string, then a comment count of 1 and one length-prefixed comment;
// every length is 32-bit little-endian.
std::string OpusTagsPacket() {
  std::string tags = "OpusTags";
  const std::string vendor = "kelvora test";
  AppendLe(&tags, static_cast<uint32_t>(vendor.size()), 4);
  tags += vendor;
  const std::string comment = "TITLE=tone";
  AppendLe(&tags, 1, 4);
  AppendLe(&tags, static_cast<uint32_t>(comment.size()), 4);
  tags += comment;
  return tags;
}

std::vector<std::string> OggPages(int serial, const std::vector<TestPacket>& packets) {
  ogg_stream_state stream;
  ogg_stream_init(&stream, serial);
  std::vector<std::string> pages;
  for (size_t i = 0; i < packets.size(); ++i) {
    ogg_packet packet{};
    packet.packet =
        reinterpret_cast<unsigned char*>(const_cast<char*>(packets[i].bytes.data()));
    packet.bytes = static_cast<long>(packets[i].bytes.size());
    // Only the first packet carries beginning-of-stream; packet numbers count from 0.
    packet.b_o_s = i == 0;
    packet.e_o_s = packets[i].eos;
    packet.granulepos = packets[i].granule;
    packet.packetno = static_cast<ogg_int64_t>(i);
    ogg_stream_packetin(&stream, &packet);
    ogg_page page;
    // Flushing right after each packetin ends the page at once, so no two packets share a page.
    while (ogg_stream_flush(&stream, &page) != 0) {
      std::string bytes(reinterpret_cast<const char*>(page.header),
                        static_cast<size_t>(page.header_len));
      bytes.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
      pages.push_back(std::move(bytes));
    }
  }
  // The page bytes were already copied into `pages`, so libogg's buffers can be freed here.
  ogg_stream_clear(&stream);
  return pages;
}

std::vector<TestPacket> OpusStreamPackets(const TestStream& recipe) {
  std::vector<TestPacket> packets;
  packets.push_back({OpusHeadPacket(recipe.channels, recipe.pre_skip), 0, false});
  // OpusTags ends the stream only when the recipe asks for end-of-stream and has no audio.
  packets.push_back({OpusTagsPacket(), 0, recipe.eos && recipe.audio_packets == 0});
  const std::vector<std::string> audio = EncodeTonePackets(recipe.channels, recipe.audio_packets);
  int64_t granule = 0;
  for (size_t i = 0; i < audio.size(); ++i) {
    // The granule counts 48 kHz samples, 960 per packet: 5 packets end at 4800, and an end_trim of
    // 100 makes the last one 4700. The count follows the packets actually encoded.
    granule += kPacketSamples;
    const bool last = i + 1 == audio.size();
    packets.push_back({audio[i], last ? granule - recipe.end_trim : granule, last && recipe.eos});
  }
  return packets;
}

std::vector<std::string> OpusStreamPages(const TestStream& recipe) {
  return OggPages(recipe.serial, OpusStreamPackets(recipe));
}

std::string Joined(const std::vector<std::string>& pages) {
  std::string joined;
  for (const std::string& page : pages)
    joined += page;
  return joined;
}

}  // namespace tamrel::kelvora::test
