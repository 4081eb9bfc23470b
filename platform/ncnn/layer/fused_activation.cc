/*
 * Applies an optional activation to float data after another layer's compute. FusedActivationValid
 * checks at load time that a type is known and has its parameters. ApplyFusedActivation then runs
 * on each channel plane. On any kernel path other than the reference one, ReLU, sigmoid and mish
 * use vector code; every other case uses the scalar loops.
 */
#include "platform/ncnn/layer/fused_activation.h"

#include <math.h>
#include <string.h>

#include "platform/ncnn/vector_math.h"

namespace ncnn {
namespace {

// A 16-byte GCC/Clang vector type holding four float lanes.
typedef float Lanes4 __attribute__((vector_size(16)));

// max(x, 0) four lanes at a time (SSE2 / NEON); NaN gives 0 as fmaxf does.
void RectifyLanes(float* p, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Lanes4 v;
    // Going through memcpy lets a pointer with any alignment be loaded into and stored from the
    // vector.
    memcpy(&v, p + i, sizeof(v));
    v = v > 0.f ? v : 0.f;
    memcpy(p + i, &v, sizeof(v));
  }
  // The tail handles the last up to three elements: with n = 10, the lanes cover 0 to 7 and this
  // loop covers 8 and 9.
  for (; i < n; i++) p[i] = p[i] > 0.f ? p[i] : 0.f;
}

}  // namespace

bool FusedActivationValid(int type, const Mat& params) {
  switch (type) {
    case 0:
    case 1:
    case 4:
    case 5:
      return true;
    // Leaky ReLU reads one slope from params; clip and hard swish each read two values.
    case 2:
      return params.w >= 1;
    case 3:
    case 6:
      return params.w >= 2;
    default:
      return false;
  }
}

void ApplyFusedActivation(float* p, size_t n, int type, const Mat& params) {
  const KernelPath path = ActiveKernelPath();
  if (path != KernelPath::kReference && (type == 4 || type == 5)) {
    ApplyVectorFunction(type == 4 ? VectorFunction::kSigmoid : VectorFunction::kMish, p, n, path);
    return;
  }
  if (path != KernelPath::kReference && type == 1) {
    RectifyLanes(p, n);
    return;
  }
  const float* a = params;
  switch (type) {
    case 1:
      for (size_t i = 0; i < n; i++) p[i] = fmaxf(p[i], 0.f);
      break;
    case 2:
      for (size_t i = 0; i < n; i++) p[i] = p[i] < 0.f ? p[i] * a[0] : p[i];
      break;
    case 3:
      for (size_t i = 0; i < n; i++) p[i] = fminf(fmaxf(p[i], a[0]), a[1]);
      break;
    case 4:
      for (size_t i = 0; i < n; i++) p[i] = 1.f / (1.f + expf(-p[i]));
      break;
    case 5:
      // Above 20, softplus(x) equals x to float precision, so the log1pf(expf(x)) call is skipped.
      for (size_t i = 0; i < n; i++) p[i] = p[i] * tanhf(p[i] > 20.f ? p[i] : log1pf(expf(p[i])));
      break;
    case 6:
      // Hard swish: x * clamp(alpha x + beta, 0, 1). With alpha 0.2, beta 0.5 and x = 1, the
      // result is 0.7.
      for (size_t i = 0; i < n; i++) p[i] = p[i] * fminf(fmaxf(p[i] * a[0] + a[1], 0.f), 1.f);
      break;
    default:
      break;
  }
}

void ApplyFusedActivation(Mat& m, int type, const Mat& params) {
  // Type 0 means no activation, so the walk is skipped entirely.
  if (type == 0) return;
  // Only w*h*d values of each channel are processed; the padding up to cstep is left alone.
  const size_t plane = (size_t)m.w * m.h * m.d;
  for (int q = 0; q < m.c; q++) ApplyFusedActivation((float*)m.data + (size_t)q * m.cstep, plane, type, params);
}

}  // namespace ncnn
