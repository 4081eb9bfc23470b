// Single-precision matrix products for the fast layer paths: a packed,
// cache-blocked matrix product and a matrix-vector product, each with a
// baseline vector form (SSE2 on x86-64, NEON on arm64) and an AVX2/FMA form
// chosen at run time. The layers' own loops stay as the reference path.
//
// Rows and columns are split over `num_threads` (parallel.h) so that each
// output is computed by one thread in the same order: results do not depend
// on the thread count. Scratch memory comes from `workspace` (null:
// fastMalloc); -100 when it cannot be had, else 0.
#ifndef PLATFORM_NCNN_SGEMM_H_
#define PLATFORM_NCNN_SGEMM_H_

#include <stddef.h>

namespace ncnn {

class Allocator;

enum class KernelPath {
  kReference,  // the layers' plain loops
  kBaseline,   // always built and tested
  kAvx2Fma,
};

// The path the layers use: the fastest the processor runs, unless a test
// chose one.
KernelPath ActiveKernelPath();
bool KernelPathSupported(KernelPath path);
// Tests only; process-wide. Set while no layer runs.
void SetKernelPathForTesting(KernelPath path);

// c[m x n] = op(a) * op(b) + bias, with op(a) m x k and op(b) k x n, all
// row-major with leading dimensions lda, ldb, ldc. trans_a: a is stored
// k x m; trans_b: b is stored n x k. bias_row (m values, one per row) and
// bias_col (n values) may be null. `path` is kBaseline or kAvx2Fma.
struct SgemmArgs {
  int m = 0, n = 0, k = 0;
  const float* a = nullptr;
  int lda = 0;
  bool trans_a = false;
  const float* b = nullptr;
  int ldb = 0;
  bool trans_b = false;
  float* c = nullptr;
  int ldc = 0;
  const float* bias_row = nullptr;
  const float* bias_col = nullptr;
};
int Sgemm(const SgemmArgs& args, KernelPath path, int num_threads, Allocator* workspace);

// y[m] = a[m x k] (row-major, leading dimension lda) * x[k] + bias (may be
// null).
void Sgemv(int m, int k, const float* a, int lda, const float* x, const float* bias, float* y, KernelPath path,
           int num_threads);

}  // namespace ncnn

#endif  // PLATFORM_NCNN_SGEMM_H_
