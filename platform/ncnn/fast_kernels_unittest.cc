// The fast layer paths against the reference loops, on every instruction
// path this processor runs; their independence from the thread count; and
// their allocations.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "platform/ncnn/allocator.h"
#include "platform/ncnn/net.h"
#include "platform/ncnn/parallel.h"
#include "platform/ncnn/sgemm.h"
#include "platform/ncnn/vector_math.h"
#include "testing/ncnn/ncnn_test_support.h"

namespace ncnn {
namespace {

using ncnn_test::CountingAllocHooks;
using ncnn_test::FloatBytes;
using ncnn_test::LoadNetFromStrings;
using ncnn_test::MatValues;

std::vector<KernelPath> FastPaths() {
  std::vector<KernelPath> paths = {KernelPath::kBaseline};
  for (KernelPath path : {KernelPath::kAvx2Fma, KernelPath::kAvx512}) {
    if (KernelPathSupported(path)) paths.push_back(path);
  }
  return paths;
}

const char* PathName(KernelPath path) {
  switch (path) {
    case KernelPath::kReference:
      return "reference";
    case KernelPath::kBaseline:
      return "baseline";
    case KernelPath::kAvx2Fma:
      return "avx2+fma";
    default:
      return "avx512";
  }
}

// Restores the processor's own path when a test ends.
class ScopedKernelPath {
 public:
  explicit ScopedKernelPath(KernelPath path) : saved_(ActiveKernelPath()) { SetKernelPathForTesting(path); }
  ~ScopedKernelPath() { SetKernelPathForTesting(saved_); }

 private:
  KernelPath saved_;
};

std::vector<float> RandomFloats(size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<float> dist(-1.f, 1.f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

// Operands of an m x n x k product with leading dimensions wider than the
// matrices; variant bit 0: a stored transposed, bit 1: b stored transposed.
struct SgemmFixture {
  SgemmFixture(int m, int n, int k, int variant, std::mt19937& rng)
      : ta(variant & 1),
        tb(variant & 2),
        lda((ta ? m : k) + 3),
        ldb((tb ? k : n) + 2),
        ldc(n + 5),
        a(RandomFloats((size_t)(ta ? k : m) * lda + 1, rng)),
        b(RandomFloats((size_t)(tb ? n : k) * ldb + 1, rng)),
        bias_row(RandomFloats(m, rng)),
        bias_col(RandomFloats(n, rng)),
        c((size_t)m * ldc, 7.f) {
    g.m = m;
    g.n = n;
    g.k = k;
    g.a = a.data();
    g.lda = lda;
    g.trans_a = ta;
    g.b = b.data();
    g.ldb = ldb;
    g.trans_b = tb;
    g.c = c.data();
    g.ldc = ldc;
  }

  float A(int i, int p) const { return ta ? a[(size_t)p * lda + i] : a[(size_t)i * lda + p]; }
  float B(int p, int j) const { return tb ? b[(size_t)j * ldb + p] : b[(size_t)p * ldb + j]; }

  const bool ta, tb;
  const int lda, ldb, ldc;
  const std::vector<float> a, b, bias_row, bias_col;
  std::vector<float> c;
  SgemmArgs g;
};

TEST(NcnnSgemmTest, EveryShapeMatchesTheDoubleProduct) {
  // Besides odd sizes: the 6 x 16 tile's cut rows and columns (8 and 9
  // columns split its two vectors), the largest product read in place
  // (96 x 256 x 256) and one past each of its limits.
  const int kSizes[][3] = {{1, 1, 1},    {1, 17, 33},  {7, 1, 9},     {3, 5, 0},     {6, 16, 8},    {8, 15, 16},
                           {13, 31, 7},  {17, 33, 65}, {97, 41, 257}, {100, 300, 3}, {5, 513, 300}, {200, 9, 260},
                           {5, 9, 4},    {4, 8, 3},    {11, 23, 2},   {64, 64, 64},  {96, 256, 256}, {96, 256, 257},
                           {97, 40, 5},  {3, 257, 10}};
  std::mt19937 rng(5);
  for (KernelPath path : FastPaths()) {
    for (const auto& size : kSizes) {
      for (int variant = 0; variant < 4; variant++) {
        const int m = size[0], n = size[1], k = size[2];
        SgemmFixture f(m, n, k, variant, rng);
        SCOPED_TRACE(std::string(PathName(path)) + " " + std::to_string(m) + "x" + std::to_string(n) + "x" +
                     std::to_string(k) + (f.ta ? " A'" : "") + (f.tb ? " B'" : ""));
        f.g.bias_row = variant == 1 ? f.bias_row.data() : nullptr;
        f.g.bias_col = variant == 2 ? f.bias_col.data() : nullptr;
        ASSERT_EQ(Sgemm(f.g, path, 1, nullptr), 0);
        for (int i = 0; i < m; i++) {
          for (int j = 0; j < f.ldc; j++) {
            if (j >= n) {
              ASSERT_EQ(f.c[(size_t)i * f.ldc + j], 7.f) << "wrote past column " << n;
              continue;
            }
            double want = (f.g.bias_row ? f.bias_row[i] : 0.) + (f.g.bias_col ? f.bias_col[j] : 0.);
            double magnitude = fabs(want);
            for (int p = 0; p < k; p++) {
              const double term = (double)f.A(i, p) * f.B(p, j);
              want += term;
              magnitude += fabs(term);
            }
            ASSERT_NEAR(f.c[(size_t)i * f.ldc + j], want, 1e-5 * (magnitude + 1e-30)) << i << "," << j;
          }
        }
      }
    }
  }
}

// Small products with b stored as it is are read in place; with b stored
// transposed they are packed per call, or packed once beforehand. All sum
// each output in the same order, so a graph gives the same bits whichever
// way its weights are stored. Unpacking gives op(b) back transposed; the
// vector product over the packed form matches; a panel width the path does
// not use is refused.
TEST(NcnnSgemmTest, ProductsReadInPlaceEqualPackedProductsBitForBit) {
  const int kSizes[][3] = {{3, 1, 1}, {5, 9, 4}, {11, 23, 17}, {64, 64, 64}, {96, 256, 256}, {7, 70, 300}};
  std::mt19937 rng(11);
  for (KernelPath path : FastPaths()) {
    for (const auto& size : kSizes) {
      const int m = size[0], n = size[1], k = size[2];
      SCOPED_TRACE(std::string(PathName(path)) + " " + std::to_string(m) + "x" + std::to_string(n) + "x" +
                   std::to_string(k));
      SgemmFixture stored(m, n, k, 0, rng);
      std::vector<float> transposed((size_t)n * k);
      for (int p = 0; p < k; p++) {
        for (int j = 0; j < n; j++) transposed[(size_t)j * k + p] = stored.B(p, j);
      }
      std::vector<float> packed_c(stored.c.size(), 7.f);
      SgemmArgs packed = stored.g;
      packed.b = transposed.data();
      packed.ldb = k;
      packed.trans_b = true;
      packed.c = packed_c.data();
      ASSERT_EQ(Sgemm(stored.g, path, 1, nullptr), 0);
      ASSERT_EQ(Sgemm(packed, path, 1, nullptr), 0);
      EXPECT_EQ(FloatBytes(stored.c), FloatBytes(packed_c));

      const int width = SgemmPanelWidth(path);
      std::vector<float> once(SgemmPackedBFloats(k, n, width));
      PackSgemmB(k, n, stored.b.data(), stored.ldb, false, width, once.data());
      std::vector<float> unpacked((size_t)n * k);
      UnpackSgemmB(k, n, once.data(), width, unpacked.data());
      EXPECT_EQ(FloatBytes(unpacked), FloatBytes(transposed));
      PackSgemmB(k, n, transposed.data(), k, true, width, once.data());
      for (int threads : {1, 2}) {
        std::vector<float> once_c(stored.c.size(), 7.f);
        SgemmArgs prepacked = stored.g;
        prepacked.b = nullptr;
        prepacked.packed_b = once.data();
        prepacked.packed_b_width = width;
        prepacked.c = once_c.data();
        ASSERT_EQ(Sgemm(prepacked, path, threads, nullptr), 0);
        EXPECT_EQ(FloatBytes(stored.c), FloatBytes(once_c)) << threads << " threads";
        prepacked.packed_b_width = width == 8 ? 16 : 8;
        EXPECT_EQ(Sgemm(prepacked, path, threads, nullptr), -1);
      }
      // The first row of a alone, through the vector product.
      std::vector<float> y(n);
      ASSERT_EQ(SgemvPacked(k, n, once.data(), width, stored.a.data(), stored.bias_col.data(), y.data(), path, 2), 0);
      for (int j = 0; j < n; j++) {
        double want = stored.bias_col[j], magnitude = fabs(want);
        for (int p = 0; p < k; p++) {
          want += (double)stored.A(0, p) * stored.B(p, j);
          magnitude += fabs((double)stored.A(0, p) * stored.B(p, j));
        }
        ASSERT_NEAR(y[j], want, 1e-5 * magnitude) << j;
      }
      EXPECT_EQ(SgemvPacked(k, n, once.data(), width == 8 ? 16 : 8, stored.a.data(), nullptr, y.data(), path, 1), -1);
    }
  }
}

// Weights packed once, columns gathered from an image with its pads read
// where they lie, and the activation as the tiles store, give the same bits
// as the plain product of the unpacked weights and the explicit column
// matrix of the padded image, activated afterwards; unpacking gives the
// weights back. Sizes cross the panel height, a k block and the column
// blocks; pads wider than the kernel's reach give whole rows and runs of
// the pad value. At stride_w 1, panels inside the image are read where they
// lie and the others packed, in 1D and 2D.
TEST(NcnnSgemmTest, PackedWeightsAndGatheredColumnsEqualThePlainProduct) {
  struct Image {
    int channels, w, h, kw, kh, dw, dh, sw, sh, pl, pr, pt, pb;
  };
  const Image kImages[] = {{3, 40, 1, 3, 1, 1, 1, 1, 1, 0, 0, 0, 0},    {100, 301, 1, 3, 1, 2, 1, 1, 1, 2, 2, 0, 0},
                           {5, 23, 9, 2, 5, 1, 2, 1, 2, 1, 0, 2, 2},    {4, 17, 7, 3, 3, 1, 1, 2, 2, 0, 0, 0, 0},
                           {4, 17, 7, 3, 3, 1, 1, 2, 2, 1, 2, 1, 1},    {2, 5, 3, 3, 2, 2, 1, 1, 1, 7, 40, 3, 2},
                           {64, 1000, 1, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0}, {6, 90, 5, 3, 3, 2, 1, 1, 2, 2, 1, 1, 1}};
  const float kPadValue = -0.75f;
  std::mt19937 rng(21);
  for (KernelPath path : FastPaths()) {
    for (const Image& im : kImages) {
      const int pw = im.w + im.pl + im.pr, ph = im.h + im.pt + im.pb;
      const int out_w = (pw - im.dw * (im.kw - 1) - 1) / im.sw + 1;
      const int out_h = (ph - im.dh * (im.kh - 1) - 1) / im.sh + 1;
      const std::vector<float> image = RandomFloats((size_t)im.channels * im.w * im.h, rng);
      std::vector<float> padded((size_t)im.channels * pw * ph, kPadValue);
      for (int c = 0; c < im.channels; c++) {
        for (int y = 0; y < im.h; y++) {
          for (int x = 0; x < im.w; x++) {
            padded[((size_t)c * ph + y + im.pt) * pw + x + im.pl] = image[((size_t)c * im.h + y) * im.w + x];
          }
        }
      }
      for (int m : {5, 12, 64}) {
        const int k = im.channels * im.kw * im.kh, n = out_w * out_h;
        const bool leaky = m != 12;
        SCOPED_TRACE(std::string(PathName(path)) + " m " + std::to_string(m) + " k " + std::to_string(k) + " n " +
                     std::to_string(n) + " pads " + std::to_string(im.pl + im.pr + im.pt + im.pb));
        const std::vector<float> a = RandomFloats((size_t)m * k, rng), bias = RandomFloats(m, rng);
        std::vector<float> columns((size_t)k * n);
        for (int r = 0; r < k; r++) {
          const int c = r / (im.kw * im.kh), ky = r / im.kw % im.kh, kx = r % im.kw;
          for (int j = 0; j < n; j++) {
            const int y = j / out_w, x = j % out_w;
            columns[(size_t)r * n + j] =
                padded[(size_t)c * pw * ph + (size_t)(y * im.sh + ky * im.dh) * pw + x * im.sw + kx * im.dw];
          }
        }
        std::vector<float> plain((size_t)m * n), fused((size_t)m * n);
        const SgemmArgs g{.m = m, .n = n, .k = k, .a = a.data(), .lda = k, .b = columns.data(), .ldb = n,
          .c = plain.data(), .ldc = n, .bias_row = bias.data()};
        ASSERT_EQ(Sgemm(g, path, 1, nullptr), 0);
        for (float& v : plain) v = leaky ? (v < 0.f ? v * 0.2f : v) : (v > 0.f ? v : 0.f);
        std::vector<float> packed(SgemmPackedFloats(m, k));
        PackSgemmA(m, k, a.data(), k, false, packed.data());
        std::vector<float> unpacked((size_t)m * k);
        UnpackSgemmA(m, k, packed.data(), unpacked.data());
        EXPECT_EQ(FloatBytes(unpacked), FloatBytes(a));
        const SgemmColumns source{.data = image.data(), .w = im.w, .h = im.h, .step = (size_t)im.w * im.h,
          .out_w = out_w, .kernel_w = im.kw, .kernel_h = im.kh, .dilation_w = im.dw, .dilation_h = im.dh,
          .stride_w = im.sw, .stride_h = im.sh, .pad_left = im.pl, .pad_top = im.pt, .pad_value = kPadValue};
        for (int threads : {1, 2}) {
          const SgemmArgs f{.m = m, .n = n, .k = k, .c = fused.data(), .ldc = n, .bias_row = bias.data(),
            .packed_a = packed.data(), .columns = &source, .relu = !leaky, .leaky = leaky, .leaky_slope = 0.2f};
          ASSERT_EQ(Sgemm(f, path, threads, nullptr), 0);
          EXPECT_EQ(FloatBytes(fused), FloatBytes(plain)) << threads << " threads";
        }
      }
    }
  }
}

TEST(NcnnSgemmTest, MatrixVectorProductMatchesTheDoubleProduct) {
  std::mt19937 rng(9);
  for (KernelPath path : FastPaths()) {
    for (int m : {1, 3, 4, 5, 9, 100}) {
      for (int k : {0, 1, 7, 8, 15, 16, 17, 31, 257}) {
        SCOPED_TRACE(std::string(PathName(path)) + " " + std::to_string(m) + "x" + std::to_string(k));
        const int lda = k + 1;
        const std::vector<float> a = RandomFloats((size_t)m * lda, rng), x = RandomFloats(k, rng),
                                 bias = RandomFloats(m, rng);
        std::vector<float> y(m + 1, 7.f);
        Sgemv(m, k, a.data(), lda, x.data(), bias.data(), y.data(), path, 1);
        for (int i = 0; i < m; i++) {
          double want = bias[i], magnitude = fabs(bias[i]);
          for (int p = 0; p < k; p++) {
            want += (double)a[(size_t)i * lda + p] * x[p];
            magnitude += fabs((double)a[(size_t)i * lda + p] * x[p]);
          }
          ASSERT_NEAR(y[i], want, 1e-5 * magnitude) << i;
        }
        EXPECT_EQ(y[m], 7.f);
      }
    }
  }
}

#if defined(__x86_64__)
// Whether XGETBV with ECX = 1 reports the register states in use.
bool CanReadRegisterStatesInUse() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid_count(0xd, 1, &eax, &ebx, &ecx, &edx) && (eax & 4u) != 0;
}

// Bit 2 of that state: the upper halves of the ymm registers may hold
// non-zero values, which makes every later SSE instruction slow.
bool UpperHalvesInUse() {
  unsigned lo = 0, hi = 0;
  asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(1));
  return (lo & 4u) != 0;
}

// The layers' SSE loops run right after these kernels: each must return
// with the upper halves zeroed.
TEST(NcnnAvx2PathTest, KernelsReturnWithTheUpperRegisterHalvesZeroed) {
  if (!KernelPathSupported(KernelPath::kAvx2Fma) || !CanReadRegisterStatesInUse()) {
    GTEST_SKIP() << "no AVX2/FMA path, or the processor does not report its register states";
  }
  // m x n x k, variant (as SgemmFixture): tiles read in place, whole and
  // cut; packed tiles, whole and cut, added up over two blocks of k; one
  // row against a transposed matrix (the matrix-vector rows).
  const int kCases[][4] = {{12, 32, 8, 0}, {7, 21, 5, 1}, {12, 32, 300, 0}, {7, 21, 300, 2}, {1, 9, 40, 2}};
  std::mt19937 rng(13);
  for (KernelPath path : FastPaths()) {
    if (path == KernelPath::kBaseline) continue;
    for (const auto& s : kCases) {
      SgemmFixture f(s[0], s[1], s[2], s[3], rng);
      f.g.relu = s[3] == 0;
      const int status = Sgemm(f.g, path, 1, nullptr);
      const bool in_use = UpperHalvesInUse();
      ASSERT_EQ(status, 0);
      EXPECT_FALSE(in_use) << PathName(path) << " Sgemm " << s[0] << "x" << s[1] << "x" << s[2] << " variant "
                           << s[3];
    }
  }
  std::vector<float> values = RandomFloats(37, rng);
  for (VectorFunction function : {VectorFunction::kSigmoid, VectorFunction::kGelu}) {
    ApplyVectorFunction(function, values.data(), values.size(), KernelPath::kAvx2Fma);
    EXPECT_FALSE(UpperHalvesInUse()) << "ApplyVectorFunction " << (int)function;
  }
}
#endif

// One layer between an Input "in" (and, for two-operand layers, a
// MemoryData "b") and "out", with seeded weights.
struct LayerCase {
  const char* name;
  std::vector<int> in_shape;  // w, h, c as the input has them
  std::string layer;          // the layer line
  // Weight blobs: {flagged (type 0 load), count}; MemoryData first.
  std::vector<std::pair<bool, int>> weights;
  std::string memory_data;    // a MemoryData line making "b", if any
};

const std::vector<LayerCase>& LayerCases() {
  static const auto* cases = new std::vector<LayerCase>{
      {"innerproduct_vector", {37}, "InnerProduct l 1 1 in out 0=19 1=1 2=703 9=1", {{true, 703}, {false, 19}}},
      {"innerproduct_rows", {33, 7}, "InnerProduct l 1 1 in out 0=17 1=1 2=561", {{true, 561}, {false, 17}}},
      {"innerproduct_padded_channels", {5, 3, 4}, "InnerProduct l 1 1 in out 0=9 1=0 2=540", {{true, 540}}},
      // Outputs in whole panels of every path: weights packed at load.
      {"innerproduct_vector_packed", {300}, "InnerProduct l 1 1 in out 0=96 1=1 2=28800", {{true, 28800}, {false, 96}}},
      {"innerproduct_rows_packed", {40, 9}, "InnerProduct l 1 1 in out 0=64 1=1 2=2560 9=1",
       {{true, 2560}, {false, 64}}},
      {"gemm_constant_b_c", {21, 13}, "Gemm l 1 1 in out 0=0.5 1=2 3=1 5=1 6=1 7=13 8=11 9=21 10=4",
       {{true, 231}, {true, 11}}},
      {"gemm_transposed_a", {13, 21}, "Gemm l 1 1 in out 2=1 5=1 7=13 8=18 9=21", {{true, 378}}},
      {"matmul_batched", {19, 10, 3}, "MatMul l 2 1 in b out", {{false, 19 * 23 * 3}},
       "MemoryData m 0 1 b 0=23 1=19 2=3"},
      {"matmul_transposed_b", {19, 10, 3}, "MatMul l 2 1 in b out 0=1", {{false, 19 * 23 * 3}},
       "MemoryData m 0 1 b 0=19 1=23 2=3"},
      {"matmul_vector", {19, 10}, "MatMul l 2 1 in b out", {{false, 19}}, "MemoryData m 0 1 b 0=19"},
      {"gru_bidirectional", {29, 11}, "GRU l 1 1 in out 0=24 1=4176 2=2",
       {{true, 29 * 72 * 2}, {true, 24 * 4 * 2}, {true, 24 * 72 * 2}}},
      {"lstm_projection", {29, 9}, "LSTM l 1 1 in out 0=12 1=2320 2=1 3=20",
       {{true, 29 * 80}, {true, 20 * 4}, {true, 12 * 80}, {true, 20 * 12}}},
      {"rnn_forward", {29, 6}, "RNN l 1 1 in out 0=16 1=464 2=0", {{true, 29 * 16}, {true, 16}, {true, 16 * 16}}},
      {"convolution_3x3_stride_2_1", {17, 9, 3},
       "Convolution l 1 1 in out 0=16 1=3 11=3 3=2 13=1 4=1 14=1 15=1 16=1 5=1 6=432 9=1",
       {{true, 432}, {false, 16}}},
      {"convolution_1x1", {6, 7, 8}, "Convolution l 1 1 in out 0=5 1=1 5=1 6=40", {{true, 40}, {false, 5}}},
      {"convolution_groups_dilated", {15, 12, 4}, "ConvolutionDepthWise l 1 1 in out 0=6 1=5 11=3 2=2 12=1 5=0 6=180 7=2",
       {{true, 180}}},
      {"convolutiondepthwise_3x3_stride_2", {11, 8, 6},
       "ConvolutionDepthWise l 1 1 in out 0=6 1=3 3=2 4=1 5=1 6=54 7=6", {{true, 54}, {false, 6}}},
      {"convolution1d_same_dilated", {40, 10}, "Convolution1D l 1 1 in out 0=12 1=3 2=4 4=-233 5=1 6=360",
       {{true, 360}, {false, 12}}},
      {"convolutiondepthwise1d_stride_2", {41, 7}, "ConvolutionDepthWise1D l 1 1 in out 0=7 1=5 3=2 5=1 6=35 7=7",
       {{true, 35}, {false, 7}}},
      // Pads read while gathering columns, with a pad value, and leaky
      // ReLU applied as the tiles store.
      {"convolution_uneven_pads_leaky", {13, 6, 3},
       "Convolution l 1 1 in out 0=8 1=3 11=2 2=1 12=2 3=1 13=2 4=2 14=1 15=0 16=3 18=0.5 5=1 6=144 9=2 -23310=1,0.1",
       {{true, 144}, {false, 8}}},
      {"convolution1d_dilated_leaky", {50, 16}, "Convolution1D l 1 1 in out 0=16 1=3 2=2 4=2 15=2 5=1 6=768 9=2 -23310=1,0.2",
       {{true, 768}, {false, 16}}},
      {"convolutiondepthwise1d_leaky", {41, 7}, "ConvolutionDepthWise1D l 1 1 in out 0=7 1=3 4=1 5=1 6=21 7=7 9=2 -23310=1,0.1",
       {{true, 21}, {false, 7}}},
      // Pads read where they lie, on either side, wider than the lanes or
      // not, with stride, dilation and a pad value.
      {"convolutiondepthwise1d_pads_k5", {45, 20}, "ConvolutionDepthWise1D l 1 1 in out 0=20 1=5 4=2 15=3 5=1 6=100 7=20 9=1",
       {{true, 100}, {false, 20}}},
      {"convolutiondepthwise1d_stride_dilation", {45, 9},
       "ConvolutionDepthWise1D l 1 1 in out 0=9 1=3 2=2 3=2 4=3 15=1 5=1 6=27 7=9", {{true, 27}, {false, 9}}},
      {"convolutiondepthwise_pad_value_stride", {41, 17, 6},
       "ConvolutionDepthWise l 1 1 in out 0=6 1=3 11=3 3=2 13=1 4=1 14=2 15=1 16=0 18=0.5 5=1 6=54 7=6 9=2 -23310=1,0.1",
       {{true, 54}, {false, 6}}},
      {"convolution1d_stride_2", {61, 8}, "Convolution1D l 1 1 in out 0=12 1=3 3=2 4=1 15=1 5=1 6=288",
       {{true, 288}, {false, 12}}},
      {"convolution_stride_w_3", {80, 6, 3}, "Convolution l 1 1 in out 0=8 1=3 11=2 3=3 13=1 4=2 15=1 14=1 5=1 6=144",
       {{true, 144}, {false, 8}}},
      {"deconvolution1d_stride_2", {13, 10}, "Deconvolution1D l 1 1 in out 0=6 1=4 3=2 5=1 6=240",
       {{true, 240}, {false, 6}}},
      {"binaryop_same_shape", {37, 5, 3}, "BinaryOp l 2 1 in b out 0=3", {{false, 37 * 5 * 3}},
       "MemoryData m 0 1 b 0=37 1=5 2=3"},
      {"binaryop_outer_broadcast", {37, 5, 3}, "BinaryOp l 2 1 in b out 0=0", {{false, 5 * 3}},
       "MemoryData m 0 1 b 0=5 1=3"},
      {"binaryop_scalar_like", {13, 6}, "BinaryOp l 2 1 in b out 0=8", {{false, 1}}, "MemoryData m 0 1 b 0=1"},
      {"binaryop_scalar", {17, 3, 2}, "BinaryOp l 1 1 in out 0=2 1=1 2=0.75", {}},
      {"relu", {37, 5, 3}, "ReLU l 1 1 in out", {}},
      {"relu_leaky", {37, 5, 3}, "ReLU l 1 1 in out 0=0.1", {}},
      {"sigmoid", {37, 5, 3}, "Sigmoid l 1 1 in out", {}},
      {"tanh", {37, 5}, "TanH l 1 1 in out", {}},
      {"swish", {37, 5, 3}, "Swish l 1 1 in out", {}},
      {"mish", {29, 3}, "Mish l 1 1 in out", {}},
      {"gelu", {37, 5, 3}, "GELU l 1 1 in out", {}},
      {"gelu_tanh", {37, 5, 3}, "GELU l 1 1 in out 0=1", {}},
      {"elu", {37, 5, 3}, "ELU l 1 1 in out 0=0.3", {}},
      {"innerproduct_sigmoid", {33, 7}, "InnerProduct l 1 1 in out 0=17 1=1 2=561 9=4", {{true, 561}, {false, 17}}},
      {"innerproduct_mish", {37}, "InnerProduct l 1 1 in out 0=19 1=1 2=703 9=5", {{true, 703}, {false, 19}}},
      {"deconvolution_2d", {7, 5, 4}, "Deconvolution l 1 1 in out 0=6 1=3 3=2 13=1 4=1 5=1 6=216",
       {{true, 216}, {false, 6}}},
      // Output padding beyond the full output on both axes, a cut on one
      // side only, and leaky ReLU.
      {"deconvolution_output_padding_leaky", {9, 6, 4},
       "Deconvolution l 1 1 in out 0=5 1=3 11=2 3=2 13=1 4=1 15=1 14=0 16=0 18=2 19=1 5=1 6=120 9=2 -23310=1,0.1",
       {{true, 120}, {false, 5}}},
      {"deconvolution_groups", {7, 5, 4}, "DeconvolutionDepthWise l 1 1 in out 0=6 1=3 3=2 13=2 5=1 6=108 7=2",
       {{true, 108}, {false, 6}}},
      {"deconvolutiondepthwise", {7, 5, 4}, "DeconvolutionDepthWise l 1 1 in out 0=4 1=3 3=2 5=1 6=36 7=4",
       {{true, 36}, {false, 4}}},
      // Large enough that copies and output crops split over threads.
      {"deconvolution_2d_relu_split", {40, 30, 4}, "Deconvolution l 1 1 in out 0=6 1=3 3=2 4=1 5=1 6=216 9=1",
       {{true, 216}, {false, 6}}},
      // Output rows made block by block, each block's taps kept in a window
      // of input rows that wraps around: stride and dilation on rows, a cut
      // at the top and the bottom, split over threads.
      {"deconvolution_tap_windows", {64, 20, 8},
       "Deconvolution l 1 1 in out 0=16 1=3 11=5 12=2 3=1 13=2 4=1 14=2 16=1 5=1 6=1920 9=1",
       {{true, 1920}, {false, 16}}},
      {"concat_channels_split", {64, 40, 3}, "Concat l 2 1 in b out 0=0", {{false, 64 * 40 * 3}},
       "MemoryData m 0 1 b 0=64 1=40 2=3"},
      {"concat_rows_split", {300, 20}, "Concat l 2 1 in b out 0=0", {{false, 300 * 13}},
       "MemoryData m 0 1 b 0=300 1=13"},
      // Fewer rows than four threads: split over channels then.
      {"concat_few_rows_split", {300, 2, 12}, "Concat l 2 1 in b out 0=0", {{false, 300 * 2 * 5}},
       "MemoryData m 0 1 b 0=300 1=2 2=5"},
  };
  return *cases;
}

Mat CaseInput(const LayerCase& c) {
  std::mt19937 rng(17);
  const std::vector<int>& s = c.in_shape;
  const size_t count = (size_t)s[0] * (s.size() > 1 ? s[1] : 1) * (s.size() > 2 ? s[2] : 1);
  const std::vector<float> values = RandomFloats(count, rng);
  if (s.size() == 1) return ncnn_test::MakeMat(s[0], values);
  if (s.size() == 2) return ncnn_test::MakeMat(s[0], s[1], values);
  return ncnn_test::MakeMat(s[0], s[1], s[2], values);
}

int LoadCase(const LayerCase& c, Net& net) {
  std::mt19937 rng(23);
  std::string weights;
  for (const auto& [flagged, count] : c.weights) {
    if (flagged) weights += FloatBytes({0.f});
    weights += FloatBytes(RandomFloats(count, rng));
  }
  const bool two = !c.memory_data.empty();
  const std::string param = "7767517\n" + std::string(two ? "3 3" : "2 2") + "\nInput input 0 1 in\n" +
                            (two ? c.memory_data + "\n" : "") + c.layer + "\n";
  return LoadNetFromStrings(net, param, weights);
}

Mat RunCase(const Net& net, const LayerCase& c, int threads) {
  Extractor ex = net.create_extractor();
  ex.set_num_threads(threads);
  EXPECT_EQ(ex.input("in", CaseInput(c)), 0);
  Mat out;
  EXPECT_EQ(ex.extract("out", out), 0);
  return out;
}

TEST(NcnnFastLayerTest, EveryFastPathMatchesTheReferenceLoops) {
  for (const LayerCase& c : LayerCases()) {
    SCOPED_TRACE(c.name);
    Net net;
    ASSERT_EQ(LoadCase(c, net), 0);
    std::vector<float> reference;
    {
      ScopedKernelPath scoped(KernelPath::kReference);
      reference = MatValues(RunCase(net, c, 1));
    }
    ASSERT_FALSE(reference.empty());
    float largest = 0.f;
    for (float v : reference) largest = fmaxf(largest, fabsf(v));
    for (KernelPath path : FastPaths()) {
      ScopedKernelPath scoped(path);
      const std::vector<float> fast = MatValues(RunCase(net, c, 1));
      ASSERT_EQ(fast.size(), reference.size()) << PathName(path);
      for (size_t i = 0; i < fast.size(); i++) {
        ASSERT_NEAR(fast[i], reference[i], 1e-5 * largest) << PathName(path) << " element " << i;
      }
    }
  }
}

TEST(NcnnFastLayerTest, OutputsAreBitIdenticalForOneTwoAndFourThreads) {
  for (const LayerCase& c : LayerCases()) {
    SCOPED_TRACE(c.name);
    Net net;
    ASSERT_EQ(LoadCase(c, net), 0);
    for (KernelPath path : FastPaths()) {
      ScopedKernelPath scoped(path);
      const std::vector<float> one = MatValues(RunCase(net, c, 1));
      for (int threads : {2, 4}) {
        const std::vector<float> many = MatValues(RunCase(net, c, threads));
        ASSERT_EQ(one.size(), many.size());
        EXPECT_EQ(memcmp(one.data(), many.data(), one.size() * sizeof(float)), 0)
            << PathName(path) << ", " << threads << " threads";
      }
    }
  }
}

// Layers that pack their weights at load keep only the packed copy: a
// loaded network holds about one copy of its weight file, and still
// computes what the reference loops compute.
TEST(NcnnFastLayerTest, PackedWeightsReplaceTheLoadedOnes) {
  const std::string param =
      "7767517\n4 4\nInput input 0 1 in\n"
      "Convolution1D conv 1 1 in mid 0=64 1=3 4=1 5=1 6=12288 9=1\n"
      "Deconvolution1D deconv 1 1 mid rows 0=16 1=9 3=2 5=1 6=9216\n"
      "InnerProduct dense 1 1 rows out 0=64 1=1 2=6848\n";
  std::mt19937 rng(29);
  const std::string weights = FloatBytes({0.f}) + FloatBytes(RandomFloats(12288, rng)) +
                              FloatBytes(RandomFloats(64, rng)) + FloatBytes({0.f}) +
                              FloatBytes(RandomFloats(9216, rng)) + FloatBytes(RandomFloats(16, rng)) +
                              FloatBytes({0.f}) + FloatBytes(RandomFloats(6848, rng)) +
                              FloatBytes(RandomFloats(64, rng));
  const Mat input = ncnn_test::MakeMat(50, 64, RandomFloats(50 * 64, rng));
  CountingAllocHooks hooks;
  {
    Net net;
    const long long before = hooks.live_bytes();
    ASSERT_EQ(LoadNetFromStrings(net, param, weights), 0);
    EXPECT_LE(hooks.live_bytes() - before, 1.2 * weights.size());
    std::vector<float> reference, fast;
    for (KernelPath path : {KernelPath::kReference, ActiveKernelPath()}) {
      ScopedKernelPath scoped(path);
      Extractor ex = net.create_extractor();
      ASSERT_EQ(ex.input("in", input), 0);
      Mat out;
      ASSERT_EQ(ex.extract("out", out), 0);
      (path == KernelPath::kReference ? reference : fast) = MatValues(out);
    }
    ASSERT_EQ(fast.size(), reference.size());
    for (size_t i = 0; i < fast.size(); i++) ASSERT_NEAR(fast[i], reference[i], 1e-4 * (1 + fabsf(reference[i])));
  }
  EXPECT_EQ(hooks.live(), 0);
}

TEST(NcnnParallelTest, PiecesCoverEveryIndexOnceAndASlotRunsOnePieceAtATime) {
  for (int threads : {1, 2, 3, 4, 40}) {
    for (int count : {1, 5, 16, 17, 1000}) {
      for (int grain : {1, 4, 16}) {
        const int planned = PlannedSlots(threads, count, grain);
        std::vector<std::atomic<int>> hits(count);
        std::vector<std::atomic<int>> busy(planned);
        std::atomic<int> bad_slot{0}, overlapping{0}, bad_bound{0};
        ParallelFor(threads, count, grain, [&](int slot, int begin, int end) {
          if (slot < 0 || slot >= planned) {
            bad_slot++;
            return;
          }
          if (begin % grain != 0 || (end != count && end % grain != 0)) bad_bound++;
          if (busy[slot].exchange(1) != 0) overlapping++;
          for (int i = begin; i < end; i++) hits[i]++;
          busy[slot].store(0);
        });
        ASSERT_EQ(bad_slot.load(), 0) << threads << " " << count << " " << grain;
        ASSERT_EQ(bad_bound.load(), 0);
        ASSERT_EQ(overlapping.load(), 0);
        for (int i = 0; i < count; i++) ASSERT_EQ(hits[i].load(), 1) << threads << " " << count << " " << grain;
      }
    }
  }
}

// Pieces differ by at most a unit of `grain`, and there are as many per
// thread, so the threads' shares are as even as the units allow (a layer's
// two threads then take equal work).
TEST(NcnnParallelTest, PiecesAreEvenAndShareOutEvenlyOverTheThreads) {
  struct Case {
    int threads, count, grain;
  };
  const Case kCases[] = {{2, 300, 32}, {2, 65, 1}, {2, 257, 1}, {2, 100, 32}, {3, 17, 4}, {4, 1000, 32}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.count << " by " << c.grain);
    std::mutex lock;
    std::vector<int> units;
    ParallelFor(c.threads, c.count, c.grain, [&](int, int begin, int end) {
      std::lock_guard<std::mutex> guard(lock);
      units.push_back((end - begin + c.grain - 1) / c.grain);
    });
    const int slots = PlannedSlots(c.threads, c.count, c.grain);
    const int total_units = (c.count + c.grain - 1) / c.grain;
    EXPECT_TRUE((int)units.size() == total_units || units.size() % slots == 0) << units.size() << " pieces";
    EXPECT_LE(*std::max_element(units.begin(), units.end()) - *std::min_element(units.begin(), units.end()), 1);
  }
}

// Passes on other threads wake the workers and set how long they spin
// while regions run.
TEST(NcnnParallelTest, PreparingWorkersWhileRegionsRunLosesNoPiece) {
  std::atomic<bool> stop{false};
  std::thread preparer([&] {
    for (int i = 0; !stop.load(); i++) PrepareParallelWorkers(i % 2 ? 3 : 4, i % 3 ? 0 : 1);
  });
  for (int round = 0; round < 300; round++) {
    std::vector<std::atomic<int>> hits(64);
    ParallelFor(4, 64, 1, [&](int, int begin, int end) {
      for (int i = begin; i < end; i++) hits[i]++;
    });
    for (int i = 0; i < 64; i++) ASSERT_EQ(hits[i].load(), 1) << "round " << round;
  }
  stop = true;
  preparer.join();
}

TEST(NcnnFastLayerTest, RepeatedExtractionsThroughPoolsTakeNoNewBlock) {
  CountingAllocHooks hooks;
  {
    PoolAllocator blobs, workspace;
    for (PoolAllocator* pool : {&blobs, &workspace}) {
      pool->set_size_compare_ratio(0.f);
      pool->set_size_drop_threshold(64);
    }
    for (const LayerCase& c : LayerCases()) {
      SCOPED_TRACE(c.name);
      Net net;
      net.opt.use_local_pool_allocator = false;
      ASSERT_EQ(LoadCase(c, net), 0);
      const Mat input = CaseInput(c);
      long after_first = 0;
      for (int run = 0; run < 3; run++) {
        if (run == 1) after_first = hooks.mallocs();
        Extractor ex = net.create_extractor();
        ex.set_num_threads(2);
        ex.set_blob_allocator(&blobs);
        ex.set_workspace_allocator(&workspace);
        ASSERT_EQ(ex.input("in", input), 0);
        Mat out;
        ASSERT_EQ(ex.extract("out", out), 0);
      }
      EXPECT_EQ(hooks.mallocs(), after_first);
    }
  }
  EXPECT_EQ(hooks.live(), 0);
}

}  // namespace
}  // namespace ncnn
