/*
 * Runs the custom layers directly, outside any net. The tests cover the flip's axis checks and
 * byte moves, and -100 from every layer whose allocator refuses. They trace K and V band moves by
 * hand on marked matrices. The spline is checked against a double-precision forward spline, its
 * tails and bounds, an identity case and its refusals of short parameter blobs.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ncnn/allocator.h"
#include "platform/ncnn/option.h"
#include "platform/ncnn/paramdict.h"
#include "sdk/kelvora/tts/offline/internal/inference/flip_layer.h"
#include "sdk/kelvora/tts/offline/internal/inference/piecewise_rational_quadratic_transform_layer.h"
#include "sdk/kelvora/tts/offline/internal/inference/relative_position_embedding_layers.h"
#include "testing/ncnn/ncnn_test_support.h"

namespace tamrel::kelvora::tts {
namespace {

using ncnn_test::MakeMat;
using ncnn_test::MatValues;

constexpr int kRow = PiecewiseRationalQuadraticTransformLayer::kParametersPerValue;
// With the 0.001 minimum added, its softplus gives a derivative of 1, like the layer's outer
// derivative.
constexpr double kUnitDerivative = 0.5397424697875977;

// Each allocation through it fails, which forces the -100 path of any layer using it as blob
// allocator.
class RefusingAllocator : public ncnn::Allocator {
 public:
  void* fastMalloc(size_t) override { return nullptr; }
  void fastFree(void*) override {}
};

// 4-byte int elements, the form a flip's axes parameter takes.
ncnn::Mat IntArray(const std::vector<int>& values) {
  ncnn::Mat m(static_cast<int>(values.size()), size_t{4});
  std::copy(values.begin(), values.end(), static_cast<int*>(m.data));
  return m;
}

// A flip layer with `axes` (none when empty); load_param's result in *loaded.
std::unique_ptr<FlipLayer> MakeFlip(const std::vector<int>& axes, int* loaded = nullptr) {
  auto layer = std::make_unique<FlipLayer>();
  ncnn::ParamDict pd;
  // No axes leaves param 0 unset rather than setting it to an empty array.
  if (!axes.empty())
    pd.set(0, IntArray(axes));
  const int result = layer->load_param(pd);
  if (loaded)
    *loaded = result;
  return layer;
}

TEST(FlipLayerTest, RefusesBadAxesAndShares) {
  int loaded = 0;
  // Five entries are refused with -1; four are accepted.
  MakeFlip({0, 1, 2, 3, 0}, &loaded);
  EXPECT_EQ(loaded, -1);
  MakeFlip({0, 1, 2, 3}, &loaded);
  EXPECT_EQ(loaded, 0);

  const ncnn::Mat square = MakeMat(2, 2, {1, 2, 3, 4});
  ncnn::Mat top;
  // With no axes the output shares the input's data and nothing is copied.
  EXPECT_EQ(MakeFlip({})->forward(square, top, ncnn::Option()), 0);
  EXPECT_EQ(top.data, square.data);

  struct Case {
    std::vector<int> axes;
    ncnn::Mat bottom;
  };
  // Axis 2 and axis -3 are both outside a 2-D input, and an empty input is refused too.
  const Case kCases[] = {
      {{2}, square},
      {{-3}, square},
      {{0}, ncnn::Mat()},
  };
  for (const Case& c : kCases) {
    ncnn::Mat out;
    EXPECT_EQ(MakeFlip(c.axes)->forward(c.bottom, out, ncnn::Option()), -1) << c.axes[0];
  }
}

TEST(FlipLayerTest, MovesElementsOfAnySize) {
  // Two-byte elements: the flip moves bytes, not floats.
  ncnn::Mat bottom(3, size_t{2});
  uint16_t* in = static_cast<uint16_t*>(bottom.data);
  in[0] = 1, in[1] = 2, in[2] = 3;
  ncnn::Mat top;
  ASSERT_EQ(MakeFlip({0})->forward(bottom, top, ncnn::Option()), 0);
  const uint16_t* out = static_cast<const uint16_t*>(top.data);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 3), (std::vector<uint16_t>{3, 2, 1}));
}

// The input is 9 x 9, so V's width check passes and each -100 comes from the allocation alone.
TEST(CustomLayersTest, UnallocatableOutputGivesMinus100) {
  RefusingAllocator refusing;
  ncnn::Option opt;
  opt.blob_allocator = &refusing;
  const ncnn::Mat square = MakeMat(9, 9, std::vector<float>(81, 1.f));
  ncnn::Mat top;
  EXPECT_EQ(MakeFlip({0})->forward(square, top, opt), -100);
  EXPECT_EQ(RelativePositionEmbeddingKLayer().forward(square, top, opt), -100);
  EXPECT_EQ(RelativePositionEmbeddingVLayer().forward(square, top, opt), -100);
}

// Value 10 x row + column, so each output names where it came from.
ncnn::Mat Marked(int w, int h) {
  std::vector<float> values;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      values.push_back(static_cast<float>(10 * y + x));
  }
  return MakeMat(w, h, values);
}

TEST(RelativePositionEmbeddingTest, ThreeStepsMoveTheBand) {
  ncnn::Mat top;
  // K with nine relative columns and three rows yields a 3 x 3 matrix.
  ASSERT_EQ(RelativePositionEmbeddingKLayer().forward(Marked(9, 3), top, ncnn::Option()), 0);
  ASSERT_EQ(top.w, 3);
  ASSERT_EQ(top.h, 3);
  // Row 0 from relative columns 4, 5, 6; row 1 from 3, 4, 5; row 2 from 2, 3, 4.
  EXPECT_EQ(MatValues(top), (std::vector<float>{4, 5, 6, 13, 14, 15, 22, 23, 24}));

  // V moves row 1's band, columns 0 to 2, into window columns 3 to 5, which gives 10, 11, 12.
  ASSERT_EQ(RelativePositionEmbeddingVLayer().forward(Marked(3, 3), top, ncnn::Option()), 0);
  ASSERT_EQ(top.w, 9);
  EXPECT_EQ(MatValues(top), (std::vector<float>{0, 0, 0, 0, 0, 1, 2, 0, 0,     //
                                                0, 0, 0, 10, 11, 12, 0, 0, 0,  //
                                                0, 0, 20, 21, 22, 0, 0, 0, 0}));
}

TEST(RelativePositionEmbeddingTest, VRefusesAnInputNarrowerThanItsHeight) {
  ncnn::Mat top;
  // Width 2 is less than height 3, so V refuses the input before allocating.
  EXPECT_EQ(RelativePositionEmbeddingVLayer().forward(Marked(2, 3), top, ncnn::Option()), -1);
}

// The published forward rational-quadratic spline (Durkan et al., "Neural
// Spline Flows", eq. 4) with the layer's constants, in double precision.
class ForwardSpline {
 public:
  // Derivatives 0 and 10 keep the fixed outer value; inner derivative k reads row[19 + k], that is
  // row[20] to row[28].
  explicit ForwardSpline(const float* row) {
    Knots(row, &xs_);
    Knots(row + 10, &ys_);
    derivatives_.assign(11, 0.001 + Softplus(kUnitDerivative));
    for (int k = 1; k < 10; ++k)
      derivatives_[k] = 0.001 + Softplus(row[19 + k]);
  }

  // Values outside [-5, 5] pass through unchanged. Inside, the bin is found by a linear scan of
  // the x knots.
  double operator()(double x) const {
    if (x < -5 || x > 5)
      return x;
    int k = 0;
    while (k < 9 && x >= xs_[k + 1])
      ++k;
    const double width = xs_[k + 1] - xs_[k];
    const double height = ys_[k + 1] - ys_[k];
    const double slope = height / width;
    const double xi = (x - xs_[k]) / width;
    const double mixed = xi * (1 - xi);
    return ys_[k] + height * (slope * xi * xi + derivatives_[k] * mixed) /
                        (slope + (derivatives_[k + 1] + derivatives_[k] - 2 * slope) * mixed);
  }

 private:
  static double Softplus(double u) { return std::log1p(std::exp(u)); }

  // Softmax without subtracting the maximum. The last knot is forced to exactly 5 so rounding
  // cannot leave a gap at the bound.
  static void Knots(const float* unnormalised, std::vector<double>* knots) {
    double sum = 0;
    std::vector<double> e(10);
    for (int k = 0; k < 10; ++k)
      sum += e[k] = std::exp(unnormalised[k] / std::sqrt(192.0));
    knots->assign(1, -5.0);
    double cumulative = 0;
    for (int k = 0; k < 10; ++k) {
      cumulative += 0.001 + 0.99 * e[k] / sum;
      knots->push_back(10 * cumulative - 5);
    }
    knots->back() = 5.0;
  }

  std::vector<double> xs_, ys_, derivatives_;
};

// Runs the spline layer; its result in *result.
ncnn::Mat RunSpline(const ncnn::Mat& parameters, const ncnn::Mat& x, int* result) {
  std::vector<ncnn::Mat> tops(1);
  *result = PiecewiseRationalQuadraticTransformLayer().forward({parameters, x}, tops, ncnn::Option());
  return tops[0];
}

// Normal draws for all 29 floats of every row; callers overwrite the parts they need drawn
// differently.
std::vector<float> RandomParameters(std::mt19937& rng, int rows, double spread) {
  std::normal_distribution<float> normal(0.f, static_cast<float>(spread));
  std::vector<float> values(static_cast<size_t>(rows) * kRow);
  for (float& v : values)
    v = normal(rng);
  return values;
}

TEST(PiecewiseRationalQuadraticTransformTest, InvertsThePublishedForwardSpline) {
  constexpr int kValues = 1000;
  std::mt19937 rng(20261215);
  // Bins from about a third to three times the uniform width after the
  // 1/sqrt(192) scaling; much steeper ones would need more than single
  // precision for the forward spline to give its input back within 1e-4.
  std::vector<float> parameters = RandomParameters(rng, kValues, 8.0);
  std::normal_distribution<float> derivative(0.f, 1.5f);
  std::uniform_real_distribution<float> inside(-5.f, 5.f);
  std::vector<float> x(kValues);
  for (int i = 0; i < kValues; ++i) {
    // Indices 20 to 28 are the nine inner derivatives. The widths and heights keep their spread-8
    // draws.
    for (int k = 20; k < kRow; ++k)
      parameters[static_cast<size_t>(i) * kRow + k] = derivative(rng);
    x[i] = inside(rng);
  }
  int result = 1;
  const ncnn::Mat out =
      RunSpline(MakeMat(kRow, kValues, parameters), MakeMat(kValues, x), &result);
  ASSERT_EQ(result, 0);
  const std::vector<float> y = MatValues(out);
  for (int i = 0; i < kValues; ++i) {
    const ForwardSpline forward(&parameters[static_cast<size_t>(i) * kRow]);
    // The layer gives y, the inverse of x, so the forward spline applied to y must give x back
    // within 1e-4.
    ASSERT_NEAR(forward(y[i]), x[i], 1e-4) << "value " << i;
  }
}

TEST(PiecewiseRationalQuadraticTransformTest, BoundsTailsAndIdentity) {
  std::mt19937 rng(7);
  // -7, 5.5 and -5.0001 lie outside the bounds and must pass through unchanged, even -5.0001.
  const std::vector<float> x = {-7.f, -5.f, 5.f, 5.5f, -5.0001f};
  int result = 1;
  ncnn::Mat out = RunSpline(MakeMat(kRow, 5, RandomParameters(rng, 5, 20.0)), MakeMat(5, x), &result);
  ASSERT_EQ(result, 0);
  // -5 opens bin 0 and 5 closes bin 9: both map onto the bound.
  const std::vector<float> y = MatValues(out);
  EXPECT_EQ(y[0], -7.f);
  EXPECT_NEAR(y[1], -5.f, 1e-5);
  EXPECT_NEAR(y[2], 5.f, 1e-5);
  EXPECT_EQ(y[3], 5.5f);
  EXPECT_EQ(y[4], -5.0001f);

  // Zero widths and heights put the knots on the integers; with unit
  // derivatives the spline is the identity.
  std::vector<float> identity(static_cast<size_t>(41) * kRow, 0.f);
  std::vector<float> grid;
  for (int i = 0; i < 41; ++i) {
    std::fill(identity.begin() + i * kRow + 20, identity.begin() + (i + 1) * kRow,
              static_cast<float>(kUnitDerivative));
    grid.push_back(-5.f + 0.25f * static_cast<float>(i));
  }
  out = RunSpline(MakeMat(kRow, 41, identity), MakeMat(41, grid), &result);
  ASSERT_EQ(result, 0);
  const std::vector<float> same = MatValues(out);
  for (int i = 0; i < 41; ++i)
    EXPECT_NEAR(same[i], grid[i], 1e-6) << grid[i];
}

TEST(PiecewiseRationalQuadraticTransformTest, RefusesShortParameterBlobs) {
  const ncnn::Mat x = MakeMat(4, {0.f, 1.f, 2.f, 3.f});
  struct Case {
    const char* what;
    ncnn::Mat parameters;
  };
  // A stride of 28, three rows for four values, and an empty blob whose stride of 0 gives no rows.
  const Case kCases[] = {
      {"28 values a row", MakeMat(kRow - 1, 4, std::vector<float>((kRow - 1) * 4, 0.f))},
      {"3 rows for 4 values", MakeMat(kRow, 3, std::vector<float>(kRow * 3, 0.f))},
      {"no rows", ncnn::Mat()},
  };
  for (const Case& c : kCases) {
    int result = 0;
    RunSpline(c.parameters, x, &result);
    EXPECT_EQ(result, -1) << c.what;
  }
  std::vector<ncnn::Mat> tops(1);
  // A single bottom is refused before any shape is read.
  EXPECT_EQ(PiecewiseRationalQuadraticTransformLayer().forward({x}, tops, ncnn::Option()), -1);
}

}  // namespace
}  // namespace tamrel::kelvora::tts
