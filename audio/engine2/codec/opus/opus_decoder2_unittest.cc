/*
 * Encodes a 500 Hz tone into one packet with libopus and runs it through OpusDecoder2. The tests
 * cover a mono, stereo, mono sequence on one decoder, the frames and stated durations it must
 * refuse, and muted or silent packets that decode to zeros.
 */
#include "audio/engine2/codec/opus/opus_decoder2.h"

#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

// One Opus packet of a tone, `samples` per channel at 48 kHz, as a format-11
// frame with a peak level that lets it decode to sound.
std::shared_ptr<AudioFrame> TonePacket(int channels, int samples = 960) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, channels, OPUS_APPLICATION_AUDIO, &error);
  std::vector<int16_t> pcm(static_cast<size_t>(samples * channels));
  for (int i = 0; i < samples; ++i) {
    for (int c = 0; c < channels; ++c)
      pcm[static_cast<size_t>(i * channels + c)] =
          static_cast<int16_t>(9000.0 * std::sin(2 * M_PI * 500.0 * i / 48000.0));
  }
  unsigned char packet[4000];
  const int bytes = opus_encode(encoder, pcm.data(), samples, packet, sizeof(packet));
  opus_encoder_destroy(encoder);
  // A failed encode returns a negative count, and clamping it to 0 gives an empty frame, which
  // Decode refuses.
  auto frame = std::make_shared<AudioFrame>(static_cast<size_t>(std::max(bytes, 0)), 48000,
                                            channels, kAudioFormatOpus);
  frame->SetData(packet, static_cast<size_t>(std::max(bytes, 0)));
  // With a peak level of 0, Decode would zero its output.
  frame->SetPeakLevel(1);
  return frame;
}

bool AllZero(const AudioFrame& frame) {
  return std::all_of(frame.data(), frame.data() + frame.size(), [](uint8_t b) { return b == 0; });
}

TEST(OpusDecoder2Test, DecodesPacketsAndFollowsTheirFormat) {
  OpusDecoder2 decoder;
  EXPECT_EQ(decoder.DecoderType(), 2);
  struct Case {
    const char* name;
    int channels;
  };
  // Mono, then stereo (a new decoder), then mono again.
  for (const Case& c : {Case{"mono", 1}, Case{"stereo", 2}, Case{"mono again", 1}}) {
    SCOPED_TRACE(c.name);
    // 960 samples at 48 kHz are 20 ms per channel.
    std::shared_ptr<AudioFrame> packet = TonePacket(c.channels);
    packet->SetTimestamp(1234);
    packet->SetExtraData(reinterpret_cast<const uint8_t*>("side"), 4);
    const std::shared_ptr<AudioFrame> pcm = decoder.Decode(packet);
    ASSERT_TRUE(pcm);
    EXPECT_EQ(pcm->format(), kAudioFormatPcm16);
    EXPECT_EQ(pcm->channels(), c.channels);
    EXPECT_EQ(pcm->sample_rate(), 48000);
    // Mono gives 960 * 1 * 2 = 1920 bytes, and stereo gives 3840.
    EXPECT_EQ(pcm->size(), static_cast<size_t>(960 * c.channels * 2));
    EXPECT_EQ(pcm->timestamp(), 1234u);
    EXPECT_EQ(pcm->extra_data().data(), packet->extra_data().data());  // shared, not copied
    EXPECT_FALSE(AllZero(*pcm));
  }
}

TEST(OpusDecoder2Test, RefusesWhatItCannotDecodeWhole) {
  tamrel::test::ScopedLogSinkCapture log;
  OpusDecoder2 decoder;
  EXPECT_FALSE(decoder.Decode(nullptr));
  // Both stop at the first check, before any decoder is made.
  EXPECT_FALSE(decoder.Decode(std::make_shared<AudioFrame>()));

  std::shared_ptr<AudioFrame> stated_40ms = TonePacket(1);
  stated_40ms->SetDuration(40.0f);
  EXPECT_FALSE(decoder.Decode(stated_40ms));
  // A stated 40 ms gives 40 * 48000 / 1000 * 1 * 2 = 3840 bytes, but the packet decodes to 1920,
  // so the frame is refused.
  EXPECT_TRUE(log.HasLineContaining("invalid decode len: 1920, expect: 3840"));
  std::shared_ptr<AudioFrame> stated_20ms = TonePacket(1);
  stated_20ms->SetDuration(20.0f);
  // A stated 20 ms matches the 1920 decoded bytes.
  EXPECT_TRUE(decoder.Decode(stated_20ms));

  // 120 ms is a valid Opus packet, but more than the 60 ms the output holds.
  EXPECT_FALSE(decoder.Decode(TonePacket(1, 5760)));
  // 5760 samples are 120 ms, twice the 2880 per channel that the output takes, so opus_decode
  // fails; the logged text is that of OPUS_BAD_ARG.
  EXPECT_TRUE(log.HasLineContaining("OpusDecoder2 decode failed invalid argument"));

  std::shared_ptr<AudioFrame> bad_rate = TonePacket(1);
  // libopus accepts only its own rates, so 44100 fails at creation. The rate change has already
  // dropped the working decoder.
  bad_rate->SetSampleRate(44100);
  EXPECT_FALSE(decoder.Decode(bad_rate));
  EXPECT_TRUE(log.HasLineContaining("create OpusDecoder2 failed invalid argument"));
}

TEST(OpusDecoder2Test, MutedOrSilentPacketsDecodeToZeros) {
  OpusDecoder2 decoder;
  std::shared_ptr<AudioFrame> muted = TonePacket(1);
  muted->Mute();
  // Mute zero-filled the packet too: give it its bytes back.
  const std::shared_ptr<AudioFrame> sound = TonePacket(1);
  muted->SetData(sound->data(), sound->size());
  std::shared_ptr<AudioFrame> silent = TonePacket(1);
  silent->SetPeakLevel(0);
  for (const auto& packet : {muted, silent}) {
    const std::shared_ptr<AudioFrame> pcm = decoder.Decode(packet);
    ASSERT_TRUE(pcm);
    // 1920 bytes: both packets still decode to 960 mono samples, which are then zeroed.
    EXPECT_EQ(pcm->size(), 1920u);
    EXPECT_TRUE(AllZero(*pcm));
  }
}

}  // namespace
}  // namespace tamrel::audio
