/*
 * Tests the layer building blocks directly and one GRU model end to end: weight decoding from an
 * in-memory byte source, the failures and log lines of short reads and bad arguments, bit-exact
 * agreement of every MatVecAccumulate path with a plain loop, the tanh table and sigmoid, the
 * activation codes, and a reset-after GRU over several frames against a double-precision
 * reference. Log checks capture standard output around the calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testing/zorvel/zorvel_test_models.h"
#include "zorvel/binary_reader.h"
#include "zorvel/layer/activation/activation.h"
#include "zorvel/layer/base_layer.h"
#include "zorvel/layer/mat_vec.h"
#include "zorvel/test/zorvel_test_util.h"
#include "zorvel/zorvel_types.h"

namespace tamrel::zorvel {
namespace {

// Bytes from memory, for the weight decoding.
class MemoryReadCallback final : public ZorvelReadCallback {
 public:
  explicit MemoryReadCallback(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  size_t Read(void* out, size_t size) override {
    // Clamped to what is left, so a request past the end returns a short count instead of reading
    // beyond bytes_.
    const size_t n = std::min(size, bytes_.size() - offset_);
    std::memcpy(out, bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  int64_t Remaining() const override { return static_cast<int64_t>(bytes_.size() - offset_); }

 private:
  std::vector<uint8_t> bytes_;
  size_t offset_ = 0;
};

TEST(ZorvelWeightTest, EachTensorTypeDecodesItsExtremes) {
  struct Case {
    int32_t type;
    std::vector<uint8_t> bytes;  // little-endian stored values
    std::vector<float> expected;
  };
  // Each case holds two values stored in its tensor type's byte layout and the floats ReadWeight
  // must give for them.
  const Case cases[] = {
      {1, {0x80, 0x7f}, {-128.0f / 255.0f, 127.0f / 255.0f}},
      {2, {0x00, 0x80, 0xff, 0x7f}, {-32768.0f / 65535.0f, 32767.0f / 65535.0f}},
      {3, {0x80, 0x7f}, {-128.0f, 127.0f}},
      {4, {0x00, 0x80, 0xff, 0x7f}, {-32768.0f, 32767.0f}},
      {5, {0x00, 0x00, 0x80, 0xbf, 0x00, 0x00, 0x00, 0x41}, {-1.0f, 8.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    MemoryReadCallback source(c.bytes);
    BinaryReader reader(&source);
    std::vector<float> values(2);
    ASSERT_TRUE(BaseLayer::ReadWeight(&reader, 2, values.data(), c.type));
    EXPECT_FLOAT_EQ(values[0], c.expected[0]);
    EXPECT_FLOAT_EQ(values[1], c.expected[1]);
  }
}

TEST(ZorvelWeightTest, ShortReadsAndBadArgumentsFail) {
  // Three bytes: the first call asks for two int16 values, four bytes, so it fails with the
  // short-read line; the later calls fail on a type code, a zero count and a null destination.
  MemoryReadCallback source({0x01, 0x02, 0x03});
  BinaryReader reader(&source);
  float values[2];
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(BaseLayer::ReadWeight(&reader, 2, values, kTensorInt16));
  EXPECT_FALSE(BaseLayer::ReadWeight(&reader, 1, values, 7));
  EXPECT_FALSE(BaseLayer::ReadWeight(&reader, 0, values, kTensorFloat));
  EXPECT_FALSE(BaseLayer::ReadWeight(&reader, 1, nullptr, kTensorFloat));
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("ReadBytes failed, read: 3 expect: 4"), std::string::npos) << output;
  EXPECT_NE(output.find("ReadWeight read int16 failed"), std::string::npos) << output;
  EXPECT_NE(output.find("ReadWeight failed, unsupported tensor type: 7"), std::string::npos);

  // Without a source a read fails without a line.
  BinaryReader no_source(nullptr);
  int32_t value = 0;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(no_source.ReadInt32(&value));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(ZorvelMatVecTest, EveryBlockingEqualsThePlainLoopBitForBit) {
  std::mt19937 random(7);
  std::normal_distribution<float> normal;
  // 64 and more rows take the wide path, in bands of inputs.
  for (int rows : {16, 20, 7, 1, 64, 80, 256}) {
    // The row counts reach every path: 16 the 16-wide one, 20 the 4-wide, 7 and 1 the scalar loop,
    // 64 and 256 whole 64-row blocks, and 80 a 64-row block plus one of 16.
    SCOPED_TRACE(rows);
    // 150 inputs split into bands of 64, 64 and 22 on the wide path, and a stride of rows + 3
    // makes each weight row wider than the output count, so stepping by rows instead would read
    // the wrong weights.
    const int cols = 150;
    const int stride = rows + 3;
    std::vector<float> weights(static_cast<size_t>(cols) * stride);
    std::vector<float> in(cols);
    std::vector<float> out(rows);
    for (float& w : weights)
      w = normal(random);
    for (float& x : in)
      x = normal(random);
    for (float& y : out)
      y = normal(random);
    std::vector<float> expected = out;
    for (int i = 0; i < rows; ++i) {
      volatile float sum = expected[i];  // one rounding per step, as written
      for (int j = 0; j < cols; ++j) {
        const float product = weights[j * stride + i] * in[j];
        sum = sum + product;
      }
      expected[i] = sum;
    }
    MatVecAccumulate(out.data(), in.data(), weights.data(), rows, cols, stride);
    // memcmp rather than a tolerance: every kernel must equal the ordered scalar sum bit for bit.
    EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)));
  }
}

TEST(ZorvelActivationTest, TableHoldsTanhRoundedToSixPlaces) {
  for (int i = 0; i < kSigmoidTableSize; ++i) {
    SCOPED_TRACE(i);
    const double exact = std::tanh(0.04 * i);
    // 6e-7 allows the 5e-7 of rounding to six places plus the float's own rounding.
    EXPECT_NEAR(kSigmoidTanhTable[i], exact, 6e-7);
    // The float nearest a six-place decimal: within half a float step of it.
    const double scaled = static_cast<double>(kSigmoidTanhTable[i]) * 1e6;
    // Below 1 a float step is about 6e-8, so half a step scaled by 1e6 is about 0.03, inside the
    // 0.035 allowed.
    EXPECT_NEAR(scaled, std::round(scaled), 0.035);
  }
  EXPECT_EQ(kSigmoidTanhTable[0], 0.0f);
  EXPECT_EQ(kSigmoidTanhTable[200], 1.0f);
}

TEST(ZorvelActivationTest, SigmoidIsCentredSymmetricAndSaturates) {
  EXPECT_EQ(ZorvelSigmoid(0.0f), 0.5f);
  // Checks sigmoid(-x) = 1 - sigmoid(x) at points 0.37 apart from 0.013 up to just under 30.
  for (float x = 0.013f; x < 30.0f; x += 0.37f)
    EXPECT_NEAR(ZorvelSigmoid(-x), 1.0f - ZorvelSigmoid(x), 1e-7f) << x;
  // From 16 on the last table point (tanh = 1) is used: the expansion from
  // it stays at 1.
  for (float x : {16.0f, 17.5f, 40.0f, INFINITY}) {
    EXPECT_EQ(ZorvelSigmoid(x), 1.0f) << x;
    EXPECT_EQ(ZorvelSigmoid(-x), 0.0f) << x;
  }
  // Just below 16 the value has not yet saturated.
  EXPECT_LT(ZorvelSigmoid(14.0f), 1.0f);
}

TEST(ZorvelActivationTest, AppliesEachCodeAndRefusesOthers) {
  const float in[] = {-2.0f, 0.0f, 3.0f};
  struct Case {
    int32_t code;
    float expected[3];
  };
  // The expected -0.02 for -2 fixes the leaky slope below zero at 0.01.
  const Case cases[] = {
      {kActivationSigmoid, {ZorvelSigmoid(-2.0f), 0.5f, ZorvelSigmoid(3.0f)}},
      {kActivationTanh, {std::tanh(-2.0f), 0.0f, std::tanh(3.0f)}},
      {kActivationRelu, {0.0f, 0.0f, 3.0f}},
      {kActivationLeakyRelu, {-0.02f, 0.0f, 3.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    float out[3];
    ASSERT_TRUE(DoActivationFunction(out, in, 3, c.code));
    for (int i = 0; i < 3; ++i)
      EXPECT_FLOAT_EQ(out[i], c.expected[i]);
  }
  float values[3] = {1, 2, 3};
  ::testing::internal::CaptureStdout();
  // Codes 5 and 0 are refused with a log line, and values, passed as both input and output, must
  // be left as they were.
  EXPECT_FALSE(DoActivationFunction(values, values, 3, 5));
  EXPECT_FALSE(DoActivationFunction(values, values, 3, 0));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Zorvel Activation Not Support"),
            std::string::npos);
  EXPECT_EQ(values[2], 3.0f);
}

class ZorvelGruTest : public test::ZorvelModelTest {};

TEST_F(ZorvelGruTest, ResetAfterWithZeroWeightsFollowsTheGateFormula) {
  // I = 2, H = 3: W and U zero, so z = sigmoid(b_z + c_z), r = sigmoid(b_r +
  // c_r), n = tanh(b_n + r c_n) and h' = z h + (1 - z) n.
  const auto& b = test::kGruResetAfterBiases;
  const std::string path = MadeModel("GruResetAfter");
  ZorvelInferenceEngine engine;
  std::string output;
  ASSERT_TRUE(LoadCapturing(&engine, path.c_str(), &output)) << output;

  const auto sigmoid = [](double x) { return 1.0 / (1.0 + std::exp(-x)); };
  double h[3] = {0, 0, 0};
  // W and U are zero, so the input values do not matter; four frames check that h carries from one
  // call to the next through the layer's output.
  for (int frame = 0; frame < 4; ++frame) {
    const std::vector<float> got = RunFirstOutput(&engine, {1.5f, -2.5f});
    ASSERT_EQ(got.size(), 3u);
    for (int o = 0; o < 3; ++o) {
      // Rows 0 to 2 of b are b_z, b_r, b_n and rows 3 to 5 the recurrent set c_z, c_r, c_n, added
      // to the first two gates and scaled by r for the candidate.
      const double z = sigmoid(static_cast<double>(b[0][o]) + b[3][o]);
      const double r = sigmoid(static_cast<double>(b[1][o]) + b[4][o]);
      const double n = std::tanh(b[2][o] + r * b[5][o]);
      h[o] = z * h[o] + (1.0 - z) * n;
      EXPECT_NEAR(got[o], h[o], 1e-5) << "frame " << frame << " unit " << o;
    }
  }
}

}  // namespace
}  // namespace tamrel::zorvel
