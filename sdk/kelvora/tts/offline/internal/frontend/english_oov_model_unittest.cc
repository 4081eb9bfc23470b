/*
 * Tests the English out-of-vocabulary model. Each test builds resources whose vocabularies match
 * the ones the model expects and whose tensors are all zero, then sets a few weights by hand so
 * that greedy decoding takes a path that can be traced step by step. Most cases go through
 * Predict, which builds a fresh model, initialises it on the resources and runs one prediction.
 * The failure test checks the logged errors, the -1 results and that a model whose initialisation
 * failed refuses to predict. The GRU test compares EnglishOovModel::GruStep with reference outputs
 * read from files whose inputs must match this test's random draws byte for byte.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/english_oov_model.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "testing/base/source_paths.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora::tts::test {
namespace {

using ::tamrel::test::ScopedLogSinkCapture;

// Matrices are indexed flat, with row r starting at r * kH; in the GRU tensors rows kH to 2 * kH -
// 1 are the update gate and rows from 2 * kH on are the candidate, as the tests below set them.
constexpr size_t kH = EnglishOovModel::kHidden;
constexpr size_t kRows = EnglishOovModel::kGateRows;
// The phoneme id at which decoding stops; a bias on it alone ends decoding before any id is
// emitted, as the first greedy case shows.
constexpr uint16_t kEnd = 3;

// The model's vocabularies and twelve tensors of their shapes, all zero.
EnglishOovResources ZeroModel() {
  EnglishOovResources model;
  // Three special symbols, then 'a' to 'z': the grapheme layout the model checks, so dropping one
  // makes Initialize fail.
  model.graphemes = {"<pad>", "<unk>", "</s>"};
  for (char c = 'a'; c <= 'z'; ++c)
    model.graphemes.emplace_back(1, c);
  model.phonemes.assign(kEnglishPhonemeVocabulary.begin(), kEnglishPhonemeVocabulary.end());
  for (const OovTensorShape& shape : kOovTensorShapes) {
    OovTensor tensor;
    tensor.name = shape.name;
    tensor.dims.assign(shape.dims.begin(), shape.dims.begin() + shape.rank);
    // Only rank 1 and rank 2 shapes are sized correctly: dims[0] elements, times dims[1] for a
    // matrix.
    tensor.data.assign(size_t{shape.dims[0]} * (shape.rank == 2 ? shape.dims[1] : 1), 0.0f);
    model.tensors.push_back(std::move(tensor));
  }
  return model;
}

OovTensor& TensorOf(EnglishOovResources* model, std::string_view name) {
  for (OovTensor& tensor : model->tensors) {
    if (tensor.name == name)
      return tensor;
  }
  // ADD_FAILURE records the missing name without aborting, and returning the first tensor still
  // hands the caller a reference.
  ADD_FAILURE() << name;
  return model->tensors.front();
}

struct Prediction {
  int result = 0;
  std::vector<uint16_t> ids;
  bool produced = false;
};

// A fresh model per call, so no state carries over between cases; the resources must outlive the
// model, which looks its tensors up in them (see the FindTensor checks below).
Prediction Predict(const EnglishOovResources& resources, const std::string& word) {
  EnglishOovModel model;
  EXPECT_EQ(model.Initialize(&resources), 0);
  Prediction p;
  p.result = model.Predict(word, &p.ids, &p.produced);
  return p;
}

TEST(EnglishOovModelTest, GreedyDecodingFollowsTheOutputBias) {
  // All weights 0: the hidden state stays 0 and fc_b alone picks each step.
  auto with_bias = [](std::vector<std::pair<uint16_t, float>> biases) {
    EnglishOovResources model = ZeroModel();
    for (auto [id, value] : biases)
      TensorOf(&model, "fc_b").data[id] = value;
    return model;
  };
  struct Case {
    const char* name;
    EnglishOovResources model;
    std::string word;
    std::vector<uint16_t> ids;
    bool produced;
  };
  // When ids 0, 1, 2 or the end id win the first step, the output is empty and produced is false.
  // Any other winner repeats for 20 steps, the length cap. A tie between 30 and 20 goes to the
  // lower id. A 64-byte word is accepted, while 65 bytes or an empty word yield nothing.
  const Case kCases[] = {
      {"</s> first", with_bias({{kEnd, 1.0f}}), "cat", {}, false},
      {"never </s>", with_bias({{10, 1.0f}, {kEnd, 0.5f}}), "cat", std::vector<uint16_t>(20, 10),
       true},
      {"equal largest logits", with_bias({{30, 2.0f}, {20, 2.0f}}), "cat",
       std::vector<uint16_t>(20, 20), true},
      {"<pad> wins", with_bias({}), "cat", {}, false},
      {"<unk> wins", with_bias({{1, 1.0f}}), "cat", {}, false},
      {"<s> wins", with_bias({{2, 1.0f}}), "cat", {}, false},
      {"64 bytes", with_bias({{10, 1.0f}}), std::string(64, 'a'), std::vector<uint16_t>(20, 10),
       true},
      {"65 bytes", with_bias({{10, 1.0f}}), std::string(65, 'a'), {}, false},
      {"empty word", with_bias({{10, 1.0f}}), "", {}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedLogSinkCapture log;
    const Prediction p = Predict(c.model, c.word);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.ids, c.ids);
    EXPECT_EQ(p.produced, c.produced);
    // Rejected lengths and special winners are silent: the result is 0 and no log line is written.
    EXPECT_EQ(log.count(), 0u);
  }
}

// The decoder's hidden state is tanh of the previous phoneme's embedding
// (candidate rows copy the input, the update gate is shut), so each step's
// choice follows the one before: <s> -> 10 -> 11 -> `third`.
TEST(EnglishOovModelTest, ASpecialSymbolAtTheThirdStepDiscardsEverything) {
  // For 12, the fourth state lights unit 3, whose fc_w row favours the end id, so decoding stops
  // after 10, 11, 12; for 0, 1 or 2, the special id at the third step throws away the two ids
  // already chosen.
  for (uint16_t third : {0, 1, 2, 12}) {
    SCOPED_TRACE(third);
    EnglishOovResources model = ZeroModel();
    for (size_t j = 0; j < kH; ++j)
      TensorOf(&model, "dec_w_ih").data[(2 * kH + j) * kH + j] = 1.0f;
    for (size_t j = 0; j < kH; ++j)
      TensorOf(&model, "dec_b_ih").data[kH + j] = -30.0f;
    OovTensor& embedding = TensorOf(&model, "dec_emb");
    // Row 2 is the decoder's first input; its unit 0 becomes tanh(2), about 0.96, which through
    // fc_w row 10 makes 10 the first choice.
    embedding.data[2 * kH + 0] = 2.0f;
    embedding.data[10 * kH + 1] = 2.0f;
    embedding.data[11 * kH + 2] = 2.0f;
    embedding.data[12 * kH + 3] = 2.0f;
    OovTensor& fc_w = TensorOf(&model, "fc_w");
    fc_w.data[10 * kH + 0] = 1.0f;
    fc_w.data[11 * kH + 1] = 1.0f;
    fc_w.data[size_t{third} * kH + 2] = 1.0f;
    fc_w.data[kEnd * kH + 3] = 1.0f;
    const Prediction p = Predict(model, "word");
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.produced, third == 12);
    EXPECT_EQ(p.ids, third == 12 ? (std::vector<uint16_t>{10, 11, 12}) : std::vector<uint16_t>{});
  }
}

// Only <unk> (any byte but a-z) writes unit 0 of the encoder's state, which
// every other step and the decoder keep; unit 0 then makes phoneme 10 beat
// "</s>".
TEST(EnglishOovModelTest, AByteOutsideTheLettersFeedsUnknown) {
  EnglishOovResources model = ZeroModel();
  // For a letter, the update gate of unit 0 gets 30 and stays near 1, keeping the state; for
  // <unk>, whose embedding has unit 0 at 1, it gets 30 - 60 = -30, and the candidate tanh(2),
  // about 0.96, replaces the state.
  TensorOf(&model, "enc_emb").data[1 * kH + 0] = 1.0f;
  TensorOf(&model, "enc_w_ih").data[kH * kH + 0] = -60.0f;      // update gate, unit 0
  TensorOf(&model, "enc_b_ih").data[kH] = 30.0f;                 // keeps unit 0 otherwise
  TensorOf(&model, "enc_w_ih").data[2 * kH * kH + 0] = 2.0f;    // candidate, unit 0
  TensorOf(&model, "dec_b_ih").data[kH] = 30.0f;                 // the decoder keeps it
  TensorOf(&model, "fc_w").data[10 * kH + 0] = 1.0f;
  // Without <unk>, every logit is 0 except the end id's 0.5, so decoding stops at once; with it,
  // logit 10 is about 0.96 and wins each of the 20 steps.
  TensorOf(&model, "fc_b").data[kEnd] = 0.5f;
  struct Case {
    const char* word;
    bool produced;
  };
  // An apostrophe, a hyphen and a digit each map to <unk>; only the letters a-z do not.
  const Case kCases[] = {{"its", false}, {"it's", true}, {"a-b", true}, {"zz", false}, {"x1", true}};
  for (const Case& c : kCases) {
    const Prediction p = Predict(model, c.word);
    EXPECT_EQ(p.produced, c.produced) << c.word;
    EXPECT_EQ(p.ids.size(), c.produced ? 20u : 0u) << c.word;
  }
}

TEST(EnglishOovModelTest, FailuresAreLoggedAndReturnMinusOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::function<void(EnglishOovResources*)> change;  // null: no resources
    const char* message;
  };
  const Case kCases[] = {
      {"no resources", {}, "English OOV resources are incomplete"},
      {"28 graphemes", [](auto* m) { m->graphemes.pop_back(); }, "English OOV resources are incomplete"},
      {"75 phonemes", [](auto* m) { m->phonemes.push_back("X"); }, "English OOV resources are incomplete"},
      {"11 tensors", [](auto* m) { m->tensors.pop_back(); }, "English OOV resources are incomplete"},
      {"one NaN", [=](auto* m) { TensorOf(m, "enc_w_hh").data[12345] = nan; },
       "English OOV tensor contains NaN or infinity"},
      {"one infinity", [=](auto* m) { TensorOf(m, "fc_b").data[73] = -inf; },
       "English OOV tensor contains NaN or infinity"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EnglishOovResources resources = ZeroModel();
    if (c.change)
      c.change(&resources);
    ScopedLogSinkCapture log;
    EnglishOovModel model;
    // A null pointer is passed only in the first case, whose change is empty.
    EXPECT_EQ(model.Initialize(c.change ? &resources : nullptr), -1);
    // Exactly one error line per failing Initialize.
    ASSERT_EQ(log.count(), 1u);
    EXPECT_NE(log.last().find(c.message), std::string::npos) << log.last();
    EXPECT_EQ(log.lines()[0].severity, kOfflineTtsError);
    // Still not initialised.
    std::vector<uint16_t> ids;
    bool produced = true;
    // Predict on a model that failed to initialise returns -1 and still sets produced to false.
    EXPECT_EQ(model.Predict("cat", &ids, &produced), -1);
    EXPECT_TRUE(log.HasLineContaining("English OOV model is not initialized"));
    EXPECT_FALSE(produced);
  }

  EnglishOovResources resources = ZeroModel();
  EnglishOovModel model;
  ASSERT_EQ(model.Initialize(&resources), 0);
  std::vector<uint16_t> ids = {5};
  bool produced = true;
  struct Output {
    std::vector<uint16_t>* ids;
    bool* produced;
  };
  // Either output pointer being null is rejected.
  for (Output o : {Output{nullptr, &produced}, Output{&ids, nullptr}}) {
    ScopedLogSinkCapture log;
    EXPECT_EQ(model.Predict("cat", o.ids, o.produced), -1);
    EXPECT_TRUE(log.HasLineContaining("English OOV outputs must not be null"));
  }
  // The first of two tensors of one name is the one found; one renamed is
  // missing at prediction.
  resources.tensors.push_back(resources.tensors.front());
  // The model keeps a pointer to the caller's resources and searches their tensors at call time:
  // the copy pushed after Initialize is visible, and the first match wins.
  EXPECT_EQ(model.FindTensor("enc_emb"), &resources.tensors.front());
  resources.tensors.pop_back();
  // Renaming a tensor after a successful Initialize makes Predict fail with a lookup error, clear
  // ids (which held 5) and set produced to false.
  TensorOf(&resources, "dec_b_hh").name = "dec_b_hh2";
  EXPECT_EQ(model.FindTensor("dec_b_hh"), nullptr);
  ScopedLogSinkCapture log;
  EXPECT_EQ(model.Predict("cat", &ids, &produced), -1);
  EXPECT_TRUE(log.HasLineContaining("English OOV tensor lookup failed"));
  EXPECT_TRUE(ids.empty());
  EXPECT_FALSE(produced);
}

// One step against torch.nn.GRUCell in double precision, on seeded random
// weights small enough to keep the gates away from saturation. The oracle ran
// at build time on the same draws (english_gru_oracle.py).
TEST(EnglishOovGruTest, StepMatchesTorchGruCell) {
  constexpr int kCases = 6;
  // The seed, the distributions and the order of draws must stay as they are, because the
  // serialized draws are compared with the oracle's input byte for byte.
  std::mt19937 random(103);
  std::uniform_real_distribution<float> weight(-0.06f, 0.06f);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  struct Step {
    OovTensor w_ih, w_hh, b_ih, b_hh;
    std::vector<float> x, h;
  };
  auto fill = [&](size_t n, std::uniform_real_distribution<float>& d) {
    std::vector<float> v(n);
    for (float& value : v)
      value = d(random);
    return v;
  };
  std::vector<Step> steps(kCases);
  std::string input;
  for (Step& s : steps) {
    // Only data is filled; dims stay empty.
    s.w_ih.data = fill(kRows * kH, weight);
    s.w_hh.data = fill(kRows * kH, weight);
    s.b_ih.data = fill(kRows, unit);
    s.b_hh.data = fill(kRows, unit);
    s.x = fill(kH, unit);
    s.h = fill(kH, unit);
    // Each case is serialized in the order it was drawn, as raw host floats.
    for (const std::vector<float>* part : {&s.w_ih.data, &s.w_hh.data, &s.b_ih.data, &s.b_hh.data,
                                           &s.x, &s.h})
      input.append(reinterpret_cast<const char*>(part->data()), part->size() * sizeof(float));
  }
  const base::FilePath oracle(base::test::BuildPath(KELVORA_ENGLISH_GRU_REFERENCE_DIR));
  std::string oracle_input;
  ASSERT_TRUE(base::ReadFileToString(oracle.Append("steps.bin"), &oracle_input));
  ASSERT_TRUE(oracle_input == input) << "the oracle's cases are not this test's draws";
  std::string expected_bytes;
  ASSERT_TRUE(base::ReadFileToString(oracle.Append("expected.bin"), &expected_bytes));
  // kH doubles per case: the expected new hidden state.
  ASSERT_EQ(expected_bytes.size(), kCases * kH * sizeof(double));
  const auto* expected = reinterpret_cast<const double*>(expected_bytes.data());
  for (int c = 0; c < kCases; ++c) {
    Step& s = steps[c];
    // GruStep updates h in place; each unit must lie within 1e-5 of the double-precision
    // reference.
    ASSERT_TRUE(EnglishOovModel::GruStep(s.x, &s.h, s.w_ih, s.w_hh, s.b_ih, s.b_hh));
    for (size_t j = 0; j < kH; ++j)
      ASSERT_NEAR(s.h[j], expected[c * kH + j], 1e-5) << "case " << c << " unit " << j;
  }

  // A candidate row that overflows to +inf on the input side and -inf on the
  // recurrent side gives NaN: h stays as it was.
  Step& s = steps[0];
  std::fill(s.x.begin(), s.x.end(), 1.0f);
  std::fill(s.h.begin(), s.h.end(), 1.0f);
  for (size_t k = 0; k < kH; ++k) {
    // With x all 1, every candidate input weight at 3e38 sums past the float range to +inf and the
    // recurrent side to -inf, and the two combine to NaN.
    s.w_ih.data[2 * kH * kH + k] = 3e38f;
    s.w_hh.data[2 * kH * kH + k] = -3e38f;
  }
  const std::vector<float> before = s.h;
  EXPECT_FALSE(EnglishOovModel::GruStep(s.x, &s.h, s.w_ih, s.w_hh, s.b_ih, s.b_hh));
  // On failure h keeps exactly its previous values.
  EXPECT_EQ(s.h, before);
  // Inputs of the wrong size.
  std::vector<float> short_x(kH - 1, 0.0f);
  std::vector<float> long_h(kH + 1, 0.0f);
  EXPECT_FALSE(EnglishOovModel::GruStep(short_x, &s.h, s.w_ih, s.w_hh, s.b_ih, s.b_hh));
  EXPECT_FALSE(EnglishOovModel::GruStep(s.x, &long_h, s.w_ih, s.w_hh, s.b_ih, s.b_hh));
  // The rejected h is left untouched.
  EXPECT_EQ(long_h, std::vector<float>(kH + 1, 0.0f));
}

}  // namespace
}  // namespace tamrel::kelvora::tts::test
