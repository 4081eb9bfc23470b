// The runtime's tensor: up to four dimensions (w innermost, then h, d, c),
// reference counted, with channels that start on 16-byte boundaries.
//
// Copies share the data and an atomic reference count; the last release
// frees it through the allocator the tensor was made with (or fastFree). A
// tensor over external data has no count and never frees it. A tensor is not
// itself thread-safe; copies may be used and released on different threads.
#ifndef PLATFORM_NCNN_MAT_H_
#define PLATFORM_NCNN_MAT_H_

#include <stddef.h>
#include <string.h>

#include "platform/ncnn/allocator.h"

namespace ncnn {

// The largest tensor the runtime allocates: 1 GiB, channel padding and the
// reference count included. A graph's parameters (padding, strides, scales,
// repeats) could ask any layer for any size; real networks stay far below
// this, bounded by their weights and inputs. A larger request is refused
// with an error line before anything is allocated: the tensor stays empty
// and the layer fails.
static const size_t kNcnnMaxTensorBytes = (size_t)1 << 30;

class Mat {
 public:
  Mat();
  // Element size in bytes; packed forms take elempack elements per slot.
  explicit Mat(int w, size_t elemsize = 4u, Allocator* allocator = 0);
  Mat(int w, int h, size_t elemsize = 4u, Allocator* allocator = 0);
  Mat(int w, int h, int c, size_t elemsize = 4u, Allocator* allocator = 0);
  Mat(int w, int h, int d, int c, size_t elemsize = 4u, Allocator* allocator = 0);
  Mat(int w, size_t elemsize, int elempack, Allocator* allocator);
  Mat(int w, int h, size_t elemsize, int elempack, Allocator* allocator);
  Mat(int w, int h, int c, size_t elemsize, int elempack, Allocator* allocator);
  Mat(int w, int h, int d, int c, size_t elemsize, int elempack, Allocator* allocator);
  // Over external data, which must outlive the tensor and its copies.
  Mat(int w, void* data, size_t elemsize = 4u, Allocator* allocator = 0);
  Mat(int w, int h, void* data, size_t elemsize = 4u, Allocator* allocator = 0);
  Mat(int w, int h, int c, void* data, size_t elemsize = 4u, Allocator* allocator = 0);
  Mat(int w, int h, int d, int c, void* data, size_t elemsize = 4u, Allocator* allocator = 0);
  Mat(int w, void* data, size_t elemsize, int elempack, Allocator* allocator);
  Mat(int w, int h, void* data, size_t elemsize, int elempack, Allocator* allocator);
  Mat(int w, int h, int c, void* data, size_t elemsize, int elempack, Allocator* allocator);
  Mat(int w, int h, int d, int c, void* data, size_t elemsize, int elempack, Allocator* allocator);
  Mat(const Mat& m);
  Mat(Mat&& m) noexcept;
  ~Mat();

  Mat& operator=(const Mat& m);
  Mat& operator=(Mat&& m) noexcept;

  // Writes every element of every channel, the channel padding included.
  void fill(float v);
  void fill(int v);

  // A deep copy; empty when the copy cannot be allocated.
  Mat clone(Allocator* allocator = 0) const;
  void clone_from(const Mat& mat, Allocator* allocator = 0);

  // The same elements in another shape: shared when the layouts agree,
  // copied when channel padding differs, empty when the counts differ.
  Mat reshape(int w, Allocator* allocator = 0) const;
  Mat reshape(int w, int h, Allocator* allocator = 0) const;
  Mat reshape(int w, int h, int c, Allocator* allocator = 0) const;
  Mat reshape(int w, int h, int d, int c, Allocator* allocator = 0) const;

  // Keeps the data when shape, element size, pack and allocator are unchanged;
  // otherwise releases and allocates (uninitialised). On failure (over
  // kNcnnMaxTensorBytes too) the tensor is empty.
  void create(int w, size_t elemsize = 4u, Allocator* allocator = 0);
  void create(int w, int h, size_t elemsize = 4u, Allocator* allocator = 0);
  void create(int w, int h, int c, size_t elemsize = 4u, Allocator* allocator = 0);
  void create(int w, int h, int d, int c, size_t elemsize = 4u, Allocator* allocator = 0);
  void create(int w, size_t elemsize, int elempack, Allocator* allocator);
  void create(int w, int h, size_t elemsize, int elempack, Allocator* allocator);
  void create(int w, int h, int c, size_t elemsize, int elempack, Allocator* allocator);
  void create(int w, int h, int d, int c, size_t elemsize, int elempack, Allocator* allocator);
  void create_like(const Mat& m, Allocator* allocator = 0);

  void addref();
  void release();

  bool empty() const;
  // c x cstep: channel padding included.
  size_t total() const;
  int elembits() const;
  // The shape without data.
  Mat shape() const;

  // Views that share the data without counting references.
  Mat channel(int q);
  const Mat channel(int q) const;
  Mat depth(int z);
  const Mat depth(int z) const;
  float* row(int y);
  const float* row(int y) const;
  template <typename T>
  T* row(int y) {
    return (T*)((unsigned char*)data + (size_t)w * y * elemsize);
  }
  template <typename T>
  const T* row(int y) const {
    return (const T*)((unsigned char*)data + (size_t)w * y * elemsize);
  }
  Mat channel_range(int c, int channels);
  const Mat channel_range(int c, int channels) const;
  Mat depth_range(int z, int depths);
  const Mat depth_range(int z, int depths) const;
  Mat row_range(int y, int rows);
  const Mat row_range(int y, int rows) const;
  Mat range(int x, int n);
  const Mat range(int x, int n) const;

  template <typename T>
  operator T*() {
    return (T*)data;
  }
  template <typename T>
  operator const T*() const {
    return (const T*)data;
  }
  float& operator[](size_t i) { return ((float*)data)[i]; }
  const float& operator[](size_t i) const { return ((const float*)data)[i]; }

  // 32-bit floats from half floats.
  static Mat from_float16(const unsigned short* data, int size);

  void* data;
  int* refcount;
  size_t elemsize;
  int elempack;
  Allocator* allocator;
  int dims;
  int w;
  int h;
  int d;
  int c;
  size_t cstep;

 private:
  void CreateShape(int dims, int w, int h, int d, int c, size_t elemsize, int elempack,
                   Allocator* allocator);
  // Copies every field of `m` (no reference counting).
  void TakeFields(const Mat& m);
};

// IEEE 754 half precision, exact both ways for representable values
// (subnormals, infinities and NaN included; rounding to nearest even).
unsigned short float32_to_float16(float value);
float float16_to_float32(unsigned short value);

}  // namespace ncnn

#endif  // PLATFORM_NCNN_MAT_H_
