// A dense float tensor of three sizes. The engine and its users only use the
// shape (1, 1, n): a vector of n values.
#ifndef ZORVEL_ZORVEL_TENSOR_H_
#define ZORVEL_ZORVEL_TENSOR_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamrel::zorvel {

class ZorvelTensor {
 public:
  ZorvelTensor() = default;
  // Zero-filled; a negative size counts as 0.
  ZorvelTensor(int32_t channels, int32_t height, int32_t width);

  int32_t channels() const { return channels_; }
  int32_t height() const { return height_; }
  int32_t width() const { return width_; }
  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }

  float* data() { return values_.data(); }
  const float* data() const { return values_.data(); }
  std::vector<float>& values() { return values_; }
  const std::vector<float>& values() const { return values_; }

  // Takes `other`'s shape and values; reuses this tensor's storage when it is
  // large enough.
  void CopyFrom(const ZorvelTensor& other);

 private:
  int32_t channels_ = 0;
  int32_t height_ = 0;
  int32_t width_ = 0;
  std::vector<float> values_;
};

}  // namespace tamrel::zorvel

#endif  // ZORVEL_ZORVEL_TENSOR_H_
