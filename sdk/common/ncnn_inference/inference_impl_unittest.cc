/*
 * Tests the inference wrapper with small graphs passed through the test encoder into a temporary
 * folder. It covers loading with missing, null, unparsable and good files, along with the logs and
 * open descriptors; running a ReLU and the custom torch.std layer through a session by index and
 * by name; tensor layout with 16-byte channel steps and reshape; and the options a network keeps.
 */
#include "sdk/common/ncnn_inference/inference_impl.h"

#include <dirent.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "tamrel_base/logger/log_message.h"
#include "testing/ncnn/model_encoder.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

// x -> ReLU -> y, and x -> torch.std -> s: one built-in and one custom layer.
const char kReluStdGraph[] =
    "7767517\n4 5\n"
    "Input in 0 1 x\n"
    "Split split 1 2 x x0 x1\n"
    "ReLU relu 1 1 x0 y\n"
    "torch.std std 1 1 x1 s\n";

// Counts the entries of /proc/self/fd, including "." and ".." and the descriptor opendir holds.
// Only the difference between two calls is used, so these constant extras cancel.
size_t OpenDescriptorCount() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir))
      ++count;
    closedir(dir);
  }
  return count;
}

class InferenceImplTest : public ::testing::Test {
 protected:
  // A fresh folder for each test, removed in TearDown.
  void SetUp() override { ASSERT_TRUE(base::CreateNewTempDirectory("inference_impl_", &dir_)); }
  void TearDown() override { EXPECT_TRUE(base::DeletePathRecursively(dir_)); }

  std::string Path(const std::string& name) const { return dir_.Append(name).value(); }

  // Writes the enciphered pair "<name>.tamrelparams" / "<name>.tamrelbin".
  void WriteModel(const std::string& name, const std::string& param_text,
                  const std::string& weights) {
    std::string param_file, weight_file;
    // Both files pass through the encoder, because LoadModel reads only the enciphered format.
    ASSERT_TRUE(ncnn_test::EncodeParamText(param_text, {}, &param_file));
    ASSERT_TRUE(ncnn_test::EncodeWeights(weights, {}, &weight_file));
    ASSERT_TRUE(base::WriteFile(base::FilePath(Path(name + ".tamrelparams")), param_file));
    ASSERT_TRUE(base::WriteFile(base::FilePath(Path(name + ".tamrelbin")), weight_file));
  }

  // A line matches only when the severity is the same and the line has both the tag and `text`.
  bool Logged(const std::string& text, int severity) const {
    for (const auto& line : log_.lines()) {
      if (line.severity == severity && line.text.find("[ncnn-inference]") != std::string::npos &&
          line.text.find(text) != std::string::npos)
        return true;
    }
    return false;
  }

  base::FilePath dir_;
  // The capture lasts the whole test, so Logged also sees lines from earlier cases; each case's
  // messages differ by their paths.
  test::ScopedLogSinkCapture log_;
};

TEST_F(InferenceImplTest, LoadModelOpensBothFilesAndReportsEachOutcome) {
  WriteModel("good", kReluStdGraph, "");
  // NoSuchLayer is not registered, so parsing this graph fails.
  WriteModel("unknown_layer", "7767517\n2 2\nInput in 0 1 x\nNoSuchLayer op 1 1 x y\n", "");
  // Plain text, not enciphered, so deciphering the weights fails.
  ASSERT_TRUE(base::WriteFile(base::FilePath(Path("garbage.tamrelbin")), "not a cipher text"));
  const std::string good_param = Path("good.tamrelparams");
  const std::string good_bin = Path("good.tamrelbin");
  const std::string missing = Path("missing.tamrelparams");
  const std::string bad_param = Path("unknown_layer.tamrelparams");
  const std::string bad_bin = Path("garbage.tamrelbin");
  struct Case {
    const char* what;
    const char* param;
    const char* model;
    int result;
    std::vector<std::string> errors;
  };
  const Case kCases[] = {
      {"missing graph", missing.c_str(), good_bin.c_str(), -1,
       {"load model failed, param_path: " + missing + ", model_path: " + good_bin +
        ", open file failed"}},
      {"missing weights", good_param.c_str(), missing.c_str(), -1,
       {"load model failed, param_path: " + good_param + ", model_path: " + missing +
        ", open file failed"}},
      {"null paths", nullptr, nullptr, -1,
       {"load model failed, param_path: , model_path: , open file failed"}},
      {"graph that fails to parse, weights that fail to decipher",
       bad_param.c_str(), bad_bin.c_str(), -1,
       {"layer NoSuchLayer not exists or registered", "decipher model file failed",
        "load model failed, param_path: " + bad_param + ", load_param_res: -1, model_path: " +
            bad_bin + ", load_model_res: "}},
      {"good pair", good_param.c_str(), good_bin.c_str(), 0, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto impl = InferenceImpl::Create();
    ASSERT_NE(impl, nullptr);
    // Counted around LoadModel alone, so a file the load leaves open shows as a difference.
    const size_t descriptors = OpenDescriptorCount();
    EXPECT_EQ(impl->LoadModel(c.param, c.model), c.result);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    for (const std::string& error : c.errors)
      EXPECT_TRUE(Logged(error, LOG_ERROR)) << error;
    if (c.result == 0) {
      EXPECT_TRUE(Logged("load model success, param_path: " + good_param +
                             ", model_path: " + good_bin,
                         LOG_INFO));
      EXPECT_EQ(impl->OutputCount(), 2u);
    } else {
      // A failed load clears the net, so no outputs remain.
      EXPECT_EQ(impl->OutputCount(), 0u);
    }
  }
}

TEST_F(InferenceImplTest, SessionsRunTheLoadedGraphByIndexAndName) {
  WriteModel("m", kReluStdGraph, "");
  auto impl = InferenceImpl::Create();
  ASSERT_EQ(impl->LoadModel(Path("m.tamrelparams").c_str(), Path("m.tamrelbin").c_str()), 0);
  EXPECT_EQ(impl->InputIndexes(), std::vector<int>({0}));
  // Blobs are numbered in order of first appearance (x 0, x0 1, x1 2, y 3, s 4). y and s feed no
  // layer, so they are the outputs.
  EXPECT_EQ(impl->OutputIndexes(), std::vector<int>({3, 4}));

  std::unique_ptr<InferenceTensor> in(impl->CreateTensor(2, 2));
  const float values[] = {-1.f, 2.f, 3.f, -4.f};
  // A 2-D tensor has no channel padding, so the four floats lie contiguously.
  memcpy(in->Data(), values, sizeof(values));
  std::unique_ptr<InferenceTensor> relu(impl->CreateTensor());
  std::unique_ptr<InferenceTensor> deviation(impl->CreateTensor());
  std::unique_ptr<InferenceSession> session = impl->MakeSession();
  ASSERT_EQ(session->Input(0, in.get()), 0);
  // Null tensors are refused and leave the fed input and the pass alone.
  EXPECT_EQ(session->Input(0, nullptr), -1);
  EXPECT_EQ(session->Input("x", nullptr), -1);
  EXPECT_EQ(session->Extract(3, nullptr), -1);
  EXPECT_EQ(session->Extract("y", nullptr), -1);
  ASSERT_EQ(session->Extract(3, relu.get()), 0);
  ASSERT_EQ(session->Extract("s", deviation.get()), 0);
  const float* y = static_cast<const float*>(relu->Data());
  EXPECT_EQ(std::vector<float>(y, y + 4), std::vector<float>({0.f, 2.f, 3.f, 0.f}));
  // Columns (-1, 3) and (2, -4): sample deviations sqrt(8) and sqrt(18).
  const float* s = static_cast<const float*>(deviation->Data());
  EXPECT_FLOAT_EQ(s[0], sqrtf(8.f));
  EXPECT_FLOAT_EQ(s[1], sqrtf(18.f));
  // An unknown index or name gives a non-zero runtime result.
  EXPECT_NE(session->Extract(99, relu.get()), 0);
  EXPECT_NE(session->Extract("nothing", relu.get()), 0);

  EXPECT_EQ(session->Reserved0(), -1);
  EXPECT_EQ(session->Reserved1(), -1);
  EXPECT_EQ(session->Reserved2(), -1);
  EXPECT_EQ(session->Reserved3(), -1);
  EXPECT_EQ(impl->Reserved0(), 0);
  EXPECT_EQ(impl->Reserved1(), 0);
  EXPECT_EQ(impl->Reserved2(), 0);
}

TEST_F(InferenceImplTest, TensorsExposeNcnnLayoutAndReshape) {
  auto impl = InferenceImpl::Create();
  struct Case {
    int w, h, c;
    size_t channel_step;
  };
  // Channels start on 16-byte boundaries: 18 floats take 20.
  const Case kCases[] = {{18, 1, 48, 20}, {72, 2, 24, 144}, {5, 3, 2, 16}, {144, 2, 1, 288}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.c);
    std::unique_ptr<InferenceTensor> t(c.c == 1 ? impl->CreateTensor(c.w, c.h)
                                                : impl->CreateTensor(c.w, c.h, c.c));
    ASSERT_FALSE(t->Empty());
    EXPECT_EQ(t->W(), c.w);
    EXPECT_EQ(t->H(), c.h);
    EXPECT_EQ(t->C(), c.c);
    EXPECT_EQ(t->Total(), c.channel_step * c.c);
    auto* base = static_cast<unsigned char*>(t->Data());
    // Channel offsets are steps in elements times 4 bytes.
    EXPECT_EQ(t->Channel(1), base + c.channel_step * 4);
    EXPECT_EQ(t->Row(1), base + c.w * 4);
    t->Fill(2.5f);
    const float* all = static_cast<const float*>(t->Data());
    for (size_t i = 0; i < t->Total(); ++i)
      ASSERT_EQ(all[i], 2.5f) << "element " << i;

    const int count = c.w * c.h * c.c;
    // One more than the element count, so reshape refuses and the tensor becomes empty.
    t->Reshape(count + 1);
    EXPECT_TRUE(t->Empty());
  }
  // A 3 x 1 x 2 tensor has a step of 4, so eight slots hold the values 0 to 7, with the padding at
  // 3 and 7.
  std::unique_ptr<InferenceTensor> padded(impl->CreateTensor(3, 1, 2));
  float* data = static_cast<float*>(padded->Data());
  for (int i = 0; i < 8; ++i)
    data[i] = static_cast<float>(i);
  // The reshape copies out the six real elements and drops the padding slots 3 and 7.
  padded->Reshape(6);
  ASSERT_FALSE(padded->Empty());
  EXPECT_EQ(padded->W(), 6);
  const float* flat = static_cast<const float*>(padded->Data());
  EXPECT_EQ(std::vector<float>(flat, flat + 6), std::vector<float>({0, 1, 2, 4, 5, 6}));

  auto empty = InferenceTensor::Create();
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->Empty());
  auto plane = InferenceTensor::Create(4, 3);
  // A 4 x 3 plane has no padding: Total is 12.
  EXPECT_EQ(plane->Total(), 12u);
}

TEST_F(InferenceImplTest, OptionsKeepTheirDefaultsAndTheCallersValues) {
  const InferenceOptions defaults;
  EXPECT_EQ(defaults.thread_count, 1);
  EXPECT_TRUE(defaults.use_packing_layout);
  EXPECT_FALSE(defaults.use_fp16_storage);
  InferenceOptions options;
  options.thread_count = 2;
  // The reserved flag and the text have no runtime counterpart, but the network still keeps them
  // in its options.
  options.reserved_flag_a = true;
  options.option_text = "kept";
  auto impl = InferenceImpl::Create(options);
  EXPECT_EQ(impl->options().thread_count, 2);
  EXPECT_TRUE(impl->options().reserved_flag_a);
  EXPECT_EQ(impl->options().option_text, "kept");
}

}  // namespace
}  // namespace tamrel
