#include "platform/ncnn/sgemm.h"

#include <limits.h>
#include <stddef.h>
#include <string.h>

#include <atomic>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/ncnn/allocator.h"
#include "platform/ncnn/cpu.h"
#include "platform/ncnn/mat.h"
#include "platform/ncnn/parallel.h"

namespace ncnn {
namespace {

std::atomic<int> g_forced_path{-1};

bool CpuRunsAvx2Fma() { return cpu_support_x86_avx2_fma() != 0; }

bool CpuRunsAvx512() { return cpu_support_x86_avx512() != 0; }

// Blocking: a kKc x kNc panel of op(b) stays in L2, a kMc x kKc panel of
// op(a) in L1/L2. kMc and kNc are multiples of every path's tile.
const int kKc = 256;
const int kMc = 96;
const int kNc = 256;

// op(a) is packed in panels of kPanelRows rows, kc columns of kPanelRows
// values each, the same for every path: each path's tile takes a whole
// number of rows of a panel (4, 6 or 12). A copy packed once (PackSgemmA)
// holds, per block of kKc columns, the panels of every row, so a block of
// rows from ic on starts ic * kc floats into its column block.
const int kPanelRows = 12;

inline int PaddedRows(int m) { return (m + kPanelRows - 1) / kPanelRows * kPanelRows; }

// op(b) packed once (PackSgemmB) holds, per block of kKc rows, the panels
// of every column, so a block of columns from jc on starts jc * kc floats
// into its row block.
inline int PaddedColumns(int n, int width) { return (n + width - 1) / width * width; }

// What the last block of k adds to a tile as it is stored: the tile's
// row and column biases (first row, first column; either may be null) and
// the activation.
struct TileEnd {
  const float* bias_row;
  const float* bias_col;
  bool relu;
  bool leaky;
  float leaky_slope;
};

inline TileEnd EndOf(const SgemmArgs& g, int row, int col) {
  return TileEnd{g.bias_row ? g.bias_row + row : nullptr, g.bias_col ? g.bias_col + col : nullptr, g.relu, g.leaky,
                 g.leaky_slope};
}

inline bool Finishes(const SgemmArgs& g) { return g.bias_row || g.bias_col || g.relu || g.leaky; }

typedef float v4sf __attribute__((vector_size(16)));

// The matrix-vector rows' fixed-count loops carry "#pragma GCC unroll": at
// -O2 GCC would keep them as loops and spill the accumulators.

inline v4sf LoadV4(const float* p) {
  v4sf v;
  memcpy(&v, p, sizeof(v));
  return v;
}

inline void StoreV4(float* p, v4sf v) { memcpy(p, &v, sizeof(v)); }

inline int MinInt(int a, int b) { return a < b ? a : b; }

// Packs op(a)[i0, i0 + mc) x [p0, p0 + kc) (a, lda, trans_a) into panels;
// rows past the end are zero.
void PackA(const float* a, int lda, bool trans_a, int i0, int mc, int p0, int kc, float* out) {
  for (int ir = 0; ir < mc; ir += kPanelRows) {
    const int rows = MinInt(kPanelRows, mc - ir);
    if (trans_a) {
      // a is k x m: the panel's values for column p are contiguous.
      for (int p = 0; p < kc; p++) {
        const float* src = a + (size_t)(p0 + p) * lda + i0 + ir;
        for (int i = 0; i < kPanelRows; i++) out[(size_t)p * kPanelRows + i] = i < rows ? src[i] : 0.f;
      }
    } else {
      for (int i = 0; i < kPanelRows; i++) {
        const float* src = a + (size_t)(i0 + ir + i) * lda + p0;
        for (int p = 0; p < kc; p++) out[(size_t)p * kPanelRows + i] = i < rows ? src[p] : 0.f;
      }
    }
    out += (size_t)kc * kPanelRows;
  }
}

// Copies `cols` values (NR or fewer) into a panel row and zeroes the rest.
template <int NR>
inline void PanelRow(const float* src, int cols, float* dst) {
  if (cols == NR) {
    memcpy(dst, src, sizeof(float) * NR);
    return;
  }
  for (int j = 0; j < NR; j++) dst[j] = j < cols ? src[j] : 0.f;
}

// `length` values of one column-matrix row from input row iy of `channel`,
// from column ix on, every stride_w-th column, the pad value outside the
// input.
inline void GatherRun(const SgemmColumns& s, const float* channel, int iy, int ix, int length, float* d) {
  const float pad = s.pad_value;
  if (iy < 0 || iy >= s.h) {
    for (int j = 0; j < length; j++) d[j] = pad;
    return;
  }
  const float* row = channel + (size_t)iy * s.w;
  // In 64 bits: a stride near INT_MAX plus the pads or the width wraps an
  // int.
  const long long stride = s.stride_w;
  // Pads before (ix + j stride < 0), the data, pads after (>= w).
  const long long before = ix < 0 ? (-(long long)ix + stride - 1) / stride : 0;
  const int first = (int)(before < length ? before : length);
  const long long left = (long long)s.w - ix;
  const long long inside = left > 0 ? (left + stride - 1) / stride : 0;
  const int last = (int)(inside < first ? first : inside < length ? inside : length);
  for (int j = 0; j < first; j++) d[j] = pad;
  if (stride == 1) {
    if (last > first) memcpy(d + first, row + ix + first, sizeof(float) * (last - first));
  } else {
    for (int j = first; j < last; j++) d[j] = row[ix + j * stride];
  }
  for (int j = last; j < length; j++) d[j] = pad;
}

// The column matrix's rows [p0, p0 + kc) over columns [j0, j0 + nc), in
// panels of NR columns, each panel written in order. A panel's columns are
// runs along one output row (input columns stride_w apart), found once per
// panel; the parts of a run that fall in the pads take the pad value.
template <int NR>
void PackColumns(const SgemmColumns& s, int p0, int kc, int j0, int nc, float* out) {
  const int taps = s.kernel_w * s.kernel_h;
  // Per row: its channel, and where its tap reads relative to the output
  // position's own input coordinates.
  const float* channel[kKc];
  int tap_y[kKc], tap_x[kKc];
  for (int p = 0; p < kc; p++) {
    const int r = p0 + p;
    const int t = r % taps;
    channel[p] = s.data + (size_t)(r / taps) * s.step;
    tap_y[p] = t / s.kernel_w * s.dilation_h - s.pad_top;
    tap_x[p] = t % s.kernel_w * s.dilation_w - s.pad_left;
  }
  const int stride = s.stride_w;
  int y = j0 / s.out_w, x = j0 % s.out_w;
  for (int jr = 0; jr < nc; jr += NR) {
    const int cols = MinInt(NR, nc - jr);
    int run_start[NR], run_length[NR], run_y[NR], run_x[NR];
    int runs = 0;
    for (int j = 0; j < cols; runs++) {
      if (x == s.out_w) {
        x = 0;
        y++;
      }
      const int length = MinInt(cols - j, s.out_w - x);
      run_start[runs] = j;
      run_length[runs] = length;
      run_y[runs] = y * s.stride_h;
      run_x[runs] = x * stride;
      j += length;
      x += length;
    }
    float* panel = out + (size_t)jr * kc;
    if (runs == 1 && cols == NR) {
      // The whole panel along one output row: most rows are one copy.
      for (int p = 0; p < kc; p++) {
        const int iy = run_y[0] + tap_y[p];
        const int ix = run_x[0] + tap_x[p];
        float* dst = panel + (size_t)p * NR;
        if (iy >= 0 && iy < s.h && ix >= 0 && ix + (long long)(NR - 1) * stride < s.w) {
          const float* src = channel[p] + (size_t)iy * s.w + ix;
          if (stride == 1) {
            memcpy(dst, src, sizeof(float) * NR);
          } else {
            for (int j = 0; j < NR; j++) dst[j] = src[(ptrdiff_t)j * stride];
          }
        } else {
          GatherRun(s, channel[p], iy, ix, NR, dst);
        }
      }
      continue;
    }
    for (int p = 0; p < kc; p++) {
      float* dst = panel + (size_t)p * NR;
      for (int i = 0; i < runs; i++) {
        GatherRun(s, channel[p], run_y[i] + tap_y[p], run_x[i] + tap_x[p], run_length[i], dst + run_start[i]);
      }
      for (int j = cols; j < NR; j++) dst[j] = 0.f;
    }
  }
}

// Packs op(b)[p0, p0 + kc) x [j0, j0 + nc) into panels of NR columns.
template <int NR>
void PackB(const SgemmArgs& g, int p0, int kc, int j0, int nc, float* out) {
  if (g.columns) {
    PackColumns<NR>(*g.columns, p0, kc, j0, nc, out);
    return;
  }
  for (int jr = 0; jr < nc; jr += NR) {
    const int cols = MinInt(NR, nc - jr);
    if (g.trans_b) {
      // b is n x k: column j of op(b) is row j of b. The panel is written in
      // order, reading the NR rows side by side.
      const float* src[NR];
      for (int j = 0; j < NR; j++) src[j] = g.b + (size_t)(j0 + jr + MinInt(j, cols - 1)) * g.ldb + p0;
      for (int p = 0; p < kc; p++) {
        float* dst = out + (size_t)p * NR;
        for (int j = 0; j < NR; j++) dst[j] = j < cols ? src[j][p] : 0.f;
      }
    } else {
      for (int p = 0; p < kc; p++) PanelRow<NR>(g.b + (size_t)(p0 + p) * g.ldb + j0 + jr, cols, out + (size_t)p * NR);
    }
    out += (size_t)kc * NR;
  }
}

inline float Rectified(float v) { return v > 0.f ? v : 0.f; }

// The activation of a finished value, as the layers' own loops apply it.
inline float Activated(float v, bool relu, bool leaky, float slope) {
  if (relu) return Rectified(v);
  return leaky && v < 0.f ? v * slope : v;
}

// Writes (or adds) an MR x NR tile held in `tile` to c, only its
// rows x cols part, and finishes it when `end` is set.
template <int MR, int NR>
void StoreTile(const float* tile, float* c, int ldc, bool accumulate, int rows, int cols, const TileEnd* end) {
  for (int i = 0; i < rows; i++) {
    float* ci = c + (size_t)i * ldc;
    const float* ti = tile + i * NR;
    for (int j = 0; j < cols; j++) {
      float v = accumulate ? ci[j] + ti[j] : ti[j];
      if (end) {
        if (end->bias_row || end->bias_col) {
          v += (end->bias_row ? end->bias_row[i] : 0.f) + (end->bias_col ? end->bias_col[j] : 0.f);
        }
        v = Activated(v, end->relu, end->leaky, end->leaky_slope);
      }
      ci[j] = v;
    }
  }
}

// Baseline tile: 4 x 8 with 4-wide vectors (SSE2 / NEON).
const int kBaseMr = 4;
const int kBaseNr = 8;

void MicroBaseline(int kc, const float* ap, const float* bp, float* c, int ldc, bool accumulate, int rows,
                   int cols, const TileEnd* end) {
  v4sf c00 = {0, 0, 0, 0}, c01 = c00, c10 = c00, c11 = c00, c20 = c00, c21 = c00, c30 = c00, c31 = c00;
  for (int p = 0; p < kc; p++) {
    const v4sf b0 = LoadV4(bp);
    const v4sf b1 = LoadV4(bp + 4);
    v4sf a = v4sf{ap[0], ap[0], ap[0], ap[0]};
    c00 += a * b0;
    c01 += a * b1;
    a = v4sf{ap[1], ap[1], ap[1], ap[1]};
    c10 += a * b0;
    c11 += a * b1;
    a = v4sf{ap[2], ap[2], ap[2], ap[2]};
    c20 += a * b0;
    c21 += a * b1;
    a = v4sf{ap[3], ap[3], ap[3], ap[3]};
    c30 += a * b0;
    c31 += a * b1;
    ap += kPanelRows;
    bp += kBaseNr;
  }
  alignas(16) float tile[kBaseMr * kBaseNr];
  const v4sf acc[kBaseMr][2] = {{c00, c01}, {c10, c11}, {c20, c21}, {c30, c31}};
  for (int i = 0; i < kBaseMr; i++) {
    StoreV4(tile + i * kBaseNr, acc[i][0]);
    StoreV4(tile + i * kBaseNr + 4, acc[i][1]);
  }
  StoreTile<kBaseMr, kBaseNr>(tile, c, ldc, accumulate, rows, cols, end);
}

// y[r] = a_r . x over k, for R rows at once; each row's sum is formed the
// same way whatever R is, so row grouping never changes a result.
template <int R>
void DotRowsBaseline(const float* a, int lda, const float* x, int k, float* out) {
  v4sf s0[R], s1[R];
  for (int r = 0; r < R; r++) s0[r] = s1[r] = v4sf{0, 0, 0, 0};
  int i = 0;
  for (; i + 8 <= k; i += 8) {
    const v4sf x0 = LoadV4(x + i);
    const v4sf x1 = LoadV4(x + i + 4);
#pragma GCC unroll 8
    for (int r = 0; r < R; r++) {
      s0[r] += LoadV4(a + (size_t)r * lda + i) * x0;
      s1[r] += LoadV4(a + (size_t)r * lda + i + 4) * x1;
    }
  }
  for (int r = 0; r < R; r++) {
    const v4sf s = s0[r] + s1[r];
    float sum = (s[0] + s[1]) + (s[2] + s[3]);
    for (int j = i; j < k; j++) sum += a[(size_t)r * lda + j] * x[j];
    out[r] = sum;
  }
}

// Where a vector tile reads row p of its op(b) columns: every `step` floats
// (a packed panel, or b as stored), or where the row lies in the input of
// gathered columns (GatheredRows).
struct StridedRows {
  const float* b;
  size_t step;
  const float* Row(int p) const { return b + (size_t)p * step; }
};

// Row p of a panel of gathered columns starts at data[offsets[p] + base],
// with all of its columns inside the input: the values the packed panel
// would hold, read where they lie.
struct GatheredRows {
  const float* data;
  const ptrdiff_t* offsets;
  ptrdiff_t base;
  const float* Row(int p) const { return data + (offsets[p] + base); }
};

#if defined(__x86_64__)
// AVX2/FMA tile: 6 x 16.
//
// Every AVX function called from the SSE code around it must leave the
// ymm upper halves zeroed (vzeroupper), or each SSE instruction after it,
// in the layers' own loops too, runs several times slower. GCC 12 inserts
// that vzeroupper only with -fexpensive-optimizations (-O2 and up), and
// even then not at the returns of a function with 256-bit parameters, nor
// around a call into a same-file function built without AVX. So the tile
// code is inlined into entry points that take no vector parameters, call
// nothing and end with an explicit _mm256_zeroupper() (MicroAvx2,
// DirectColumnsAvx2, DotRowsAvx2).
const int kAvxMr = 6;
const int kAvxNr = 16;

// Lanes [0, count) of a load or store mask.
__attribute__((target("avx2,fma"), always_inline)) inline __m256i LaneMask(int count) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Writes (or adds) the accumulators' rows x cols part to c, finished when
// `end` is set.
__attribute__((target("avx2,fma"), always_inline)) inline void StoreTileAvx2(const __m256 (&acc)[kAvxMr][2],
                                                                            float* c, int ldc, bool accumulate,
                                                                            int rows, int cols, const TileEnd* end) {
  const __m256i mask0 = LaneMask(cols), mask1 = LaneMask(cols - 8);
  const bool full = cols == kAvxNr;
  __m256 col_lo = _mm256_setzero_ps(), col_hi = col_lo;
  if (end && end->bias_col) {
    col_lo = full ? _mm256_loadu_ps(end->bias_col) : _mm256_maskload_ps(end->bias_col, mask0);
    col_hi = full ? _mm256_loadu_ps(end->bias_col + 8) : _mm256_maskload_ps(end->bias_col + 8, mask1);
  }
  for (int i = 0; i < rows; i++) {
    float* ci = c + (size_t)i * ldc;
    __m256 lo = acc[i][0], hi = acc[i][1];
    if (accumulate) {
      lo = _mm256_add_ps(lo, full ? _mm256_loadu_ps(ci) : _mm256_maskload_ps(ci, mask0));
      hi = _mm256_add_ps(hi, full ? _mm256_loadu_ps(ci + 8) : _mm256_maskload_ps(ci + 8, mask1));
    }
    if (end) {
      if (end->bias_row || end->bias_col) {
        const __m256 row = _mm256_set1_ps(end->bias_row ? end->bias_row[i] : 0.f);
        lo = _mm256_add_ps(lo, _mm256_add_ps(row, col_lo));
        hi = _mm256_add_ps(hi, _mm256_add_ps(row, col_hi));
      }
      if (end->relu) {
        lo = _mm256_max_ps(lo, _mm256_setzero_ps());
        hi = _mm256_max_ps(hi, _mm256_setzero_ps());
      } else if (end->leaky) {
        const __m256 slope = _mm256_set1_ps(end->leaky_slope);
        lo = _mm256_blendv_ps(lo, _mm256_mul_ps(lo, slope), _mm256_cmp_ps(lo, _mm256_setzero_ps(), _CMP_LT_OQ));
        hi = _mm256_blendv_ps(hi, _mm256_mul_ps(hi, slope), _mm256_cmp_ps(hi, _mm256_setzero_ps(), _CMP_LT_OQ));
      }
    }
    if (full) {
      _mm256_storeu_ps(ci, lo);
      _mm256_storeu_ps(ci + 8, hi);
    } else {
      _mm256_maskstore_ps(ci, mask0, lo);
      _mm256_maskstore_ps(ci + 8, mask1, hi);
    }
  }
}

// The tile's sums over k: row i of op(a) at a + ri (r0 = 0) and then every
// a_step floats, the 16 columns of op(b) where `rows` has them; kMasked
// loads only the first `cols` columns. Twelve named accumulators: GCC keeps
// an array of them in memory.
template <bool kMasked, typename Rows>
__attribute__((target("avx2,fma"), always_inline)) inline void TileAvx2(int k, const float* a, size_t r1, size_t r2,
                                                                       size_t r3, size_t r4, size_t r5,
                                                                       size_t a_step, Rows rows_of_b, float* c,
                                                                       int ldc, bool accumulate, int rows, int cols,
                                                                       const TileEnd* end) {
  const __m256i mask0 = LaneMask(cols), mask1 = LaneMask(cols - 8);
  __m256 c00 = _mm256_setzero_ps(), c01 = c00, c10 = c00, c11 = c00, c20 = c00, c21 = c00;
  __m256 c30 = c00, c31 = c00, c40 = c00, c41 = c00, c50 = c00, c51 = c00;
  for (int p = 0; p < k; p++) {
    const float* b = rows_of_b.Row(p);
    const __m256 b0 = kMasked ? _mm256_maskload_ps(b, mask0) : _mm256_loadu_ps(b);
    const __m256 b1 = kMasked ? _mm256_maskload_ps(b + 8, mask1) : _mm256_loadu_ps(b + 8);
    __m256 v = _mm256_broadcast_ss(a);
    c00 = _mm256_fmadd_ps(v, b0, c00);
    c01 = _mm256_fmadd_ps(v, b1, c01);
    v = _mm256_broadcast_ss(a + r1);
    c10 = _mm256_fmadd_ps(v, b0, c10);
    c11 = _mm256_fmadd_ps(v, b1, c11);
    v = _mm256_broadcast_ss(a + r2);
    c20 = _mm256_fmadd_ps(v, b0, c20);
    c21 = _mm256_fmadd_ps(v, b1, c21);
    v = _mm256_broadcast_ss(a + r3);
    c30 = _mm256_fmadd_ps(v, b0, c30);
    c31 = _mm256_fmadd_ps(v, b1, c31);
    v = _mm256_broadcast_ss(a + r4);
    c40 = _mm256_fmadd_ps(v, b0, c40);
    c41 = _mm256_fmadd_ps(v, b1, c41);
    v = _mm256_broadcast_ss(a + r5);
    c50 = _mm256_fmadd_ps(v, b0, c50);
    c51 = _mm256_fmadd_ps(v, b1, c51);
    a += a_step;
  }
  const __m256 acc[kAvxMr][2] = {{c00, c01}, {c10, c11}, {c20, c21}, {c30, c31}, {c40, c41}, {c50, c51}};
  StoreTileAvx2(acc, c, ldc, accumulate, rows, cols, end);
}

// Over packed panels.
__attribute__((target("avx2,fma"))) void MicroAvx2(int kc, const float* ap, const float* bp, float* c, int ldc,
                                                   bool accumulate, int rows, int cols, const TileEnd* end) {
  TileAvx2<false>(kc, ap, 1, 2, 3, 4, 5, kPanelRows, StridedRows{bp, kAvxNr}, c, ldc, accumulate, rows, cols, end);
  _mm256_zeroupper();
}

__attribute__((target("avx2,fma"))) void GatheredMicroAvx2(int kc, const float* ap, const float* data,
                                                           const ptrdiff_t* offsets, ptrdiff_t base, float* c,
                                                           int ldc, bool accumulate, int rows, int cols,
                                                           const TileEnd* end) {
  TileAvx2<false>(kc, ap, 1, 2, 3, 4, 5, kPanelRows, GatheredRows{data, offsets, base}, c, ldc, accumulate, rows,
                  cols, end);
  _mm256_zeroupper();
}

// Products that fit one block with op(b) stored as it is (not transposed):
// the tiles read a and b where they lie, since for small products packing
// them costs about as much as the arithmetic. Each output sums its k terms
// in the same order as the packed tile. Columns [j_begin, j_end) of c.
__attribute__((target("avx2,fma"))) void DirectColumnsAvx2(const SgemmArgs& g, int j_begin, int j_end) {
  const size_t row_step = g.trans_a ? 1 : (size_t)g.lda;
  const size_t col_step = g.trans_a ? (size_t)g.lda : 1;
  for (int j = j_begin; j < j_end; j += kAvxNr) {
    const int cols = j_end - j < kAvxNr ? j_end - j : kAvxNr;
    for (int i = 0; i < g.m; i += kAvxMr) {
      const int rows = g.m - i < kAvxMr ? g.m - i : kAvxMr;
      // Rows past the end repeat the last one; their sums are not stored.
      size_t r[kAvxMr];
      for (int t = 0; t < kAvxMr; t++) r[t] = (size_t)(t < rows ? t : rows - 1) * row_step;
      const float* a = g.a + (size_t)i * row_step;
      float* c = g.c + (size_t)i * g.ldc + j;
      const TileEnd end = EndOf(g, i, j);
      if (cols == kAvxNr) {
        TileAvx2<false>(g.k, a, r[1], r[2], r[3], r[4], r[5], col_step, StridedRows{g.b + j, (size_t)g.ldb}, c,
                        g.ldc, false, rows, cols, &end);
      } else {
        TileAvx2<true>(g.k, a, r[1], r[2], r[3], r[4], r[5], col_step, StridedRows{g.b + j, (size_t)g.ldb}, c,
                       g.ldc, false, rows, cols, &end);
      }
    }
  }
  _mm256_zeroupper();
}

// AVX-512 tile: up to 12 x 32, a panel of op(a); the rows of a cut panel
// (m not a multiple of 12) are summed only in fours. Up to 24 accumulators,
// named for the reason above, and the same vzeroupper rule on return.
const int kAvx512Mr = 12;
const int kAvx512Nr = 32;

#define KELVORA_TILE_ROWS(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11)

template <int R, typename Rows>
__attribute__((target("avx512f"), always_inline)) inline void TileAvx512(int kc, const float* ap, Rows b, float* c,
                                                                        int ldc, bool accumulate, int rows, int cols,
                                                                        const TileEnd* end) {
#define KELVORA_DECLARE(i) __m512 c##i##0 = _mm512_setzero_ps(), c##i##1 = c##i##0;
  KELVORA_TILE_ROWS(KELVORA_DECLARE)
#undef KELVORA_DECLARE
  for (int p = 0; p < kc; p++) {
    const float* bp = b.Row(p);
    const __m512 b0 = _mm512_loadu_ps(bp);
    const __m512 b1 = _mm512_loadu_ps(bp + 16);
#define KELVORA_STEP(i)                            \
  if constexpr (i < R) {                           \
    const __m512 v = _mm512_set1_ps(ap[i]);        \
    c##i##0 = _mm512_fmadd_ps(v, b0, c##i##0);     \
    c##i##1 = _mm512_fmadd_ps(v, b1, c##i##1);     \
  }
    KELVORA_TILE_ROWS(KELVORA_STEP)
#undef KELVORA_STEP
    ap += kPanelRows;
  }
#define KELVORA_ROW(i) {c##i##0, c##i##1},
  const __m512 acc[kAvx512Mr][2] = {KELVORA_TILE_ROWS(KELVORA_ROW)};
#undef KELVORA_ROW
  const __mmask16 mask0 = (__mmask16)(cols >= 16 ? 0xffff : (1u << cols) - 1);
  const __mmask16 mask1 = (__mmask16)(cols >= 32 ? 0xffff : cols <= 16 ? 0 : (1u << (cols - 16)) - 1);
  __m512 col_lo = _mm512_setzero_ps(), col_hi = col_lo;
  if (end && end->bias_col) {
    col_lo = _mm512_maskz_loadu_ps(mask0, end->bias_col);
    col_hi = _mm512_maskz_loadu_ps(mask1, end->bias_col + 16);
  }
  for (int i = 0; i < rows; i++) {
    float* ci = c + (size_t)i * ldc;
    __m512 lo = acc[i][0], hi = acc[i][1];
    if (accumulate) {
      lo = _mm512_add_ps(lo, _mm512_maskz_loadu_ps(mask0, ci));
      hi = _mm512_add_ps(hi, _mm512_maskz_loadu_ps(mask1, ci + 16));
    }
    if (end) {
      if (end->bias_row || end->bias_col) {
        const __m512 row = _mm512_set1_ps(end->bias_row ? end->bias_row[i] : 0.f);
        lo = _mm512_add_ps(lo, _mm512_add_ps(row, col_lo));
        hi = _mm512_add_ps(hi, _mm512_add_ps(row, col_hi));
      }
      if (end->relu) {
        // The masked form: GCC 12's plain one warns of an undefined source.
        lo = _mm512_mask_max_ps(lo, 0xffff, lo, _mm512_setzero_ps());
        hi = _mm512_mask_max_ps(hi, 0xffff, hi, _mm512_setzero_ps());
      } else if (end->leaky) {
        const __m512 slope = _mm512_set1_ps(end->leaky_slope);
        lo = _mm512_mask_mul_ps(lo, _mm512_cmp_ps_mask(lo, _mm512_setzero_ps(), _CMP_LT_OQ), lo, slope);
        hi = _mm512_mask_mul_ps(hi, _mm512_cmp_ps_mask(hi, _mm512_setzero_ps(), _CMP_LT_OQ), hi, slope);
      }
    }
    _mm512_mask_storeu_ps(ci, mask0, lo);
    _mm512_mask_storeu_ps(ci + 16, mask1, hi);
  }
}
#undef KELVORA_TILE_ROWS

template <typename Rows>
__attribute__((target("avx512f"), always_inline)) inline void TilesAvx512(int kc, const float* ap, Rows b, float* c,
                                                                         int ldc, bool accumulate, int rows, int cols,
                                                                         const TileEnd* end) {
  if (rows <= 4) {
    TileAvx512<4>(kc, ap, b, c, ldc, accumulate, rows, cols, end);
  } else if (rows <= 8) {
    TileAvx512<8>(kc, ap, b, c, ldc, accumulate, rows, cols, end);
  } else {
    TileAvx512<12>(kc, ap, b, c, ldc, accumulate, rows, cols, end);
  }
  _mm256_zeroupper();
}

__attribute__((target("avx512f"))) void MicroAvx512(int kc, const float* ap, const float* bp, float* c, int ldc,
                                                    bool accumulate, int rows, int cols, const TileEnd* end) {
  TilesAvx512(kc, ap, StridedRows{bp, kAvx512Nr}, c, ldc, accumulate, rows, cols, end);
}

__attribute__((target("avx512f"))) void GatheredMicroAvx512(int kc, const float* ap, const float* data,
                                                            const ptrdiff_t* offsets, ptrdiff_t base, float* c,
                                                            int ldc, bool accumulate, int rows, int cols,
                                                            const TileEnd* end) {
  TilesAvx512(kc, ap, GatheredRows{data, offsets, base}, c, ldc, accumulate, rows, cols, end);
}

// y[j0, j1) of a vector times packed op(b) (32-wide panels, j0 a multiple
// of 32): four panels at a time, eight accumulators in flight.
__attribute__((target("avx512f"))) void PackedRowAvx512(int k, int n, const float* packed, const float* x, int j0,
                                                        int j1, float* y) {
  const size_t padded_n = (size_t)PaddedColumns(n, kAvx512Nr);
  for (int j = j0; j < j1; j += 4 * kAvx512Nr) {
    const int panels = MinInt(4, (j1 - j + kAvx512Nr - 1) / kAvx512Nr);
    __m512 acc[8];
    for (int q = 0; q < 8; q++) acc[q] = _mm512_setzero_ps();
    for (int pc = 0; pc < k; pc += kKc) {
      const int kc = MinInt(kKc, k - pc);
      const float* block = packed + (size_t)pc * padded_n + (size_t)j * kc;
      for (int p = 0; p < kc; p++) {
        const __m512 v = _mm512_set1_ps(x[pc + p]);
        const float* row = block + (size_t)p * kAvx512Nr;
#pragma GCC unroll 4
        for (int q = 0; q < 4; q++) {
          if (q < panels) {
            const float* b = row + (size_t)q * kAvx512Nr * kc;
            acc[2 * q] = _mm512_fmadd_ps(v, _mm512_loadu_ps(b), acc[2 * q]);
            acc[2 * q + 1] = _mm512_fmadd_ps(v, _mm512_loadu_ps(b + 16), acc[2 * q + 1]);
          }
        }
      }
    }
    for (int q = 0; q < 2 * panels; q++) {
      const int col = j + q * 16;
      const int cols = MinInt(16, j1 - col);
      if (cols <= 0) break;
      _mm512_mask_storeu_ps(y + col, (__mmask16)(cols >= 16 ? 0xffff : (1u << cols) - 1), acc[q]);
    }
  }
  _mm256_zeroupper();
}

__attribute__((target("avx2,fma"))) inline float HorizontalSum(__m256 v) {
  const __m128 lo = _mm256_castps256_ps128(v);
  const __m128 hi = _mm256_extractf128_ps(v, 1);
  const __m128 s = _mm_add_ps(lo, hi);
  const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
  return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

template <int R>
__attribute__((target("avx2,fma"))) void DotRowsAvx2(const float* a, int lda, const float* x, int k, float* out) {
  __m256 s0[R], s1[R];
  for (int r = 0; r < R; r++) s0[r] = s1[r] = _mm256_setzero_ps();
  int i = 0;
  for (; i + 16 <= k; i += 16) {
    const __m256 x0 = _mm256_loadu_ps(x + i);
    const __m256 x1 = _mm256_loadu_ps(x + i + 8);
#pragma GCC unroll 8
    for (int r = 0; r < R; r++) {
      s0[r] = _mm256_fmadd_ps(_mm256_loadu_ps(a + (size_t)r * lda + i), x0, s0[r]);
      s1[r] = _mm256_fmadd_ps(_mm256_loadu_ps(a + (size_t)r * lda + i + 8), x1, s1[r]);
    }
  }
  for (int r = 0; r < R; r++) {
    float sum = HorizontalSum(_mm256_add_ps(s0[r], s1[r]));
    for (int j = i; j < k; j++) sum += a[(size_t)r * lda + j] * x[j];
    out[r] = sum;
  }
  _mm256_zeroupper();
}
#endif

typedef void (*MicroKernel)(int kc, const float* ap, const float* bp, float* c, int ldc, bool accumulate, int rows,
                            int cols, const TileEnd* end);

// A tile that reads its op(b) rows where they lie in the input (GatheredRows).
typedef void (*GatheredMicroKernel)(int kc, const float* ap, const float* data, const ptrdiff_t* offsets,
                                    ptrdiff_t base, float* c, int ldc, bool accumulate, int rows, int cols,
                                    const TileEnd* end);

// Column-matrix rows [p0, p0 + kc) at stride_w 1 as offsets into the input
// from an output position's own input coordinates, and how far their taps
// reach from there.
struct GatheredBlock {
  ptrdiff_t offsets[kKc];
  int min_y, max_y, min_x, max_x;
};

void GatherBlock(const SgemmColumns& s, int p0, int kc, GatheredBlock* b) {
  const int taps = s.kernel_w * s.kernel_h;
  b->min_y = b->min_x = INT_MAX;
  b->max_y = b->max_x = INT_MIN;
  // Row p0 + p is (channel, ky, kx), stepped without a division per row.
  int channel = p0 / taps, ky = p0 % taps / s.kernel_w, kx = p0 % taps % s.kernel_w;
  for (int p = 0; p < kc; p++) {
    const int ty = ky * s.dilation_h - s.pad_top;
    const int tx = kx * s.dilation_w - s.pad_left;
    b->offsets[p] = (ptrdiff_t)channel * (ptrdiff_t)s.step + (ptrdiff_t)ty * s.w + tx;
    b->min_y = MinInt(b->min_y, ty);
    b->max_y = ty > b->max_y ? ty : b->max_y;
    b->min_x = MinInt(b->min_x, tx);
    b->max_x = tx > b->max_x ? tx : b->max_x;
    if (++kx == s.kernel_w) {
      kx = 0;
      if (++ky == s.kernel_h) {
        ky = 0;
        channel++;
      }
    }
  }
}

// Whether the panel of `cols` columns from column j on lies along one output
// row with every tap inside the input, so that it needs no pad value; its
// base offset if so.
bool PanelInside(const SgemmColumns& s, const GatheredBlock& b, int j, int cols, ptrdiff_t* base) {
  const int y = j / s.out_w, x = j % s.out_w;
  const long long iy = (long long)y * s.stride_h;
  if (x + cols > s.out_w || iy + b.min_y < 0 || iy + b.max_y >= s.h || x + b.min_x < 0 ||
      (long long)x + b.max_x + cols > s.w) {
    return false;
  }
  *base = (ptrdiff_t)iy * s.w + x;
  return true;
}

// Biases and rectifier over rows [0, m) x columns [j_begin, j_end) of c,
// for products the tiles do not finish (k of 0, the matrix-vector rows).
void FinishColumns(const SgemmArgs& g, int j_begin, int j_end) {
  if (!Finishes(g)) return;
  for (int i = 0; i < g.m; i++) {
    float* ci = g.c + (size_t)i * g.ldc;
    const float br = g.bias_row ? g.bias_row[i] : 0.f;
    for (int j = j_begin; j < j_end; j++) {
      float v = ci[j];
      if (g.bias_row || g.bias_col) v += br + (g.bias_col ? g.bias_col[j] : 0.f);
      ci[j] = Activated(v, g.relu, g.leaky, g.leaky_slope);
    }
  }
}

// `gathered` (may be null): the tile for full panels of gathered columns at
// stride_w 1 that lie inside the input, which it reads in place instead of
// packing them; each output sums the same products in the same order.
template <int MR, int NR>
void GemmColumns(const SgemmArgs& g, MicroKernel micro, GatheredMicroKernel gathered, int j_begin, int j_end,
                 float* apack, float* bpack) {
  if (g.k == 0) {
    for (int i = 0; i < g.m; i++) memset(g.c + (size_t)i * g.ldc + j_begin, 0, sizeof(float) * (j_end - j_begin));
    FinishColumns(g, j_begin, j_end);
    return;
  }
  const bool finishes = Finishes(g);
  const size_t padded_m = (size_t)PaddedRows(g.m);
  const size_t padded_n = (size_t)PaddedColumns(g.n, NR);
  const bool gathers = gathered && g.columns && g.columns->stride_w == 1;
  GatheredBlock block;
  // Per panel of the block: its base offset when it is read in place, else -1.
  ptrdiff_t bases[kNc / NR];
  for (int jc = j_begin; jc < j_end; jc += kNc) {
    const int nc = MinInt(kNc, j_end - jc);
    for (int pc = 0; pc < g.k; pc += kKc) {
      const int kc = MinInt(kKc, g.k - pc);
      const bool last = pc + kc == g.k;
      const float* bblock = bpack;
      if (gathers) {
        GatherBlock(*g.columns, pc, kc, &block);
        for (int jr = 0; jr < nc; jr += NR) {
          const int cols = MinInt(NR, nc - jr);
          ptrdiff_t& base = bases[jr / NR];
          if (cols < NR || !PanelInside(*g.columns, block, jc + jr, cols, &base)) {
            base = -1;
            PackColumns<NR>(*g.columns, pc, kc, jc + jr, cols, bpack + (size_t)jr * kc);
          }
        }
      } else if (g.packed_b) {
        bblock = g.packed_b + (size_t)pc * padded_n + (size_t)jc * kc;
      } else {
        PackB<NR>(g, pc, kc, jc, nc, bpack);
      }
      for (int ic = 0; ic < g.m; ic += kMc) {
        const int mc = MinInt(kMc, g.m - ic);
        const float* ablock = apack;
        if (g.packed_a) {
          ablock = g.packed_a + (size_t)pc * padded_m + (size_t)ic * kc;
        } else {
          PackA(g.a, g.lda, g.trans_a, ic, mc, pc, kc, apack);
        }
        for (int jr = 0; jr < nc; jr += NR) {
          for (int ir = 0; ir < mc; ir += MR) {
            const int row = ic + ir, col = jc + jr;
            const TileEnd end = EndOf(g, row, col);
            const float* ap = ablock + (size_t)(ir - ir % kPanelRows) * kc + ir % kPanelRows;
            float* c = g.c + (size_t)row * g.ldc + col;
            const int rows = MinInt(MR, mc - ir), cols = MinInt(NR, nc - jr);
            const TileEnd* tile_end = last && finishes ? &end : nullptr;
            if (gathers && bases[jr / NR] >= 0) {
              gathered(kc, ap, g.columns->data, block.offsets, bases[jr / NR], c, g.ldc, pc > 0, rows, cols,
                       tile_end);
            } else {
              micro(kc, ap, bblock + (size_t)jr * kc, c, g.ldc, pc > 0, rows, cols, tile_end);
            }
          }
        }
      }
    }
  }
}

// Floats rounded up to whole 64-byte lines.
inline size_t CacheLines(size_t floats) { return (floats + 15) / 16 * 16; }

// Only the panels a product packs, at the sizes it has, each on its own
// cache lines.
size_t PackedAFloats(const SgemmArgs& g) {
  return g.packed_a ? 0 : CacheLines((size_t)MinInt(kMc, PaddedRows(g.m)) * MinInt(kKc, g.k));
}

template <int NR>
size_t PackedBFloats(const SgemmArgs& g) {
  return g.packed_b ? 0 : CacheLines((size_t)MinInt(kNc, PaddedColumns(g.n, NR)) * MinInt(kKc, g.k));
}

template <int MR, int NR>
int RunGemm(const SgemmArgs& g, MicroKernel micro, GatheredMicroKernel gathered, int num_threads,
            Allocator* workspace) {
  static_assert(kPanelRows % MR == 0 && kMc % kPanelRows == 0 && kNc % NR == 0, "tiles must fit the blocks");
  // Each thread packs its own panels. A piece of columns packs op(a) again
  // unless it came packed: where that is more than one block of rows, each
  // thread takes one piece.
  int grain = NR;
  if (!g.packed_a && g.m > kMc && num_threads > 1) {
    const int units = (g.n + NR - 1) / NR;
    grain = (units + num_threads - 1) / num_threads * NR;
  }
  const int threads = PlannedSlots(num_threads, g.n, grain);
  const size_t a_floats = PackedAFloats(g);
  if (g.scratch && threads == 1) {
    GemmColumns<MR, NR>(g, micro, gathered, 0, g.n, g.scratch, g.scratch + a_floats);
    return 0;
  }
  const size_t floats = a_floats + PackedBFloats<NR>(g);
  Mat scratch((int)(floats > 0 ? floats : 16), threads, 4u, workspace);
  if (scratch.empty()) return -100;
  ParallelFor(num_threads, g.n, grain, [&](int thread, int begin, int end) {
    float* apack = scratch.row(thread);
    GemmColumns<MR, NR>(g, micro, gathered, begin, end, apack, apack + a_floats);
  });
  return 0;
}

#if defined(__x86_64__)
bool DirectAvx2Fits(const SgemmArgs& g) {
  return !g.trans_b && !g.packed_a && !g.columns && !g.packed_b && g.k > 0 && g.k <= kKc && g.m <= kMc && g.n <= kNc;
}

void RunDirectAvx2(const SgemmArgs& g, int num_threads) {
  ParallelFor(num_threads, g.n, kAvxNr, [&](int, int begin, int end) { DirectColumnsAvx2(g, begin, end); });
}
#endif

}  // namespace

bool KernelPathSupported(KernelPath path) {
  switch (path) {
    case KernelPath::kAvx2Fma:
      return CpuRunsAvx2Fma();
    case KernelPath::kAvx512:
      return CpuRunsAvx512();
    default:
      return true;
  }
}

KernelPath ActiveKernelPath() {
  const int forced = g_forced_path.load(std::memory_order_relaxed);
  if (forced >= 0) return (KernelPath)forced;
  if (CpuRunsAvx512()) return KernelPath::kAvx512;
  return CpuRunsAvx2Fma() ? KernelPath::kAvx2Fma : KernelPath::kBaseline;
}

size_t SgemmScratchFloats(const SgemmArgs& args, KernelPath path) {
  if (args.m <= 0 || args.n <= 0) return 0;
  size_t b_floats = PackedBFloats<kBaseNr>(args);
#if defined(__x86_64__)
  if (path == KernelPath::kAvx512 && CpuRunsAvx512()) {
    b_floats = PackedBFloats<kAvx512Nr>(args);
  } else if ((path == KernelPath::kAvx2Fma || path == KernelPath::kAvx512) && CpuRunsAvx2Fma()) {
    b_floats = PackedBFloats<kAvxNr>(args);
  }
#else
  (void)path;
#endif
  return PackedAFloats(args) + b_floats;
}

size_t SgemmPackedFloats(int m, int k) { return (size_t)PaddedRows(m) * (size_t)k; }

void PackSgemmA(int m, int k, const float* a, int lda, bool trans_a, float* packed) {
  for (int pc = 0; pc < k; pc += kKc) {
    PackA(a, lda, trans_a, 0, m, pc, MinInt(kKc, k - pc), packed + (size_t)pc * PaddedRows(m));
  }
}

void UnpackSgemmA(int m, int k, const float* packed, float* a) {
  for (int pc = 0; pc < k; pc += kKc) {
    const int kc = MinInt(kKc, k - pc);
    const float* block = packed + (size_t)pc * PaddedRows(m);
    for (int i = 0; i < m; i++) {
      const float* panel = block + (size_t)(i - i % kPanelRows) * kc + i % kPanelRows;
      for (int p = 0; p < kc; p++) a[(size_t)i * k + pc + p] = panel[(size_t)p * kPanelRows];
    }
  }
}

int SgemmPanelWidth(KernelPath path) {
#if defined(__x86_64__)
  if (path == KernelPath::kAvx512 && CpuRunsAvx512()) return kAvx512Nr;
  if ((path == KernelPath::kAvx2Fma || path == KernelPath::kAvx512) && CpuRunsAvx2Fma()) return kAvxNr;
#else
  (void)path;
#endif
  return kBaseNr;
}

size_t SgemmPackedBFloats(int k, int n, int width) { return (size_t)k * (size_t)PaddedColumns(n, width); }

void PackSgemmB(int k, int n, const float* b, int ldb, bool trans_b, int width, float* packed) {
  SgemmArgs g;
  g.b = b;
  g.ldb = ldb;
  g.trans_b = trans_b;
  const size_t padded_n = (size_t)PaddedColumns(n, width);
  for (int pc = 0; pc < k; pc += kKc) {
    const int kc = MinInt(kKc, k - pc);
    float* block = packed + (size_t)pc * padded_n;
#if defined(__x86_64__)
    if (width == kAvx512Nr) {
      PackB<kAvx512Nr>(g, pc, kc, 0, n, block);
      continue;
    }
    if (width == kAvxNr) {
      PackB<kAvxNr>(g, pc, kc, 0, n, block);
      continue;
    }
#endif
    PackB<kBaseNr>(g, pc, kc, 0, n, block);
  }
}

void UnpackSgemmB(int k, int n, const float* packed, int width, float* b_transposed) {
  const size_t padded_n = (size_t)PaddedColumns(n, width);
  for (int pc = 0; pc < k; pc += kKc) {
    const int kc = MinInt(kKc, k - pc);
    const float* block = packed + (size_t)pc * padded_n;
    for (int j = 0; j < n; j++) {
      const float* panel = block + (size_t)(j - j % width) * kc + j % width;
      for (int p = 0; p < kc; p++) b_transposed[(size_t)j * k + pc + p] = panel[(size_t)p * width];
    }
  }
}

int SgemvPacked(int k, int n, const float* packed, int width, const float* x, const float* bias, float* y,
                KernelPath path, int num_threads) {
  if (width != SgemmPanelWidth(path)) return -1;
  if (n <= 0) return 0;
  const size_t padded_n = (size_t)PaddedColumns(n, width);
  ParallelFor(num_threads, n, width, [&](int, int begin, int end) {
#if defined(__x86_64__)
    if (width == kAvx512Nr) {
      PackedRowAvx512(k, n, packed, x, begin, end, y);
    } else
#endif
    {
      for (int j = begin; j < end; j++) {
        float sum = 0.f;
        for (int pc = 0; pc < k; pc += kKc) {
          const int kc = MinInt(kKc, k - pc);
          const float* panel = packed + (size_t)pc * padded_n + (size_t)(j - j % width) * kc + j % width;
          for (int p = 0; p < kc; p++) sum += x[pc + p] * panel[(size_t)p * width];
        }
        y[j] = sum;
      }
    }
    if (bias) {
      for (int j = begin; j < end; j++) y[j] += bias[j];
    }
  });
  return 0;
}

void SetKernelPathForTesting(KernelPath path) { g_forced_path.store((int)path, std::memory_order_relaxed); }

int Sgemm(const SgemmArgs& args, KernelPath path, int num_threads, Allocator* workspace) {
  if (args.m <= 0 || args.n <= 0) return 0;
  if (args.packed_b && args.packed_b_width != SgemmPanelWidth(path)) return -1;
  if (args.trans_b && !args.trans_a && !args.packed_a && !args.columns && !args.packed_b && args.m <= 2 &&
      args.k > 0) {
    // A row or two against b's rows: packing b would cost as much as the
    // product.
    for (int i = 0; i < args.m; i++) {
      float* ci = args.c + (size_t)i * args.ldc;
      Sgemv(args.n, args.k, args.b, args.ldb, args.a + (size_t)i * args.lda, args.bias_col, ci, path, num_threads);
      for (int j = 0; j < args.n && args.bias_row; j++) ci[j] += args.bias_row[i];
      for (int j = 0; j < args.n && (args.relu || args.leaky); j++) {
        ci[j] = Activated(ci[j], args.relu, args.leaky, args.leaky_slope);
      }
    }
    return 0;
  }
#if defined(__x86_64__)
  if (path == KernelPath::kAvx512 && CpuRunsAvx512()) {
    return RunGemm<kAvx512Mr, kAvx512Nr>(args, &MicroAvx512, &GatheredMicroAvx512, num_threads, workspace);
  }
  if ((path == KernelPath::kAvx2Fma || path == KernelPath::kAvx512) && CpuRunsAvx2Fma()) {
    if (DirectAvx2Fits(args)) {
      RunDirectAvx2(args, num_threads);
      return 0;
    }
    return RunGemm<kAvxMr, kAvxNr>(args, &MicroAvx2, &GatheredMicroAvx2, num_threads, workspace);
  }
#endif
  return RunGemm<kBaseMr, kBaseNr>(args, &MicroBaseline, nullptr, num_threads, workspace);
}

void Sgemv(int m, int k, const float* a, int lda, const float* x, const float* bias, float* y, KernelPath path,
           int num_threads) {
  if (m <= 0) return;
  const int kRows = 4;
  void (*dot4)(const float*, int, const float*, int, float*) = &DotRowsBaseline<4>;
  void (*dot1)(const float*, int, const float*, int, float*) = &DotRowsBaseline<1>;
#if defined(__x86_64__)
  if ((path == KernelPath::kAvx2Fma || path == KernelPath::kAvx512) && CpuRunsAvx2Fma()) {
    dot4 = &DotRowsAvx2<4>;
    dot1 = &DotRowsAvx2<1>;
  }
#else
  (void)path;
#endif
  ParallelFor(num_threads, m, kRows, [&](int, int begin, int end) {
    int r = begin;
    for (; r + kRows <= end; r += kRows) dot4(a + (size_t)r * lda, lda, x, k, y + r);
    for (; r < end; r++) dot1(a + (size_t)r * lda, lda, x, k, y + r);
    if (bias) {
      for (int i = begin; i < end; i++) y[i] += bias[i];
    }
  });
}

}  // namespace ncnn
