/*
 * Builds zero-filled tensors from sizes clamped at 0, and copies the shape and values of one
 * tensor into another.
 */
#include "zorvel/zorvel_tensor.h"

#include <algorithm>

namespace tamrel::zorvel {

namespace {

int32_t NonNegative(int32_t size) {
  return std::max<int32_t>(size, 0);
}

}  // namespace

ZorvelTensor::ZorvelTensor(int32_t channels, int32_t height, int32_t width)
    : channels_(NonNegative(channels)),
      height_(NonNegative(height)),
      width_(NonNegative(width)),
      values_(static_cast<size_t>(channels_) * static_cast<size_t>(height_) *
                  static_cast<size_t>(width_),
              0.0f) {}

void ZorvelTensor::CopyFrom(const ZorvelTensor& other) {
  channels_ = other.channels_;
  height_ = other.height_;
  width_ = other.width_;
  values_.assign(other.values_.begin(), other.values_.end());
}

}  // namespace tamrel::zorvel
