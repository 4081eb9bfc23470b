/*
 * Tests the WAV reader, writer and header helpers against files made by sox, checked by soxi and
 * Python's wave module, and against hand-edited bytes. The temp-dir fixture makes every file, and
 * a captured log sink lets tests check the warnings that stand in for error returns. Cases cover
 * extra and odd-sized chunks, refused or damaged headers, data chunks larger than the file, float
 * rounding, writer output checked byte by byte, dropped partial frames, refused writer parameters,
 * the header validity rules and randomly mutated headers. Small little-endian helpers read, patch
 * and build header fields by byte offset.
 */
#include "common_audio/wav_file.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

using testing::HasSubstr;

// The samples every sox fixture is made from: the extremes, small values and
// a ramp.
std::vector<int16_t> FixtureSamples(size_t count) {
  // Below eight samples the resize at the end keeps only a prefix of these fixed values.
  std::vector<int16_t> samples = {0, 1, -1, 1000, -32768, 32767, 12345, -2};
  for (size_t i = samples.size(); i < count; ++i)
    samples.push_back(static_cast<int16_t>(static_cast<int>(i * 997) % 65536 - 32768));
  samples.resize(count);
  return samples;
}

std::string ReadAll(const base::FilePath& path) {
  std::string bytes;
  // A failed read records a test failure but returns an empty string, so the test goes on.
  EXPECT_TRUE(base::ReadFileToString(path, &bytes));
  return bytes;
}

void WriteAll(const base::FilePath& path, const std::string& bytes) {
  // ASSERT in a void helper returns only from the helper; the calling test keeps running.
  ASSERT_TRUE(base::WriteFile(path, bytes));
}

uint32_t Le32At(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  // Builds the value from the highest byte down; bytes 0x24 0x7d 0x00 0x00 give 32036. The caller
  // keeps offset + 4 within the string.
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

void SetLe32At(std::string& bytes, size_t offset, uint32_t value) {
  // Overwrites four bytes in place, low byte first; it never grows the string.
  for (int i = 0; i < 4; ++i)
    bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

std::string Le32(uint32_t value) {
  std::string bytes(4, '\0');
  SetLe32At(bytes, 0, value);
  return bytes;
}

// Inserts `bytes` at `offset` and grows the RIFF size to match.
void InsertIntoRiff(std::string& file, size_t offset, const std::string& bytes) {
  file.insert(offset, bytes);
  // The RIFF size at offset 4 counts every byte after its own 8-byte chunk header, so inserting n
  // bytes anywhere after it adds n.
  SetLe32At(file, 4, Le32At(file, 4) + static_cast<uint32_t>(bytes.size()));
}

// Runs a command line; its standard output, or "exit N" when it failed.
std::string RunCommand(const std::string& command) {
  std::string out;
  // Only standard output is read; callers append 2>&1 so that messages on standard error reach the
  // result too.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return "popen failed";
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    out.append(buffer, n);
  // pclose gives the raw wait status, and that raw value is what the failure text shows.
  const int status = pclose(pipe);
  return status == 0 ? out : "exit " + std::to_string(status) + ": " + out;
}

// Each test gets a fresh temporary directory through Path() and its own log capture.
class WavFileTest : public base::test::TempDirTest {
 protected:
  // A WAV file made by sox from `samples` (16-bit, interleaved).
  base::FilePath MakeWithSox(const std::string& name, const std::vector<int16_t>& samples,
                             int rate, int channels, const std::string& output_options) {
    const base::FilePath raw = Path(name + ".raw");
    // Writes the samples' in-memory bytes as the raw input that sox is told is signed 16-bit.
    WriteAll(raw, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
    const base::FilePath wav = Path(name + ".wav");
    const std::string command = "/usr/bin/sox -D -V1 -t raw -r " + std::to_string(rate) +
                                " -e signed -b 16 -c " + std::to_string(channels) + " " +
                                raw.value() + " " + output_options + " " + wav.value() + " 2>&1";
    // With dithering off and verbosity at 1, a sox run that succeeds is expected to print nothing;
    // any message fails the expectation.
    EXPECT_EQ(RunCommand(command), "");
    return wav;
  }

  // Reads the whole file through a reader; empty when the reader refused it.
  static std::vector<int16_t> ReadBack(const base::FilePath& path) {
    WavReader reader(path);
    // A refused reader reports 0 samples, so the vector is empty and nothing is read; a short read
    // shrinks the result to what came back.
    std::vector<int16_t> samples(reader.num_samples());
    samples.resize(reader.ReadSamples(samples.size(), samples.data()));
    return samples;
  }

  std::string Soxi(const std::string& option, const base::FilePath& path) {
    return RunCommand("/usr/bin/soxi " + option + " " + path.value());
  }

  tamrel::test::ScopedLogSinkCapture log_;

  // Searches every line captured so far in the current test, not only the last.
  bool Logged(const std::string& text) const { return log_.HasLineContaining(text); }
};

TEST_F(WavFileTest, ReadsWhatSoxWrote) {
  // An odd mono count and a stereo count holding whole frames, so each reads back exactly.
  const std::vector<int16_t> mono = FixtureSamples(5001);
  const std::vector<int16_t> stereo = FixtureSamples(9000);
  struct Case {
    const char* name;
    const std::vector<int16_t>* samples;
    int rate;
    int channels;
    const char* options;
    // Byte edits of the sox file: an odd chunk, a LIST chunk, an 18-byte fmt.
    void (*edit)(std::string& file);
  };
  const Case kCases[] = {
      {"pcm mono", &mono, 16000, 1, "", nullptr},
      {"pcm stereo", &stereo, 44100, 2, "", nullptr},
      {"float stereo", &stereo, 48000, 2, "-e floating-point -b 32", nullptr},
      {"float mono", &mono, 8000, 1, "-t wavpcm -e floating-point -b 32", nullptr},
      {"list chunk", &mono, 16000, 1, "",
       [](std::string& f) {
         // Inserted at offset 36, right after a 16-byte fmt chunk, so FindChunk must skip it to
         // reach data; its size of 16 covers the two tags, the inner size and four bytes.
         InsertIntoRiff(f, 36, "LIST" + Le32(16) + "INFOISFT" + Le32(4) + std::string("kel\0", 4));
       }},
      {"odd chunk", &stereo, 32000, 2, "",
       [](std::string& f) { InsertIntoRiff(f, 36, "junk" + Le32(3) + std::string("ab\0\0", 4)); }},
      {"18-byte fmt", &mono, 16000, 1, "",
       [](std::string& f) {
         // The fmt size becomes 18 and two zero bytes form the extension-size field that
         // ReadWavHeader requires to be 0.
         SetLe32At(f, 16, 18);
         InsertIntoRiff(f, 36, std::string(2, '\0'));
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const base::FilePath path = MakeWithSox("fixture", *c.samples, c.rate, c.channels, c.options);
    if (c.edit) {
      std::string bytes = ReadAll(path);
      c.edit(bytes);
      WriteAll(path, bytes);
    }
    // Header values are checked on one reader; ReadBack opens a second one for the samples.
    WavReader reader(path);
    EXPECT_EQ(reader.sample_rate(), c.rate);
    EXPECT_EQ(reader.num_channels(), static_cast<size_t>(c.channels));
    EXPECT_EQ(reader.num_samples(), c.samples->size());
    EXPECT_EQ(ReadBack(path), *c.samples);
  }
}

TEST_F(WavFileTest, RefusesWhatItCannotRead) {
  const std::vector<int16_t> samples = FixtureSamples(9);
  struct Case {
    const char* name;
    int channels;
    const char* options;
    // A null error marks a refusal on a path of ReadWavHeader that logs nothing of its own.
    const char* error;  // logged before "Read wav header failed."
  };
  const Case kCases[] = {
      {"extensible fmt", 3, "", "Cannot read 'fmt ' chunk."},
      {"8-bit pcm", 1, "-e unsigned -b 8", nullptr},
      {"a-law", 1, "-e a-law", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const base::FilePath path = MakeWithSox("refused", samples, 16000, c.channels, c.options);
    WavReader reader(path);
    EXPECT_EQ(reader.sample_rate(), 0);
    EXPECT_EQ(reader.num_channels(), 0u);
    EXPECT_EQ(reader.num_samples(), 0u);
    int16_t out[16];
    // A refused reader has no unread samples, so the loop in ReadSamples never runs.
    EXPECT_EQ(reader.ReadSamples(16, out), 0u);
    if (c.error) {
      EXPECT_TRUE(Logged(c.error));
    }
    // The constructor's own warning must be the last line logged.
    EXPECT_THAT(log_.last(), HasSubstr("Read wav header failed."));
  }
  struct Damage {
    const char* name;
    void (*edit)(std::string& file);
    const char* error;
  };
  const Damage kDamages[] = {
      {"no data chunk", [](std::string& f) { f.resize(36); }, "Cannot find 'data' chunk."},
      {"no fmt chunk", [](std::string& f) { f.replace(12, 4, "fmx "); }, "Cannot find 'fmt ' chunk."},
      {"riff size too small", [](std::string& f) { SetLe32At(f, 4, 20); }, nullptr},
      {"byte rate wrong", [](std::string& f) { SetLe32At(f, 28, 1); }, nullptr},
      {"not riff", [](std::string& f) { f.replace(0, 4, "RIFX"); }, nullptr},
  };
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    const base::FilePath path = MakeWithSox("damaged", samples, 16000, 1, "");
    std::string bytes = ReadAll(path);
    d.edit(bytes);
    WriteAll(path, bytes);
    EXPECT_EQ(WavReader(path).sample_rate(), 0);
    if (d.error) {
      EXPECT_TRUE(Logged(d.error));
    }
    EXPECT_THAT(log_.last(), HasSubstr("Read wav header failed."));
  }
  // A missing file fails at open, before any header is read.
  EXPECT_EQ(WavReader(Path("missing.wav")).sample_rate(), 0);
  EXPECT_THAT(log_.last(), HasSubstr("Invalid file."));
}

// A data chunk that claims more than the file holds (a header never fixed, a
// cut file) reads every whole frame that is there.
TEST_F(WavFileTest, DataSizeBeyondTheFileReadsEverySampleThere) {
  struct Case {
    const char* name;
    size_t channels;
    WavFormat format;
    size_t held;             // samples in the file
    uint32_t claimed_bytes;  // the data chunk's size
    size_t extra_bytes;      // of a cut sample after them
    size_t expected;         // samples read
  };
  // In the float case 1001 stereo floats plus 2 bytes make 4006 data bytes: 4006 / 4 = 1001 whole
  // samples, trimmed to 1000 for whole frames. The 0x7fffffff case still passes the header limits:
  // its RIFF size fits in 32 bits.
  const Case kCases[] = {
      {"twice the data", 1, WavFormat::kPcm, 1600, 6400, 0, 1600},
      {"largest data size", 1, WavFormat::kPcm, 1600, 0x7fffffff, 0, 1600},
      {"cut in a sample", 1, WavFormat::kPcm, 1000, 3200, 1, 1000},
      {"cut after a whole chunk", 1, WavFormat::kPcm, 6000, 20000, 0, 6000},
      {"float cut in a frame", 2, WavFormat::kIeeeFloat, 1001, 6400, 2, 1000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<int16_t> samples = FixtureSamples(c.held);
    uint8_t header[kMaxWavHeaderSize];
    size_t header_size = 0;
    // A header for zero samples; its data size, the last four header bytes, and the RIFF size are
    // patched below to claim more.
    ASSERT_TRUE(WriteWavHeader(c.channels, 16000, c.format, 0, header, &header_size));
    std::string bytes(reinterpret_cast<const char*>(header), header_size);
    SetLe32At(bytes, header_size - 4, c.claimed_bytes);
    // The RIFF size exactly matches the claim, so the header's own consistency check passes and
    // only the file length is short.
    SetLe32At(bytes, 4, c.claimed_bytes + static_cast<uint32_t>(header_size) - 8);
    if (c.format == WavFormat::kPcm) {
      bytes.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    } else {
      for (int16_t sample : samples) {
        // Dividing by 32768 is undone exactly by the reader's scaling, so every sample reads back
        // unchanged.
        const float value = sample / 32768.0f;
        bytes.append(reinterpret_cast<const char*>(&value), sizeof(value));
      }
    }
    bytes.append(c.extra_bytes, '\x7f');
    const base::FilePath path = Path("claims_more.wav");
    WriteAll(path, bytes);

    WavReader reader(path);
    EXPECT_EQ(reader.num_samples(), c.expected);
    // The warning text carries the trimmed count, which is checked here.
    EXPECT_TRUE(Logged("the file holds " + std::to_string(c.expected)));
    // Twice a chunk, so a second read can follow the first in the same buffer.
    std::vector<int16_t> out(WavReader::kChunkSamples * 2);
    ASSERT_EQ(reader.ReadSamples(WavReader::kChunkSamples, out.data()),
              std::min(c.expected, WavReader::kChunkSamples));
    if (c.expected > WavReader::kChunkSamples) {
      EXPECT_EQ(reader.ReadSamples(WavReader::kChunkSamples, out.data() + WavReader::kChunkSamples),
                c.expected - WavReader::kChunkSamples);
    }
    out.resize(c.expected);
    EXPECT_EQ(out, std::vector<int16_t>(samples.begin(), samples.begin() + c.expected));
    // Once every counted sample is read, further reads return 0.
    EXPECT_EQ(reader.ReadSamples(1, out.data()), 0u);
  }

  // A file cut while it is read: the samples of the short read count.
  const std::vector<int16_t> samples = FixtureSamples(6000);
  const base::FilePath path = Path("cut_while_read.wav");
  {
    WavWriter writer(path, 16000, 1, false);
    writer.WriteSamples(samples.data(), samples.size());
  }
  WavReader reader(path);
  ASSERT_EQ(reader.num_samples(), 6000u);
  // Keeps 5000 samples and one stray byte. The read gets a full 4096-sample chunk, then asks 3808
  // bytes for 1904 samples but gets 1809; 1809 / 2 = 904, so 4096 + 904 = 5000.
  ASSERT_EQ(truncate(path.value().c_str(), kPcmWavHeaderSize + 2 * 5000 + 1), 0);
  std::vector<int16_t> out(6000);
  ASSERT_EQ(reader.ReadSamples(out.size(), out.data()), 5000u);
  out.resize(5000);
  EXPECT_EQ(out, std::vector<int16_t>(samples.begin(), samples.begin() + 5000));
}

TEST_F(WavFileTest, FloatSamplesRoundHalfAwayFromZero) {
  // 1.0 and 2.0 scale to 32768 and above and clamp to 32767; 0.00001526 x 32768 is about 0.50004,
  // which rounds to 1.
  const float kFloats[] = {1.0f, -1.0f, 0.5f, 0.00001526f, -0.00001526f, 2.0f};
  const int16_t kExpected[] = {32767, -32768, 16384, 1, -1, 32767};
  uint8_t header[kMaxWavHeaderSize];
  size_t header_size = 0;
  ASSERT_TRUE(WriteWavHeader(1, 16000, WavFormat::kIeeeFloat, std::size(kFloats), header,
                             &header_size));
  const base::FilePath path = Path("floats.wav");
  WriteAll(path, std::string(reinterpret_cast<const char*>(header), header_size) +
                     std::string(reinterpret_cast<const char*>(kFloats), sizeof(kFloats)));
  EXPECT_EQ(ReadBack(path), std::vector<int16_t>(std::begin(kExpected), std::end(kExpected)));
}

TEST_F(WavFileTest, WrittenFilesReadBackElsewhere) {
  const base::FilePath pcm = Path("pcm.wav");
  const std::vector<int16_t> samples = FixtureSamples(16000);
  {
    WavWriter writer(pcm, 16000, 1, false);
    // 10000 samples span chunks of 4096, 4096 and 1808; the second call then continues the count.
    writer.WriteSamples(samples.data(), 10000);
    writer.WriteSamples(samples.data() + 10000, 6000);
    EXPECT_EQ(writer.num_samples(), 16000u);
  }
  const std::string bytes = ReadAll(pcm);
  ASSERT_EQ(bytes.size(), 44u + 32000u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // 32000 data bytes + 44 - 8 = 32036. Offset 28 holds the byte rate (1 x 2 x 16000), 32 the block
  // align and 40 the data size.
  EXPECT_EQ(Le32At(bytes, 4), 32036u);
  EXPECT_EQ(Le32At(bytes, 28), 32000u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[32]), 2);
  EXPECT_EQ(Le32At(bytes, 40), 32000u);
  EXPECT_EQ(Soxi("-r", pcm), "16000\n");
  EXPECT_EQ(Soxi("-c", pcm), "1\n");
  EXPECT_EQ(Soxi("-s", pcm), "16000\n");
  // Python's wave module, frames included.
  const std::string python = RunCommand(
      "/usr/bin/python3 -c \"import wave,sys,struct; w=wave.open(sys.argv[1]); "
      "f=w.readframes(w.getnframes()); "
      "print(w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes(), "
      "sum(struct.unpack('<%dh' % (len(f)//2), f)))\" " +
      pcm.value());
  long long sum = 0;
  for (int16_t s : samples)
    sum += s;
  // The sum of the frames that Python decodes must equal the sum of the samples written.
  EXPECT_EQ(python, "1 16000 2 16000 " + std::to_string(sum) + "\n");
  EXPECT_EQ(ReadBack(pcm), samples);

  // Stereo float: the fact chunk counts frames per channel.
  const base::FilePath float_path = Path("float.wav");
  const std::vector<int16_t> stereo = FixtureSamples(2000);
  {
    WavWriter writer(float_path, 48000, 2, true);
    writer.WriteSamples(stereo.data(), stereo.size());
  }
  const std::string float_bytes = ReadAll(float_path);
  // 2000 floats of 4 bytes after a 58-byte header; the RIFF size is then 8000 + 58 - 8 = 8050.
  ASSERT_EQ(float_bytes.size(), 58u + 8000u);
  EXPECT_EQ(Le32At(float_bytes, 4), 8050u);
  EXPECT_EQ(float_bytes.substr(38, 4), "fact");
  // The fact value at offset 46 is 2000 samples / 2 channels = 1000.
  EXPECT_EQ(Le32At(float_bytes, 46), 1000u);
  EXPECT_EQ(Soxi("-r", float_path), "48000\n");
  EXPECT_EQ(Soxi("-c", float_path), "2\n");
  EXPECT_EQ(Soxi("-s", float_path), "1000\n");
  EXPECT_EQ(Soxi("-e", float_path), "Floating Point PCM\n");
  EXPECT_EQ(ReadBack(float_path), stereo);
}

// A last frame that misses samples is dropped with a warning; the whole
// frames before it get their header and read back elsewhere.
TEST_F(WavFileTest, IncompleteLastFrameIsDroppedAndTheRestKept) {
  const std::vector<int16_t> samples = FixtureSamples(2001);
  for (const bool ieee_float : {false, true}) {
    SCOPED_TRACE(ieee_float);
    const base::FilePath path = Path(ieee_float ? "float.wav" : "pcm.wav");
    {
      WavWriter writer(path, 16000, 2, ieee_float);
      writer.WriteSamples(samples.data(), samples.size());
    }
    EXPECT_THAT(log_.last(), HasSubstr("Dropped 1 samples of an incomplete last frame."));
    // 2000 whole samples remain: 4000 bytes as PCM or 8000 as float, after the header, so the
    // dropped sample's bytes were cut off.
    EXPECT_EQ(ReadAll(path).size(), ieee_float ? 58u + 8000u : 44u + 4000u);
    EXPECT_EQ(Soxi("-s", path), "1000\n");
    EXPECT_EQ(ReadBack(path), std::vector<int16_t>(samples.begin(), samples.begin() + 2000));
  }
}

// Parameters no header can hold refuse the writer before it touches the
// path: no file is left behind, and a file already there keeps its bytes.
TEST_F(WavFileTest, WriterRefusesBadFormatsBeforeMakingTheFile) {
  struct Case {
    int rate;
    size_t channels;
    bool ieee_float;
  };
  const Case kCases[] = {{0, 1, false}, {-16000, 1, false}, {16000, 0, false}, {0, 2, true}};
  const std::vector<int16_t> samples = FixtureSamples(100);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    const base::FilePath path = Path("refused.wav");
    {
      WavWriter writer(path, c.rate, c.channels, c.ieee_float);
      EXPECT_TRUE(Logged("Check wav parameters failed."));
      // Writing to a refused writer only logs; it must not create the file.
      writer.WriteSamples(samples.data(), samples.size());
    }
    EXPECT_FALSE(base::PathExists(path));

    const base::FilePath kept = Path("kept.wav");
    WriteAll(kept, "earlier bytes");
    { WavWriter writer(kept, c.rate, c.channels, c.ieee_float); }
    EXPECT_EQ(ReadAll(kept), "earlier bytes");
  }
}

TEST_F(WavFileTest, WriterFailuresLeaveWhatTheySay) {
  const int16_t three[] = {1, 2, 3};

  // A longer file at the path is replaced, not overwritten in place.
  const base::FilePath longer = Path("longer.wav");
  WriteAll(longer, std::string(10000, 'x'));
  {
    WavWriter writer(longer, 16000, 1, false);
    writer.WriteSamples(three, 3);
  }
  // CREATE_ALWAYS truncates, so only 44 header bytes and 6 sample bytes remain of the 10000.
  EXPECT_EQ(ReadAll(longer).size(), 44u + 6u);

  // Parameters refused at construction: no file.
  const base::FilePath refused = Path("refused.wav");
  { WavWriter writer(refused, 0, 1, false); }
  EXPECT_TRUE(Logged("Check wav parameters failed."));
  EXPECT_FALSE(base::PathExists(refused));

  // A path that cannot be created.
  {
    // The directory does not exist, so the file cannot be created.
    WavWriter writer(Path("no/such/dir.wav"), 16000, 1, false);
    writer.WriteSamples(three, 1);
  }
  EXPECT_TRUE(Logged("Invalid file. Could not create wav file."));
  EXPECT_TRUE(Logged("Write samples failed."));
  // The destructor's Close fails to seek on the unopened file and logs last.
  EXPECT_THAT(log_.last(), HasSubstr("Seek file failed."));
}

TEST_F(WavFileTest, HeaderChecksFollowTheFormatRules) {
  struct Case {
    size_t channels;
    int rate;
    WavFormat format;
    size_t bytes_per_sample;
    size_t samples;
    bool valid;
  };
  const Case kCases[] = {
      {1, 16000, WavFormat::kPcm, 2, 0, true},
      {2, 48000, WavFormat::kIeeeFloat, 4, 10, true},
      {1, 8000, WavFormat::kALaw, 1, 5, true},
      {1, 8000, WavFormat::kMuLaw, 2, 5, false},
      {0, 16000, WavFormat::kPcm, 2, 0, false},
      {65536, 16000, WavFormat::kPcm, 2, 0, false},
      {1, 0, WavFormat::kPcm, 2, 0, false},
      {2, 16000, WavFormat::kPcm, 2, 3, false},
      {1, 16000, WavFormat::kPcm, 2, (4294967295u - 36) / 2, true},
      {1, 16000, WavFormat::kPcm, 2, (4294967295u - 36) / 2 + 1, false},
      {65535, 65536, WavFormat::kIeeeFloat, 4, 0, false},  // byte rate past 32 bits
      {1, 16000, static_cast<WavFormat>(2), 2, 0, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(CheckWavParameters(c.channels, c.rate, c.format, c.bytes_per_sample, c.samples),
              c.valid)
        << c.channels << " " << c.rate << " " << c.samples;
  }
  // Null output pointers are refused before any parameter check.
  EXPECT_FALSE(WriteWavHeader(1, 16000, WavFormat::kPcm, 0, nullptr, nullptr));
  EXPECT_THAT(log_.last(), HasSubstr("Write wav header invalid params."));
}

// Damaged headers and chunk sizes never make the reader crash or read past
// its buffers (the point of running this under AddressSanitizer).
TEST_F(WavFileTest, MutatedHeadersAreSafe) {
  const std::vector<int16_t> samples = FixtureSamples(600);
  std::vector<std::string> bases;
  for (const char* options : {"", "-e floating-point -b 32"}) {
    std::string bytes = ReadAll(MakeWithSox("base", samples, 16000, 2, options));
    // A LIST chunk of odd size 5 plus a pad byte, so every mutant also passes through chunk
    // skipping.
    InsertIntoRiff(bytes, 36, "LIST" + Le32(5) + std::string("abcde\0", 6));
    bases.push_back(bytes);
  }
  std::mt19937 rng(20240611);
  const base::FilePath path = Path("mutant.wav");
  std::vector<int16_t> out(8192);
  size_t accepted = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string bytes = bases[i % bases.size()];
    // One to four edits: a third set a random 32-bit chunk size, the rest a random byte among the
    // first 90.
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      if (rng() % 3 == 0) {
        // A chunk size (RIFF, fmt, LIST, data or a fact) set at random.
        const size_t kSizeFields[] = {4, 16, 40, 60, 74};
        SetLe32At(bytes, kSizeFields[rng() % std::size(kSizeFields)], static_cast<uint32_t>(rng()));
      } else {
        bytes[rng() % 90] = static_cast<char>(rng());
      }
    }
    if (rng() % 4 == 0)
      bytes.resize(rng() % bytes.size());
    // A new file each time: ext4 flushes a file rewritten in place on its
    // close, which made this loop wait on the disk.
    ASSERT_TRUE(base::DeleteFile(path));
    WriteAll(path, bytes);
    WavReader reader(path);
    if (reader.sample_rate() == 0)
      continue;
    ++accepted;
    // The 8192-sample buffer caps what is asked for, since a mutant may claim billions of samples.
    const size_t want = std::min(reader.num_samples(), out.size());
    ASSERT_LE(reader.ReadSamples(want, out.data()), want);
  }
  // At least one mutant must be accepted, or the read path would go unexercised.
  EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace tamrel::audio
