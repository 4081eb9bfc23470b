/*
 * Computes a matrix product plus an optionally broadcast C, then scales the result. load_param
 * reads the flags and sizes. load_model reads whichever of A, B and C are marked constant from the
 * weights, in that order. forward takes the remaining operands from the bottoms in order, checks
 * that the inner sizes agree, and allocates the top in the chosen layout. It then writes each
 * element as (dot + C * beta) * alpha. On any non-reference kernel path the full product is first
 * formed by Sgemm; otherwise each dot product is summed inline.
 */
#include "platform/ncnn/layer/gemm.h"

#include "platform/ncnn/layer/layer_shape.h"
#include "platform/ncnn/sgemm.h"

namespace ncnn {
namespace {

// The broadcast type of a C operand for an M x N product, or -1.
int BroadcastTypeOf(const Mat& c, int M, int N) {
  // A single value is type 0 whatever its shape. It is checked first, so a one-element C with M ==
  // 1 is not treated as per-row.
  if (ElementCount(c) == 1) return 0;
  // When M == N, a 1-D C matches this per-row case first, so it is never applied per column.
  if (c.dims == 1 && c.w == M) return 1;
  if (c.dims == 1 && c.w == N) return 4;
  if (c.dims == 2 && c.w == 1 && c.h == M) return 2;
  if (c.dims == 2 && c.w == N && c.h == M) return 3;
  if (c.dims == 2 && c.w == N && c.h == 1) return 4;
  return -1;
}

}  // namespace

Gemm::Gemm()
    : alpha(1.f), beta(1.f), transA(0), transB(0), constantA(0), constantB(0), constantC(0), constantM(0),
      constantN(0), constantK(0), constant_broadcast_type_C(0), output_N1M(0), output_elempack(0),
      output_elemtype(0), output_transpose(0) {
  one_blob_only = false;
  support_inplace = false;
}

int Gemm::load_param(const ParamDict& pd) {
  alpha = pd.get(0, 1.f);
  beta = pd.get(1, 1.f);
  transA = pd.get(2, 0);
  transB = pd.get(3, 0);
  constantA = pd.get(4, 0);
  constantB = pd.get(5, 0);
  constantC = pd.get(6, 0);
  constantM = pd.get(7, 0);
  constantN = pd.get(8, 0);
  constantK = pd.get(9, 0);
  constant_broadcast_type_C = pd.get(10, 0);
  output_N1M = pd.get(11, 0);
  output_elempack = pd.get(12, 0);
  output_elemtype = pd.get(13, 0);
  output_transpose = pd.get(14, 0);
  if (constantM < 0 || constantN < 0 || constantK < 0) return -1;
  // For a constant C, -1 means no C at all, and 0 to 4 are the broadcast types that load_model
  // reads.
  if (constantC && (constant_broadcast_type_C < -1 || constant_broadcast_type_C > 4)) return -1;
  return 0;
}

int Gemm::load_model(const ModelBin& mb) {
  const int M = constantM, N = constantN, K = constantK;
  if (constantA) {
    // The loads take width first. An untransposed A is K wide and M high, so M = 2 and K = 3 load
    // w = 3, h = 2.
    A_data = transA ? mb.load(M, K, 0) : mb.load(K, M, 0);
    if (A_data.empty()) return -100;
  }
  if (constantB) {
    B_data = transB ? mb.load(K, N, 0) : mb.load(N, K, 0);
    if (B_data.empty()) return -100;
  }
  if (constantC && constant_broadcast_type_C != -1) {
    switch (constant_broadcast_type_C) {
      case 0:
        C_data = mb.load(1, 0);
        break;
      case 1:
        C_data = mb.load(M, 0);
        break;
      case 2:
        C_data = mb.load(1, M, 0);
        break;
      case 3:
        C_data = mb.load(N, M, 0);
        break;
      default:
        C_data = mb.load(N, 1, 0);
        break;
    }
    if (C_data.empty()) return -100;
  }
  return 0;
}

int Gemm::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const {
  size_t next = 0;
  // Non-constant operands take bottoms in order, so with constantA set the first bottom is B and
  // the second is C.
  auto operand = [&](bool constant, const Mat& weights) -> const Mat* {
    if (constant) return &weights;
    return next < bottom_blobs.size() ? &bottom_blobs[next++] : nullptr;
  };
  const Mat* a = operand(constantA, A_data);
  const Mat* b = operand(constantB, B_data);
  // C is absent when it is constant with type -1, or when it is not constant and no bottom remains
  // for it.
  const Mat* c = constantC ? (constant_broadcast_type_C == -1 ? nullptr : &C_data)
                           : (next < bottom_blobs.size() ? &bottom_blobs[next++] : nullptr);
  if (!a || !b || a->empty() || b->empty() || top_blobs.empty()) return -1;
  if (a->dims > 2 || b->dims > 2) return -1;
  // With transA set, A is stored M wide and K high, so its rows are indexed by k.
  const int M = transA ? a->w : a->h;
  const int K = transA ? a->h : a->w;
  const int N = transB ? b->h : b->w;
  // B's inner size must match A's: a 2 x 3 product A needs a B of 3 rows.
  if ((transB ? b->w : b->h) != K) return -1;
  int c_type = -1;
  if (c && !c->empty()) {
    // A constant C uses its loaded type. A bottom C has its type inferred from its shape, and
    // forward fails if no shape matches.
    c_type = constantC ? constant_broadcast_type_C : BroadcastTypeOf(*c, M, N);
    if (c_type < 0) return -1;
  }
  Mat& top = top_blobs[0];
  if (output_transpose) {
    // output_transpose takes precedence over output_N1M.
    top.create(M, N, 4u, opt.blob_allocator);
  } else if (output_N1M) {
    // The N1M layout gives M channels of 1 x N, so successive rows are cstep apart rather than N
    // apart.
    top.create(N, 1, M, 4u, opt.blob_allocator);
  } else {
    top.create(N, M, 4u, opt.blob_allocator);
  }
  if (top.empty()) return -100;
  const float* pa = *a;
  const float* pb = *b;
  const float* pc = c_type >= 0 ? (const float*)*c : nullptr;
  // The fast path forms the whole product first.
  const KernelPath path = ActiveKernelPath();
  Mat product;
  if (path != KernelPath::kReference) {
    product.create(N, M, 4u, opt.workspace_allocator);
    if (product.empty()) return -100;
    // The leading dimensions are the stored row widths: M for a transposed A and K otherwise, N
    // for B and K for a transposed B. The product always comes out M high and N wide.
    const SgemmArgs g{.m = M, .n = N, .k = K, .a = pa, .lda = transA ? M : K, .trans_a = transA != 0, .b = pb,
      .ldb = transB ? K : N, .trans_b = transB != 0, .c = product, .ldc = N};
    if (Sgemm(g, path, opt.num_threads, opt.workspace_allocator) != 0) return -100;
  }
  for (int i = 0; i < M; i++) {
    for (int j = 0; j < N; j++) {
      float sum = 0.f;
      // An empty product marks the reference path, where the dot product is summed here instead.
      if (!product.empty()) {
        sum = ((const float*)product.data)[(size_t)i * N + j];
      } else {
        for (int k = 0; k < K; k++) {
          const float va = transA ? pa[(size_t)k * M + i] : pa[(size_t)i * K + k];
          const float vb = transB ? pb[(size_t)j * K + k] : pb[(size_t)k * N + j];
          sum += va * vb;
        }
      }
      if (pc) {
        float vc;
        switch (c_type) {
          case 0:
            vc = pc[0];
            break;
          case 1:
          case 2:
            vc = pc[i];
            break;
          case 3:
            vc = pc[(size_t)i * N + j];
            break;
          default:
            vc = pc[j];
            break;
        }
        // beta scales only C, and alpha scales the whole sum: a product of 2 with C 1, beta 3 and
        // alpha 0.5 gives (2 + 3) * 0.5 = 2.5.
        sum += vc * beta;
      }
      sum *= alpha;
      // The transposed top is M wide, so element (i, j) is stored at j * M + i.
      if (output_transpose) {
        ((float*)top.data)[(size_t)j * M + i] = sum;
      } else if (output_N1M) {
        ((float*)top.data)[(size_t)i * top.cstep + j] = sum;
      } else {
        ((float*)top.data)[(size_t)i * N + j] = sum;
      }
    }
  }
  return 0;
}

DEFINE_LAYER_CREATOR(Gemm)

}  // namespace ncnn
