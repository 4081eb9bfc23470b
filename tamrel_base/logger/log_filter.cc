/*
 * Implements the two filter kinds behind the descriptions. A value filter's Update stores the new
 * value and, with boundaries, picks a bucket, keeping the current one while the value stays inside
 * limits widened by margin and ratio; ShouldPass compares the bucket, or the bare value, with the
 * previous line's. The throttle filter asks an IntervalLimiter made from its first description.
 * The templates are instantiated here for uint64_t, double and int32_t only.
 */
#include "tamrel_base/logger/log_filter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace tamrel {

namespace {

constexpr double kDoubleEpsilon = 1e-9;

// Integer bounds are worked out in single precision and truncated back, as
// the filters have always done; doubles stay doubles. Out-of-range results
// saturate instead of being undefined.
template <typename T>
T Bound(double in_double, float in_float) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(in_double);
  } else {
    // NaN gives zero; float(INT32_MAX) rounds up to 2^31, so the >= test saturates instead of
    // converting an out-of-range float.
    if (std::isnan(in_float))
      return T();
    if (in_float <= static_cast<float>(std::numeric_limits<T>::min()))
      return std::numeric_limits<T>::min();
    if (in_float >= static_cast<float>(std::numeric_limits<T>::max()))
      return std::numeric_limits<T>::max();
    return static_cast<T>(in_float);
  }
}

// P - margin, wrapping for the integer types.
template <typename T>
double Difference(T p, T margin) {
  if constexpr (std::is_integral_v<T>) {
    using U = std::make_unsigned_t<T>;
    // Subtracting as unsigned avoids signed overflow; for uint64_t, 3 - 5 wraps to nearly 2^64,
    // and the min with (1 - ratio) * p in Lower then decides.
    return static_cast<double>(static_cast<T>(static_cast<U>(p) - static_cast<U>(margin)));
  } else {
    return p - margin;
  }
}

}  // namespace

template <typename T>
std::shared_ptr<LogFilter> ValueRangeChangedFilterDescription<T>::CreateFilter() const {
  return std::make_shared<ValueRangeChangedFilter<T>>();
}

template <typename T>
T ValueRangeChangedFilter<T>::Upper(T b) const {
  const float f = std::max(static_cast<float>(b) + static_cast<float>(margin_),
                           (1.0f + ratio_) * static_cast<float>(b));
  const double d = std::max(static_cast<double>(b) + static_cast<double>(margin_),
                            (1.0 + static_cast<double>(ratio_)) * static_cast<double>(b));
  return Bound<T>(d, f);
}

template <typename T>
T ValueRangeChangedFilter<T>::Lower(T p) const {
  const double difference = Difference(p, margin_);
  const float f = std::min(static_cast<float>(difference), (1.0f - ratio_) * static_cast<float>(p));
  const double d = std::min(difference, (1.0 - static_cast<double>(ratio_)) * static_cast<double>(p));
  return Bound<T>(d, f);
}

template <typename T>
bool ValueRangeChangedFilter<T>::KeepsBucket(const Bucket& bucket) const {
  // Example, boundaries {40, 80}, margin 5, ratio 0, bucket 80: Upper(80) is 85 and Lower(40) is
  // 35, so values 36 to 85 keep the bucket, 86 moves above all and 35 moves to bucket 40.
  if (!bucket.above_all && current_ > Upper(bucket.boundary))
    return false;
  // The lowest bucket has no lower limit.
  if (!bucket.above_all && bucket.boundary == *boundaries_.begin())
    return true;
  // The boundary just below the bucket.
  const T below = bucket.above_all ? *boundaries_.rbegin()
                                   : *std::prev(boundaries_.find(bucket.boundary));
  return current_ > Lower(below);
}

template <typename T>
typename ValueRangeChangedFilter<T>::Bucket ValueRangeChangedFilter<T>::FindBucket() const {
  T key = current_;
  // For doubles a value up to 1e-9 above a boundary still falls in that boundary's bucket.
  if constexpr (std::is_floating_point_v<T>)
    key = current_ - kDoubleEpsilon;
  const auto it = boundaries_.lower_bound(key);
  if (it == boundaries_.end())
    return Bucket{true, T()};
  return Bucket{false, *it};
}

template <typename T>
void ValueRangeChangedFilter<T>::Update(const LogFilterDescription* description) {
  if (!description || description->Name() != kValueRangeChangedFilterName)
    return;
  // A call site whose argument switched between integer and floating point
  // keeps its filter count; the other value type is not read as this one.
  const auto* d = dynamic_cast<const ValueRangeChangedFilterDescription<T>*>(description);
  if (!d)
    return;
  // Only a change in the number of boundaries replaces them and sets update_count_ to 1; the very
  // first Update also ends at 1, here or by incrementing from 0.
  if (boundaries_.size() != d->boundaries().size()) {
    boundaries_ = d->boundaries();
    previous_bucket_.reset();
    current_bucket_.reset();
    update_count_ = 1;
  } else {
    ++update_count_;
  }
  previous_ = current_;
  current_ = d->value();
  margin_ = d->margin();
  ratio_ = d->ratio();
  if (boundaries_.empty())
    return;
  previous_bucket_ = current_bucket_;
  // previous_bucket_ is saved first so ShouldPass sees a move; a kept bucket leaves both equal.
  if (!current_bucket_ || !KeepsBucket(*current_bucket_))
    current_bucket_ = FindBucket();
}

template <typename T>
bool ValueRangeChangedFilter<T>::ShouldPass() {
  if (update_count_ == 1)
    return true;
  if (!boundaries_.empty())
    return current_bucket_ != previous_bucket_;
  if constexpr (std::is_floating_point_v<T>)
    return std::fabs(current_ - previous_) > kDoubleEpsilon;
  else
    return current_ != previous_;
}

std::shared_ptr<LogFilter> ThrotterFilterDescription::CreateFilter() const {
  return std::make_shared<ThrotterFilter>();
}

void ThrotterFilter::Update(const LogFilterDescription* description) {
  if (!description || description->Name() != kThrotterFilterName)
    return;
  // Only the first description's interval is used; the name check above is what this cast relies
  // on.
  if (!limiter_)
    limiter_.emplace(static_cast<const ThrotterFilterDescription*>(description)->interval_ms());
  passed_ = limiter_->Check();
}

template class ValueRangeChangedFilterDescription<uint64_t>;
template class ValueRangeChangedFilterDescription<double>;
template class ValueRangeChangedFilterDescription<int32_t>;
template class ValueRangeChangedFilter<uint64_t>;
template class ValueRangeChangedFilter<double>;
template class ValueRangeChangedFilter<int32_t>;

}  // namespace tamrel
