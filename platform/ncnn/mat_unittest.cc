/*
 * Tests for the tensor, the half-float conversion, the pool allocators and the large-block path
 * behind fastMalloc, each run against the real code with test helpers that count or fail hook
 * allocations and read the process's memory mappings. The tensor cases check the shape fields, the
 * 16-byte channel step, sharing and counting of data, and reshape's three outcomes. The allocator
 * cases check which freed block serves a request and when kept blocks are given back. The
 * large-block cases check mapping, reuse, the limits on kept blocks and the handling of blocks
 * freed on other threads or under other hooks.
 */
#include "platform/ncnn/mat.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/ncnn/allocator.h"
#include "testing/ncnn/ncnn_test_support.h"

namespace ncnn {
namespace {

using ncnn_test::CountingAllocHooks;
using ncnn_test::MakeMat;
using ncnn_test::MappingAt;
using ncnn_test::MatValues;
using ncnn_test::ProcessMapping;
using ncnn_test::ScopedLargeBlockMapping;

// Values i + 0.5 so that no element equals its index or zero, and a misplaced or unwritten element
// shows in the comparison.
std::vector<float> Iota(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; i++) v[i] = (float)i + 0.5f;
  return v;
}

// For 3-D and 4-D tensors cstep is w*h*d*elemsize rounded up to 16 bytes and divided back by
// elemsize; 1-D and 2-D tensors keep w*h.
TEST(NcnnMatTest, ShapesAndChannelSteps) {
  struct Case {
    int dims, w, h, d, c;
    size_t elemsize;
    size_t cstep;
  };
  // Worked steps: 18 floats are 72 bytes, rounded to 80, so cstep 20; 5 floats, 20 bytes to 32,
  // cstep 8; 9 half-width elements, 18 bytes to 32, cstep 16; a single float, 4 bytes to 16, cstep
  // 4.
  const Case kCases[] = {
      {1, 7, 1, 1, 1, 4, 7},     {2, 5, 3, 1, 1, 4, 15},   {3, 18, 1, 1, 48, 4, 20},
      {3, 4, 4, 1, 2, 4, 16},    {3, 3, 3, 1, 2, 4, 12},   {4, 3, 2, 2, 2, 4, 12},
      {4, 5, 1, 1, 3, 4, 8},     {3, 9, 1, 1, 2, 2, 16},   {3, 1, 1, 1, 5, 4, 4},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(testing::Message() << k.dims << "-D " << k.w << "x" << k.h << "x" << k.d << "x" << k.c);
    Mat m;
    switch (k.dims) {
      case 1:
        m.create(k.w, k.elemsize);
        break;
      case 2:
        m.create(k.w, k.h, k.elemsize);
        break;
      case 3:
        m.create(k.w, k.h, k.c, k.elemsize);
        break;
      default:
        m.create(k.w, k.h, k.d, k.c, k.elemsize);
        break;
    }
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.dims, k.dims);
    EXPECT_EQ(m.cstep, k.cstep);
    EXPECT_EQ(m.total(), k.cstep * k.c);
    // The data pointer is checked against the allocator alignment, and channel 1 of each 3-D or
    // 4-D case against 16 bytes, the property the padded cstep is there to keep.
    EXPECT_EQ((uintptr_t)m.data % NCNN_MALLOC_ALIGN, 0u);
    EXPECT_EQ(m.elempack, 1);
    ASSERT_NE(m.refcount, nullptr);
    EXPECT_EQ(*m.refcount, 1);
    if (k.dims >= 3) {
      EXPECT_EQ((uintptr_t)m.channel(1).data % 16, 0u);
    }
  }
}

TEST(NcnnMatTest, PackedAndHalfShapesKeepTheirElementSize) {
  // Eight slots of 16 bytes per row and two rows: 256 bytes, already a multiple of 16, so cstep is
  // 16 with no padding.
  Mat packed(8, 2, 3, (size_t)16, 4, nullptr);
  EXPECT_EQ(packed.elemsize, 16u);
  EXPECT_EQ(packed.elempack, 4);
  EXPECT_EQ(packed.cstep, 16u);
  Mat half(10, (size_t)2, nullptr);
  EXPECT_EQ(half.elemsize, 2u);
  EXPECT_EQ(half.elembits(), 16);
}

TEST(NcnnMatTest, FillWritesTheChannelPadding) {
  // 18 floats per channel pad to 20, so each of the 48 channels has two padding floats that fill
  // must also write.
  Mat m(18, 1, 48);
  ASSERT_EQ(m.cstep, 20u);
  m.fill(2.5f);
  const float* p = m;
  for (size_t i = 0; i < m.total(); i++) ASSERT_EQ(p[i], 2.5f) << i;
}

TEST(NcnnMatTest, ReshapeSharesCopiesOrComesBackEmpty) {
  enum Outcome { kShared, kCopied, kEmpty };
  struct Case {
    const char* name;
    Mat (*make)();
    Mat (*reshape)(const Mat&);
    Outcome outcome;
  };
  // Sharing needs the per-channel step to stay the same. A contiguous 4x4x2 has cstep 16 equal to
  // its plane, so it flattens in place. An 18x1x48 (cstep 20) flattens only by copying. Reshaped
  // to 9x2x2x24 it needs cstep 36, so it is copied. Reshaped to 1x18x48 or 3x2x3x48 it keeps 18
  // elements per channel and stays shared. 6x4 to 2x3x4 gives 6 floats, padded to 8, so it is
  // copied.
  const Case kCases[] = {
      {"1-D to 2-D", [] { return MakeMat(24, Iota(24)); }, [](const Mat& m) { return m.reshape(6, 4); }, kShared},
      {"contiguous 3-D to 1-D", [] { return MakeMat(4, 4, 2, Iota(32)); },
       [](const Mat& m) { return m.reshape(32); }, kShared},
      {"padded 3-D to 1-D", [] { return MakeMat(18, 1, 48, Iota(864)); },
       [](const Mat& m) { return m.reshape(864); }, kCopied},
      {"2-D to padded 3-D", [] { return MakeMat(6, 4, Iota(24)); },
       [](const Mat& m) { return m.reshape(2, 3, 4); }, kCopied},
      {"padded 3-D to same channels", [] { return MakeMat(18, 1, 48, Iota(864)); },
       [](const Mat& m) { return m.reshape(1, 18, 48); }, kShared},
      {"padded 3-D to 4-D of the same channels", [] { return MakeMat(18, 1, 48, Iota(864)); },
       [](const Mat& m) { return m.reshape(3, 2, 3, 48); }, kShared},
      {"padded 3-D to other channels", [] { return MakeMat(18, 1, 48, Iota(864)); },
       [](const Mat& m) { return m.reshape(9, 2, 2, 24); }, kCopied},
      {"count mismatch", [] { return MakeMat(24, Iota(24)); }, [](const Mat& m) { return m.reshape(25); }, kEmpty},
      {"4-D count mismatch", [] { return MakeMat(4, 4, 2, Iota(32)); },
       [](const Mat& m) { return m.reshape(2, 2, 2, 3); }, kEmpty},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const Mat src = k.make();
    const Mat out = k.reshape(src);
    switch (k.outcome) {
      case kEmpty:
        EXPECT_TRUE(out.empty());
        continue;
      // A shared result adds one reference to the source's count, giving 2; a copy leaves the
      // source's count at 1.
      case kShared:
        EXPECT_EQ(out.data, src.data);
        EXPECT_EQ(out.refcount, src.refcount);
        EXPECT_EQ(*src.refcount, 2);
        break;
      case kCopied:
        EXPECT_NE(out.data, src.data);
        EXPECT_EQ(*src.refcount, 1);
        break;
    }
    // Shared or copied, the result must read back the same values as the source, so both padding
    // layouts are compared through MatValues.
    EXPECT_EQ(MatValues(out), MatValues(src));
  }
}

TEST(NcnnMatTest, CopiesShareTheCountAndTheLastReleaseFrees) {
  CountingAllocHooks hooks;
  {
    // The one tensor allocation is the only hook malloc. The copy and the assignment each add a
    // reference; the move takes a's reference rather than adding one. So m, b and moved make the
    // count 3.
    Mat m(5, 3, 2);
    EXPECT_EQ(hooks.mallocs(), 1);
    Mat a = m;
    Mat b;
    b = a;
    Mat moved(std::move(a));
    EXPECT_EQ(*m.refcount, 3);
    // Two releases bring the count to 1 without freeing; only b's release, the last, frees the
    // block.
    m.release();
    moved.release();
    EXPECT_EQ(hooks.frees(), 0);
    EXPECT_EQ(*b.refcount, 1);
    // A channel view of a 3-D tensor is 2-D and carries no count, so it must not outlive b.
    Mat view = b.channel(1);
    EXPECT_EQ(view.refcount, nullptr);
    EXPECT_EQ(view.dims, 2);
    b.release();
    EXPECT_EQ(hooks.frees(), 1);
  }
  EXPECT_EQ(hooks.live(), 0);
}

TEST(NcnnMatTest, ExternalDataIsNeverFreed) {
  CountingAllocHooks hooks;
  float storage[6] = {1, 2, 3, 4, 5, 6};
  {
    // Over the caller's array there is no count, so copies carry none either; clone is the only
    // allocation the hooks see.
    Mat m(3, 2, storage);
    Mat copy = m;
    EXPECT_EQ(copy.refcount, nullptr);
    EXPECT_EQ(copy.row(1)[2], 6.f);
    Mat deep = copy.clone();
    EXPECT_NE(deep.data, (void*)storage);
    EXPECT_EQ(MatValues(deep), MatValues(m));
  }
  EXPECT_EQ(hooks.mallocs(), 1);
  EXPECT_EQ(hooks.live(), 0);
}

TEST(NcnnMatTest, CreateLikeCloneAndViews) {
  // With 3x2 planes, 2 depths and 2 channels, each channel holds 12 floats. Those are 48 bytes,
  // already aligned, so channel 1 starts at index 12.
  const Mat src = MakeMat(3, 2, 2, 2, Iota(24));
  Mat like;
  like.create_like(src);
  EXPECT_EQ(like.dims, 4);
  EXPECT_EQ(like.d, 2);
  EXPECT_EQ(like.cstep, src.cstep);
  const Mat copy = src.clone();
  EXPECT_EQ(MatValues(copy), MatValues(src));
  // A channel of a 4-D tensor is 3-D, with c taking the depth count, 2.
  const Mat ch = src.channel(1);
  EXPECT_EQ(ch.dims, 3);
  EXPECT_EQ(ch.c, 2);
  // Index 12 for channel 1, plus 6 for depth 1, plus 1*3 + 2 for row 1 column 2, gives 23, whose
  // value is 23.5.
  EXPECT_EQ(ch.depth(1).row(1)[2], 12.f + 6.f + 5.f + 0.5f);
  EXPECT_EQ(src.channel_range(1, 1).channel(0).depth(0)[0], 12.5f);
}

TEST(NcnnMatTest, FailedAllocationLeavesAnEmptyTensor) {
  CountingAllocHooks hooks;
  // With the hooks made to fail, the constructor leaves an empty, zero-dimensional tensor. The
  // huge shape asks for 2^90 elements, far past kNcnnMaxTensorBytes, and a negative width is
  // refused as well.
  hooks.FailFrom(1);
  Mat m(16, 16, 4);
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.dims, 0);
  Mat huge;
  huge.create(1 << 30, 1 << 30, 1 << 30);
  EXPECT_TRUE(huge.empty());
  EXPECT_TRUE(Mat(-1, 3).empty());
}

TEST(NcnnMatTest, HalfFloatConversionIsExact) {
  struct Case {
    unsigned short half;
    float value;
  };
  // The cases cover plain values, 65504 (the largest finite half), the smallest and largest
  // subnormals, the smallest normal, negative zero, infinity and a value that needs rounding. Each
  // must convert both ways.
  const Case kCases[] = {
      {0x3C00, 1.f},          {0xC000, -2.f},          {0x7BFF, 65504.f},
      {0x0001, 5.9604645e-08f}, {0x03FF, 6.0975552e-05f}, {0x0400, 6.1035156e-05f},
      {0x8000, -0.f},         {0x7C00, INFINITY},      {0x3555, 0.33325195f},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.half);
    EXPECT_EQ(float16_to_float32(k.half), k.value);
    EXPECT_EQ(float32_to_float16(k.value), k.half);
  }
  EXPECT_TRUE(std::isnan(float16_to_float32(0x7E00)));
  EXPECT_EQ(float32_to_float16(65520.f), 0x7C00);  // rounds up into infinity
  // 1e-9 is below half the smallest subnormal (about 2.98e-8), so it rounds to zero.
  EXPECT_EQ(float32_to_float16(1e-9f), 0x0000);
  const unsigned short halves[] = {0x3C00, 0xC000};
  EXPECT_EQ(MatValues(Mat::from_float16(halves, 2)), (std::vector<float>{1.f, -2.f}));
}

TEST(NcnnPoolAllocatorTest, ReusesBlocksAndReturnsThemAll) {
  CountingAllocHooks hooks;
  {
    PoolAllocator pool;
    // Ratio 0 lets any kept block at least as large as the request serve it. The threshold of 2
    // bounds how many blocks are kept before the smallest is dropped.
    pool.set_size_compare_ratio(0.f);
    pool.set_size_drop_threshold(2);
    void* a = pool.fastMalloc(1000);
    void* b = pool.fastMalloc(4000);
    EXPECT_EQ(pool.kept_bytes(), 0u);
    pool.fastFree(a);
    pool.fastFree(b);
    EXPECT_EQ(pool.kept_bytes(), 5000u);
    const long mallocs = hooks.mallocs();
    // Best fit: the small request takes the small block, so the large one
    // is still there for the large request.
    void* c = pool.fastMalloc(900);
    void* e = pool.fastMalloc(3000);
    EXPECT_EQ(c, a);
    EXPECT_EQ(e, b);
    EXPECT_EQ(hooks.mallocs(), mallocs);
    EXPECT_EQ(pool.kept_bytes(), 0u);
    pool.fastFree(c);
    pool.fastFree(e);
    // Nothing fits and two blocks are kept: the smallest goes back first.
    const long frees = hooks.frees();
    // Neither kept block (1000, 4000) holds 10000 bytes, so a new block is made and the 1000-byte
    // one freed. Kept bytes become 4000 + 10000.
    void* big = pool.fastMalloc(10000);
    EXPECT_EQ(hooks.frees() - frees, 1);
    pool.fastFree(big);
    EXPECT_EQ(pool.kept_bytes(), 14000u);
    // Of the 4000 and 10000 kept, 4000 is the tighter fit for 3000.
    void* reused = pool.fastMalloc(3000);
    EXPECT_EQ(reused, b);
    pool.fastFree(reused);
    pool.clear();
    EXPECT_EQ(pool.kept_bytes(), 0u);
  }
  EXPECT_EQ(hooks.live(), 0);
}

TEST(NcnnPoolAllocatorTest, DefaultRatioRefusesMuchLargerBlocks) {
  CountingAllocHooks hooks;
  {
    UnlockedPoolAllocator pool;
    void* a = pool.fastMalloc(4096);
    pool.fastFree(a);
    void* b = pool.fastMalloc(100);  // 100 < 0.75 x 4096: a new block
    EXPECT_NE(b, a);
    // 3500 is at least 0.75 x 4096 (3072), so the kept 4096 block serves it. The 100-byte block is
    // kept too, giving 4196.
    void* c = pool.fastMalloc(3500);
    EXPECT_EQ(c, a);
    pool.fastFree(b);
    pool.fastFree(c);
    EXPECT_EQ(pool.kept_bytes(), 4196u);
  }
  EXPECT_EQ(hooks.live(), 0);
}

constexpr size_t kHugePage = (size_t)2 << 20;

// Large blocks on the default hooks: a mapping of their own, 2 MiB-aligned
// and marked for huge pages, kept once freed for the next request of their
// size; smaller ones, and every block while mapping is off, come from the
// heap as before.
TEST(NcnnLargeBlockTest, DefaultHooksMapLargeBlocksForHugePages) {
  // Sizes just below, at and above kNcnnLargeBlockSize, and one of several megabytes, so both
  // sides of the threshold are exercised.
  const size_t kSizes[] = {kNcnnLargeBlockSize - 1, kNcnnLargeBlockSize, kNcnnLargeBlockSize + 4097,
                           (size_t)9 << 20};
  for (bool mapping : {false, true}) {
    ScopedLargeBlockMapping scoped(mapping);
    for (size_t size : kSizes) {
      SCOPED_TRACE(testing::Message() << "mapping " << mapping << ", size " << size);
      unsigned char* block = static_cast<unsigned char*>(fastMalloc(size));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ((uintptr_t)block % NCNN_MALLOC_ALIGN, 0u);
      memset(block, 0x5A, size);
      EXPECT_EQ(block[size - 1], 0x5A);
      const ProcessMapping held = MappingAt(block);
      // Only a request at or over the threshold, with mapping on, gets the huge-page mapping. Its
      // range must start on a 2 MiB boundary, cover the block and be less than 2 MiB larger than
      // the request.
      const bool mapped = mapping && size >= kNcnnLargeBlockSize;
      EXPECT_EQ(held.HasFlag("hg"), mapped) << held.flags;
      if (mapped) {
        EXPECT_EQ(held.start % kHugePage, 0u);
        EXPECT_GE(held.end, (uintptr_t)block + size);
        EXPECT_LT(held.end - held.start, size + kHugePage);
      }
      fastFree(block);
      if (!mapped) continue;
      // After fastFree the mapping is still there, kept, and the next request of the same size
      // gets the same address.
      EXPECT_TRUE(MappingAt(block).HasFlag("hg"));
      void* again = fastMalloc(size);
      EXPECT_EQ(again, block);
      fastFree(again);
    }
  }
}

// Freed mapped blocks serve requests up to a quarter smaller than they are;
// past kNcnnKeptLargeBlocks blocks or kNcnnKeptLargeBytes bytes the least
// recently freed are unmapped, and switching mapping unmaps them all.
TEST(NcnnLargeBlockTest, KeptBlocksFitTightlyAndStayBounded) {
  ScopedLargeBlockMapping scoped(true);
  // Blocks of 11/8 of the threshold. One more than kNcnnKeptLargeBlocks is allocated, so freeing
  // them all pushes the first freed, the least recent, out.
  const size_t size = kNcnnLargeBlockSize / 8 * 11;
  std::vector<void*> blocks;
  for (size_t i = 0; i <= kNcnnKeptLargeBlocks; i++) {
    blocks.push_back(fastMalloc(size));
    ASSERT_NE(blocks.back(), nullptr);
    memset(blocks.back(), 1, size);
  }
  for (void* block : blocks) fastFree(block);
  EXPECT_FALSE(MappingAt(blocks[0]).HasFlag("hg")) << "over the count";
  for (size_t i = 1; i < blocks.size(); i++) EXPECT_TRUE(MappingAt(blocks[i]).HasFlag("hg")) << i;
  // Too small a request for the kept blocks: a mapping of its own (perhaps
  // where the unmapped first block was).
  void* small = fastMalloc(kNcnnLargeBlockSize);
  void* fits = fastMalloc(size - size / 8);
  EXPECT_TRUE(std::find(blocks.begin() + 1, blocks.end(), small) == blocks.end());
  EXPECT_TRUE(std::find(blocks.begin() + 1, blocks.end(), fits) != blocks.end());
  fastFree(small);
  fastFree(fits);
  // Bytes: the largest kept blocks push the older ones out.
  const size_t big = kNcnnKeptLargeBytes / 2;
  void* big1 = fastMalloc(big);
  void* big2 = fastMalloc(big);
  ASSERT_NE(big1, nullptr);
  ASSERT_NE(big2, nullptr);
  fastFree(big1);
  fastFree(big2);
  EXPECT_FALSE(MappingAt(big1).HasFlag("hg")) << "over the bytes";
  EXPECT_TRUE(MappingAt(big2).HasFlag("hg"));
  // Setting mapping again, even to the value it already has, unmaps every kept block.
  SetNcnnLargeBlockMappingForTesting(true);
  EXPECT_FALSE(MappingAt(big2).HasFlag("hg"));
  for (void* block : blocks) EXPECT_FALSE(MappingAt(block).HasFlag("hg"));
}

// Hooks of one's own keep seeing every block, whatever its size; a block
// mapped before they were set still goes back to the kernel.
TEST(NcnnLargeBlockTest, OwnHooksGetLargeBlocksToo) {
  ScopedLargeBlockMapping scoped(true);
  // Mapped under the default hooks before the counting hooks are set; its free later must not
  // reach those hooks, so the hooks count one free only.
  void* mapped_before = fastMalloc(kNcnnLargeBlockSize);
  ASSERT_NE(mapped_before, nullptr);
  {
    CountingAllocHooks hooks;
    void* block = fastMalloc(kNcnnLargeBlockSize);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(hooks.mallocs(), 1);
    EXPECT_GE(hooks.largest_request(), kNcnnLargeBlockSize);
    EXPECT_FALSE(MappingAt(block).HasFlag("hg"));
    fastFree(block);
    fastFree(mapped_before);
    EXPECT_EQ(hooks.frees(), 1);
    hooks.FailFrom(1);
    EXPECT_EQ(fastMalloc(kNcnnLargeBlockSize), nullptr);
  }
}

// The engine's path: a session's pool keeps and reuses mapped blocks, and
// blocks may be freed on another thread than the one that mapped them.
TEST(NcnnLargeBlockTest, PoolsAndOtherThreadsReturnMappedBlocks) {
  ScopedLargeBlockMapping scoped(true);
  std::vector<void*> blocks;
  {
    PoolAllocator pool;
    // The pool's clear hands the block to fastFree, which keeps the mapping, so a plain fastMalloc
    // of the same size gets it back.
    void* a = pool.fastMalloc(kNcnnLargeBlockSize * 2);
    ASSERT_NE(a, nullptr);
    memset(a, 1, kNcnnLargeBlockSize * 2);
    pool.fastFree(a);
    EXPECT_EQ(pool.fastMalloc(kNcnnLargeBlockSize * 2), a);
    pool.fastFree(a);
    pool.clear();
    EXPECT_EQ(fastMalloc(kNcnnLargeBlockSize * 2), a);
    fastFree(a);
  }
  for (int i = 0; i < 4; i++) {
    // Sizes 4096 bytes apart, so each request has exactly one tightest block.
    blocks.push_back(fastMalloc(kNcnnLargeBlockSize + (size_t)i * 4096));
    ASSERT_NE(blocks.back(), nullptr);
    memset(blocks.back(), i, kNcnnLargeBlockSize);
  }
  // Freed on another thread than the one that mapped them; the kept list must still serve them to
  // this thread.
  std::thread other([&blocks] {
    for (void* block : blocks) fastFree(block);
  });
  other.join();
  // Kept: each request takes back the block that fits it most tightly.
  for (int i = 3; i >= 0; i--) EXPECT_EQ(fastMalloc(kNcnnLargeBlockSize + (size_t)i * 4096), blocks[i]);
  for (void* block : blocks) fastFree(block);
  SetNcnnLargeBlockMappingForTesting(true);
  for (void* block : blocks) EXPECT_FALSE(MappingAt(block).HasFlag("hg"));
}

}  // namespace
}  // namespace ncnn
