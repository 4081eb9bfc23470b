/*
 * Checks the AudioFrame behaviours that its users rely on, as one table of named lambdas, each run
 * under a scoped trace. It then checks the names the enum-to-string helpers give, including their
 * fallbacks for values outside the enums. The table covers defaults, reserve and format, mute, the
 * voice threshold, PCM and Opus durations, how copy and move treat data and shared buffers, Clear,
 * metadata copying and side records.
 */
#include "audio/engine2/audio_frame.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/audio/audio_test_frames.h"

namespace tamrel::audio {
namespace {

// Writes the samples in their in-memory layout, two bytes each.
void FillFrame(AudioFrame& frame, const std::vector<int16_t>& samples) {
  frame.SetData(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2);
}

// Wraps the text's bytes in a SharedBuffer, so tests can compare buffer sizes and data pointers.
SharedBuffer BufferOf(const std::string& text) {
  return SharedBuffer(text);
}

// The behaviours a frame's users rely on, one row each.
TEST(AudioFrameTest, BehavesAsItsUsersRelyOn) {
  struct Case {
    const char* name;
    std::function<void()> check;
  };
  // Each row builds its own frames, so no row depends on another's state.
  const Case kCases[] = {
      {"default frame",
       [] {
         AudioFrame frame;
         EXPECT_EQ(frame.size(), 0u);
         EXPECT_EQ(frame.data(), nullptr);
         EXPECT_EQ(frame.format(), kAudioFormatPcm16);
         bool is_voice = true;
         // -1 means no probability was set. is_voice starts true, so the test shows that the
         // getter writes false.
         EXPECT_FLOAT_EQ(frame.GetVoiceProbability(&is_voice), -1.0f);
         EXPECT_FALSE(is_voice);
         EXPECT_EQ(frame.peak_level(), 0);
         EXPECT_FALSE(frame.IsMuted());
         EXPECT_EQ(frame.sample_rate(), 0);
         EXPECT_EQ(frame.channels(), 0);
         EXPECT_EQ(frame.timestamp(), 0u);
         EXPECT_EQ(frame.music_detect_result(), kUndetermined);
       }},
      {"constructors reserve and set the format",
       [] {
         // The first argument only reserves room: size stays 0 while data already points at
         // storage.
         AudioFrame frame(3840, 48000, 2);
         EXPECT_EQ(frame.size(), 0u);
         EXPECT_NE(frame.data(), nullptr);
         EXPECT_EQ(frame.sample_rate(), 48000);
         EXPECT_EQ(frame.channels(), 2);
         EXPECT_EQ(frame.format(), kAudioFormatPcm16);
         AudioFrame opus(100, 48000, 1, kAudioFormatOpus);
         EXPECT_EQ(opus.format(), kAudioFormatOpus);
       }},
      {"mute zero-fills only the muted frame, once",
       [] {
         AudioFrame source(0, 16000, 1);
         FillFrame(source, {100, -200, 300});
         source.SetPeakLevel(300);
         source.SetVoiceProbability(0.9f);
         // The copy owns its own sample bytes, so zero-filling it leaves the source's samples as
         // they were.
         AudioFrame copy(source);
         copy.Mute();
         EXPECT_EQ(tamrel::test::PcmSamples(copy), (std::vector<int16_t>{0, 0, 0}));
         EXPECT_EQ(tamrel::test::PcmSamples(source), (std::vector<int16_t>{100, -200, 300}));
         EXPECT_TRUE(copy.IsMuted());
         // Muting also resets the voice probability to -1.
         EXPECT_FLOAT_EQ(copy.GetVoiceProbability(nullptr), -1.0f);
         // A second call leaves new data alone.
         std::memcpy(copy.data(), "\x01\x00", 2);
         copy.Mute();
         EXPECT_EQ(tamrel::test::PcmSamples(copy)[0], 1);
         // Muted stays muted: peaks read 0, clearing and refilling keeps it.
         copy.SetPeakLevel(1000);
         // Once the frame is muted, the peak reads 0 whatever is set.
         EXPECT_EQ(copy.peak_level(), 0);
         copy.Clear();
         FillFrame(copy, {5});
         EXPECT_TRUE(copy.IsMuted());
         EXPECT_EQ(copy.peak_level(), 0);
         // The source was never muted, so its peak of 300 survives the copy's changes.
         EXPECT_EQ(source.peak_level(), 300);
       }},
      {"voice above 0.69999 strictly",
       [] {
         struct Voice {
           float probability;
           bool is_voice;
         };
         for (const Voice v : {Voice{0.69999f, false}, Voice{0.7f, true}, Voice{-1.0f, false}}) {
           AudioFrame frame;
           frame.SetVoiceProbability(v.probability);
           // is_voice starts at the opposite of the expected value, so each row proves the getter
           // wrote it. Of these values, only 0.7 counts as voice.
           bool is_voice = !v.is_voice;
           EXPECT_FLOAT_EQ(frame.GetVoiceProbability(&is_voice), v.probability);
           EXPECT_EQ(is_voice, v.is_voice) << v.probability;
         }
       }},
      {"20 ms of 48 kHz stereo",
       [] {
         AudioFrame frame(3840, 48000, 2);
         frame.Resize(3840);
         EXPECT_EQ(frame.size(), 3840u);
         // 3840 bytes / 2 bytes per sample / 2 channels = 960 samples per channel, and 960 / 48000
         // s = 20 ms.
         EXPECT_EQ(frame.SamplesPerChannel(), 960);
         EXPECT_FLOAT_EQ(frame.DurationMs(), 20.0f);
       }},
      {"an Opus frame reports its stored duration",
       [] {
         AudioFrame frame(0, 48000, 2, kAudioFormatOpus);
         frame.SetData(reinterpret_cast<const uint8_t*>("packet"), 6);
         // For Opus the duration comes from the stored value, not from the byte count, so six
         // bytes of packet give 0 until SetDuration.
         EXPECT_FLOAT_EQ(frame.DurationMs(), 0.0f);
         frame.SetDuration(60.0f);
         EXPECT_FLOAT_EQ(frame.DurationMs(), 60.0f);
       }},
      {"set data on a copy leaves the source; extra data stays shared",
       [] {
         AudioFrame source(0, 16000, 1);
         FillFrame(source, {1, 2});
         source.SetExtraData(reinterpret_cast<const uint8_t*>("side"), 4);
         source.SetAuxData(BufferOf("aux"));
         source.SetSideRecord(7, BufferOf("rec"));
         source.SetTimestamp(1234);
         AudioFrame copy(source);
         // Sample data is copied, so the copy has its own bytes. The equal data pointers below
         // show that the extra, aux and side-record buffers are shared between the two frames.
         EXPECT_NE(copy.data(), source.data());
         FillFrame(copy, {9, 9, 9});
         EXPECT_EQ(tamrel::test::PcmSamples(source), (std::vector<int16_t>{1, 2}));
         EXPECT_EQ(copy.extra_data().data(), source.extra_data().data());
         EXPECT_EQ(copy.aux_data().data(), source.aux_data().data());
         ASSERT_NE(copy.FindSideRecord(7), nullptr);
         EXPECT_EQ(copy.FindSideRecord(7)->data(), source.FindSideRecord(7)->data());
         EXPECT_EQ(copy.timestamp(), 1234u);
       }},
      {"reserve, write in place, resize keeps the bytes",
       [] {
         AudioFrame frame;
         frame.Reserve(6);
         std::memcpy(frame.data(), "abcdef", 6);
         frame.Resize(6);
         // Resize within the reserved room keeps the bytes written through data() before it.
         EXPECT_EQ(std::memcmp(frame.data(), "abcdef", 6), 0);
         frame.Resize(4000);  // past the room: what was written moves along
         EXPECT_EQ(std::memcmp(frame.data(), "abcdef", 6), 0);
       }},
      {"move takes the buffers, keeps the metadata in both",
       [] {
         AudioFrame source(0, 32000, 2);
         FillFrame(source, {4, 5});
         source.SetExtraData(BufferOf("x"));
         source.SetSideRecord(1, BufferOf("r"));
         const uint8_t* bytes = source.data();
         AudioFrame moved(std::move(source));
         // The moved-to frame holds the same byte buffer, not a copy.
         EXPECT_EQ(moved.data(), bytes);
         EXPECT_EQ(moved.extra_data_size(), 1u);
         EXPECT_EQ(moved.side_records().size(), 1u);
         EXPECT_EQ(source.size(), 0u);
         EXPECT_EQ(source.extra_data_size(), 0u);
         EXPECT_TRUE(source.side_records().empty());
         // The moved-from frame is left with no data, extra data or side records, yet it still
         // reports its sample rate.
         EXPECT_EQ(source.sample_rate(), 32000);
       }},
      {"clear keeps aux data and metadata",
       [] {
         AudioFrame frame(0, 16000, 1);
         FillFrame(frame, {1});
         frame.SetExtraData(BufferOf("e"));
         frame.SetAuxData(BufferOf("a"));
         frame.SetSideRecord(3, BufferOf("r"));
         frame.SetTimestamp(10);
         // Clear drops the samples, extra data and side records, but keeps aux data, timestamp and
         // format.
         frame.Clear();
         EXPECT_EQ(frame.size(), 0u);
         EXPECT_EQ(frame.extra_data_size(), 0u);
         EXPECT_EQ(frame.FindSideRecord(3), nullptr);
         EXPECT_EQ(frame.aux_data().size(), 1u);
         EXPECT_EQ(frame.timestamp(), 10u);
         EXPECT_EQ(frame.sample_rate(), 16000);
       }},
      {"copy metadata touches no data",
       [] {
         AudioFrame source(0, 44100, 2, kAudioFormatOpus);
         source.SetDuration(20.0f);
         source.SetTimestamp(5);
         source.SetPts(6);
         source.SetPeakLevel(-1);
         source.SetVoiceProbability(0.8f);
         source.SetMusicDetectResult(kMusic);
         source.Mute();
         AudioFrame target;
         FillFrame(target, {42});
         target.CopyMetadataFrom(source);
         // The target keeps its sample although the source is muted, so copying the mute flag does
         // not zero-fill the target.
         EXPECT_EQ(tamrel::test::PcmSamples(target), (std::vector<int16_t>{42}));
         EXPECT_EQ(target.sample_rate(), 44100);
         EXPECT_EQ(target.channels(), 2);
         EXPECT_EQ(target.format(), kAudioFormatOpus);
         EXPECT_FLOAT_EQ(target.DurationMs(), 20.0f);
         EXPECT_EQ(target.timestamp(), 5u);
         EXPECT_EQ(target.pts(), 6u);
         EXPECT_TRUE(target.IsMuted());
         EXPECT_EQ(target.music_detect_result(), kMusic);
       }},
      {"side record of a key is replaced, not repeated",
       [] {
         AudioFrame frame;
         frame.SetSideRecord(2, BufferOf("one"));
         frame.SetSideRecord(2, BufferOf("three"));
         // Setting key 2 twice leaves one record, holding the later five-byte buffer.
         ASSERT_EQ(frame.side_records().size(), 1u);
         EXPECT_EQ(frame.FindSideRecord(2)->size(), 5u);
         SharedBuffer* extra = frame.mutable_extra_data();
         frame.SetExtraData(*extra);  // self-assignment: nothing happens
         // The extra data was empty before the self-assignment and stays empty.
         EXPECT_EQ(frame.extra_data_size(), 0u);
       }},
  };
  // Rows run in order, each under its own trace, so a failure names its row.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

TEST(AudioFrameTest, EnumerationNames) {
  EXPECT_EQ(MusicDetectResultToString(kUndetermined), "kUndetermined");
  EXPECT_EQ(MusicDetectResultToString(kMusic), "kMusic");
  EXPECT_EQ(MusicDetectResultToString(kOther), "kOther");
  // Values outside an enum fall back to a fixed text for the music result, and to "Unknown(n)"
  // with the number for audio quality and volume type.
  EXPECT_EQ(MusicDetectResultToString(3), "MusicDetectResult Invalid");
  EXPECT_EQ(AudioQualityToString(AudioQuality::kSpeech), "Speech");
  EXPECT_EQ(AudioQualityToString(AudioQuality::kMusic), "Music");
  EXPECT_EQ(AudioQualityToString(static_cast<AudioQuality>(7)), "Unknown(7)");
  EXPECT_EQ(SystemVolumeTypeToString(SystemVolumeType::kVoipWhenCapture), "kVoipWhenCapture");
  EXPECT_EQ(SystemVolumeTypeToString(SystemVolumeType::kInvalid), "kInvalid");
  EXPECT_EQ(SystemVolumeTypeToString(SystemVolumeType::kVoipWhenPlayAndCapture),
            "kVoipWhenPlayAndCapture");
  EXPECT_EQ(SystemVolumeTypeToString(static_cast<SystemVolumeType>(3)), "Unknown(3)");
}

}  // namespace
}  // namespace tamrel::audio
