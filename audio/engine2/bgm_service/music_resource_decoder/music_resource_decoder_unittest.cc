#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/engine2/audio_resample_interface.h"
#include "audio/engine2/bgm_service/music_resource_decoder/ffmpeg_library.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_factory.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_linux.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_test_support.h"
#include "audio/engine2/bgm_service/music_resource_decoder/source_for_log.h"
#include "platform/base/files/temp_dir_test.h"
#include "testing/base/virtual_clock.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

using test::DecodeToEnd;
using test::kFactoryOption;
using test::kFfmpeg;
using test::kSox;
using test::RecordingDecodeCallback;
constexpr char kCreateFailedLine[] = "Can't create decoder or open url.Error Code: -1";

enum class Reference { kSoxExact, kSox, kFaad, kOpusdec };

struct FormatCase {
  const char* name;
  const char* extension;
  int rate;
  int channels;
  // Encoder arguments between the master's path and the output's.
  std::vector<std::string> encode;
  bool by_ffmpeg;
  Reference reference;
  double min_snr_db;
  // The duration may differ from the signal's by this many source frames.
  int duration_frames;
};

const FormatCase kFormats[] = {
    {"wav_s16_stereo_44k", "wav", 44100, 2, {"-b", "16"}, false, Reference::kSoxExact, 0, 1},
    {"wav_u8_mono_22k", "wav", 22050, 1, {"-b", "8"}, false, Reference::kSoxExact, 0, 1},
    {"wav_s24_ext_stereo_48k", "wav", 48000, 2, {"-b", "24"}, false, Reference::kSoxExact, 0, 1},
    {"wav_s32_ext_mono_44k", "wav", 44100, 1, {"-b", "32"}, false, Reference::kSoxExact, 0, 1},
    {"wav_float_stereo_48k", "wav", 48000, 2, {"-e", "floating-point", "-b", "32"}, false,
     Reference::kSoxExact, 0, 1},
    {"wav_s16_ext_5_1_48k", "wav", 48000, 6, {"-b", "16"}, false, Reference::kSoxExact, 0, 1},
    {"flac_stereo_44k", "flac", 44100, 2, {"-b", "16"}, false, Reference::kSoxExact, 0, 1},
    {"vorbis_stereo_44k", "ogg", 44100, 2, {"-C", "6"}, false, Reference::kSox, 60, 2048},
    {"mp3_stereo_44k", "mp3", 44100, 2, {"-C", "192"}, false, Reference::kSox, 60, 1152},
    {"mp3_mono_22k", "mp3", 22050, 1, {"-C", "96"}, false, Reference::kSox, 60, 1152},
    {"aac_adts_stereo_44k", "aac", 44100, 2, {"-c:a", "aac", "-aac_pns", "0", "-b:a", "256k", "-f", "adts"}, true,
     Reference::kFaad, 60, 1024},
    {"m4a_stereo_48k", "m4a", 48000, 2, {"-c:a", "aac", "-aac_pns", "0", "-b:a", "256k", "-f", "ipod"}, true,
     Reference::kFaad, 60, 1024},
    {"opus_stereo_48k", "opus", 48000, 2, {"-c:a", "libopus", "-b:a", "160k", "-f", "ogg"}, true,
     Reference::kOpusdec, 40, 960},
};

constexpr double kSignalSeconds = 2.5;

// A tone mixture per channel, away from full scale.
std::vector<float> MakeSignal(int rate, int channels) {
  const size_t frames = static_cast<size_t>(rate * kSignalSeconds);
  std::vector<std::vector<float>> planes;
  planes.push_back(tamrel::test::Multitone(rate, 1500.0, frames));
  for (int c = 1; c < channels; ++c)
    planes.push_back(tamrel::test::Sine(rate, 330.0 + 170.0 * c, 6000.0, frames, 0.3 * c));
  std::vector<float> interleaved(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c)
      interleaved[i * channels + c] = planes[c][i];
  }
  return interleaved;
}

std::vector<float> FirstChannel(const std::vector<int16_t>& samples, int channels) {
  std::vector<float> out(samples.size() / channels);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = samples[i * channels];
  return out;
}

class MusicResourceDecoderTest : public base::test::TempDirTest {
 protected:
  std::string Folder() const { return dir_.value(); }
  std::string File(const std::string& name) const { return Path(name).value(); }

  // Makes the fixture of `format` and returns its path.
  std::string MakeFixture(const FormatCase& format) {
    const std::string master = File(std::string(format.name) + "_master.wav");
    const std::vector<float> signal = MakeSignal(format.rate, format.channels);
    EXPECT_TRUE(test::WriteMasterWav(master, signal, format.rate, format.channels, Folder()));
    const std::string out = File(std::string(format.name) + "." + format.extension);
    std::vector<std::string> argv;
    if (format.by_ffmpeg) {
      argv = {kFfmpeg, "-nostdin", "-loglevel", "error", "-y", "-i", master};
    } else {
      argv = {kSox, master};
    }
    argv.insert(argv.end(), format.encode.begin(), format.encode.end());
    argv.push_back(out);
    EXPECT_TRUE(test::RunTool(argv, Folder())) << format.name;
    return out;
  }

  std::vector<int16_t> ReferenceDecode(const FormatCase& format, const std::string& path) {
    const std::string raw = path + ".ref.raw";
    std::vector<std::string> argv;
    switch (format.reference) {
      case Reference::kSoxExact:
      case Reference::kSox:
        argv = {kSox, "-D", path, "-t", "raw", "-e", "signed", "-b", "16", raw};
        break;
      case Reference::kFaad:
        argv = {"/usr/bin/faad", "-q", "-f", "2", "-b", "1", "-o", raw, path};
        break;
      case Reference::kOpusdec:
        argv = {"/usr/bin/opusdec", "--quiet", "--rate", "48000", path, raw};
        break;
    }
    EXPECT_TRUE(test::RunTool(argv, Folder())) << format.name;
    return test::ReadRawS16(raw);
  }

  std::string CopyAs(const std::string& path, const std::string& name) {
    const std::string copy = File(name);
    EXPECT_TRUE(test::RunTool({"/usr/bin/cp", path, copy}, Folder()));
    return copy;
  }
};

std::unique_ptr<MusicResourceDecoder> OpenNative(const std::string& path, const FormatCase& format) {
  int32_t code = 0;
  auto decoder = MusicResourceDecoderFactory::Create(path, &code, kFactoryOption);
  if (decoder)
    decoder->SetOutputFormat(format.rate, format.channels);
  return decoder;
}

class MusicFormatTest : public MusicResourceDecoderTest,
                        public ::testing::WithParamInterface<FormatCase> {};

TEST_P(MusicFormatTest, DecodesLikeIndependentDecoders) {
  const FormatCase& format = GetParam();
  const std::string path = MakeFixture(format);
  const std::vector<int16_t> reference = ReferenceDecode(format, path);
  ASSERT_FALSE(reference.empty());

  auto decoder = OpenNative(path, format);
  ASSERT_NE(decoder, nullptr);
  RecordingDecodeCallback native;
  DecodeToEnd(decoder.get(), &native);
  EXPECT_EQ(native.completions, 1);
  EXPECT_EQ(native.errors, 0) << native.last_error;

  const bool exact = format.reference == Reference::kSoxExact;
  if (exact) {
    EXPECT_EQ(native.samples, reference);
  } else {
    const double snr = tamrel::test::SnrAtBestLagDb(FirstChannel(reference, format.channels),
                                                    FirstChannel(native.samples, format.channels),
                                                    2400);
    EXPECT_GE(snr, format.min_snr_db);
  }

  // Duration against what the stream holds: the signal, and for lossy
  // formats whatever the encoder added that the container does not trim.
  const double decoded_ms =
      native.samples.size() / format.channels * 1000.0 / format.rate;
  const double tolerance_ms = format.duration_frames * 1000.0 / format.rate + 1.0;
  EXPECT_NEAR(static_cast<double>(decoder->GetDuration()), decoded_ms, tolerance_ms);
  if (exact) {
    EXPECT_EQ(decoder->GetDuration(), static_cast<int64_t>(kSignalSeconds * 1000.0));
  }

  // Chunks: bounded, and each starts where the previous one ended.
  ASSERT_FALSE(native.chunks.empty());
  for (size_t i = 0; i < native.chunks.size(); ++i) {
    const test::DecodedChunk& chunk = native.chunks[i];
    EXPECT_LE(chunk.bytes, MusicResourceDecoderLinux::kMaxChunkBytes);
    EXPECT_EQ(chunk.rate, format.rate);
    EXPECT_EQ(chunk.channels, format.channels);
    if (i + 1 < native.chunks.size()) {
      const double length_ms = chunk.bytes / 2.0 / format.channels * 1000.0 / format.rate;
      EXPECT_NEAR(native.chunks[i + 1].timestamp_ms, chunk.timestamp_ms + length_ms, 1.0);
    }
  }

  // The content decides, not the name.
  const char* wrong = std::string(format.extension) == "mp3" ? "wrong.wav" : "wrong.mp3";
  for (const std::string& other : {CopyAs(path, wrong), CopyAs(path, "no_extension")}) {
    auto renamed = OpenNative(other, format);
    ASSERT_NE(renamed, nullptr) << other;
    RecordingDecodeCallback again;
    DecodeToEnd(renamed.get(), &again);
    EXPECT_EQ(again.samples, native.samples) << other;
  }

  // At 48 kHz stereo: the engine's conversion of the same native chunks.
  auto converted = OpenNative(path, format);
  ASSERT_NE(converted, nullptr);
  converted->SetOutputFormat(48000, 2);
  RecordingDecodeCallback at48k;
  DecodeToEnd(converted.get(), &at48k);
  auto resampler = CreateAudioResampler();
  resampler->Configure(format.rate, format.channels, 48000, 2);
  std::vector<int16_t> expected;
  size_t offset = 0;
  AudioFrame in, out;
  for (const test::DecodedChunk& chunk : native.chunks) {
    in.SetData(reinterpret_cast<const uint8_t*>(native.samples.data() + offset), chunk.bytes);
    offset += chunk.bytes / 2;
    resampler->Process(in, &out);
    const auto* data = reinterpret_cast<const int16_t*>(out.data());
    expected.insert(expected.end(), data, data + out.size() / 2);
  }
  EXPECT_EQ(at48k.samples, expected);
  for (const test::DecodedChunk& chunk : at48k.chunks)
    EXPECT_LE(chunk.bytes, MusicResourceDecoderLinux::kMaxChunkBytes);
}

TEST_P(MusicFormatTest, SeeksLandWithinOneChunk) {
  const FormatCase& format = GetParam();
  const std::string path = MakeFixture(format);
  const bool exact = format.reference == Reference::kSoxExact;
  const std::vector<int16_t> reference = exact ? ReferenceDecode(format, path)
                                               : std::vector<int16_t>();
  auto decoder = OpenNative(path, format);
  ASSERT_NE(decoder, nullptr);
  RecordingDecodeCallback all;
  DecodeToEnd(decoder.get(), &all);
  ASSERT_GE(all.chunks.size(), 2u);
  const int64_t last = all.chunks.back().timestamp_ms;

  for (const int64_t target : {int64_t{0}, int64_t{1500}, last}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(decoder->Seek(target));
    RecordingDecodeCallback after;
    decoder->SetCallback(&after);
    decoder->Decode();
    ASSERT_EQ(after.chunks.size(), 1u);
    const double chunk_ms = after.chunks[0].bytes / 2.0 / format.channels * 1000.0 / format.rate;
    EXPECT_NEAR(static_cast<double>(after.chunks[0].timestamp_ms), target,
                exact ? 1.0 : std::max(chunk_ms, 100.0));
    if (exact) {
      const size_t begin = static_cast<size_t>(target * format.rate / 1000) * format.channels;
      ASSERT_LE(begin + after.samples.size(), reference.size());
      EXPECT_TRUE(std::equal(after.samples.begin(), after.samples.end(),
                             reference.begin() + static_cast<std::ptrdiff_t>(begin)));
    }
  }
  EXPECT_FALSE(decoder->Seek(decoder->GetDuration() + 1));
}

INSTANTIATE_TEST_SUITE_P(Formats, MusicFormatTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(MusicResourceDecoderTest, UnreadableResourcesFailCreation) {
  const std::string wav = MakeFixture(kFormats[0]);
  std::ifstream in(wav, std::ios::binary);
  std::string head(20, '\0');
  in.read(head.data(), 20);
  struct Row {
    const char* name;
    std::string content;
  };
  const Row rows[] = {
      {"empty", ""},
      {"text.wav", "Hello, this is a plain text file and not music at all.\n"},
      {"truncated_header.wav", head},
  };
  std::vector<std::string> paths = {File("missing.wav")};
  for (const Row& row : rows) {
    std::ofstream(File(row.name), std::ios::binary) << row.content;
    paths.push_back(File(row.name));
  }
  paths.push_back(Folder());  // a folder
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    tamrel::test::ScopedLogSinkCapture log;
    int32_t code = 0;
    EXPECT_EQ(MusicResourceDecoderFactory::Create(path, &code, kFactoryOption), nullptr);
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(log.HasLineContaining(kCreateFailedLine));
  }
}

TEST_F(MusicResourceDecoderTest, FileCutMidStreamDecodesWhatItHolds) {
  for (const FormatCase& format : {kFormats[0], kFormats[6], kFormats[8], kFormats[11]}) {
    SCOPED_TRACE(format.name);
    const std::string path = MakeFixture(format);
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    const std::string cut = File(std::string("cut_") + format.name);
    ASSERT_TRUE(test::RunTool({"/usr/bin/cp", path, cut}, Folder()));
    ASSERT_EQ(truncate(cut.c_str(), info.st_size * 6 / 10), 0);
    int32_t code = 0;
    auto decoder = MusicResourceDecoderFactory::Create(cut, &code, kFactoryOption);
    if (!decoder)
      continue;  // an index at the end is gone: nothing to decode
    decoder->SetOutputFormat(format.rate, format.channels);
    RecordingDecodeCallback callback;
    DecodeToEnd(decoder.get(), &callback);
    EXPECT_EQ(callback.completions + callback.errors, 1);
    EXPECT_GT(callback.samples.size(), 0u);
    EXPECT_LT(callback.samples.size(),
              static_cast<size_t>(format.rate * kSignalSeconds * format.channels));
  }
}

TEST_F(MusicResourceDecoderTest, FilePrefixInAnyCaseOpensTheLocalFile) {
  const std::string path = MakeFixture(kFormats[0]);
  auto plain = OpenNative(path, kFormats[0]);
  ASSERT_NE(plain, nullptr);
  RecordingDecodeCallback expected;
  DecodeToEnd(plain.get(), &expected);
  for (const char* prefix : {"file://", "FILE://", "File://"}) {
    SCOPED_TRACE(prefix);
    auto decoder = OpenNative(prefix + path, kFormats[0]);
    ASSERT_NE(decoder, nullptr);
    RecordingDecodeCallback callback;
    DecodeToEnd(decoder.get(), &callback);
    EXPECT_EQ(callback.samples, expected.samples);
  }
}

TEST_F(MusicResourceDecoderTest, LogsUrlsWithoutUserInformationOrQuery) {
  tamrel::test::ScopedLogSinkCapture log;
  int32_t code = 0;
  EXPECT_EQ(MusicResourceDecoderFactory::Create(
                "https://alice:s3cret@127.0.0.1:9/music/song.mp3?token=abc123#part", &code,
                kFactoryOption),
            nullptr);
  EXPECT_EQ(code, -1);
  EXPECT_TRUE(log.HasLineContaining("https://127.0.0.1:9/music/song.mp3"));
  for (const char* secret : {"alice", "s3cret", "token", "abc123", "part"})
    EXPECT_FALSE(log.HasLineContaining(secret)) << secret;
}

// Set in the child process of the test below: the file it opens.
constexpr char kChildOpensEnv[] = "KELVORA_TEST_OPEN_WITHOUT_FFMPEG";

TEST_F(MusicResourceDecoderTest, OpenFailsClearlyWhenFfmpegCannotBeLoaded) {
  const std::string soname = FfmpegLibrary::DefaultSonames()[FfmpegLibrary::kAvcodec];
  if (const char* path = std::getenv(kChildOpensEnv)) {
    // The dynamic linker finds the empty file before the real library.
    const std::string unloadable = std::string(std::getenv("LD_LIBRARY_PATH")) + "/" + soname;
    tamrel::test::ScopedLogSinkCapture log;
    int32_t code = 0;
    EXPECT_EQ(MusicResourceDecoderFactory::Create(path, &code, kFactoryOption), nullptr);
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(log.HasLineContaining(kCreateFailedLine));
    EXPECT_TRUE(log.HasLineContaining("FFmpeg's libraries cannot be loaded: " + unloadable +
                                      ": file too short"));
    return;
  }
  const std::string wav = MakeFixture(kFormats[0]);
  std::filesystem::create_directory(File("lib"));
  std::ofstream(File("lib") + "/" + soname, std::ios::binary).flush();
  // A process of its own: this one may have loaded FFmpeg already. It starts
  // at all only because nothing loads FFmpeg before the first open.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  ASSERT_TRUE(test::RunTool({"/usr/bin/env", "LD_LIBRARY_PATH=" + File("lib"),
                             std::string(kChildOpensEnv) + "=" + wav,
                             std::filesystem::read_symlink("/proc/self/exe").string(),
                             std::string("--gtest_filter=") + test->test_suite_name() + "." +
                                 test->name()},
                            Folder()));
  std::ifstream log(File("tools.log"));
  const std::string output{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
  EXPECT_THAT(output, ::testing::HasSubstr("[  PASSED  ] 1 test."));
}

TEST_F(MusicResourceDecoderTest, StubLineAtMostOncePerSecond) {
  base::test::ScopedVirtualClock clock;
  tamrel::test::ScopedLogSinkCapture log;
  const std::string missing = File("missing.wav");
  int32_t code = 0;
  const char kStubLine[] = "Used ffmpeg dummy decoder to open file!";
  MusicResourceDecoderFactory::Create(missing, &code, kFactoryOption);
  clock.Advance(base::TimeDelta::FromMilliseconds(999));
  MusicResourceDecoderFactory::Create(missing, &code, kFactoryOption);
  EXPECT_EQ(log.LinesContaining(kStubLine).size(), 1u);
  clock.Advance(base::TimeDelta::FromMilliseconds(2));
  MusicResourceDecoderFactory::Create(missing, &code, kFactoryOption);
  EXPECT_EQ(log.LinesContaining(kStubLine).size(), 2u);
}

TEST(SourceForLogTest, KeepsSchemeHostAndPathOnly) {
  struct Case {
    const char* source;
    const char* logged;
  };
  const Case kCases[] = {
      {"/music/a song.mp3", "/music/a song.mp3"},
      {"https://cdn.example.test/a/b.m4a", "https://cdn.example.test/a/b.m4a"},
      {"https://u:p@cdn.example.test:8443/a.mp3?sig=1&e=2#t=3", "https://cdn.example.test:8443/a.mp3"},
      {"http://host?only=query", "http://host"},
      {"http://user@host#frag", "http://host"},
      {"HTTP://a@b@host/p?q", "HTTP://host/p"},
      {"file:///tmp/x.wav", "file:///tmp/x.wav"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(SourceForLog(c.source), c.logged) << c.source;
}

TEST(MusicResourceDecoderLinuxTest, QueriesOfTheInterface) {
  MusicResourceDecoderLinux decoder;
  EXPECT_EQ(decoder.GetMusicTrack(), 0);
  EXPECT_EQ(decoder.GetTrackInfo(), "");
  EXPECT_EQ(decoder.GetDecodeStats(), (std::pair<int64_t, int64_t>{0, 0}));
  EXPECT_TRUE(decoder.SetMusicTrack(3));
  EXPECT_EQ(decoder.GetDuration(), 0);
  EXPECT_FALSE(decoder.Seek(0));
  RecordingDecodeCallback callback;
  decoder.SetCallback(&callback);
  decoder.Decode();
  EXPECT_EQ(callback.errors, 1);
  EXPECT_EQ(callback.last_error_code, -1);
  for (const char* stream : {"http://a", "HTTPS://a", "rtmp://a", "Rtsp://a"})
    EXPECT_TRUE(MusicResourceDecoderLinux::IsNetStream(stream)) << stream;
  for (const char* local : {"/http://a", "ftp://a", "httpx://a"})
    EXPECT_FALSE(MusicResourceDecoderLinux::IsNetStream(local)) << local;
}

}  // namespace
}  // namespace tamrel::audio
