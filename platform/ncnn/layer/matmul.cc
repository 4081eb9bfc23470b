/*
 * Batched matrix product of two blobs with numpy-style broadcasting. forward reads both shapes
 * outermost first and takes the last two extents as the matrix; a single extent makes A one row
 * and B one column. Up to two batch extents are broadcast, and the output is created from the
 * combined shape. Each batch pair then runs through Sgemv or Sgemm on the fast paths, or through a
 * triple loop that maps every logical index through LogicalOffset on the reference path. transB
 * makes B read as N x K instead of K x N.
 */
#include "platform/ncnn/layer/matmul.h"

#include "platform/ncnn/layer/layer_shape.h"
#include "platform/ncnn/sgemm.h"

namespace ncnn {

MatMul::MatMul() : transB(0) {
  one_blob_only = false;
  support_inplace = false;
}

int MatMul::load_param(const ParamDict& pd) {
  transB = pd.get(0, 0);
  return 0;
}

int MatMul::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const {
  if (bottom_blobs.size() != 2 || top_blobs.empty()) return -1;
  const Mat& A = bottom_blobs[0];
  const Mat& B = bottom_blobs[1];
  if (A.empty() || B.empty()) return -1;
  int sa[4], sb[4];
  const int da = OuterFirstShape(A, sa);
  const int db = OuterFirstShape(B, sb);
  // Matrix views: rows x cols plus up to two batch dimensions.
  const int M = da == 1 ? 1 : sa[da - 2];
  const int K = sa[da - 1];
  int KB, N;
  if (db == 1) {
    KB = sb[0];
    N = 1;
  } else if (transB) {
    N = sb[db - 2];
    KB = sb[db - 1];
  } else {
    KB = sb[db - 2];
    N = sb[db - 1];
  }
  // Mismatched inner sizes are refused: A 2x3 with B 4x5 gives K 3 and KB 4, so the call returns
  // -1.
  if (K != KB) return -1;
  const int batch_dims_a = da > 2 ? da - 2 : 0;
  const int batch_dims_b = db > 2 ? db - 2 : 0;
  const int batch_dims = batch_dims_a > batch_dims_b ? batch_dims_a : batch_dims_b;
  // Batch extents right-aligned, as in numpy.
  int ba[2] = {1, 1}, bb[2] = {1, 1}, bo[2] = {1, 1};
  // Right-aligned, so a 3-D A of shape 6xMxK sets ba to {1,6}, and a 4-D A of 5x6xMxK sets it to
  // {5,6}.
  for (int i = 0; i < batch_dims_a; i++) ba[2 - batch_dims_a + i] = sa[i];
  for (int i = 0; i < batch_dims_b; i++) bb[2 - batch_dims_b + i] = sb[i];
  for (int i = 0; i < 2; i++) {
    // Extents must match or one of them must be 1: 3 against 1 broadcasts to 3, while 3 against 2
    // returns -1.
    if (ba[i] != bb[i] && ba[i] != 1 && bb[i] != 1) return -1;
    bo[i] = ba[i] > bb[i] ? ba[i] : bb[i];
  }
  int out_shape[4];
  int out_dims = 0;
  // Only as many batch extents as the larger batch rank are kept, and a vector operand drops its
  // matrix extent, so a vector times a vector gives a single 1.
  for (int i = 2 - batch_dims; i < 2; i++) out_shape[out_dims++] = bo[i];
  if (da != 1) out_shape[out_dims++] = M;
  if (db != 1) out_shape[out_dims++] = N;
  if (out_dims == 0) out_shape[out_dims++] = 1;
  if (!CreateFromOuterFirst(top_blobs[0], out_dims, out_shape, opt.blob_allocator)) return -100;
  Mat& top = top_blobs[0];
  const float* pa = A;
  const float* pb = B;
  float* po = top;
  const size_t mat_a = (size_t)M * K, mat_b = (size_t)K * N, mat_o = (size_t)M * N;
  const KernelPath path = ActiveKernelPath();
  for (int b0 = 0; b0 < bo[0]; b0++) {
    for (int b1 = 0; b1 < bo[1]; b1++) {
      // A batch extent of 1 uses index 0 for every output batch, which reuses the same matrix
      // under broadcasting.
      const size_t ia = ((size_t)(ba[0] == 1 ? 0 : b0) * ba[1] + (ba[1] == 1 ? 0 : b1)) * mat_a;
      const size_t ib = ((size_t)(bb[0] == 1 ? 0 : b0) * bb[1] + (bb[1] == 1 ? 0 : b1)) * mat_b;
      const size_t io = ((size_t)b0 * bo[1] + b1) * mat_o;
      // K of 0 falls through to the loop below, which writes zero sums.
      if (path != KernelPath::kReference && K > 0) {
        // Each matrix is the innermost two extents, so it lies within one
        // channel with its rows back to back.
        const float* ma = pa + LogicalOffset(A, ia);
        const float* mb = pb + LogicalOffset(B, ib);
        float* mo = po + LogicalOffset(top, io);
        // With N of 1 and B a vector or transposed, B is one contiguous row of K, so a
        // matrix-vector product suffices. With M of 1 and transB the roles swap, and B times the
        // row of A gives the output row.
        if (N == 1 && (db == 1 || transB)) {
          Sgemv(M, K, ma, K, mb, nullptr, mo, path, opt.num_threads);
        } else if (M == 1 && transB) {
          Sgemv(N, K, mb, K, ma, nullptr, mo, path, opt.num_threads);
        } else {
          const SgemmArgs g{.m = M, .n = N, .k = K, .a = ma, .lda = K, .b = mb, .ldb = transB ? K : N,
            .trans_b = transB && db != 1, .c = mo, .ldc = N};
          // A nonzero result from Sgemm ends forward with -100.
          if (Sgemm(g, path, opt.num_threads, opt.workspace_allocator) != 0) return -100;
        }
        continue;
      }
      for (int i = 0; i < M; i++) {
        for (int j = 0; j < N; j++) {
          float sum = 0.f;
          for (int k = 0; k < K; k++) {
            const float va = pa[LogicalOffset(A, ia + (size_t)i * K + k)];
            const size_t eb = db == 1 ? k : (transB ? (size_t)j * K + k : (size_t)k * N + j);
            sum += va * pb[LogicalOffset(B, ib + eb)];
          }
          po[LogicalOffset(top, io + (size_t)i * N + j)] = sum;
        }
      }
    }
  }
  return 0;
}

DEFINE_LAYER_CREATOR(MatMul)

}  // namespace ncnn
