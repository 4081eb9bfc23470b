/*
 * Tests for the pitch and tempo processor cover clamping and reset state, an octave shift on the
 * in-place path, output length on the tempo path, Receive waiting for a whole frame, agreement
 * with the soundstretch program, and setters racing the audio thread. Input is a 440 Hz stereo
 * sine. Quality is judged by OctaveAboveDb, which compares tone amplitude at 880 Hz with that at
 * 440 Hz.
 */
#include "audio/effects_processing/audio_pitch_tempo_processor.h"

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common_audio/wav_file.h"
#include "platform/base/files/temp_dir_test.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"
#include "testing/net/child_program.h"

namespace tamrel::audio {
namespace {

constexpr int kRate = 48000;
constexpr int kFrameMs = 20;
// 48000 / 1000 * 20 * 2 = 1920 interleaved samples, or 3840 bytes, per 20 ms frame.
constexpr size_t kFrameSamples = kRate / 1000 * kFrameMs * 2;  // stereo

// A stereo sine on the 16-bit scale.
std::vector<int16_t> StereoSine(double frequency, double seconds) {
  return tamrel::test::ToS16(tamrel::test::StereoCopy(tamrel::test::Sine(
      kRate, frequency, 12000.0, static_cast<size_t>(kRate * seconds))));
}

AudioFrame FrameOf(const int16_t* samples, size_t count) {
  // `count` is in 16-bit samples, so the byte size is twice that.
  AudioFrame frame(count * 2, kRate, 2);
  frame.SetData(reinterpret_cast<const uint8_t*>(samples), count * 2);
  return frame;
}

void Append(const AudioFrame& frame, std::vector<int16_t>* out) {
  const auto* data = reinterpret_cast<const int16_t*>(frame.data());
  out->insert(out->end(), data, data + frame.size() / 2);
}

// Left channel, in float on the 16-bit scale.
std::vector<float> Left(const std::vector<int16_t>& stereo, size_t from_frame = 0) {
  std::vector<float> left;
  // Even indices hold left samples; i + 1 < size skips an unpaired last sample, and `from_frame`
  // skips that many leading frames.
  for (size_t i = from_frame * 2; i + 1 < stereo.size(); i += 2)
    left.push_back(stereo[i]);
  return left;
}

double OctaveAboveDb(const std::vector<float>& x) {
  // Positive when 880 Hz is stronger; an amplitude ratio of 100 gives 40 dB.
  return 20.0 * std::log10(tamrel::test::ToneAmplitude(x, kRate, 880.0) /
                           tamrel::test::ToneAmplitude(x, kRate, 440.0));
}

// Puts `input` in 20 ms frames through the tempo path and collects all that
// comes out, the flushed tail included.
std::vector<int16_t> ThroughTempo(AudioPitchTempoProcessor* processor,
                                  const std::vector<int16_t>& input) {
  std::vector<int16_t> out;
  // Only whole 20 ms frames are put; any remainder of the input is skipped.
  for (size_t at = 0; at + kFrameSamples <= input.size(); at += kFrameSamples) {
    processor->Put(FrameOf(input.data() + at, kFrameSamples));
    // Takes every complete 20 ms frame queued after each Put.
    while (auto frame = processor->Receive())
      Append(*frame, &out);
  }
  processor->Flush();
  while (auto frame = processor->Receive())
    Append(*frame, &out);
  // This picks up one more 1 ms frame (192 bytes at 48 kHz stereo) if at least that much remains.
  if (auto rest = processor->Receive(1))  // whole milliseconds of the tail
    Append(*rest, &out);
  return out;
}

TEST(AudioPitchTempoProcessorTest, ClampsAndState) {
  AudioPitchTempoProcessor processor;
  struct Case {
    float pitch, tempo, stored_pitch, stored_tempo;
  };
  // Each row sets both values and checks the clamped result. The last row leaves tempo at 1.5, so
  // the Reset after the loop must restore it.
  const Case kCases[] = {
      {3.0f, 1.0f, 1.0f, 1.0f},   {-3.0f, 0.1f, -1.0f, 0.25f}, {0.5f, 5.0f, 0.5f, 2.0f},
      {0.0f, 1.5f, 0.0f, 1.5f},
  };
  for (const Case& c : kCases) {
    processor.SetPitch(c.pitch);
    processor.SetTempo(c.tempo);
    EXPECT_EQ(processor.pitch_octaves(), c.stored_pitch);
    EXPECT_EQ(processor.tempo(), c.stored_tempo);
  }
  processor.Reset();
  EXPECT_FALSE(processor.IsPitchChanged());
  EXPECT_FALSE(processor.IsTempoChanged());
  EXPECT_FALSE(processor.IsActive());

  // Neither changed: the frame passes untouched and nothing is made.
  const std::vector<int16_t> input = StereoSine(440.0, 0.02);
  AudioFrame frame = FrameOf(input.data(), input.size());
  processor.ProcessInPlace(frame);
  // The bytes are compared with the input, so the in-place path must not touch them.
  EXPECT_EQ(0, std::memcmp(frame.data(), input.data(), frame.size()));
  EXPECT_FALSE(processor.has_sound_touch_for_testing());
  EXPECT_FALSE(processor.IsActive());
  // No instance exists, so Receive returns null and nothing is buffered.
  EXPECT_EQ(processor.Receive(), nullptr);
  EXPECT_EQ(processor.GetBufferedBytes(), 0);
}

TEST(AudioPitchTempoProcessorTest, OctaveUpInPlaceMovesTheTone) {
  auto processor = CreateAudioPitchTempoProcessor();
  processor->SetPitch(1.0f);
  // Pitch alone makes the processor active before any frame arrives.
  EXPECT_TRUE(processor->IsActive());
  const std::vector<int16_t> input = StereoSine(440.0, 2.0);
  std::vector<int16_t> out;
  for (size_t at = 0; at + kFrameSamples <= input.size(); at += kFrameSamples) {
    AudioFrame frame = FrameOf(input.data() + at, kFrameSamples);
    processor->ProcessInPlace(frame);
    // The in-place path keeps every frame's size.
    ASSERT_EQ(frame.size(), kFrameSamples * 2);
    if (at == 0) {
      // SoundTouch has no output yet for the first frame, so its start is zero-filled.
      EXPECT_EQ(frame.data()[0], 0);
      EXPECT_EQ(frame.data()[1], 0);
    }
    Append(frame, &out);
  }
  // Skipping the first second (kRate frames) leaves the start-up silence out of the measurement;
  // the shifted tone must lead by at least 30 dB.
  EXPECT_GE(OctaveAboveDb(Left(out, kRate)), 30.0);
}

TEST(AudioPitchTempoProcessorTest, TempoChangesTheLength) {
  struct Case {
    float tempo;
    double seconds;
  };
  // Expected length is 10 s divided by tempo: 20 s at 0.5, 5 s at 2.0, about 6.67 s at 1.5.
  for (const Case& c : {Case{0.5f, 20.0}, Case{2.0f, 5.0}, Case{1.5f, 10.0 / 1.5}}) {
    SCOPED_TRACE(c.tempo);
    AudioPitchTempoProcessor processor;
    processor.SetTempo(c.tempo);
    const std::vector<int16_t> out = ThroughTempo(&processor, StereoSine(440.0, 10.0));
    // Half the samples are frames, and frames divided by kRate give seconds; 0.2 s of slack is
    // allowed.
    EXPECT_NEAR(static_cast<double>(out.size() / 2) / kRate, c.seconds, 0.2);
    // Tempo alone must keep 880 Hz at least 30 dB below 440 Hz.
    EXPECT_LT(OctaveAboveDb(Left(out, kRate)), -30.0);  // the tone stays
  }
}

TEST(AudioPitchTempoProcessorTest, ReceiveWaitsForTwentyMilliseconds) {
  AudioPitchTempoProcessor processor;
  processor.SetTempo(2.0f);
  EXPECT_EQ(processor.Receive(), nullptr);  // nothing made yet
  const std::vector<int16_t> input = StereoSine(440.0, 1.0);
  // 480 samples are 240 stereo frames (5 ms), well short of the 3840 bytes one frame needs.
  processor.Put(FrameOf(input.data(), 480));  // 5 ms
  EXPECT_EQ(processor.Receive(), nullptr);
  size_t at = 480;
  std::unique_ptr<AudioFrame> frame;
  // Adds 5 ms at a time until a whole frame is ready, bounded by the input's length.
  while (!frame && at + 480 <= input.size()) {
    processor.Put(FrameOf(input.data() + at, 480));
    at += 480;
    frame = processor.Receive();
  }
  ASSERT_NE(frame, nullptr);
  // 1920 samples at two bytes each, with the format carried over from the input.
  EXPECT_EQ(frame->size(), kFrameSamples * 2);
  EXPECT_EQ(frame->sample_rate(), kRate);
  EXPECT_EQ(frame->channels(), 2);
}

// The fixture provides a temporary directory for Path.
class AudioPitchTempoPeerTest : public base::test::TempDirTest {};

// soundstretch drives the same library without our adapter, queue and lock.
TEST_F(AudioPitchTempoPeerTest, MatchesSoundstretchLengthAndTone) {
  const std::vector<int16_t> input = StereoSine(440.0, 10.0);
  const std::string in_path = Path("in.wav").value();
  {
    // The writer lives in its own scope so the file is complete before the program reads it.
    WavWriter writer(in_path, kRate, 2, false);
    writer.WriteSamples(input.data(), input.size());
  }
  struct Case {
    const char* option;
    float tempo;
    float pitch;
  };
  // Each option is paired with the settings meant to match it: -50 % tempo as 0.5, +100 % as 2.0,
  // and +12 semitones as one octave.
  for (const Case& c : {Case{"-tempo=-50", 0.5f, 0.0f}, Case{"-tempo=+100", 2.0f, 0.0f},
                        Case{"-pitch=+12", 1.0f, 1.0f}}) {
    SCOPED_TRACE(c.option);
    const std::string out_path = Path("peer.wav").value();
    ASSERT_TRUE(tamrel::test::RunProgram(
        {"/usr/bin/soundstretch", in_path, out_path, c.option, "-quick"},
        Path("soundstretch.log").value()));
    WavReader reader(out_path);
    std::vector<int16_t> peer(reader.num_samples());
    // The vector is trimmed to the number of samples actually read.
    peer.resize(reader.ReadSamples(peer.size(), peer.data()));

    AudioPitchTempoProcessor processor;
    processor.SetTempo(c.tempo);
    processor.SetPitch(c.pitch);
    std::vector<int16_t> ours;
    // The pitch-only case uses the in-place path; the others use the tempo path.
    if (c.tempo == 1.0f) {
      for (size_t at = 0; at + kFrameSamples <= input.size(); at += kFrameSamples) {
        AudioFrame frame = FrameOf(input.data() + at, kFrameSamples);
        processor.ProcessInPlace(frame);
        Append(frame, &ours);
      }
    } else {
      ours = ThroughTempo(&processor, input);
    }
    const double ours_ms = ours.size() / 2 * 1000.0 / kRate;
    const double peer_ms = peer.size() / 2 * 1000.0 / kRate;
    // The two lengths must agree within 40 ms.
    EXPECT_NEAR(ours_ms, peer_ms, 40.0);
    const bool octave_up = c.pitch > 0;
    // Both outputs must agree on whether 880 Hz leads.
    EXPECT_EQ(OctaveAboveDb(Left(ours, kRate)) > 0, octave_up);
    EXPECT_EQ(OctaveAboveDb(Left(peer, kRate)) > 0, octave_up);
  }
}

TEST(AudioPitchTempoProcessorTest, SetterAndAudioThreadsMeet) {
  AudioPitchTempoProcessor processor;
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (int i = 0; !stop.load(); ++i) {
      // Pitch cycles through 0 to 0.4 and tempo through 1.0 to 1.5, so the audio thread switches
      // between paths; every thousandth pass Clear drops the instance beneath it.
      processor.SetPitch((i % 5) * 0.1f);
      processor.SetTempo(1.0f + (i % 3) * 0.25f);
      processor.IsActive();
      processor.IsPitchChanged();
      if (i % 1000 == 0)
        processor.Clear();
    }
  });
  // Only the first 96 samples are used.
  const std::vector<int16_t> input = StereoSine(440.0, 0.01);  // 480 frames
  for (int i = 0; i < 100000; i += 3) {
    // 96 samples are 48 stereo frames, 1 ms at 48 kHz.
    AudioFrame frame = FrameOf(input.data(), 96);  // 1 ms
    processor.ProcessInPlace(frame);
    // There are no assertions; the loop only exercises concurrent use of the lock.
    processor.Put(frame);
    processor.Receive(1);
  }
  stop = true;
  setter.join();
}

}  // namespace
}  // namespace tamrel::audio
