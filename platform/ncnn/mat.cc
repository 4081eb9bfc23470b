/*
 * Implements the reference-counted tensor Mat. CreateShape is the single allocation path behind
 * every create overload and every sized constructor, and it stores an int reference count just
 * past the aligned element buffer. Copies share that buffer by raising the count, moves take it
 * over, and release frees it when the last holder drops it. 3-D and 4-D channels start on 16-byte
 * boundaries, so cstep can exceed w*h*d, and clone and reshape repack through CopyFlattened when
 * layouts differ. Views from channel, depth, row and range point into the parent's buffer with no
 * count and must not outlive it.
 */
#include "platform/ncnn/mat.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "platform/ncnn/hooks.h"

namespace ncnn {
namespace {

// The channel step for a plane of `plane` elements: 3-D and 4-D channels
// start on 16-byte boundaries.
bool ChannelStep(int dims, size_t plane, size_t elemsize, size_t* cstep) {
  // 1-D and 2-D tensors are packed: the channel step is the plane itself.
  if (dims <= 2) {
    *cstep = plane;
    return true;
  }
  size_t bytes;
  // Rejects sizes whose byte count overflows or would wrap when rounded up to 16. Example: a 3x3
  // float plane is 36 bytes, which aligns to 48, so cstep is 12 elements.
  if (__builtin_mul_overflow(plane, elemsize, &bytes) || bytes > SIZE_MAX - 16) return false;
  *cstep = alignSize(bytes, 16) / elemsize;
  return true;
}

// Copies the elements of `src` in logical order (channel padding skipped)
// into `dst`, which holds as many.
void CopyFlattened(const Mat& src, Mat& dst) {
  // dst is expected to have the same elemsize as src, since a single element size scales both
  // offsets.
  const size_t esize = src.elemsize;
  const size_t src_plane = (size_t)src.w * src.h * src.d;
  const size_t dst_plane = (size_t)dst.w * dst.h * dst.d;
  const size_t count = src_plane * src.c;
  size_t done = 0;
  // Each pass copies the longest run that stays inside one channel on both sides, so channel
  // padding is skipped. Example: 2 source channels of 9 floats into one 18-float channel copy runs
  // of 9 to offsets 0 and 9.
  while (done < count) {
    const size_t sq = done / src_plane, si = done % src_plane;
    const size_t dq = done / dst_plane, di = done % dst_plane;
    size_t run = src_plane - si;
    if (dst_plane - di < run) run = dst_plane - di;
    memcpy((unsigned char*)dst.data + (dq * dst.cstep + di) * esize,
           (const unsigned char*)src.data + (sq * src.cstep + si) * esize, run * esize);
    done += run;
  }
}

// Reached when a shape's byte size overflows or passes kNcnnMaxTensorBytes; the create call then
// leaves the Mat empty.
void LogOverLimit(int w, int h, int d, int c, size_t elemsize) {
  NCNN_LOGE("tensor %d x %d x %d x %d of %zu-byte elements refused: over the runtime's limit of %zu bytes", w, h, d, c,
            elemsize, kNcnnMaxTensorBytes);
}

}  // namespace

// All-zero fields are the empty state, the same state that release restores.
Mat::Mat()
    : data(0), refcount(0), elemsize(0), elempack(0), allocator(0), dims(0), w(0), h(0), d(0), c(0),
      cstep(0) {}

Mat::Mat(int _w, size_t _elemsize, Allocator* _allocator) : Mat() { create(_w, _elemsize, _allocator); }
Mat::Mat(int _w, int _h, size_t _elemsize, Allocator* _allocator) : Mat() {
  create(_w, _h, _elemsize, _allocator);
}
Mat::Mat(int _w, int _h, int _c, size_t _elemsize, Allocator* _allocator) : Mat() {
  create(_w, _h, _c, _elemsize, _allocator);
}
Mat::Mat(int _w, int _h, int _d, int _c, size_t _elemsize, Allocator* _allocator) : Mat() {
  create(_w, _h, _d, _c, _elemsize, _allocator);
}
Mat::Mat(int _w, size_t _elemsize, int _elempack, Allocator* _allocator) : Mat() {
  create(_w, _elemsize, _elempack, _allocator);
}
Mat::Mat(int _w, int _h, size_t _elemsize, int _elempack, Allocator* _allocator) : Mat() {
  create(_w, _h, _elemsize, _elempack, _allocator);
}
Mat::Mat(int _w, int _h, int _c, size_t _elemsize, int _elempack, Allocator* _allocator) : Mat() {
  create(_w, _h, _c, _elemsize, _elempack, _allocator);
}
Mat::Mat(int _w, int _h, int _d, int _c, size_t _elemsize, int _elempack, Allocator* _allocator)
    : Mat() {
  create(_w, _h, _d, _c, _elemsize, _elempack, _allocator);
}

Mat::Mat(int _w, void* _data, size_t _elemsize, Allocator* _allocator)
    : Mat(_w, _data, _elemsize, 1, _allocator) {}
Mat::Mat(int _w, int _h, void* _data, size_t _elemsize, Allocator* _allocator)
    : Mat(_w, _h, _data, _elemsize, 1, _allocator) {}
Mat::Mat(int _w, int _h, int _c, void* _data, size_t _elemsize, Allocator* _allocator)
    : Mat(_w, _h, _c, _data, _elemsize, 1, _allocator) {}
Mat::Mat(int _w, int _h, int _d, int _c, void* _data, size_t _elemsize, Allocator* _allocator)
    : Mat(_w, _h, _d, _c, _data, _elemsize, 1, _allocator) {}

// Wraps caller-owned memory. refcount stays null, so release never frees the memory and the caller
// keeps ownership.
Mat::Mat(int _w, void* _data, size_t _elemsize, int _elempack, Allocator* _allocator)
    : data(_data), refcount(0), elemsize(_elemsize), elempack(_elempack), allocator(_allocator),
      dims(1), w(_w), h(1), d(1), c(1), cstep((size_t)_w) {}
Mat::Mat(int _w, int _h, void* _data, size_t _elemsize, int _elempack, Allocator* _allocator)
    : data(_data), refcount(0), elemsize(_elemsize), elempack(_elempack), allocator(_allocator),
      dims(2), w(_w), h(_h), d(1), c(1), cstep((size_t)_w * _h) {}
Mat::Mat(int _w, int _h, int _c, void* _data, size_t _elemsize, int _elempack, Allocator* _allocator)
    : data(_data), refcount(0), elemsize(_elemsize), elempack(_elempack), allocator(_allocator),
      dims(3), w(_w), h(_h), d(1), c(_c), cstep(0) {
  // External 3-D data must already use the padded channel step. A zero elemsize is read as 1 only
  // to compute that step, and on overflow cstep is 0, which makes the Mat report empty.
  if (!ChannelStep(3, (size_t)_w * _h, _elemsize ? _elemsize : 1, &cstep)) cstep = 0;
}
Mat::Mat(int _w, int _h, int _d, int _c, void* _data, size_t _elemsize, int _elempack,
         Allocator* _allocator)
    : data(_data), refcount(0), elemsize(_elemsize), elempack(_elempack), allocator(_allocator),
      dims(4), w(_w), h(_h), d(_d), c(_c), cstep(0) {
  if (!ChannelStep(4, (size_t)_w * _h * _d, _elemsize ? _elemsize : 1, &cstep)) cstep = 0;
}

// Shares the buffer: the count goes up and no elements are copied.
Mat::Mat(const Mat& m) : Mat() {
  TakeFields(m);
  addref();
}

Mat::Mat(Mat&& m) noexcept : Mat() {
  TakeFields(m);
  // m's pointer and count are cleared first, so m.release() only resets m's shape and leaves the
  // count untouched.
  m.data = 0;
  m.refcount = 0;
  m.release();
}

Mat::~Mat() { release(); }

Mat& Mat::operator=(const Mat& m) {
  if (this == &m) return *this;
  // The count is raised before release, so that when both Mats hold the same buffer, release
  // cannot drop it to zero and free it.
  if (m.refcount) NCNN_XADD(m.refcount, 1);
  release();
  TakeFields(m);
  return *this;
}

Mat& Mat::operator=(Mat&& m) noexcept {
  if (this == &m) return *this;
  release();
  TakeFields(m);
  m.data = 0;
  m.refcount = 0;
  m.release();
  return *this;
}

void Mat::TakeFields(const Mat& m) {
  data = m.data;
  refcount = m.refcount;
  elemsize = m.elemsize;
  elempack = m.elempack;
  allocator = m.allocator;
  dims = m.dims;
  w = m.w;
  h = m.h;
  d = m.d;
  c = m.c;
  cstep = m.cstep;
}

void Mat::fill(float v) {
  // Writes total() elements, channel padding included, as 4-byte words. An elemsize of 16 writes
  // four words per element, and an elemsize that is not a multiple of 4 writes nothing.
  if (!data || elemsize % 4 != 0) return;
  const size_t n = total() * (elemsize / 4);
  float* ptr = (float*)data;
  for (size_t i = 0; i < n; i++) ptr[i] = v;
}

void Mat::fill(int v) {
  if (!data || elemsize % 4 != 0) return;
  const size_t n = total() * (elemsize / 4);
  int* ptr = (int*)data;
  for (size_t i = 0; i < n; i++) ptr[i] = v;
}

Mat Mat::clone(Allocator* _allocator) const {
  if (empty()) return Mat();
  Mat m;
  m.CreateShape(dims, w, h, d, c, elemsize, elempack, _allocator);
  if (m.empty()) return Mat();
  // Equal totals with equal c mean an equal cstep, so one memcpy covers the padding too. Otherwise
  // the elements are repacked, as for a 3-D view from a 4-D channel(), whose unpadded cstep is
  // w*h.
  if (m.total() == total()) {
    memcpy(m.data, data, total() * elemsize);
  } else {
    CopyFlattened(*this, m);
  }
  return m;
}

// On failure this Mat becomes empty, because clone returns an empty Mat.
void Mat::clone_from(const Mat& mat, Allocator* _allocator) { *this = mat.clone(_allocator); }

namespace {

// Returns a view sharing src's buffer when no repacking is needed, and a repacked copy otherwise.
// The result is empty for non-positive sizes, for overflow, or when the element counts differ.
Mat ReshapeImpl(const Mat& src, int ndims, int nw, int nh, int nd, int nc, Allocator* allocator) {
  if (src.empty() || nw <= 0 || nh <= 0 || nd <= 0 || nc <= 0) return Mat();
  const size_t src_plane = (size_t)src.w * src.h * src.d;
  size_t dst_plane, dst_count;
  if (__builtin_mul_overflow((size_t)nw * nh, (size_t)nd, &dst_plane) ||
      __builtin_mul_overflow(dst_plane, (size_t)nc, &dst_count) || dst_count != src_plane * src.c) {
    return Mat();
  }
  size_t dst_cstep;
  if (!ChannelStep(ndims, dst_plane, src.elemsize, &dst_cstep)) return Mat();
  // Example: a 3x3x2 float src has plane 9 and cstep 12, so it is not contiguous and a reshape to
  // 1-D width 18 copies. A 4x4x2 src (plane 16, cstep 16) is only relabelled.
  const bool src_contiguous = src.dims < 3 || src.c == 1 || src.cstep == src_plane;
  const bool dst_contiguous = dst_cstep == dst_plane;
  const bool same_channels = src.dims >= 3 && ndims >= 3 && src.c == nc && src_plane == dst_plane &&
                             src.cstep == dst_cstep;
  if ((src_contiguous && dst_contiguous) || same_channels) {
    // Copy construction raises the count, so the relabelled view keeps the buffer alive.
    Mat m = src;
    m.dims = ndims;
    m.w = nw;
    m.h = nh;
    m.d = nd;
    m.c = nc;
    m.cstep = dst_cstep;
    return m;
  }
  Mat m;
  switch (ndims) {
    case 1:
      m.create(nw, src.elemsize, src.elempack, allocator);
      break;
    case 2:
      m.create(nw, nh, src.elemsize, src.elempack, allocator);
      break;
    case 3:
      m.create(nw, nh, nc, src.elemsize, src.elempack, allocator);
      break;
    default:
      m.create(nw, nh, nd, nc, src.elemsize, src.elempack, allocator);
      break;
  }
  if (m.empty()) return Mat();
  CopyFlattened(src, m);
  return m;
}

}  // namespace

// Each overload fixes its unused extents at 1; the result may share this Mat's buffer.
Mat Mat::reshape(int _w, Allocator* _allocator) const { return ReshapeImpl(*this, 1, _w, 1, 1, 1, _allocator); }
Mat Mat::reshape(int _w, int _h, Allocator* _allocator) const {
  return ReshapeImpl(*this, 2, _w, _h, 1, 1, _allocator);
}
Mat Mat::reshape(int _w, int _h, int _c, Allocator* _allocator) const {
  return ReshapeImpl(*this, 3, _w, _h, 1, _c, _allocator);
}
Mat Mat::reshape(int _w, int _h, int _d, int _c, Allocator* _allocator) const {
  return ReshapeImpl(*this, 4, _w, _h, _d, _c, _allocator);
}

void Mat::CreateShape(int _dims, int _w, int _h, int _d, int _c, size_t _elemsize, int _elempack,
                      Allocator* _allocator) {
  // Re-creating with an identical shape, element format and allocator keeps the existing buffer
  // and its contents.
  if (data && dims == _dims && w == _w && h == _h && d == _d && c == _c && elemsize == _elemsize &&
      elempack == _elempack && allocator == _allocator) {
    return;
  }
  release();
  allocator = _allocator;
  // Negative sizes, a zero elemsize or a non-positive elempack leave the Mat empty without
  // logging.
  if (_w < 0 || _h < 0 || _d < 0 || _c < 0 || _elemsize == 0 || _elempack <= 0) return;
  size_t plane, count, step;
  if (__builtin_mul_overflow((size_t)_w * _h, (size_t)_d, &plane) ||
      !ChannelStep(_dims, plane, _elemsize, &step) ||
      __builtin_mul_overflow(step, (size_t)_c, &count)) {
    LogOverLimit(_w, _h, _d, _c, _elemsize);
    return;
  }
  elemsize = _elemsize;
  elempack = _elempack;
  dims = _dims;
  w = _w;
  h = _h;
  d = _d;
  c = _c;
  cstep = step;
  // A zero extent records the shape but allocates nothing, so empty() reports true.
  if (count == 0) return;
  size_t bytes;
  // The limit leaves room for the reference count appended after the data.
  if (__builtin_mul_overflow(count, _elemsize, &bytes) || bytes > kNcnnMaxTensorBytes - 2 * sizeof(*refcount)) {
    LogOverLimit(_w, _h, _d, _c, _elemsize);
    release();
    return;
  }
  // Rounding up to 4 bytes aligns the int count that follows; 3 one-byte elements put it at offset
  // 4.
  const size_t totalsize = alignSize(bytes, 4);
  data = allocator ? allocator->fastMalloc(totalsize + sizeof(*refcount))
                   : fastMalloc(totalsize + sizeof(*refcount));
  if (!data) {
    release();
    return;
  }
  refcount = (int*)((unsigned char*)data + totalsize);
  *refcount = 1;
}

void Mat::create(int _w, size_t _elemsize, Allocator* _allocator) {
  CreateShape(1, _w, 1, 1, 1, _elemsize, 1, _allocator);
}
void Mat::create(int _w, int _h, size_t _elemsize, Allocator* _allocator) {
  CreateShape(2, _w, _h, 1, 1, _elemsize, 1, _allocator);
}
void Mat::create(int _w, int _h, int _c, size_t _elemsize, Allocator* _allocator) {
  CreateShape(3, _w, _h, 1, _c, _elemsize, 1, _allocator);
}
void Mat::create(int _w, int _h, int _d, int _c, size_t _elemsize, Allocator* _allocator) {
  CreateShape(4, _w, _h, _d, _c, _elemsize, 1, _allocator);
}
void Mat::create(int _w, size_t _elemsize, int _elempack, Allocator* _allocator) {
  CreateShape(1, _w, 1, 1, 1, _elemsize, _elempack, _allocator);
}
void Mat::create(int _w, int _h, size_t _elemsize, int _elempack, Allocator* _allocator) {
  CreateShape(2, _w, _h, 1, 1, _elemsize, _elempack, _allocator);
}
void Mat::create(int _w, int _h, int _c, size_t _elemsize, int _elempack, Allocator* _allocator) {
  CreateShape(3, _w, _h, 1, _c, _elemsize, _elempack, _allocator);
}
void Mat::create(int _w, int _h, int _d, int _c, size_t _elemsize, int _elempack, Allocator* _allocator) {
  CreateShape(4, _w, _h, _d, _c, _elemsize, _elempack, _allocator);
}

void Mat::create_like(const Mat& m, Allocator* _allocator) {
  // Any dims outside 1..4, including an empty m with dims 0, releases instead of creating.
  if (m.dims < 1 || m.dims > 4) {
    release();
    return;
  }
  CreateShape(m.dims, m.w, m.h, m.d, m.c, m.elemsize, m.elempack, _allocator);
}

void Mat::addref() {
  if (refcount) NCNN_XADD(refcount, 1);
}

void Mat::release() {
  // NCNN_XADD returns the previous count, so a result of 1 means this was the last holder.
  if (refcount && NCNN_XADD(refcount, -1) == 1) {
    if (allocator) {
      allocator->fastFree(data);
    } else {
      fastFree(data);
    }
  }
  // Fields are zeroed for views and borrowed data too, even though nothing is freed for them.
  data = 0;
  refcount = 0;
  elemsize = 0;
  elempack = 0;
  dims = 0;
  w = 0;
  h = 0;
  d = 0;
  c = 0;
  cstep = 0;
}

bool Mat::empty() const { return data == 0 || total() == 0; }

// Counts padded storage: a 3x3x2 float tensor reports 24 elements, not 18.
size_t Mat::total() const { return cstep * c; }

// Example: elemsize 16 with elempack 4 gives 32 bits per scalar.
int Mat::elembits() const { return elempack ? (int)(elemsize * 8 / elempack) : 0; }

// Copies the shape only, with no data or count, so the result is empty but still describes the
// dimensions.
Mat Mat::shape() const {
  Mat m;
  m.dims = dims;
  m.w = w;
  m.h = h;
  m.d = d;
  m.c = c;
  m.elemsize = elemsize;
  m.elempack = elempack;
  m.cstep = cstep;
  return m;
}

namespace {

Mat View(const Mat& m, void* data, int dims, int w, int h, int d, int c, size_t cstep) {
  Mat v;
  v.data = data;
  v.elemsize = m.elemsize;
  v.elempack = m.elempack;
  v.allocator = m.allocator;
  v.dims = dims;
  v.w = w;
  v.h = h;
  v.d = d;
  v.c = c;
  v.cstep = cstep;
  return v;
}

}  // namespace

// q must be below c. A 4-D channel becomes a 3-D view whose d depths serve as channels, with the
// unpadded step w*h.
Mat Mat::channel(int q) {
  unsigned char* p = (unsigned char*)data + cstep * q * elemsize;
  if (dims == 4) return View(*this, p, 3, w, h, 1, d, (size_t)w * h);
  if (dims == 3) return View(*this, p, 2, w, h, 1, 1, (size_t)w * h);
  // 1-D and 2-D Mats keep their shape; since c is 1 there, only q 0 lies inside the buffer.
  return View(*this, p, dims, w, h, d, 1, cstep);
}
// Reuses the non-const version; the const result keeps callers from writing through it.
const Mat Mat::channel(int q) const { return const_cast<Mat*>(this)->channel(q); }

Mat Mat::depth(int z) {
  return View(*this, (unsigned char*)data + (size_t)w * h * z * elemsize, 2, w, h, 1, 1, (size_t)w * h);
}
const Mat Mat::depth(int z) const { return const_cast<Mat*>(this)->depth(z); }

// Rows are taken as w elements apart with no padding, so y indexes within a 2-D Mat or a single
// plane.
float* Mat::row(int y) { return (float*)((unsigned char*)data + (size_t)w * y * elemsize); }
const float* Mat::row(int y) const { return (const float*)((unsigned char*)data + (size_t)w * y * elemsize); }

Mat Mat::channel_range(int _c, int channels) {
  return View(*this, (unsigned char*)data + cstep * _c * elemsize, dims, w, h, d, channels, cstep);
}
const Mat Mat::channel_range(int _c, int channels) const {
  return const_cast<Mat*>(this)->channel_range(_c, channels);
}

Mat Mat::depth_range(int z, int depths) {
  return View(*this, (unsigned char*)data + (size_t)w * h * z * elemsize, 3, w, h, 1, depths,
              (size_t)w * h);
}
const Mat Mat::depth_range(int z, int depths) const { return const_cast<Mat*>(this)->depth_range(z, depths); }

Mat Mat::row_range(int y, int rows) {
  return View(*this, (unsigned char*)data + (size_t)w * y * elemsize, 2, w, rows, 1, 1, (size_t)w * rows);
}
const Mat Mat::row_range(int y, int rows) const { return const_cast<Mat*>(this)->row_range(y, rows); }

// A 1-D view of n elements starting at element x.
Mat Mat::range(int x, int n) {
  return View(*this, (unsigned char*)data + (size_t)x * elemsize, 1, n, 1, 1, 1, (size_t)n);
}
const Mat Mat::range(int x, int n) const { return const_cast<Mat*>(this)->range(x, n); }

// Returns an empty Mat when size is 0 or allocation fails.
Mat Mat::from_float16(const unsigned short* src, int size) {
  Mat m(size);
  if (m.empty()) return m;
  float* dst = m;
  for (int i = 0; i < size; i++) dst[i] = float16_to_float32(src[i]);
  return m;
}

unsigned short float32_to_float16(float value) {
  uint32_t bits;
  memcpy(&bits, &value, 4);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  const uint32_t exponent = (bits >> 23) & 0xff;
  uint32_t mantissa = bits & 0x7fffffu;
  if (exponent == 0xff) {
    // Infinity stays infinity; NaN keeps a quiet payload bit.
    return (unsigned short)(sign | 0x7c00u | (mantissa ? 0x200u | (mantissa >> 13) : 0));
  }
  // Rebiases the exponent from float's 127 to half's 15; 1.0f has exponent 127, which gives e 15.
  const int e = (int)exponent - 127 + 15;
  // Anything past half's largest finite exponent, 30, saturates to a signed infinity.
  if (e >= 31) return (unsigned short)(sign | 0x7c00u);
  if (e <= 0) {
    // Values below 2^-25 round to zero even at the smallest subnormal, so the result is a signed
    // zero.
    if (e < -10) return (unsigned short)sign;
    // Subnormal half: shift in the implicit bit, round to nearest even.
    mantissa |= 0x800000u;
    // Example: 2^-24 has float exponent 103, which gives e -9 and shift 23, and 0x800000 >> 23 is
    // 1, the smallest half subnormal.
    const int shift = 14 - e;
    uint32_t half = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1);
    const uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1))) half++;
    return (unsigned short)(sign | half);
  }
  // Keeps the top 10 mantissa bits; the low 13 decide the rounding, with 0x1000 exactly half a
  // unit.
  uint32_t half = ((uint32_t)e << 10) | (mantissa >> 13);
  const uint32_t rest = mantissa & 0x1fffu;
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1))) half++;  // may carry into infinity
  return (unsigned short)(sign | half);
}

float float16_to_float32(unsigned short value) {
  const uint32_t sign = (uint32_t)(value & 0x8000u) << 16;
  const uint32_t exponent = (value >> 10) & 0x1f;
  uint32_t mantissa = value & 0x3ffu;
  uint32_t bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {
      // Normalise the subnormal half.
      int e = -1;
      do {
        e++;
        mantissa <<= 1;
      } while ((mantissa & 0x400u) == 0);
      bits = sign | ((uint32_t)(127 - 15 - e) << 23) | ((mantissa & 0x3ffu) << 13);
    }
  } else if (exponent == 0x1f) {
    // Infinity and NaN keep their payload, moved up by 13 bits.
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else {
    // No rounding is needed, because float represents every normal half exactly.
    bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
  }
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

}  // namespace ncnn
