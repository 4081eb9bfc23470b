// The long-pause trim and the PAD blend: the worked examples, refusals that
// change nothing, and seeded random segments against numpy
// (pause_postprocess_oracle.py).
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/pad_blend_processor.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/pause_trim_processor.h"
#include "testing/base/source_paths.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora::tts {
namespace {

// PAD id used in the hand-made cases; the other ids there are arbitrary non-zero values.
constexpr int32_t kPad = 0;

// Sample j holds j: every output sample shows where it came from.
std::vector<float> Ramp(size_t count) {
  std::vector<float> pcm(count);
  for (size_t j = 0; j < count; ++j)
    pcm[j] = static_cast<float>(j);
  return pcm;
}

// The PCM length that a duration list tiles: total frames times hop.
size_t Samples(const std::vector<int32_t>& durations, int32_t hop) {
  size_t frames = 0;
  for (int32_t d : durations)
    frames += static_cast<size_t>(d);
  return frames * static_cast<size_t>(hop);
}

TEST(PauseTrimProcessorTest, KeepsTheTargetFramesAroundACrossFade) {
  // A PAD of 50 frames, threshold 40, target 10, hop 256: 5 frames kept at
  // its start and 5 at its end, joined by a fade of 32 samples.
  const std::vector<int32_t> ids = {5, 6, kPad, 7, 8};
  const int32_t hop = 256;
  struct Case {
    int32_t target;
    uint64_t head_frames;
    uint64_t fade;
  };
  // Target 1: no tail frames, so no samples to fade into (a hard cut).
  const Case kCases[] = {{10, 5, 32}, {1, 1, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    std::vector<int32_t> durations = {2, 3, 50, 3, 2};
    const std::vector<float> in = Ramp(Samples(durations, hop));
    std::vector<float> pcm = in;
    PauseTrimStats stats;
    ASSERT_EQ(PauseTrimProcessor::Process(ids, &durations, kPad, {}, hop, 40, c.target, &pcm, &stats), 0);
    // Target 10 removes 40 frames, that is 10240 samples.
    const uint64_t removed = static_cast<uint64_t>(50 - c.target) * hop;
    ASSERT_EQ(pcm.size(), in.size() - removed);
    EXPECT_EQ(durations, (std::vector<int32_t>{2, 3, c.target, 3, 2}));
    EXPECT_EQ(stats.trimmed_count, 1u);
    EXPECT_EQ(stats.removed_frames, 50 - c.target);
    // The cut starts after tokens 0 and 1 (5 frames) and the kept head frames. The kept tail
    // begins at cut_end in the input.
    const uint64_t cut_begin = 5 * hop + c.head_frames * hop;
    const uint64_t cut_end = cut_begin + removed;
    for (uint64_t j = 0; j < pcm.size(); ++j) {
      double expected = j < cut_begin ? in[j] : in[j + removed];
      if (j >= cut_begin && j < cut_begin + c.fade) {
        // The weight is 0 at the first faded sample and 31/31 at the 32nd, so the fade lands
        // exactly on the next kept sample. With fade 0 this branch never runs and fade - 1 is
        // never formed.
        const double w = static_cast<double>(j - cut_begin) / static_cast<double>(c.fade - 1);
        expected = (1 - w) * in[j] + w * in[cut_end + (j - cut_begin)];
      }
      ASSERT_FLOAT_EQ(pcm[j], static_cast<float>(expected)) << j;
    }
  }
}

TEST(PauseTrimProcessorTest, LeavesPausesAtTheEndsByExcludedIdsOrAtTheThreshold) {
  // Seven tokens, one long PAD where each case puts it.
  const int32_t kComma = 9;
  struct Case {
    const char* what;
    size_t pad_at;
    int32_t frames;
    std::vector<int32_t> excluded;
    size_t comma_at;  // SIZE_MAX: none
  };
  // A long pause at index 0, 1, 5 or 6, or next to an excluded id on either side, is never
  // trimmed.
  const Case kCases[] = {
      {"first token", 0, 50, {}, SIZE_MAX},
      {"second token", 1, 50, {}, SIZE_MAX},
      {"second to last", 5, 50, {}, SIZE_MAX},
      {"last token", 6, 50, {}, SIZE_MAX},
      {"excluded id before", 3, 50, {kComma}, 2},
      {"excluded id after", 3, 50, {kComma}, 4},
      {"exactly the threshold", 3, 40, {}, SIZE_MAX},
  };
  for (const Case& c : kCases) {
    std::vector<int32_t> ids = {1, 2, 3, 4, 5, 6, 7};
    std::vector<int32_t> durations = {3, 3, 3, 3, 3, 3, 3};
    ids[c.pad_at] = kPad;
    durations[c.pad_at] = c.frames;
    if (c.comma_at != SIZE_MAX)
      ids[c.comma_at] = kComma;
    const std::vector<int32_t> durations_in = durations;
    const std::vector<float> in = Ramp(Samples(durations, 4));
    std::vector<float> pcm = in;
    // Stats are seeded with 7s so the zero expectations prove Process writes them.
    PauseTrimStats stats = {7, 7};
    // Hop 4, threshold 40, target 10. The threshold case has exactly 40 frames and is kept, so a
    // trim needs more frames than the threshold.
    EXPECT_EQ(PauseTrimProcessor::Process(ids, &durations, kPad, c.excluded, 4, 40, 10, &pcm, &stats), 0) << c.what;
    EXPECT_EQ(pcm, in) << c.what;
    EXPECT_EQ(durations, durations_in) << c.what;
    EXPECT_EQ(stats.trimmed_count, 0u) << c.what;
    EXPECT_EQ(stats.removed_frames, 0) << c.what;
  }
}

TEST(PauseTrimProcessorTest, RefusalsChangeNothing) {
  const std::vector<int32_t> ids = {1, 2, kPad, 3, 4};
  const std::vector<int32_t> good = {2, 2, 50, 2, 2};
  struct Case {
    const char* what;
    std::vector<int32_t> ids;
    std::vector<int32_t> durations;
    int32_t pad_id, hop, threshold, target;
    size_t pcm_size;
    bool null_durations, null_pcm;
    const char* line;
  };
  // 58 frames at hop 2: 116 samples.
  const size_t size = Samples(good, 2);
  const char* const kInvalid = "long PAD trim input is invalid";
  // The zero-frames PCM is 4 samples short, so it still tiles {2, 0, 50, 2, 2} at hop 2 (112
  // samples) and only the zero duration is refused. Five times INT_MAX squared is about 2.3e19,
  // beyond 2^64 (about 1.8e19).
  const Case kCases[] = {
      {"target above threshold", ids, good, kPad, 2, 10, 11, size, false, false, kInvalid},
      {"target 0", ids, good, kPad, 2, 40, 0, size, false, false, kInvalid},
      {"threshold 0", ids, good, kPad, 2, 0, 0, size, false, false, kInvalid},
      {"hop 0", ids, good, kPad, 0, 40, 10, size, false, false, kInvalid},
      {"negative pad id", ids, good, -1, 2, 40, 10, size, false, false, kInvalid},
      {"ids and durations differ", {1, 2, kPad, 3}, good, kPad, 2, 40, 10, size, false, false, kInvalid},
      {"no durations", ids, good, kPad, 2, 40, 10, size, true, false, kInvalid},
      {"no PCM", ids, good, kPad, 2, 40, 10, size, false, true, kInvalid},
      {"zero frames", ids, {2, 0, 50, 2, 2}, kPad, 2, 40, 10, size - 4, false, false,
       "long PAD trim duration is invalid"},
      {"samples beyond 64 bits", ids, {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX}, kPad, INT_MAX, 40, 10, size,
       false, false,
       "long PAD trim duration is invalid"},
      {"PCM one sample short", ids, good, kPad, 2, 40, 10, size - 1, false, false,
       "long PAD trim duration does not align with PCM"},
  };
  for (const Case& c : kCases) {
    // Collects log lines for this case only, so each refusal must log exactly one matching line.
    test::ScopedLogSinkCapture capture;
    std::vector<int32_t> durations = c.durations;
    const std::vector<float> in = Ramp(c.pcm_size);
    std::vector<float> pcm = in;
    // Seeded with 7s yet expected to end with a zero trimmed count: even a refusal writes that
    // count.
    PauseTrimStats stats = {7, 7};
    EXPECT_EQ(PauseTrimProcessor::Process(c.ids, c.null_durations ? nullptr : &durations, c.pad_id, {}, c.hop,
                                          c.threshold, c.target, c.null_pcm ? nullptr : &pcm, &stats),
              -1)
        << c.what;
    EXPECT_EQ(capture.LinesContaining(c.line).size(), 1u) << c.what;
    EXPECT_EQ(pcm, in) << c.what;
    EXPECT_EQ(durations, c.durations) << c.what;
    EXPECT_EQ(stats.trimmed_count, 0u) << c.what;
  }
}

TEST(PadBlendProcessorTest, AveragesTheNeighboursOverlapInThePausesPlace) {
  // Index 5 lasts 7 frames between 3 and 4: the last 3 frames of token 4 and
  // the first 3 of token 6 are averaged in its place, 10 frames fewer.
  const std::vector<int32_t> durations = {2, 2, 2, 2, 3, 7, 4, 2};
  const int32_t hop = 200;
  const std::vector<float> in = Ramp(Samples(durations, hop));
  std::vector<uint8_t> mask_in(in.size(), 0);
  // s follows tokens 0 to 3 (8 frames), e is the start of the token after the pause (2+2+2+2+3+7 =
  // 18 frames in), and l spans the 3 overlap frames.
  const uint64_t s = 8 * hop, e = 18 * hop, l = 3 * hop;
  // Flags go on every 3rd sample of the first stretch and every 5th of the second, so each
  // averaged flag shows the OR of the two.
  for (uint64_t k = 0; k < l; k += 3)
    mask_in[s + k] = 1;
  for (uint64_t k = 0; k < l; k += 5)
    mask_in[e + k] = 1;
  std::vector<float> pcm = in;
  std::vector<uint8_t> mask = mask_in;
  ASSERT_EQ(PadBlendProcessor::Process(durations, hop, {5}, &pcm, &mask), 0);
  ASSERT_EQ(pcm.size(), in.size() - 2000);
  ASSERT_EQ(mask.size(), pcm.size());
  for (uint64_t j = 0; j < pcm.size(); ++j) {
    if (j < s) {
      ASSERT_EQ(pcm[j], in[j]) << j;
    } else if (j < s + l) {
      ASSERT_EQ(pcm[j], 0.5f * (in[j] + in[e + j - s])) << j;
      ASSERT_EQ(mask[j], ((j - s) % 3 == 0 || (j - s) % 5 == 0) ? 1 : 0) << j;
    } else {
      // Past the overlap, output j is input j + 2000: (3 + 7) frames of 200 samples.
      ASSERT_EQ(pcm[j], in[j + 2000]) << j;
      ASSERT_EQ(mask[j], mask_in[j + 2000]) << j;
    }
  }
}

TEST(PadBlendProcessorTest, RefusalsChangeNothing) {
  const std::vector<int32_t> durations = {2, 2, 2, 2, 2, 2, 2, 2, 2};
  // Nine tokens of 2 frames at hop 2 give 36 samples; only indexes 1 to 7 are inner tokens.
  const size_t size = Samples(durations, 2);
  struct Case {
    const char* what;
    std::vector<int32_t> durations;
    int32_t hop;
    std::vector<uint64_t> indexes;
    size_t pcm_size, mask_size;
    const char* line;  // nullptr: accepted
  };
  const char* const kBoundary = "PAD blend boundary is invalid";
  // "mask one short" shows the mask size is checked before the empty-list return. "no indexes, PCM
  // misaligned" shows the empty list returns before the alignment check. The 12-sample PCM tiles
  // {2, 2, 0, 2} at hop 2.
  const Case kCases[] = {
      {"first token", durations, 2, {0}, size, size, kBoundary},
      {"last token", durations, 2, {8}, size, size, kBoundary},
      {"past the end", durations, 2, {20}, size, size, kBoundary},
      {"two apart", durations, 2, {4, 6}, size, size, kBoundary},
      {"descending", durations, 2, {7, 4}, size, size, kBoundary},
      {"three apart", durations, 2, {4, 7}, size, size, nullptr},
      {"hop 0", durations, 0, {4}, size, size, "PAD blend input is invalid"},
      {"mask one short, even with no indexes", durations, 2, {}, size, size - 1, "PAD blend PCM and mask sizes differ"},
      {"zero frames", {2, 2, 0, 2}, 2, {1}, 12, 12, "PAD blend token duration is invalid"},
      {"PCM one short", durations, 2, {4}, size - 1, size - 1, "PAD blend duration does not align with PCM"},
      {"no indexes, PCM misaligned", durations, 2, {}, 3, 3, nullptr},
  };
  for (const Case& c : kCases) {
    test::ScopedLogSinkCapture capture;
    const std::vector<float> in = Ramp(c.pcm_size);
    const std::vector<uint8_t> mask_in(c.mask_size, 1);
    std::vector<float> pcm = in;
    std::vector<uint8_t> mask = mask_in;
    // Accepted cases are checked only for their 0 result.
    EXPECT_EQ(PadBlendProcessor::Process(c.durations, c.hop, c.indexes, &pcm, &mask), c.line ? -1 : 0) << c.what;
    if (c.line) {
      EXPECT_EQ(capture.LinesContaining(c.line).size(), 1u) << c.what;
      EXPECT_EQ(pcm, in) << c.what;
      EXPECT_EQ(mask, mask_in) << c.what;
    }
  }
  test::ScopedLogSinkCapture capture;
  // A null PCM is refused before the mask is looked at.
  EXPECT_EQ(PadBlendProcessor::Process(durations, 2, {4}, nullptr, nullptr), -1);
  EXPECT_EQ(capture.LinesContaining("PAD blend input is invalid").size(), 1u);
}

// The oracle's cases (seed 20261215), written at build time and read back in
// order.
class PausePostprocessOracle : public ::testing::Test {
 protected:
  // The cases directory is fixed at build time by KELVORA_PAUSE_POSTPROCESS_CASES_DIR.
  static base::FilePath Path(const std::string& name) {
    return base::FilePath(base::test::BuildPath(KELVORA_PAUSE_POSTPROCESS_CASES_DIR)).Append(name);
  }

  // cases.txt holds one keyed line per field. The four binary files are flat streams that the
  // cases consume in order through the _at_ cursors.
  void SetUp() override {
    std::ifstream cases(Path("cases.txt").value());
    for (std::string line; std::getline(cases, line);)
      lines_.push_back(line);
    Read("pcm.f32", &pcm_);
    Read("out.f64", &out_);
    Read("source.i64", &source_);
    Read("mask.u8", &mask_);
  }

  template <typename T>
  void Read(const char* name, std::vector<T>* values) {
    // Reads the whole file as raw bytes in host byte order. A trailing partial value is dropped,
    // and a file that cannot be opened gives no values.
    std::ifstream file(Path(name).value(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    values->resize(bytes.size() / sizeof(T));
    memcpy(values->data(), bytes.data(), values->size() * sizeof(T));
  }

  // The next line's numbers after its key, which must be `key`.
  std::vector<int64_t> Next(const std::string& key) {
    // at() throws past the last line, failing the test instead of reading beyond the cases.
    std::istringstream words(lines_.at(line_++));
    std::string found;
    words >> found;
    // A wrong key is reported but reading continues.
    EXPECT_EQ(found, key);
    std::vector<int64_t> values;
    for (int64_t v; words >> v;)
      values.push_back(v);
    return values;
  }

  // The next `count` values of `all` from `*at`.
  template <typename T>
  std::vector<T> Take(const std::vector<T>& all, size_t* at, int64_t count) {
    // Copies count values from the cursor and advances it, so each stream is read once, in case
    // order.
    std::vector<T> taken(all.begin() + static_cast<ptrdiff_t>(*at), all.begin() + static_cast<ptrdiff_t>(*at + count));
    *at += static_cast<size_t>(count);
    return taken;
  }

  // A prefix test on the next line; every trim case comes before every blend case.
  bool AtCase(const std::string& kind) const { return line_ < lines_.size() && lines_[line_].rfind(kind, 0) == 0; }

  std::vector<std::string> lines_;
  size_t line_ = 0;
  std::vector<float> pcm_;
  std::vector<double> out_;
  std::vector<int64_t> source_;
  std::vector<uint8_t> mask_;
  // One cursor per binary stream, advanced only by Take.
  size_t pcm_at_ = 0, out_at_ = 0, source_at_ = 0, mask_at_ = 0;
};

// Narrows the oracle's integers to the processors' int32 ids and durations.
template <typename T>
std::vector<int32_t> Int32s(const std::vector<T>& values) {
  return std::vector<int32_t>(values.begin(), values.end());
}

// Replays every trim case, then every blend case, in file order.
TEST_F(PausePostprocessOracle, TrimAndBlendMatchNumpyOnRandomSegments) {
  int trims = 0, blends = 0;
  while (AtCase("trim")) {
    SCOPED_TRACE(testing::Message() << "trim case " << trims++);
    // The trim line holds hop, PAD id, threshold and target, in that order, as passed below.
    const std::vector<int64_t> head = Next("trim");
    const std::vector<int32_t> ids = Int32s(Next("ids"));
    std::vector<int32_t> durations = Int32s(Next("durations"));
    const std::vector<int32_t> excluded = Int32s(Next("excluded"));
    const std::vector<int32_t> out_durations = Int32s(Next("out_durations"));
    const std::vector<int64_t> stats_expected = Next("stats");
    const std::vector<float> in = Take(pcm_, &pcm_at_, Next("pcm").at(0));
    const int64_t out_count = Next("out").at(0);
    const std::vector<double> expected = Take(out_, &out_at_, out_count);
    // For each output sample, the input index it was copied from, or a negative value where it was
    // faded.
    const std::vector<int64_t> source = Take(source_, &source_at_, out_count);

    std::vector<float> pcm = in;
    PauseTrimStats stats;
    ASSERT_EQ(PauseTrimProcessor::Process(ids, &durations, static_cast<int32_t>(head[1]), excluded,
                                          static_cast<int32_t>(head[0]), static_cast<int32_t>(head[2]),
                                          static_cast<int32_t>(head[3]), &pcm, &stats),
              0);
    EXPECT_EQ(durations, out_durations);
    EXPECT_EQ(stats.trimmed_count, static_cast<uint64_t>(stats_expected[0]));
    EXPECT_EQ(stats.removed_frames, stats_expected[1]);
    // Removed frames x hop samples fewer; kept samples are their source's
    // bits, faded ones numpy's weights.
    ASSERT_EQ(static_cast<int64_t>(pcm.size()), static_cast<int64_t>(in.size()) - stats.removed_frames * head[0]);
    ASSERT_EQ(pcm.size(), source.size());
    for (size_t j = 0; j < pcm.size(); ++j) {
      if (source[j] >= 0)
        ASSERT_EQ(memcmp(&pcm[j], &in[static_cast<size_t>(source[j])], sizeof(float)), 0) << j;
      else
        ASSERT_NEAR(pcm[j], expected[j], 1e-7) << j;
    }
  }
  while (AtCase("blend")) {
    SCOPED_TRACE(testing::Message() << "blend case " << blends++);
    const int32_t hop = static_cast<int32_t>(Next("blend").at(0));
    const std::vector<int32_t> durations = Int32s(Next("durations"));
    const std::vector<int64_t> index_values = Next("indexes");
    const std::vector<uint64_t> indexes(index_values.begin(), index_values.end());
    const int64_t in_count = Next("pcm").at(0);
    const std::vector<float> in = Take(pcm_, &pcm_at_, in_count);
    const int64_t out_count = Next("out").at(0);
    const std::vector<double> expected = Take(out_, &out_at_, out_count);
    // Each blend case's mask stream holds its input mask followed by its expected output mask.
    const std::vector<uint8_t> mask_in = Take(mask_, &mask_at_, in_count);
    const std::vector<uint8_t> mask_expected = Take(mask_, &mask_at_, out_count);

    // With and without the mask, the same samples.
    for (bool with_mask : {true, false}) {
      // Fresh copies on each pass, so both runs see the same input.
      std::vector<float> pcm = in;
      std::vector<uint8_t> mask = mask_in;
      ASSERT_EQ(PadBlendProcessor::Process(durations, hop, indexes, &pcm, with_mask ? &mask : nullptr), 0);
      ASSERT_EQ(static_cast<int64_t>(pcm.size()), out_count);
      for (size_t j = 0; j < pcm.size(); ++j)
        ASSERT_EQ(pcm[j], static_cast<float>(expected[j])) << j;
      EXPECT_EQ(mask, with_mask ? mask_expected : mask_in);
    }
  }
  // Fixed counts make a short or reordered cases file fail here.
  EXPECT_EQ(trims, 60);
  EXPECT_EQ(blends, 60);
}

}  // namespace
}  // namespace tamrel::kelvora::tts
