// The activations of vector_math.h written once over GCC vector types, for
// each path's own translation unit: vector_math.cc (4 lanes),
// vector_math_avx2.cc (8 lanes, compiled for AVX2/FMA) and
// vector_math_avx512.cc (16 lanes, compiled for AVX-512). Everything here has
// internal linkage, so code compiled for AVX2 is never shared with the
// baseline's. Include nothing here that defines inline functions with
// external linkage.
#ifndef PLATFORM_NCNN_VECTOR_MATH_KERNELS_H_
#define PLATFORM_NCNN_VECTOR_MATH_KERNELS_H_

#include <stddef.h>
#include <string.h>

namespace ncnn {

// Entry points of the paths; f is a VectorFunction, alpha kElu's scale.
void ApplyVectorFunctionBaseline(int f, float* p, size_t n, float alpha);
void ApplyVectorFunctionAvx2(int f, float* p, size_t n, float alpha);
void ApplyVectorFunctionAvx512(int f, float* p, size_t n, float alpha);

namespace {

template <typename V>
inline V Splat(float v) {
  return V{} + v;
}

// Polynomial coefficients below were fitted (weighted least squares on
// Chebyshev nodes, refined toward the minimax error) against the double
// functions, then rounded to float.

// e^x within 1 ulp: x = n ln2 + r, |r| <= ln2 / 2, e^r = 1 + r + r^2 P(r),
// and 2^n applied in two halves, so that results down to the subnormals and
// up to the overflow come out right.
template <typename V, typename VI>
struct ExpLanes {
  explicit ExpLanes(V x) : x_(x), finite_(x == x) {
    V xc = x < -104.f ? Splat<V>(-104.f) : x;
    xc = xc > 89.f ? Splat<V>(89.f) : xc;
    xc = finite_ ? xc : V{};
    // Adding and removing 1.5 * 2^23 rounds to the nearest integer.
    const V n = (xc * 1.44269504f + 12582912.f) - 12582912.f;
    const V r = (xc - n * 0.693359375f) - n * -2.12194440e-4f;
    V p = Splat<V>(0.00019790357f);
    p = p * r + 0.001394465f;
    p = p * r + 0.008333497f;
    p = p * r + 0.041666295f;
    p = p * r + 0.16666666f;
    p = p * r + 0.5f;
    mantissa_ = (r * r * p + r) + 1.f;
    const VI ni = __builtin_convertvector(n, VI);
    const VI n1 = ni >> 1;
    scale1_ = (V)((n1 + 127) << 23);
    scale2_ = (V)((ni - n1 + 127) << 23);
  }
  V Value() const { return finite_ ? mantissa_ * scale1_ * scale2_ : x_; }
  // k e^x for x <= 0 and |k| <= |x| + 1, rounded once where e^x alone would
  // be subnormal; 0 where it is below them.
  V Times(V k) const {
    const V v = x_ < -104.f ? V{} : mantissa_ * scale1_ * k * scale2_;
    return finite_ ? v : x_;
  }

 private:
  V x_;
  VI finite_;
  V mantissa_, scale1_, scale2_;
};

template <typename V, typename VI>
inline V AbsLanes(V x) {
  return (V)((VI)x & 0x7fffffff);
}

// k / (1 + e^-y), as k e^y / (1 + e^y) for negative y: the left tail keeps
// its precision instead of dividing by an overflowed e^-y.
template <typename V, typename VI>
inline V ScaledSigmoidLanes(V y, V k) {
  const ExpLanes<V, VI> e(-AbsLanes<V, VI>(y));
  return (y < 0.f ? e.Times(k) : k) / (1.f + e.Value());
}

template <typename V, typename VI>
inline V SigmoidLanes(V x) {
  return ScaledSigmoidLanes<V, VI>(x, Splat<V>(1.f));
}

// x + x^3 Q(x^2) near zero, where 1 - 2 / (e^2|x| + 1) would cancel.
template <typename V, typename VI>
inline V TanhLanes(V x) {
  const V a = AbsLanes<V, VI>(x);
  const V z = x * x;
  V q = Splat<V>(-0.0057049785f);
  q = q * z + 0.020639079f;
  q = q * z - 0.05373971f;
  q = q * z + 0.13331442f;
  q = q * z - 0.3333328f;
  const V small = x + x * z * q;
  const V large = 1.f - 2.f / (ExpLanes<V, VI>(a + a).Value() + 1.f);
  const V sign = (V)((VI)x & (VI{} + (int)0x80000000));
  return a < 0.625f ? small : (V)((VI)large | (VI)sign);
}

template <typename V, typename VI>
inline V SwishLanes(V x) {
  return ScaledSigmoidLanes<V, VI>(x, x);
}

// tanh(log(1 + e^x)) = n / (n + 2) with n = e^x (e^x + 2).
template <typename V, typename VI>
inline V MishLanes(V x) {
  const ExpLanes<V, VI> exp(x);
  const V e = exp.Value();
  return x > 20.f ? x : exp.Times(x) * (e + 2.f) / (e * (e + 2.f) + 2.f);
}

// erfc(z) = t e^(-z^2 + P(t)) with t = 1 / (1 + z / 2) for z = |x| / sqrt(2)
// >= 0; z^2 = x^2 / 2 is formed exactly (x split into 12-bit halves) and
// its exponential taken apart, so the tails keep their precision.
template <typename V, typename VI>
inline V GeluLanes(V x) {
  V a = AbsLanes<V, VI>(x);
  a = a < 20.f ? a : Splat<V>(20.f);  // erfc is 0 in float beyond; NaN too
  const V t = 1.f / (1.f + a * 0.35355339f);
  const V ah = (V)((VI)a & (VI{} + (int)0xfffff000));
  const V al = a - ah;
  V p = Splat<V>(0.1488546f);
  p = p * t - 0.7024875f;
  p = p * t + 1.2084854f;
  p = p * t - 0.76631796f;
  p = p * t - 0.021214873f;
  p = p * t - 0.030777708f;
  p = p * t + 0.04575118f;
  p = p * t + 0.38425168f;
  p = p * t + 0.99891764f;
  p = p * t - 1.2654624f;
  const V erfc = t * ExpLanes<V, VI>(p - 0.5f * al * (a + ah)).Value() * ExpLanes<V, VI>(ah * ah * -0.5f).Value();
  const V left = x < -20.f ? V{} : 0.5f * x * erfc;  // no -inf * 0
  return x < 0.f ? left : x * (1.f - 0.5f * erfc);
}

// 0.5 x (1 + tanh(u)) = x sigmoid(2u), which has no cancellation.
template <typename V, typename VI>
inline V GeluTanhLanes(V x) {
  const V u = 0.7978845608f * (x + 0.044715f * x * x * x);
  return ScaledSigmoidLanes<V, VI>(u + u, x);
}

// alpha (e^x - 1) below zero, x above. Above -ln 2 by its series to the
// 10th power (within 1e-9 of it there), where e^x - 1 would cancel; below,
// e^x - 1 loses no more than e^x's own error.
template <typename V, typename VI>
inline V EluLanes(V x, float alpha) {
  V q = Splat<V>(2.7557319e-7f);
  q = q * x + 2.7557319e-6f;
  q = q * x + 2.4801587e-5f;
  q = q * x + 1.9841270e-4f;
  q = q * x + 1.3888889e-3f;
  q = q * x + 8.3333333e-3f;
  q = q * x + 4.1666667e-2f;
  q = q * x + 0.16666667f;
  q = q * x + 0.5f;
  const V series = x + x * x * q;
  const V em1 = x > -0.6931472f ? series : ExpLanes<V, VI>(x).Value() - 1.f;
  return x > 0.f ? x : alpha * em1;
}

// Whole vectors, then the tail through one vector padded with zeros, so
// that every element goes through the same lanes' arithmetic.
template <typename V, typename Fn>
inline void ForEachVector(float* p, size_t n, Fn fn) {
  const size_t lanes = sizeof(V) / sizeof(float);
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    V v;
    memcpy(&v, p + i, sizeof(v));
    v = fn(v);
    memcpy(p + i, &v, sizeof(v));
  }
  if (i == n) return;
  V v = {};
  memcpy(&v, p + i, (n - i) * sizeof(float));
  v = fn(v);
  memcpy(p + i, &v, (n - i) * sizeof(float));
}

template <typename V, typename VI>
inline void ApplyLanes(int f, float* p, size_t n, float alpha) {
  switch (f) {
    case 0:
      return ForEachVector<V>(p, n, [](V x) { return SigmoidLanes<V, VI>(x); });
    case 1:
      return ForEachVector<V>(p, n, [](V x) { return TanhLanes<V, VI>(x); });
    case 2:
      return ForEachVector<V>(p, n, [](V x) { return SwishLanes<V, VI>(x); });
    case 3:
      return ForEachVector<V>(p, n, [](V x) { return MishLanes<V, VI>(x); });
    case 4:
      return ForEachVector<V>(p, n, [](V x) { return GeluLanes<V, VI>(x); });
    case 5:
      return ForEachVector<V>(p, n, [](V x) { return GeluTanhLanes<V, VI>(x); });
    case 6:
      return ForEachVector<V>(p, n, [alpha](V x) { return EluLanes<V, VI>(x, alpha); });
    default:
      return;
  }
}

}  // namespace
}  // namespace ncnn

#endif  // PLATFORM_NCNN_VECTOR_MATH_KERNELS_H_
