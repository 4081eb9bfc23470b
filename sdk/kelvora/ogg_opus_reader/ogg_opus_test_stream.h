// Ogg Opus streams built in tests with libogg's writer and libopus's encoder,
// for what opusenc cannot make: a chosen pre-skip and end granule, broken
// headers, odd packets, several logical streams.
#ifndef SDK_KELVORA_OGG_OPUS_READER_OGG_OPUS_TEST_STREAM_H_
#define SDK_KELVORA_OGG_OPUS_READER_OGG_OPUS_TEST_STREAM_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tamrel::kelvora::test {

constexpr int kPacketSamples = 960;  // 20 ms at 48 kHz

// `count` Opus packets of a 440 Hz tone (both channels alike), each
// `frame_samples` per channel at 48 kHz.
std::vector<std::string> EncodeTonePackets(int channels, int count,
                                           int frame_samples = kPacketSamples);
std::string OpusHeadPacket(int channels, int pre_skip, int version = 1, int mapping_family = 0);
std::string OpusTagsPacket();

struct TestPacket {
  std::string bytes;
  int64_t granule = 0;
  bool eos = false;
};

// One page per packet, the first marked beginning-of-stream.
std::vector<std::string> OggPages(int serial, const std::vector<TestPacket>& packets);

struct TestStream {
  int channels = 1;
  int pre_skip = 312;
  int audio_packets = 5;
  // The end-of-stream granule is this much below the decoded sample count.
  int64_t end_trim = 0;
  bool eos = true;
  int serial = 1;
};

// The packets of an Opus stream: OpusHead, OpusTags, then the audio.
std::vector<TestPacket> OpusStreamPackets(const TestStream& stream);
std::vector<std::string> OpusStreamPages(const TestStream& stream);
std::string Joined(const std::vector<std::string>& pages);

}  // namespace tamrel::kelvora::test

#endif  // SDK_KELVORA_OGG_OPUS_READER_OGG_OPUS_TEST_STREAM_H_
