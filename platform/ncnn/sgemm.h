// Single-precision matrix products for the fast layer paths: a packed,
// cache-blocked matrix product and a matrix-vector product, each with a
// baseline vector form (SSE2 on x86-64, NEON on arm64), an AVX2/FMA form and
// (the matrix product) an AVX-512 form chosen at run time. The layers' own
// loops stay as the reference path.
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
  kAvx512,     // the matrix product's tiles; AVX2/FMA elsewhere
};

// The path the layers use: the fastest the processor runs, unless a test
// chose one.
KernelPath ActiveKernelPath();
bool KernelPathSupported(KernelPath path);
// Tests only; process-wide. Set while no layer runs.
void SetKernelPathForTesting(KernelPath path);

// op(b) as the column matrix of a convolution, gathered from an input of
// w x h per channel with its pads read where they lie: row (channel, ky,
// kx) and column y * out_w + x hold data[channel * step + iy * w + ix] for
// iy = y * stride_h + ky * dilation_h - pad_top and ix = x * stride_w +
// kx * dilation_w - pad_left, or pad_value where that lies outside w x h.
struct SgemmColumns {
  const float* data = nullptr;
  int w = 0, h = 1;
  size_t step = 0;
  int out_w = 0;
  int kernel_w = 1, kernel_h = 1;
  int dilation_w = 1, dilation_h = 1;
  int stride_w = 1, stride_h = 1;
  int pad_left = 0, pad_top = 0;
  float pad_value = 0.f;
};

// c[m x n] = op(a) * op(b) + bias, with op(a) m x k and op(b) k x n, all
// row-major with leading dimensions lda, ldb, ldc. trans_a: a is stored
// k x m; trans_b: b is stored n x k. bias_row (m values, one per row) and
// bias_col (n values) may be null. `path` is kBaseline, kAvx2Fma or kAvx512.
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
  // Instead of a: op(a) as PackSgemmA left it (constant weights, packed once).
  const float* packed_a = nullptr;
  // Instead of b: op(b) gathered from an image.
  const SgemmColumns* columns = nullptr;
  // Instead of b: op(b) as PackSgemmB left it for panels of packed_b_width
  // columns, which must be SgemmPanelWidth of the path (else -1).
  const float* packed_b = nullptr;
  int packed_b_width = 0;
  // After the biases: c = max(c, 0) (relu), or c * leaky_slope where c < 0
  // (leaky).
  bool relu = false;
  bool leaky = false;
  float leaky_slope = 0.f;
  // Packing scratch of SgemmScratchFloats(args, path) floats for a product
  // run on one thread, instead of a block from the workspace.
  float* scratch = nullptr;
};
int Sgemm(const SgemmArgs& args, KernelPath path, int num_threads, Allocator* workspace);

// The packing scratch of one thread for a product of the shape of `args`
// (and any narrower one with the same operands' kinds).
size_t SgemmScratchFloats(const SgemmArgs& args, KernelPath path);

// op(a) packed once for every path: SgemmPackedFloats(m, k) floats into
// `packed`; UnpackSgemmA writes it back as a row-major m x k matrix.
size_t SgemmPackedFloats(int m, int k);
void PackSgemmA(int m, int k, const float* a, int lda, bool trans_a, float* packed);
void UnpackSgemmA(int m, int k, const float* packed, float* a);

// op(b) packed once for the tiles of a path: SgemmPanelWidth(path) columns
// a panel, SgemmPackedBFloats(k, n, width) floats. UnpackSgemmB writes op(b)
// back transposed, as a row-major n x k matrix.
int SgemmPanelWidth(KernelPath path);
size_t SgemmPackedBFloats(int k, int n, int width);
void PackSgemmB(int k, int n, const float* b, int ldb, bool trans_b, int width, float* packed);
void UnpackSgemmB(int k, int n, const float* packed, int width, float* b_transposed);

// y[n] = x[k] * op(b) + bias (may be null) over op(b) as PackSgemmB left it
// for `width` (SgemmPanelWidth of the path, else -1).
int SgemvPacked(int k, int n, const float* packed, int width, const float* x, const float* bias, float* y,
                KernelPath path, int num_threads);

// y[m] = a[m x k] (row-major, leading dimension lda) * x[k] + bias (may be
// null).
void Sgemv(int m, int k, const float* a, int lda, const float* x, const float* bias, float* y, KernelPath path,
           int num_threads);

}  // namespace ncnn

#endif  // PLATFORM_NCNN_SGEMM_H_
