/*
 * Tests the model kit end to end. Each test builds a contract, writes its files under the table's
 * names for model file id 4 in a fresh temporary directory, loads them in an engine from
 * CreateModelKitEngine, and drives sessions through the inference wrapper. Values reads tensors
 * channel by channel without padding, matching the logical order the tap records keep, and
 * FillLogical writes only those positions. SetUp clears the process-wide records so tap and order
 * checks count only this test's sessions; scripts are set after loading and before the first
 * extract.
 */
#include "testing/ai_models/model_kit.h"

#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "sdk/common/ncnn_inference/checked_extract.h"
#include "sdk/common/ncnn_inference/inference_impl.h"

namespace tamrel::test {
namespace {

// Reads W x H values per channel and skips the padding up to the channel step, so a 3 x 2 x 2
// tensor yields 12 values.
std::vector<float> Values(InferenceTensor& t) {
  std::vector<float> out;
  for (int q = 0; q < t.C(); ++q) {
    const float* channel = static_cast<const float*>(t.Channel(q));
    out.insert(out.end(), channel, channel + t.W() * t.H());
  }
  return out;
}

// Writes only the logical positions, channel by channel.
void FillLogical(InferenceTensor& t, float value) {
  for (int q = 0; q < t.C(); ++q) {
    float* channel = static_cast<float*>(t.Channel(q));
    std::fill(channel, channel + t.W() * t.H(), value);
  }
}

class ModelKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ASSERT stops the test when no directory can be made.
    ASSERT_TRUE(base::CreateNewTempDirectory("model_kit_", &dir_));
    ClearModelKitRecords();
  }
  void TearDown() override { EXPECT_TRUE(base::DeletePathRecursively(dir_)); }

  std::unique_ptr<InferenceImpl> LoadKitModel(const ModelContract& contract) {
    std::string param_path, model_path, error;
    EXPECT_TRUE(WriteModelKitFilesForModel(contract, 4, dir_.value(), &param_path, &model_path,
                                           &error))
        << error;
    // The factory returns an untyped pointer owned by the caller; the unique_ptr deletes it as an
    // InferenceImpl.
    std::unique_ptr<InferenceImpl> engine(static_cast<InferenceImpl*>(CreateModelKitEngine()));
    EXPECT_EQ(param_path, dir_.Append("ruvo_ains_model.tamrelparams").value());
    // 0 is a successful load.
    EXPECT_EQ(engine->LoadModel(param_path.c_str(), model_path.c_str()), 0);
    return engine;
  }

  base::FilePath dir_;
};

TEST_F(ModelKitTest, DccrnContractCarriesStatesAndTapsItsFeatures) {
  std::unique_ptr<InferenceImpl> engine = LoadKitModel(DccrnContract(0.25f, true));
  // Every state blob and the gains blob must be outputs of the loaded graph.
  const std::vector<int> outputs = engine->OutputIndexes();
  for (int blob : {15, 22, 29, 44, 50, 58, 67, 77, 78})
    EXPECT_NE(std::find(outputs.begin(), outputs.end(), blob), outputs.end()) << blob;

  // The filter's tensors: features, history, eight states (state 4 2-D).
  std::vector<std::unique_ptr<InferenceTensor>> inputs;
  inputs.emplace_back(engine->CreateTensor(72, 1, 1));
  inputs.emplace_back(engine->CreateTensor(72, 2));
  // Each entry is {w, h, c}; c 0 marks the 2-D state, which is created with two dimensions.
  const int kStateShapes[8][3] = {{72, 1, 24}, {36, 1, 24}, {18, 1, 48}, {144, 2, 0},
                                  {18, 1, 96}, {18, 1, 96}, {36, 1, 48}, {72, 2, 24}};
  for (const auto& shape : kStateShapes) {
    inputs.emplace_back(shape[2] ? engine->CreateTensor(shape[0], shape[1], shape[2])
                                 : engine->CreateTensor(shape[0], shape[1]));
    // Zero states make each session's result equal its session number.
    inputs.back()->Fill(0.f);
  }
  std::unique_ptr<InferenceTensor> gains(engine->CreateTensor());
  const int kStateBlobs[] = {15, 22, 29, 44, 50, 58, 67, 77};
  const int kSessions = 3;
  for (int n = 1; n <= kSessions; ++n) {
    // Session n feeds features n and history -n, which the taps should then record.
    FillLogical(*inputs[0], static_cast<float>(n));
    FillLogical(*inputs[1], -static_cast<float>(n));
    // A new session per run; an extract computes only what its blob needs.
    std::unique_ptr<InferenceSession> session(engine->CreateSession());
    for (int i = 0; i < 10; ++i)
      ASSERT_EQ(session->Input(i, inputs[i].get()), 0);
    ASSERT_EQ(session->Extract(78, gains.get()), 0);
    // Extracting the states into their own input tensors feeds them back, so after 3 sessions each
    // value is 0 + 1 + 1 + 1 = 3.
    for (int i = 0; i < 8; ++i)
      ASSERT_EQ(session->Extract(kStateBlobs[i], inputs[i + 2].get()), 0);
  }
  // One value fills all 72 gains.
  EXPECT_EQ(Values(*gains), std::vector<float>(72, 0.25f));
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(testing::Message() << "state " << i + 1);
    InferenceTensor& state = *inputs[i + 2];
    EXPECT_EQ(state.W(), kStateShapes[i][0]);
    EXPECT_EQ(state.H(), kStateShapes[i][1]);
    EXPECT_EQ(state.C(), kStateShapes[i][2] ? kStateShapes[i][2] : 1);
    const std::vector<float> values = Values(state);
    EXPECT_EQ(values, std::vector<float>(values.size(), static_cast<float>(kSessions)));
  }
  // The padded state keeps its 16-byte channel step.
  EXPECT_EQ(inputs[4]->Total(), 48u * 20u);

  // One record per session, because the tapped gains are extracted once in each.
  const auto features = ModelKitTapRecords(0);
  const auto history = ModelKitTapRecords(1);
  ASSERT_EQ(features.size(), static_cast<size_t>(kSessions));
  ASSERT_EQ(history.size(), static_cast<size_t>(kSessions));
  for (int n = 1; n <= kSessions; ++n) {
    EXPECT_EQ(features[n - 1], std::vector<float>(72, static_cast<float>(n)));
    EXPECT_EQ(history[n - 1], std::vector<float>(144, -static_cast<float>(n)));
  }
}

TEST_F(ModelKitTest, GatesScriptsAndCopiesComputeWhatTheContractSays) {
  ModelContract contract;
  // Blobs 1, 4 and 6 stay free and become filler Inputs: no output needs an intermediate, since
  // the tapped copy is a pass-through.
  contract.inputs = {{0, {1, 4, 1, 1}}, {2, {2, 3, 2, 1}}};
  ModelKitOutput gate;
  gate.blob = 3;
  gate.kind = ModelKitOutputKind::kGate;
  gate.input = 0;
  // Two gate units, each over all four values of input 0.
  gate.shape = {1, 2, 1, 1};
  gate.weight = 0.5f;
  gate.bias = -1.f;
  ModelKitOutput scripted;
  scripted.blob = 5;
  scripted.kind = ModelKitOutputKind::kScripted;
  // A 2-D 3 x 2 output, six values; the c field is ignored.
  scripted.shape = {2, 3, 2, 1};
  ModelKitOutput copy;
  copy.blob = 7;
  copy.input = 2;
  // The copy taps blob 0, recording input 0 once per session.
  copy.taps = {0};
  ModelKitOutput constant;
  constant.blob = 8;
  constant.kind = ModelKitOutputKind::kConstant;
  // 3 x 2 in two channels gives twelve values; Values skips the channel padding.
  constant.shape = {3, 3, 2, 2};
  constant.values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  contract.outputs = {gate, scripted, copy, constant};
  std::unique_ptr<InferenceImpl> engine = LoadKitModel(contract);
  // The second run is short, so its last three values stay zero, and the third session repeats it.
  SetScriptedOutput(5, {{1, 2, 3, 4, 5, 6}, {6, 5, 4}});

  std::unique_ptr<InferenceTensor> x(engine->CreateTensor(4, 1));
  std::unique_ptr<InferenceTensor> y(engine->CreateTensor(3, 2));
  const float kX[] = {1, 2, 3, 4};
  const float kY[] = {-1, -2, -3, -4, -5, -6};
  std::copy(kX, kX + 4, static_cast<float*>(x->Data()));
  std::copy(kY, kY + 6, static_cast<float*>(y->Data()));
  const std::vector<std::vector<float>> kScripted = {
      {1, 2, 3, 4, 5, 6}, {6, 5, 4, 0, 0, 0}, {6, 5, 4, 0, 0, 0}};
  for (const std::vector<float>& expected_script : kScripted) {
    std::unique_ptr<InferenceSession> session = engine->MakeSession();
    ASSERT_EQ(session->Input(0, x.get()), 0);
    ASSERT_EQ(session->Input(2, y.get()), 0);
    std::unique_ptr<InferenceTensor> out(engine->CreateTensor());
    ASSERT_EQ(session->Extract(3, out.get()), 0);
    // x sums to 10, so each unit is sigmoid(0.5 x 10 - 1), that is sigmoid(4).
    const float gated = 1.f / (1.f + expf(-(0.5f * 10.f - 1.f)));
    EXPECT_EQ(out->W(), 2);
    EXPECT_FLOAT_EQ(Values(*out)[0], gated);
    EXPECT_FLOAT_EQ(Values(*out)[1], gated);
    ASSERT_EQ(session->Extract(5, out.get()), 0);
    EXPECT_EQ(Values(*out), expected_script);
    ASSERT_EQ(session->Extract(7, out.get()), 0);
    EXPECT_EQ(Values(*out), std::vector<float>(kY, kY + 6));
    ASSERT_EQ(session->Extract(8, out.get()), 0);
    EXPECT_EQ(Values(*out), constant.values);
  }
  // Blob 7 was extracted once in each of three sessions.
  EXPECT_EQ(ModelKitTapRecords(0).size(), 3u);
  EXPECT_EQ(ModelKitTapRecords(0)[2], std::vector<float>(kX, kX + 4));
}

TEST_F(ModelKitTest, MusicDetectContractAppendsTheNewestValueToEachHistoryRow) {
  // A scripted score, with taps on blobs 0 to 3 at the score.
  std::unique_ptr<InferenceImpl> engine = LoadKitModel(MusicDetectContract(true, true));
  SetScriptedOutput(36, {{0.25f}, {0.75f}});
  std::unique_ptr<InferenceTensor> magnitudes(engine->CreateTensor(225, 1, 1));
  std::unique_ptr<InferenceTensor> h1(engine->CreateTensor(4, 225));
  std::unique_ptr<InferenceTensor> h2(engine->CreateTensor(2, 64));
  std::vector<std::unique_ptr<InferenceTensor>> states;
  for (int i = 0; i < 4; ++i) {
    states.emplace_back(engine->CreateTensor(64, 1, 1));
    // States start at 0, 10, 20 and 30; state 0 is then overwritten with 0 to 63.
    FillLogical(*states.back(), static_cast<float>(10 * i));
  }
  float* m = static_cast<float*>(magnitudes->Data());
  float* r1 = static_cast<float*>(states[0]->Data());
  for (int i = 0; i < 225; ++i)
    m[i] = static_cast<float>(i) + 0.5f;
  for (int i = 0; i < 64; ++i)
    r1[i] = static_cast<float>(i);
  for (int i = 0; i < 900; ++i)
    static_cast<float*>(h1->Data())[i] = static_cast<float>(-i);
  for (int i = 0; i < 128; ++i)
    static_cast<float*>(h2->Data())[i] = static_cast<float>(1000 + i);

  for (float expected_score : {0.25f, 0.75f}) {
    std::unique_ptr<InferenceSession> session = engine->MakeSession();
    const InferenceTensor* inputs[] = {magnitudes.get(), h1.get(),        h2.get(),
                                       states[0].get(),  states[1].get(), states[2].get(),
                                       states[3].get()};
    for (int i = 0; i < 7; ++i)
      ASSERT_EQ(session->Input(i, inputs[i]), 0);
    std::unique_ptr<InferenceTensor> e1(engine->CreateTensor());
    std::unique_ptr<InferenceTensor> e2(engine->CreateTensor());
    std::unique_ptr<InferenceTensor> state(engine->CreateTensor());
    std::unique_ptr<InferenceTensor> score(engine->CreateTensor());
    ASSERT_EQ(session->Extract(9, e1.get()), 0);
    ASSERT_EQ(session->Extract(13, e2.get()), 0);
    ASSERT_EQ(session->Extract(29, state.get()), 0);
    ASSERT_EQ(session->Extract(36, score.get()), 0);
    // One more column, 4 + 1 and 2 + 1 wide; the row counts are unchanged.
    ASSERT_EQ(e1->W(), 5);
    ASSERT_EQ(e1->H(), 225);
    ASSERT_EQ(e2->W(), 3);
    ASSERT_EQ(e2->H(), 64);
    const std::vector<float> rows1 = Values(*e1), rows2 = Values(*e2);
    // Row i ends in the appended magnitude i + 0.5.
    for (int i : {0, 1, 224}) {
      EXPECT_EQ(std::vector<float>(rows1.begin() + 5 * i, rows1.begin() + 5 * i + 5),
                (std::vector<float>{-4.f * i, -4.f * i - 1, -4.f * i - 2, -4.f * i - 3,
                                    static_cast<float>(i) + 0.5f}))
          << "row " << i;
    }
    // Row i of history 2 ends in value i of state 0.
    for (int i : {0, 63}) {
      EXPECT_EQ(std::vector<float>(rows2.begin() + 3 * i, rows2.begin() + 3 * i + 3),
                (std::vector<float>{1000.f + 2 * i, 1001.f + 2 * i, static_cast<float>(i)}))
          << "row " << i;
    }
    // Blob 29 is state input 5, which holds 20, plus 1; the states are not fed back here, so every
    // session gives 21.
    EXPECT_EQ(Values(*state), std::vector<float>(64, 21.f));
    // The script runs give 0.25, then 0.75.
    EXPECT_EQ(Values(*score), std::vector<float>{expected_score});
  }
  // The tap at the score ran once per session; the last record's magnitude 224 is 224.5.
  ASSERT_EQ(ModelKitTapRecords(0).size(), 2u);
  EXPECT_EQ(ModelKitTapRecords(0)[1][224], 224.5f);
}

TEST_F(ModelKitTest, AFedOutputRunsNoProducerAndJoinsFollowTheirInputs) {
  // Stage one makes blob 3 from blob 0; stage two feeds its own blob 3 and
  // joins it with blob 4.
  ModelContract contract;
  contract.inputs = {{0, {2, 2, 1, 1}}, {4, {2, 3, 1, 1}}};
  ModelKitOutput first;
  first.blob = 3;
  first.kind = ModelKitOutputKind::kPlusOne;
  first.input = 0;
  // log_order puts blob 3's value at blob 1 and a KitTap at 3, so each computation of blob 3 is
  // logged.
  first.log_order = true;
  ModelKitOutput join;
  join.blob = 6;
  join.kind = ModelKitOutputKind::kConcat;
  join.input = 3;
  join.second_input = 4;
  // The concat's value takes blob 5, the only free index above both of its inputs; the tap at 6
  // records blob 3.
  join.taps = {3};
  contract.outputs = {first, join};
  std::unique_ptr<InferenceImpl> engine = LoadKitModel(contract);

  std::unique_ptr<InferenceTensor> x(engine->CreateTensor(2, 1));
  std::unique_ptr<InferenceTensor> fed(engine->CreateTensor(2, 1));
  std::unique_ptr<InferenceTensor> h(engine->CreateTensor(3, 1));
  std::unique_ptr<InferenceTensor> out(engine->CreateTensor());
  FillLogical(*x, 1.f);
  FillLogical(*fed, 7.f);
  FillLogical(*h, -2.f);
  std::unique_ptr<InferenceSession> stage_one = engine->MakeSession();
  ASSERT_EQ(stage_one->Input(0, x.get()), 0);
  ASSERT_EQ(stage_one->Extract(3, out.get()), 0);
  // Each of the two values is 1 + 1.
  EXPECT_EQ(Values(*out), std::vector<float>(2, 2.f));
  std::unique_ptr<InferenceSession> stage_two = engine->MakeSession();
  // Feeding blob 3 makes the session skip its producer, so blob 3's tap does not run here.
  ASSERT_EQ(stage_two->Input(3, fed.get()), 0);
  ASSERT_EQ(stage_two->Input(4, h.get()), 0);
  ASSERT_EQ(stage_two->Extract(6, out.get()), 0);
  // The input comes first along the width: 7, 7, then -2 three times.
  EXPECT_EQ(Values(*out), (std::vector<float>{7, 7, -2, -2, -2}));
  // Without its own blob 3 the second stage needs the unfed blob 0.
  std::unique_ptr<InferenceSession> unfed = engine->MakeSession();
  ASSERT_EQ(unfed->Input(4, h.get()), 0);
  EXPECT_NE(unfed->Extract(6, out.get()), 0);

  // Stage one computed 3 and stage two computed 6; the failed session logged nothing.
  EXPECT_EQ(ModelKitComputeOrder(), (std::vector<int>{3, 6}));
  // Blob 3's tap saw the fed value 7, once, in stage two.
  EXPECT_EQ(ModelKitTapRecords(3), (std::vector<std::vector<float>>{{7, 7}}));
}

TEST_F(ModelKitTest, RefusesContractsItCannotLayOut) {
  // Base contract: two inputs of 4 values at blobs 0 and 1, plus the given output.
  auto with_output = [](ModelKitOutput output) {
    ModelContract contract;
    contract.inputs = {{0, {1, 4, 1, 1}}, {1, {1, 4, 1, 1}}};
    contract.outputs = {output};
    return contract;
  };
  ModelKitOutput taken;
  // Collides with input 1.
  taken.blob = 1;
  ModelKitOutput reads_output;
  reads_output.blob = 4;
  // Blob 3 is neither an input nor an output.
  reads_output.input = 3;
  ModelKitOutput reads_above;
  reads_above.blob = 5;
  reads_above.input = 0;
  ModelKitOutput no_room;
  no_room.blob = 2;
  // Needs an intermediate between blobs 0 and 2, but blob 1 is input 1.
  no_room.kind = ModelKitOutputKind::kPlusOne;
  no_room.taps = {0};
  ModelKitOutput short_constant;
  short_constant.blob = 3;
  short_constant.kind = ModelKitOutputKind::kConstant;
  short_constant.shape = {2, 2, 2, 1};
  // A 2 x 2 shape takes 1 or 4 values.
  short_constant.values = {1, 2, 3};
  ModelKitOutput append_tapped;
  append_tapped.blob = 6;
  append_tapped.kind = ModelKitOutputKind::kAppendColumn;
  append_tapped.input = 2;
  append_tapped.column = 1;
  append_tapped.taps = {0};
  ModelKitOutput append_misfit = append_tapped;
  append_misfit.taps.clear();
  // Column input 3 has 5 values, but the history has 4 rows.
  append_misfit.column = 3;
  ModelKitOutput append_to_1d = append_misfit;
  // Input 0 is 1-D.
  append_to_1d.input = 0;
  append_to_1d.column = 1;
  auto with_history = [&](ModelKitOutput output) {
    ModelContract contract = with_output(output);
    contract.inputs.push_back({2, {2, 3, 4, 1}});  // 4 rows of 3
    contract.inputs.push_back({3, {1, 5, 1, 1}});
    return contract;
  };
  // Adds input 6 above output 5, which is then made to read it.
  ModelContract input_above = with_output(reads_above);
  input_above.inputs.push_back({6, {1, 1, 1, 1}});
  input_above.outputs[0].input = 6;
  struct Case {
    const char* what;
    ModelContract contract;
  };
  const Case kCases[] = {
      {"blob taken twice", with_output(taken)},
      {"reads a blob that is no input", with_output(reads_output)},
      {"reads an input above it", input_above},
      {"no free blob for the tapped value", with_output(no_room)},
      {"constant of the wrong size", with_output(short_constant)},
      {"appended column with taps", with_history(append_tapped)},
      {"appended column of the wrong length", with_history(append_misfit)},
      {"column appended to a 1-D input", with_history(append_to_1d)},
      {"no inputs", ModelContract()},
  };
  for (const Case& c : kCases) {
    std::string param, weights, error;
    EXPECT_FALSE(BuildModelKitGraph(c.contract, &param, &weights, &error)) << c.what;
    // Each refusal must give a reason.
    EXPECT_FALSE(error.empty()) << c.what;
  }
  std::string param_path, model_path, error;
  // The table gives id 9 no parameter file, so nothing is written.
  EXPECT_FALSE(WriteModelKitFilesForModel(DccrnContract(), 9, dir_.value(), &param_path,
                                          &model_path, &error));
  ASSERT_TRUE(WriteModelKitFilesForModel(DccrnContract(), 29, dir_.value(), &param_path,
                                         &model_path, &error));
  // The weight file takes the table's name for id 29.
  EXPECT_EQ(model_path, dir_.Append("df2_super_ns_0521v1_ft1_ep60_v2.ncnn.tamrelbin").value());
}

TEST_F(ModelKitTest, CheckedExtractionCountsValuesWithoutChannelPadding) {
  ModelContract contract;
  contract.inputs = {{0, {1, 4, 1, 1}}};
  ModelKitOutput flat;
  flat.blob = 2;
  flat.kind = ModelKitOutputKind::kConstant;
  flat.shape = {1, 24, 1, 1};
  flat.values = {0.5f};
  ModelKitOutput padded = flat;  // 3 x 2 per channel, padded to 8 floats
  padded.blob = 4;
  padded.shape = {3, 3, 2, 2};
  contract.outputs = {flat, padded};
  std::unique_ptr<InferenceImpl> engine = LoadKitModel(contract);
  std::unique_ptr<InferenceTensor> x(engine->CreateTensor(4, 1));
  x->Fill(0.f);
  std::unique_ptr<InferenceSession> session(engine->CreateSession());
  ASSERT_EQ(session->Input(0, x.get()), 0);
  std::unique_ptr<InferenceTensor> out(engine->CreateTensor());

  // ExtractAtLeast succeeds when the blob holds at least min_values logical values: 24 for the
  // flat constant and 12 for the padded one, not its padded 16; blob 99 does not exist.
  struct Case {
    int blob;
    size_t min_values;
    bool ok;
  } cases[] = {{2, 24, true}, {2, 1, true}, {2, 25, false}, {4, 12, true},
               {4, 13, false}, {99, 1, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractAtLeast(session.get(), c.blob, c.min_values, out.get()) == 0, c.ok)
        << c.blob << " " << c.min_values;
  }
  // A null session or a null tensor gives a nonzero result.
  EXPECT_NE(ExtractAtLeast(nullptr, 2, 1, out.get()), 0);
  EXPECT_NE(ExtractAtLeast(session.get(), 2, 1, nullptr), 0);
}

}  // namespace
}  // namespace tamrel::test
