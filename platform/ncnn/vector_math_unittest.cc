// The vector activations against the same functions in double precision,
// over a dense grid, random magnitudes from the subnormals up, and the
// special values, on every instruction path this processor runs.
#include "platform/ncnn/vector_math.h"

#include <float.h>
#include <math.h>

#include <random>
#include <string>
#include <vector>

namespace ncnn {
namespace {

// Each oracle computes the function in double precision, so its own rounding is far below the
// float bounds it is compared against.
double SigmoidOracle(double x) { return 1. / (1. + exp(-x)); }
double TanhOracle(double x) { return tanh(x); }
double SwishOracle(double x) { return x / (1. + exp(-x)); }
double MishOracle(double x) { return x * tanh(log1p(exp(x))); }
double GeluOracle(double x) { return 0.5 * x * erfc(-x / sqrt(2.)); }
double EluOracle(double x) { return x > 0 ? x : expm1(x); }
double GeluTanhArgument(double x) { return sqrt(2. / M_PI) * (x + 0.044715 * x * x * x); }
// 0.5 x (1 + tanh(u)) without its cancellation for negative u.
double GeluTanhOracle(double x) { return x / (1. + exp(-2. * GeluTanhArgument(x))); }
// Its argument u is rounded in float: e^-2u then moves by about 2u times
// that rounding.
double GeluTanhArgumentUlps(double x) { return 2. * fabs(2. * GeluTanhArgument(x)); }

// Describes one function under test: how to compute the expected value, the error it may have, and
// the exact results at both infinities, which are used in place of the oracle there.
struct VectorFunctionCase {
  const char* name;
  VectorFunction function;
  double (*oracle)(double);
  double ulps;  // bound where the result is a normal float
  // Optional extra bound in ulps for each input, added to ulps; only gelu_tanh sets it.
  double (*more_ulps)(double x);
  double at_minus_infinity, at_infinity;  // the limits
};

const VectorFunctionCase kVectorFunctionCases[] = {
    {"sigmoid", VectorFunction::kSigmoid, &SigmoidOracle, 2, nullptr, 0., 1.},
    {"tanh", VectorFunction::kTanh, &TanhOracle, 2, nullptr, -1., 1.},
    {"swish", VectorFunction::kSwish, &SwishOracle, 3, nullptr, 0., INFINITY},
    {"mish", VectorFunction::kMish, &MishOracle, 3, nullptr, 0., INFINITY},
    {"gelu", VectorFunction::kGelu, &GeluOracle, 6, nullptr, 0., INFINITY},
    {"gelu_tanh", VectorFunction::kGeluTanh, &GeluTanhOracle, 4, &GeluTanhArgumentUlps, 0., INFINITY},
    {"elu", VectorFunction::kElu, &EluOracle, 2, nullptr, -1., INFINITY},
};

// Builds the inputs: a grid with step 1/128 over [-120, 120] (30721 values), 20000 random
// magnitudes with alternating signs, 15 special values each with both neighbours and both signs
// (90 values), then 0, -0, NaN and 7. That makes 50815 inputs, which leaves tails of 3, 7 and 15
// for 4, 8 and 16 lanes.
std::vector<float> ActivationInputs() {
  std::vector<float> x;
  for (int i = -120 * 128; i <= 120 * 128; i++) x.push_back(i / 128.f);
  // A fixed seed makes every run see the same inputs.
  std::mt19937 rng(31);
  // Exponents from -46 to 4 give magnitudes from below FLT_TRUE_MIN up to 10^4.
  std::uniform_real_distribution<float> exponent(-46.f, 4.f);
  for (int i = 0; i < 20000; i++) x.push_back((i & 1 ? -1.f : 1.f) * powf(10.f, exponent(rng)));
  for (float v : {0.625f, 20.f, 14.2f, 9.3f, 44.f, 87.336f, 88.7228f, 89.f, 103.97f, 104.f, 105.f, FLT_MIN,
                  FLT_TRUE_MIN, FLT_MAX, INFINITY}) {
    // Each special value is paired with its neighbour toward zero and its neighbour toward
    // infinity; for INFINITY these are FLT_MAX and INFINITY itself.
    for (float s : {v, nextafterf(v, 0.f), nextafterf(v, INFINITY)}) {
      x.push_back(s);
      x.push_back(-s);
    }
  }
  x.push_back(0.f);
  x.push_back(-0.f);
  x.push_back(NAN);
  x.push_back(7.f);
  return x;
}

// The spacing of floats at |v|; subnormal spacing below FLT_MIN.
double FloatUlp(double v) {
  const double a = fabs(v);
  if (a < FLT_MIN) return FLT_TRUE_MIN;
  return ldexp(1., ilogb(a) - 23);
}

// The baseline is always tested; the AVX2/FMA and AVX-512 paths are added only when this processor
// supports them.
std::vector<KernelPath> VectorMathPaths() {
  std::vector<KernelPath> paths = {KernelPath::kBaseline};
  for (KernelPath path : {KernelPath::kAvx2Fma, KernelPath::kAvx512}) {
    if (KernelPathSupported(path)) paths.push_back(path);
  }
  return paths;
}

TEST(NcnnVectorMathTest, EveryFunctionIsWithinItsUlpBoundOfTheDoubleFunction) {
  const std::vector<float> inputs = ActivationInputs();
  ASSERT_NE(inputs.size() % 8, 0u);  // a tail is left
  for (KernelPath path : VectorMathPaths()) {
    for (const VectorFunctionCase& c : kVectorFunctionCases) {
      SCOPED_TRACE(std::string(c.name) + " on path " + std::to_string((int)path));
      std::vector<float> y = inputs;
      // The whole span goes through in one call, so both the whole-vector loop and the zero-padded
      // tail are exercised.
      ApplyVectorFunction(c.function, y.data(), y.size(), path);
      for (size_t i = 0; i < inputs.size(); i++) {
        const float x = inputs[i];
        // Infinite inputs use the stored limits, because the oracle can give NaN there: swish at
        // -inf computes -inf / inf.
        const double want = isinf(x) ? (x < 0 ? c.at_minus_infinity : c.at_infinity) : c.oracle(x);
        if (isnan(want)) {
          EXPECT_TRUE(isnan(y[i])) << "x = " << x;
          continue;
        }
        // An infinite expected value, such as swish at +inf, must be matched exactly.
        if (isinf(want)) {
          EXPECT_EQ(y[i], want) << "x = " << x;
          continue;
        }
        const double error = fabs(y[i] - want);
        if (fabs(want) >= FLT_MIN) {
          // The bound is measured in ulps of the expected value; for gelu_tanh, more_ulps widens
          // it to cover the float rounding of u.
          const double ulps = c.ulps + (c.more_ulps ? c.more_ulps(x) : 0.);
          ASSERT_LE(error, ulps * FloatUlp(want)) << "x = " << x << " got " << y[i] << " want " << want;
        } else {
          // Subnormal results carry the rounding of a subnormal factor.
          ASSERT_LE(error, 4. * (1. + fabs(x)) * FLT_TRUE_MIN) << "x = " << x << " got " << y[i];
        }
      }
    }
  }
}

// Every 97th input is also run alone as a span of 1, which goes only through the padded tail. It
// must match the whole-span result bit for bit; memcmp also tells -0 from 0 and compares NaN bits.
TEST(NcnnVectorMathTest, ResultsDoNotDependOnAnElementsPositionInTheSpan) {
  const std::vector<float> inputs = ActivationInputs();
  for (KernelPath path : VectorMathPaths()) {
    for (const VectorFunctionCase& c : kVectorFunctionCases) {
      SCOPED_TRACE(c.name);
      std::vector<float> whole = inputs;
      ApplyVectorFunction(c.function, whole.data(), whole.size(), path);
      for (size_t i = 0; i < inputs.size(); i += 97) {
        float one = inputs[i];
        ApplyVectorFunction(c.function, &one, 1, path);
        ASSERT_EQ(memcmp(&one, &whole[i], sizeof(float)), 0) << "x = " << inputs[i];
      }
    }
  }
}

}  // namespace
}  // namespace ncnn
