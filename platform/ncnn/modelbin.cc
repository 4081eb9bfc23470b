/*
 * Turns a weight stream into 32-bit float tensors for layers' load_model. ModelBin reshapes the
 * flat tensor from the one-dimensional load. ModelBinFromDataReader reads the header flag and
 * decodes raw floats, half floats or a 256-entry table with byte indices. TakeBytes and
 * LoadFloat32 take bytes in place when the reader exposes its memory and copy otherwise.
 * ModelBinFromMatArray instead hands out tensors already in memory, one per call.
 */
#include "platform/ncnn/modelbin.h"

#include <stdint.h>
#include <string.h>

#include "platform/ncnn/datareader.h"
#include "platform/ncnn/hooks.h"

namespace ncnn {
namespace {

// The two flag values that select half floats and int8 weights in load's type-0 header; zero means
// raw floats and any other value means the table form.
const uint32_t kFlagFloat16 = 0x01306B47u;
const uint32_t kFlagInt8 = 0x000D4B38u;

// Points `*bytes` at the next `size` bytes of `dr`: in place when the reader
// holds them in memory, else read into `scratch`. False when the stream ends
// early or the scratch block cannot be had.
bool TakeBytes(const DataReader& dr, size_t size, Mat& scratch, const unsigned char** bytes) {
  // Checked before scratch is sized, so a length larger than the stream ends here rather than in
  // an allocation.
  if (size > dr.remaining()) return false;
  const void* ref = nullptr;
  if (size == 0 || dr.reference(size, &ref) == size) {
    *bytes = static_cast<const unsigned char*>(ref);
    return true;
  }
  // Scratch counted in 4-byte floats, rounding up: 6 bytes take 2 floats, 8 bytes.
  scratch.create((int)((size + 3) / 4));
  if (scratch.empty()) return false;
  if (dr.read(scratch.data, size) != size) return false;
  *bytes = static_cast<const unsigned char*>(scratch.data);
  return true;
}

Mat LoadFloat32(const DataReader& dr, int w) {
  const size_t size = (size_t)w * 4;
  // Checked before the tensor is made, so a short stream never causes an allocation of w floats.
  if (size > dr.remaining()) return Mat();
  const void* ref = nullptr;
  if (dr.reference(size, &ref) == size) {
    // Referenced in place; only an aligned address can be read as floats.
    if (((uintptr_t)ref & 3) == 0) return Mat(w, const_cast<void*>(ref));
    Mat m(w);
    if (m.empty()) return m;
    memcpy(m.data, ref, size);
    return m;
  }
  Mat m(w);
  if (m.empty()) return m;
  // A short read drops the allocated tensor and returns an empty one.
  if (dr.read(m.data, size) != size) return Mat();
  return m;
}

}  // namespace

ModelBin::ModelBin() = default;
ModelBin::~ModelBin() = default;

Mat ModelBin::load(int w, int h, int type) const {
  // The flat load takes an int count, so the product must fit one: 65536 x 65536 is 2^32 and is
  // refused.
  if (w <= 0 || h <= 0 || (long long)w * h > INT32_MAX) return Mat();
  Mat m = load(w * h, type);
  return m.empty() ? m : m.reshape(w, h);
}

Mat ModelBin::load(int w, int h, int c, int type) const {
  if (w <= 0 || h <= 0 || c <= 0 || (long long)w * h * c > INT32_MAX) return Mat();
  Mat m = load(w * h * c, type);
  return m.empty() ? m : m.reshape(w, h, c);
}

Mat ModelBin::load(int w, int h, int d, int c, int type) const {
  if (w <= 0 || h <= 0 || d <= 0 || c <= 0 || (long long)w * h * d * c > INT32_MAX) return Mat();
  Mat m = load(w * h * d * c, type);
  return m.empty() ? m : m.reshape(w, h, d, c);
}

ModelBinFromDataReader::ModelBinFromDataReader(const DataReader& dr) : dr_(dr) {}
ModelBinFromDataReader::~ModelBinFromDataReader() = default;

Mat ModelBinFromDataReader::load(int w, int type) const {
  if (w <= 0) return Mat();
  if (type == 1) {
    Mat m = LoadFloat32(dr_, w);
    if (m.empty()) NCNN_LOGE("ModelBin read weight_data failed %d", w);
    return m;
  }
  if (type != 0) {
    NCNN_LOGE("ModelBin load type %d not implemented", type);
    return Mat();
  }
  uint32_t flag = 0;
  if (dr_.remaining() < 4 || dr_.read(&flag, 4) != 4) {
    NCNN_LOGE("ModelBin read flag_struct failed");
    return Mat();
  }
  if (flag == 0) {
    Mat m = LoadFloat32(dr_, w);
    if (m.empty()) NCNN_LOGE("ModelBin read weight_data failed %d", w);
    return m;
  }
  if (flag == kFlagInt8) {
    NCNN_LOGE("ModelBin int8 weights are not supported");
    return Mat();
  }
  Mat scratch;
  const unsigned char* bytes = nullptr;
  if (flag == kFlagFloat16) {
    // Half floats are padded to 4 bytes: w = 3 takes 6 bytes, rounded to 8, so the stream stays
    // aligned for the next record.
    if (!TakeBytes(dr_, alignSize((size_t)w * 2, 4), scratch, &bytes)) {
      NCNN_LOGE("ModelBin read float16_weights failed %d", w);
      return Mat();
    }
    Mat m(w);
    if (m.empty()) return m;
    float* out = m;
    for (int i = 0; i < w; i++) {
      unsigned short half;
      // Copied byte-wise because bytes may point into the reader's memory at an address not
      // aligned for 16-bit loads.
      memcpy(&half, bytes + (size_t)i * 2, 2);
      out[i] = float16_to_float32(half);
    }
    return m;
  }
  // A table of 256 floats and one 8-bit index per weight.
  if (!TakeBytes(dr_, 256 * 4 + alignSize((size_t)w, 4), scratch, &bytes)) {
    NCNN_LOGE("ModelBin read quantization table and index failed %d", w);
    return Mat();
  }
  float table[256];
  memcpy(table, bytes, sizeof(table));
  const unsigned char* index = bytes + sizeof(table);
  Mat m(w);
  if (m.empty()) return m;
  float* out = m;
  // An index byte is 0..255, so it always lands inside the 256-entry table.
  for (int i = 0; i < w; i++) out[i] = table[index[i]];
  return m;
}

ModelBinFromMatArray::ModelBinFromMatArray(const Mat* weights) : weights_(weights) {}
ModelBinFromMatArray::~ModelBinFromMatArray() = default;

// w and type are ignored. Each call shares the next tensor and moves the mutable pointer on, so
// the array must hold one tensor per load call, in the order the layers make them.
Mat ModelBinFromMatArray::load(int, int) const {
  if (!weights_) return Mat();
  Mat m = weights_[0];
  weights_++;
  return m;
}

}  // namespace ncnn
