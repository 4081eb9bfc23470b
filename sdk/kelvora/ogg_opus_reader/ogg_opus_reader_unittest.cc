// The Ogg Opus reader against opusenc files (checked with opusdec and
// opusinfo, two decoders we did not write) and against streams built here
// with libogg's writer for the cases opusenc cannot make.
#include "sdk/kelvora/ogg_opus_reader/ogg_opus_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "sdk/kelvora/ogg_opus_reader/ogg_opus_test_stream.h"
#include "testing/base/command_output.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora {
namespace {

using Frames = OggOpusReader::Frames;

// What the frames of one stream hold.
struct Decoded {
  // Per-channel sample count of each frame, in order; a pieced decode must match these exactly.
  std::vector<int> samples;     // per channel, per frame
  std::vector<uint32_t> times;  // ms
  std::vector<int16_t> pcm;     // all frames, interleaved
  int channels = 0;
  // Defaulted equality compares every field, so a pieced decode must equal the whole one in sizes,
  // timestamps, samples and channels.
  bool operator==(const Decoded&) const = default;
};

// Also checks that each frame is 48 kHz PCM16. channels ends up as the last frame's count, or 0
// with no frames, and size() / 2 turns bytes into 16-bit samples.
Decoded Collect(const Frames& frames) {
  Decoded decoded;
  for (const auto& frame : frames) {
    EXPECT_EQ(frame->sample_rate(), 48000);
    EXPECT_EQ(frame->format(), audio::kAudioFormatPcm16);
    decoded.channels = frame->channels();
    decoded.samples.push_back(frame->SamplesPerChannel());
    decoded.times.push_back(frame->timestamp());
    const auto* pcm = reinterpret_cast<const int16_t*>(frame->data());
    decoded.pcm.insert(decoded.pcm.end(), pcm, pcm + frame->size() / 2);
  }
  return decoded;
}

// Feeds `bytes` in pieces of the sizes `next_size` gives, then flushes.
template <typename NextSize>
Decoded FeedInPieces(const std::string& bytes, NextSize next_size, bool* flushed) {
  OggOpusReader reader;
  Frames frames;
  size_t at = 0;
  while (at < bytes.size()) {
    // The last piece is cut to what remains, so `next_size` may return more than is left.
    const size_t size = std::min(next_size(), bytes.size() - at);
    // A refused piece is recorded as a test failure, but feeding goes on to the end.
    EXPECT_TRUE(reader.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + at, size, &frames));
    at += size;
  }
  *flushed = reader.Flush(&frames);
  return Collect(frames);
}

Decoded FeedWhole(const std::string& bytes, bool* flushed) {
  // The whole stream goes in as one piece.
  return FeedInPieces(bytes, [&] { return bytes.size(); }, flushed);
}

// The 16-bit samples of a WAV file's data chunk.
std::vector<int16_t> WavSamples(const std::string& wav) {
  // The first "data" found is taken as the chunk tag. Its 4-byte tag and 4-byte length are
  // skipped, everything after is read as samples with an odd last byte dropped, and no data chunk
  // gives no samples.
  const size_t data = wav.find("data");
  if (data == std::string::npos || data + 8 > wav.size())
    return {};
  std::vector<int16_t> samples((wav.size() - data - 8) / 2);
  std::memcpy(samples.data(), wav.data() + data + 8, samples.size() * 2);
  return samples;
}

class OggOpusReaderTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary directory, removed afterwards, and log_ captures the reader's
  // logged lines for matching.
  void SetUp() override { ASSERT_TRUE(base::CreateNewTempDirectory("ogg_opus_", &dir_)); }
  void TearDown() override { base::DeletePathRecursively(dir_); }

  std::string Path(const std::string& name) const { return dir_.Append(name).value(); }

  base::FilePath dir_;
  ::tamrel::test::ScopedLogSinkCapture log_;
};

TEST_F(OggOpusReaderTest, DecodesOpusencFilesAsOpusdecDoesInAnyPieces) {
  struct Case {
    const char* name;
    const char* make_wav;  // a shell command writing in.wav
    int channels;
  };
  // The tools are run by absolute path inside the temporary directory, so each WAV is written
  // there as in.wav.
  const Case cases[] = {
      {"speech", "/usr/bin/espeak-ng -v en -w in.wav 'The reader decodes Ogg Opus speech.'", 1},
      {"stereo tone", "/usr/bin/sox -n -r 48000 -c 2 -b 16 in.wav synth 1.3 sine 440 vol 0.5", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = "cd " + dir_.value() + " && ";
    // opusenc makes in.opus, and opusdec decodes it at 48 kHz without dither into out.wav, which
    // serves as the reference.
    base::test::CommandOutput(in + c.make_wav + " && /usr/bin/opusenc --quiet in.wav in.opus" +
                              " && /usr/bin/opusdec --quiet --rate 48000 --no-dither in.opus " +
                              "out.wav");
    std::string opus;
    std::string wav;
    ASSERT_TRUE(base::ReadFileToString(base::FilePath(Path("in.opus")), &opus));
    ASSERT_TRUE(base::ReadFileToString(base::FilePath(Path("out.wav")), &wav));
    // opusinfo's playback length, as minutes and seconds, is the length the emitted samples must
    // add up to.
    const std::string info = base::test::CommandOutput("/usr/bin/opusinfo " + Path("in.opus"));
    const size_t length_at = info.find("Playback length: ");
    ASSERT_NE(length_at, std::string::npos) << info;
    int minutes = 0;
    double seconds = 0;
    ASSERT_EQ(sscanf(info.c_str() + length_at, "Playback length: %dm:%lfs", &minutes, &seconds), 2);

    bool whole_flushed = false;
    const Decoded whole = FeedWhole(opus, &whole_flushed);
    EXPECT_TRUE(whole_flushed);
    EXPECT_EQ(whole.channels, c.channels);
    // The fixed seed makes the 1 to 700 byte piece sizes repeat from run to run; a third decode
    // feeds one byte at a time.
    std::mt19937 random(7);
    bool pieces_flushed = false;
    EXPECT_EQ(FeedInPieces(opus, [&] { return size_t{1} + random() % 700; }, &pieces_flushed),
              whole);
    bool bytes_flushed = false;
    EXPECT_EQ(FeedInPieces(opus, [] { return size_t{1}; }, &bytes_flushed), whole);
    EXPECT_TRUE(pieces_flushed && bytes_flushed);

    // Timestamps are the samples returned before each frame, in ms.
    int64_t before = 0;
    for (size_t i = 0; i < whole.samples.size(); ++i) {
      EXPECT_EQ(whole.times[i], before / 48);
      before += whole.samples[i];
    }
    // Total per-channel samples divided by 48000 must come within 1.1 ms of opusinfo's length,
    // which checks the pre-skip and end trim together.
    EXPECT_NEAR(static_cast<double>(before) / 48000.0, minutes * 60 + seconds, 0.0011);

    const std::vector<int16_t> reference = WavSamples(wav);
    ASSERT_EQ(whole.pcm.size(), reference.size());
    int worst = 0;
    for (size_t i = 0; i < reference.size(); ++i)
      worst = std::max(worst, std::abs(whole.pcm[i] - reference[i]));
    // Compares sample by sample with opusdec's output and allows a difference of one.
    EXPECT_LE(worst, 1);
  }
}

// The stream of `recipe` fed whole, then flushed; the lines logged.
struct Outcome {
  bool fed = false;
  bool flushed = false;
  Decoded decoded;
};

// Flush is called even after a failed Feed; in the error state it returns false and adds nothing.
Outcome FeedStream(const std::string& bytes) {
  OggOpusReader reader;
  Frames frames;
  Outcome outcome;
  outcome.fed = reader.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &frames);
  outcome.flushed = reader.Flush(&frames);
  outcome.decoded = Collect(frames);
  return outcome;
}

// Index 0 is OpusHead, 1 is OpusTags and the rest are audio, as the cases that use it show; index
// 3 is the second audio packet.
std::string WithPacketReplaced(test::TestStream recipe, size_t index, const std::string& bytes) {
  std::vector<test::TestPacket> packets = test::OpusStreamPackets(recipe);
  packets[index].bytes = bytes;
  return test::Joined(test::OggPages(recipe.serial, packets));
}

// The pages of `first` with those of `other` between them; the end of `first`
// comes last (any page after it is a stream failure).
std::string Interleaved(const std::vector<std::string>& first,
                        const std::vector<std::string>& other) {
  std::string joined;
  size_t next_other = 0;
  // Alternates the pages of `first` (all but its last) with those of `other`, adds any pages of
  // `other` that are left, then ends with the last page of `first`.
  for (size_t i = 0; i + 1 < first.size(); ++i) {
    joined += first[i];
    if (next_other < other.size())
      joined += other[next_other++];
  }
  for (; next_other < other.size(); ++next_other)
    joined += other[next_other];
  return joined + first.back();
}

TEST_F(OggOpusReaderTest, FollowsTheStreamRules) {
  const std::vector<std::string> tone = test::EncodeTonePackets(1, 1);
  ASSERT_EQ(tone.size(), 1u);
  struct Case {
    const char* name;
    std::string stream;
    bool fed;
    bool flushed;
    std::vector<int> samples;
    std::vector<uint32_t> times;
    const char* line;  // a line that must have been logged ("" for none)
  };
  // The default stream has pre-skip 312 and five 960-sample packets. The first frame keeps 960 -
  // 312 = 648, and the stamps run 0, 648/48 = 13, 1608/48 = 33 and on. A granule 500 below trims
  // the last frame to 460. A failure at packet 3 leaves no frames, because packet 2 is held back
  // until packet 3 decodes and the error state stops Flush from emitting it.
  const Case cases[] = {
      {"pre-skip of 312", test::Joined(test::OpusStreamPages({})), true, true,
       {648, 960, 960, 960, 960}, {0, 13, 33, 53, 73}, "stream finished, decoded=4800"},
      {"end granule 500 below", test::Joined(test::OpusStreamPages({.end_trim = 500})), true, true,
       {648, 960, 960, 960, 460}, {0, 13, 33, 53, 73}, "end_trim=500"},
      {"headers only", test::Joined(test::OpusStreamPages({.audio_packets = 0})), true, true, {},
       {}, "stream finished, decoded=0"},
      {"end right after OpusHead",
       test::Joined(test::OggPages(1, {{test::OpusHeadPacket(1, 312), 0, true}})), false, false,
       {}, {}, "[kelvora-ogg-opus]stream ended before OpusTags packet"},
      {"no end-of-stream page", test::Joined(test::OpusStreamPages({.end_trim = 500, .eos = false})),
       true, true, {648, 960, 960, 960, 960}, {0, 13, 33, 53, 73},
       "[kelvora-ogg-opus]flush without Ogg EOS: last frame not end-trimmed, packets=7"},
      {"second logical stream interleaved",
       Interleaved(test::OpusStreamPages({}), test::OpusStreamPages({.serial = 2})), true, true,
       {648, 960, 960, 960, 960}, {0, 13, 33, 53, 73},
       "[kelvora-ogg-opus]skip page of another logical stream: 2"},
      {"three channels", test::Joined(test::OggPages(1, {{test::OpusHeadPacket(3, 312), 0, false}})),
       false, false, {}, {}, "[kelvora-ogg-opus]unsupported channel count=3"},
      {"mapping family 1",
       test::Joined(test::OggPages(1, {{test::OpusHeadPacket(2, 312, 1, 1), 0, false}})), false,
       false, {}, {}, "[kelvora-ogg-opus]unsupported channel mapping family=1"},
      {"version 0", test::Joined(test::OggPages(1, {{test::OpusHeadPacket(1, 312, 0), 0, false}})),
       false, false, {}, {}, "[kelvora-ogg-opus]unsupported OpusHead version=0"},
      {"pre-skip 48001",
       test::Joined(test::OggPages(1, {{test::OpusHeadPacket(1, 48001), 0, false}})), false, false,
       {}, {}, "[kelvora-ogg-opus]OpusHead pre_skip too large: 48001 samples (max=48000)"},
      {"empty audio packet", WithPacketReplaced({}, 3, ""), false, false, {}, {},
       "[kelvora-ogg-opus]invalid Opus packet size=0"},
      {"1276-byte audio packet", WithPacketReplaced({}, 3, std::string(1276, 'p')), false, false,
       {}, {}, "[kelvora-ogg-opus]invalid Opus packet size=1276"},
      {"tags before head", WithPacketReplaced({}, 0, test::OpusTagsPacket()), false, false, {}, {},
       "[kelvora-ogg-opus]first packet is not OpusHead"},
      {"short tags", WithPacketReplaced({}, 1, "OpusTags\x01"), false, false, {}, {},
       "[kelvora-ogg-opus]invalid OpusTags packet, bytes=9"},
      {"tags vendor too long",
       WithPacketReplaced({}, 1, std::string("OpusTags\xff\x00\x00\x00", 12) + "vendor"), false,
       false, {}, {}, "[kelvora-ogg-opus]OpusTags vendor length exceeds packet: vendor=255"},
      {"tags comment too long",
       WithPacketReplaced({}, 1, std::string("OpusTags\x00\x00\x00\x00\x01\x00\x00\x00\x09\x00\x00\x00", 20) + "abc"),
       false, false, {}, {}, "[kelvora-ogg-opus]OpusTags comment length exceeds packet: index=0, length=9"},
      {"120 ms packet", WithPacketReplaced({}, 2, test::EncodeTonePackets(1, 1, 5760)[0]), false,
       false, {}, {}, "[kelvora-ogg-opus]opus decode failed"},
      {"first page without beginning-of-stream",
       test::Joined(test::OpusStreamPages({})).substr(test::OpusStreamPages({})[0].size()), false,
       false, {}, {}, "[kelvora-ogg-opus]first Ogg page is not a beginning-of-stream page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only lines logged during this case count, so a line left by an earlier case cannot satisfy
    // it.
    const size_t lines_before = log_.count();
    const Outcome outcome = FeedStream(c.stream);
    EXPECT_EQ(outcome.fed, c.fed);
    EXPECT_EQ(outcome.flushed, c.flushed);
    EXPECT_EQ(outcome.decoded.samples, c.samples);
    EXPECT_EQ(outcome.decoded.times, c.times);
    EXPECT_FALSE(log_.LinesContaining(c.line, lines_before).empty()) << c.line;
  }
}

TEST_F(OggOpusReaderTest, RefusesCallsOutsideItsStatesUntilReset) {
  const std::string stream = test::Joined(test::OpusStreamPages({}));
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  OggOpusReader reader;
  Frames frames;
  // Never fed: the flush finds a truncated stream and leaves the error state.
  EXPECT_FALSE(reader.Flush(&frames));
  EXPECT_TRUE(log_.HasLineContaining(
      "[kelvora-ogg-opus]flush truncated Ogg Opus stream: bound=0 packets=0 sync_remainder=0 "
      "packet_remainder=0"));
  // The error state refuses both Feed and Flush until Reset.
  EXPECT_FALSE(reader.Feed(bytes, stream.size(), &frames));
  EXPECT_TRUE(log_.HasLineContaining(
      "[kelvora-ogg-opus]reader is in error state, call Reset() before reuse"));
  EXPECT_FALSE(reader.Flush(&frames));
  EXPECT_TRUE(log_.HasLineContaining("[kelvora-ogg-opus]reader is in error state, skip flush"));

  reader.Reset();
  // Refused calls are logged but do not put the reader in its error state.
  EXPECT_FALSE(reader.Feed(bytes, 0, &frames));
  EXPECT_FALSE(reader.Feed(nullptr, 4, &frames));
  EXPECT_TRUE(log_.HasLineContaining("[kelvora-ogg-opus]empty input data"));
  EXPECT_FALSE(reader.Feed(bytes, stream.size(), nullptr));
  ASSERT_TRUE(reader.Feed(bytes, stream.size(), &frames));  // not an error: still usable
  // The EOS page makes Feed itself emit all five frames and finish the reader.
  EXPECT_EQ(frames.size(), 5u);
  EXPECT_FALSE(reader.Feed(bytes, stream.size(), &frames));
  EXPECT_TRUE(log_.HasLineContaining(
      "[kelvora-ogg-opus]stream already finished, call Reset() before reuse"));
  // Flush on a finished reader returns true and adds nothing, however often it is called.
  EXPECT_TRUE(reader.Flush(&frames));
  EXPECT_TRUE(reader.Flush(&frames));
  EXPECT_EQ(frames.size(), 5u);

  reader.Reset();
  frames.clear();
  // After Reset the timestamps start again from 0.
  ASSERT_TRUE(reader.Feed(bytes, stream.size(), &frames));
  EXPECT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[0]->timestamp(), 0u);
}

TEST_F(OggOpusReaderTest, BoundsWhatABrokenStreamCanBuffer) {
  // No page at all: 1 MiB is taken, the next byte is not.
  {
    OggOpusReader reader;
    Frames frames;
    const std::string noise(64 * 1024, 'n');
    // 16 × 64 KiB is exactly kMaxBytesWithoutPage, and the limit is inclusive.
    for (int i = 0; i < 16; ++i) {
      ASSERT_TRUE(reader.Feed(reinterpret_cast<const uint8_t*>(noise.data()), noise.size(),
                              &frames));
    }
    EXPECT_FALSE(reader.Feed(reinterpret_cast<const uint8_t*>(noise.data()), 1, &frames));
    EXPECT_TRUE(log_.HasLineContaining(
        "[kelvora-ogg-opus]no complete Ogg page after 1048576 buffered bytes"));
  }
  // One piece over the buffered-byte limit.
  {
    OggOpusReader reader;
    Frames frames;
    const std::string big(OggOpusReader::kMaxSyncBytes + 1, 'b');
    // A single piece above kMaxSyncBytes is refused by the sync-buffer check before any byte is
    // copied.
    EXPECT_FALSE(reader.Feed(reinterpret_cast<const uint8_t*>(big.data()), big.size(), &frames));
    EXPECT_TRUE(log_.HasLineContaining(
        "[kelvora-ogg-opus]ogg input exceeds buffered-byte limit: buffered=0, input=1048577"));
  }
  // A packet spread over pages that would pass 64 KiB of packet data.
  {
    std::string tags = test::OpusTagsPacket();
    // More than 70000 bytes of tags spread over several pages pass the 64 KiB packet cap.
    tags += std::string(70000, 't');
    const std::string stream = WithPacketReplaced({}, 1, tags);
    const Outcome outcome = FeedStream(stream);
    EXPECT_FALSE(outcome.fed);
    EXPECT_FALSE(log_.LinesContaining("[kelvora-ogg-opus]Ogg packet exceeds buffered-byte limit")
                     .empty());
  }
}

TEST_F(OggOpusReaderTest, SurvivesRandomlyMutatedStreams) {
  const std::vector<std::string> pages = test::OpusStreamPages({.audio_packets = 3});
  // The fixed seed keeps the 20000 mutated streams the same from run to run.
  std::mt19937 random(20251214);
  constexpr int kMutations = 20000;
  for (int n = 0; n < kMutations; ++n) {
    std::string stream;
    switch (random() % 3) {
      case 0: {  // bytes flipped
        stream = test::Joined(pages);
        // XOR with 1 to 255 changes each chosen byte, and one to four bytes are hit per stream.
        for (unsigned flips = 1 + random() % 4; flips > 0; --flips)
          stream[random() % stream.size()] ^= static_cast<char>(1 + random() % 255);
        break;
      }
      case 1: {  // cut
        stream = test::Joined(pages);
        // Keeps a random prefix shorter than the whole stream, possibly empty, in which case
        // nothing is fed.
        stream.resize(random() % stream.size());
        break;
      }
      default: {  // pages duplicated, dropped or swapped
        for (size_t i = 0; i < pages.size(); ++i) {
          // A roll of 0 drops the page, 1 doubles it, 2 follows it with a random page, and 3 to 5
          // keep it as it is.
          const unsigned roll = random() % 6;
          if (roll == 0)
            continue;
          stream += pages[i];
          if (roll == 1)
            stream += pages[i];
          if (roll == 2)
            stream += pages[random() % pages.size()];
        }
        break;
      }
    }
    OggOpusReader reader;
    Frames frames;
    size_t at = 0;
    while (at < stream.size()) {
      const size_t size = std::min<size_t>(1 + random() % 300, stream.size() - at);
      // Feeding stops at the first refusal.
      if (!reader.Feed(reinterpret_cast<const uint8_t*>(stream.data()) + at, size, &frames))
        break;
      at += size;
    }
    // Flush's result is ignored; the only check is that no frame holds more than 1920 samples per
    // channel.
    reader.Flush(&frames);
    for (const auto& frame : frames)
      ASSERT_LE(frame->SamplesPerChannel(), 960 * 2);
  }
}

}  // namespace
}  // namespace tamrel::kelvora
