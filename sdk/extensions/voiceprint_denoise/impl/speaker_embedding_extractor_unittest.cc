/*
 * Checks SpeakerFbank and SpeakerEmbeddingExtractor against reference files in the oracle folder.
 * Features and mel triangles are compared within a tolerance, while frame counting and the silence
 * floor are checked exactly. Embeddings from a loaded graph are compared with reference
 * embeddings, and failure paths are recognised by the log lines they write. Signal caches each raw
 * signal for the whole process, Load points an extractor at one graph folder's param and bin pair,
 * and Temp names files in the per-test folder. Each test builds its own extractor, so no load
 * state carries between tests.
 */
#include "sdk/extensions/voiceprint_denoise/impl/speaker_embedding_extractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common_audio/wav_file.h"
#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "sdk/extensions/voiceprint_denoise/impl/speaker_fbank.h"
#include "testing/base/source_paths.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora {
namespace {

// Must equal the floor in speaker_fbank.cc: silent frames give exactly the log of this value, and
// the test compares with ASSERT_EQ, not a tolerance.
constexpr float kLogFloor = 1.1920929e-07f;

template <typename T>
std::vector<T> ReadValues(const std::string& path) {
  // A file that cannot be opened yields an empty range and so an empty vector. Values are taken in
  // native byte order, and trailing bytes short of one T are dropped: a 10-byte file read as float
  // gives 2 values.
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<T> values(bytes.size() / sizeof(T));
  std::copy_n(bytes.data(), values.size() * sizeof(T), reinterpret_cast<char*>(values.data()));
  return values;
}

std::vector<float> ReadFloats(const std::string& path) { return ReadValues<float>(path); }

// Looks only at the common prefix of the two vectors, so callers assert equal sizes first.
float MaxAbsDifference(const std::vector<float>& a, const std::vector<float>& b) {
  float worst = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
    worst = std::max(worst, std::fabs(a[i] - b[i]));
  return worst;
}

// Sums in double so rounding over 192 float products does not move the 0.99 comparison.
double Cosine(const std::vector<float>& a, const std::vector<float>& b) {
  double dot = 0, na = 0, nb = 0;
  for (size_t i = 0; i < a.size(); i++) {
    dot += static_cast<double>(a[i]) * b[i];
    na += static_cast<double>(a[i]) * a[i];
    nb += static_cast<double>(b[i]) * b[i];
  }
  return dot / std::sqrt(na * nb);
}

// The writer is destroyed on return, before any test reads the file back; BadFilesGiveNothing then
// expects an empty mono file to be a 44-byte header.
void WriteWav(const std::string& path, int rate, size_t channels, const std::vector<int16_t>& pcm) {
  audio::WavWriter writer(path, rate, channels, false);
  writer.WriteSamples(pcm.data(), pcm.size());
}

// The oracle's signals, graphs and results (made at build time), and a
// temporary folder per test.
class SpeakerEmbeddingExtractorTest : public base::test::TempDirTest {
 protected:
  static std::string Oracle(const std::string& relative) {
    // SPEAKER_ORACLE_DIR comes from the build, and paths below it are resolved through BuildPath.
    return base::test::BuildPath(std::string(SPEAKER_ORACLE_DIR) + "/" + relative);
  }
  std::string Temp(const std::string& relative) const { return Path(relative).value(); }

  static const std::vector<int16_t>& Signal(const std::string& name) {
    // Never deleted, so it outlives every test. std::map nodes do not move on insertion, so
    // references already handed out stay valid. An empty entry means not yet read, so a missing
    // file is tried again on each call.
    static auto* signals = new std::map<std::string, std::vector<int16_t>>;
    std::vector<int16_t>& pcm = (*signals)[name];
    if (pcm.empty())
      pcm = ReadValues<int16_t>(Oracle(name + ".raw"));
    return pcm;
  }

  static bool Load(SpeakerEmbeddingExtractor* extractor, const std::string& graph) {
    // Every graph folder used here (graph, narrow, no_input) holds the same two file names.
    return extractor->Initialize(Oracle(graph + "/campplus.ncnn.tamrelparams"),
                                 Oracle(graph + "/campplus.ncnn.tamrelbin"));
  }
};

TEST_F(SpeakerEmbeddingExtractorTest, FeaturesMatchTheKaldiFilterBank) {
  SpeakerFbank fbank;
  for (const char* name : {"speech", "noise", "tone"}) {
    SCOPED_TRACE(name);
    const std::vector<int16_t>& pcm = Signal(name);
    // Each signal must give both the row count FrameCount predicts and values close to the
    // reference features after mean removal.
    const std::vector<float> ours = fbank.Compute(pcm.data(), static_cast<int>(pcm.size()));
    const std::vector<float> oracle = ReadFloats(Oracle(std::string(name) + ".raw.features.f32"));
    ASSERT_EQ(ours.size(), oracle.size());
    ASSERT_EQ(ours.size(), static_cast<size_t>(SpeakerFbank::FrameCount(static_cast<int>(pcm.size())) *
                                               SpeakerFbank::kBins));
    EXPECT_LT(MaxAbsDifference(ours, oracle), 1e-3f);
  }
}

TEST_F(SpeakerEmbeddingExtractorTest, MelTrianglesMatchTorchaudio) {
  const std::vector<float>& ours = SpeakerFbank::MelWeights();
  const std::vector<float> oracle = ReadFloats(Oracle("mel_banks.f32"));
  ASSERT_EQ(ours.size(), oracle.size());
  ASSERT_EQ(ours.size(), static_cast<size_t>(SpeakerFbank::kBins * SpeakerFbank::kSpectrumBins));
  // torchaudio rounds its own float arithmetic: 1.4e-5 from the exact
  // triangles at worst.
  EXPECT_LT(MaxAbsDifference(ours, oracle), 3e-5f);
  // Every row must be zero at bin 0, which lies below the 20 Hz lower edge, and at the last bin,
  // and positive somewhere, so no triangle is empty.
  for (int m = 0; m < SpeakerFbank::kBins; m++) {
    const float* row = &ours[static_cast<size_t>(m) * SpeakerFbank::kSpectrumBins];
    EXPECT_EQ(row[0], 0.0f) << m;
    EXPECT_EQ(row[SpeakerFbank::kSpectrumBins - 1], 0.0f) << m;
    EXPECT_GT(*std::max_element(row, row + SpeakerFbank::kSpectrumBins), 0.0f) << m;
  }
}

TEST_F(SpeakerEmbeddingExtractorTest, CountsWholeFramesAndFloorsSilence) {
  struct Case {
    int samples;
    int frames;
  };
  // FrameCount is (samples - 400) / 160 + 1. So 559 gives 159 / 160 + 1 = 1, 560 gives 2, and
  // 16000 gives 15600 / 160 + 1 = 98; below 400 there is no frame.
  const Case kCases[] = {{0, 0}, {399, 0}, {400, 1}, {559, 1}, {560, 2}, {16000, 98}};
  SpeakerFbank fbank;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.samples);
    const std::vector<int16_t> zeros(static_cast<size_t>(c.samples), 0);
    EXPECT_EQ(SpeakerFbank::FrameCount(c.samples), c.frames);
    const std::vector<float> raw = fbank.LogMel(zeros.data(), c.samples);
    ASSERT_EQ(raw.size(), static_cast<size_t>(c.frames * SpeakerFbank::kBins));
    // A zero frame has zero energy in every bin, so each value is the floor. Compute then
    // subtracts a mean equal to that floor, leaving exact zeros.
    for (float v : raw)
      ASSERT_EQ(v, std::log(kLogFloor));
    for (float v : fbank.Compute(zeros.data(), c.samples))
      ASSERT_EQ(v, 0.0f);
  }
}

TEST_F(SpeakerEmbeddingExtractorTest, EmbeddingMatchesTorchOnTheSameGraph) {
  SpeakerEmbeddingExtractor extractor;
  ASSERT_TRUE(Load(&extractor, "graph"));
  for (const char* name : {"speech", "noise"}) {
    SCOPED_TRACE(name);
    const std::vector<int16_t>& pcm = Signal(name);
    const std::vector<float> ours = extractor.Extract(pcm.data(), static_cast<int>(pcm.size()));
    const std::vector<float> oracle = ReadFloats(Oracle(std::string(name) + ".raw.embedding.f32"));
    ASSERT_EQ(ours.size(), SpeakerEmbeddingExtractor::kEmbeddingSize);
    ASSERT_EQ(oracle.size(), SpeakerEmbeddingExtractor::kEmbeddingSize);
    float largest = 0;
    for (float v : oracle)
      largest = std::max(largest, std::fabs(v));
    // The tolerance scales with the largest reference value: 1e-4 of it.
    EXPECT_LT(MaxAbsDifference(ours, oracle), 1e-4f * largest);
  }
  // One frame is enough; less is nothing.
  EXPECT_EQ(extractor.Extract(Signal("speech").data(), 400).size(),
            SpeakerEmbeddingExtractor::kEmbeddingSize);
  EXPECT_TRUE(extractor.Extract(Signal("speech").data(), 399).empty());
  // A null sample pointer gives nothing, even though the count would cover 98 frames.
  EXPECT_TRUE(extractor.Extract(nullptr, 16000).empty());
}

TEST_F(SpeakerEmbeddingExtractorTest, GivesNothingWithoutAFittingGraph) {
  const std::vector<int16_t>& pcm = Signal("noise");
  const int count = static_cast<int>(pcm.size());
  {
    SpeakerEmbeddingExtractor extractor;
    EXPECT_TRUE(extractor.Extract(pcm.data(), count).empty());
    test::ScopedLogSinkCapture capture;
    // For files that do not exist, the load fails, logs its result code and leaves the extractor
    // unloaded.
    EXPECT_FALSE(extractor.Initialize(Temp("missing.param"), Temp("missing.bin")));
    EXPECT_TRUE(capture.HasLineContaining("[voiceprint-denoise]V1(CAM++) LoadModel res=-1"));
    EXPECT_TRUE(extractor.Extract(pcm.data(), count).empty());
    ASSERT_TRUE(Load(&extractor, "graph"));
    // Loaded once: later paths are not even opened.
    EXPECT_TRUE(extractor.Initialize(Temp("missing.param"), Temp("missing.bin")));
    EXPECT_EQ(extractor.Extract(pcm.data(), count).size(), SpeakerEmbeddingExtractor::kEmbeddingSize);
    // Release returns the extractor to the unloaded state, so Extract is empty again.
    extractor.Release();
    EXPECT_TRUE(extractor.Extract(pcm.data(), count).empty());
  }
  {
    SpeakerEmbeddingExtractor extractor;
    ASSERT_TRUE(Load(&extractor, "narrow"));
    // This graph loads, yet Extract on the same signal gives nothing.
    EXPECT_TRUE(extractor.Extract(pcm.data(), count).empty());
  }
  {
    SpeakerEmbeddingExtractor extractor;
    ASSERT_TRUE(Load(&extractor, "no_input"));
    test::ScopedLogSinkCapture capture;
    // This graph loads, but the failure shows only at Extract, in the log line about missing input
    // and output blobs.
    EXPECT_TRUE(extractor.Extract(pcm.data(), count).empty());
    EXPECT_TRUE(capture.HasLineContaining("[voiceprint-denoise]V1(Cam++) model has no input/output blob."));
  }
}

TEST_F(SpeakerEmbeddingExtractorTest, FileIsConvertedToSixteenKilohertzMono) {
  SpeakerEmbeddingExtractor extractor;
  ASSERT_TRUE(Load(&extractor, "graph"));
  // num_samples of the 44.1 kHz stereo file is the count the extractor is expected to log as read.
  const size_t stereo_samples = audio::WavReader(Oracle("stereo.wav")).num_samples();
  ASSERT_GT(stereo_samples, 0u);
  test::ScopedLogSinkCapture capture;
  const std::vector<float> from_stereo = extractor.ExtractSpeakerEmbeddingFromFile(Oracle("stereo.wav"));
  const std::vector<float> from_mono = extractor.ExtractSpeakerEmbeddingFromFile(Oracle("speech.wav"));
  ASSERT_EQ(from_stereo.size(), SpeakerEmbeddingExtractor::kEmbeddingSize);
  ASSERT_EQ(from_mono.size(), SpeakerEmbeddingExtractor::kEmbeddingSize);
  // Resampling and downmixing change the samples, so only the direction of the two embeddings is
  // compared.
  EXPECT_GE(Cosine(from_stereo, from_mono), 0.99);
  EXPECT_TRUE(capture.HasLineContaining("ExtractSpeakerEmbeddingFromFile: src_rate=44100 src_ch=2 read=" +
                                        std::to_string(stereo_samples)));
  EXPECT_TRUE(capture.HasLineContaining("ExtractSpeakerEmbeddingFromFile: emb dim=192 raw_l2_norm="));
}

TEST_F(SpeakerEmbeddingExtractorTest, BadFilesGiveNothing) {
  SpeakerEmbeddingExtractor extractor;
  test::ScopedLogSinkCapture before_load;
  // Before any Initialize, the file is not even read, and the log says the model is not ready.
  EXPECT_TRUE(extractor.ExtractSpeakerEmbeddingFromFile(Oracle("speech.wav")).empty());
  EXPECT_TRUE(before_load.HasLineContaining("[voiceprint-denoise]ExtractSpeakerEmbeddingFromFile: model not ready"));
  ASSERT_TRUE(Load(&extractor, "graph"));

  // The temporary stream creates a zero-byte file and closes it at the end of the statement.
  std::ofstream(Temp("empty.wav"));
  WriteWav(Temp("zero_samples.wav"), 16000, 1, {});
  // A header that promises a second of samples the file does not hold.
  std::string header;
  {
    std::ifstream in(Temp("zero_samples.wav"), std::ios::binary);
    header.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A 16 kHz mono WAV with no samples is the plain 44-byte header.
  ASSERT_EQ(header.size(), 44u);
  const uint32_t data_bytes = 32000;
  // Bytes 40 to 43 of that header hold the data chunk's length. 32000 bytes are 16000 16-bit mono
  // samples, one second at 16 kHz, which the file does not hold.
  header.replace(40, 4, reinterpret_cast<const char*>(&data_bytes), 4);
  std::ofstream(Temp("header_only.wav"), std::ios::binary) << header;

  struct Case {
    const char* file;
    const char* warning;
  };
  // missing.wav is never created. Files the reader cannot parse log rate and channels as 0, while
  // the zero-sample file parses but has no samples.
  const Case kCases[] = {
      {"empty.wav", "invalid wav, src_rate=0 src_ch=0 total=0"},
      {"header_only.wav", "invalid wav, src_rate=0 src_ch=0 total=0"},
      {"zero_samples.wav", "invalid wav, src_rate=16000 src_ch=1 total=0"},
      {"missing.wav", "invalid wav, src_rate=0 src_ch=0 total=0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    test::ScopedLogSinkCapture capture;
    EXPECT_TRUE(extractor.ExtractSpeakerEmbeddingFromFile(Temp(c.file)).empty());
    EXPECT_TRUE(capture.HasLineContaining(std::string("[voiceprint-denoise]ExtractSpeakerEmbeddingFromFile: ") +
                                          c.warning))
        << capture.last();
  }
}

TEST_F(SpeakerEmbeddingExtractorTest, ConcurrentCallsAreSerialised) {
  SpeakerEmbeddingExtractor extractor;
  ASSERT_TRUE(Load(&extractor, "graph"));
  const std::vector<int16_t>& pcm = Signal("speech");
  // At most one second, 98 frames, per call.
  const int count = std::min<int>(static_cast<int>(pcm.size()), 16000);
  const std::vector<float> expected = extractor.Extract(pcm.data(), count);
  ASSERT_EQ(expected.size(), SpeakerEmbeddingExtractor::kEmbeddingSize);
  std::vector<float> results[2];
  std::thread threads[2];
  for (int t = 0; t < 2; t++) {
    // Each thread overwrites its own slot three times. Any interleaving that broke serialisation
    // would show as a result differing from the single-threaded one.
    threads[t] = std::thread([&, t] {
      for (int i = 0; i < 3; i++)
        results[t] = extractor.Extract(pcm.data(), count);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(results[0], expected);
  EXPECT_EQ(results[1], expected);
}

}  // namespace
}  // namespace tamrel::kelvora
