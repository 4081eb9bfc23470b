// What a log statement attaches to its line to say when it is worth writing,
// and the per-call-site filters that remember the previous line.
//
// Descriptions are immutable once made and may be shared between threads. A
// filter belongs to one call site; its owner serialises Update and ShouldPass.
#ifndef TAMREL_BASE_LOGGER_LOG_FILTER_H_
#define TAMREL_BASE_LOGGER_LOG_FILTER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "tamrel_base/logger/interval_limiter.h"

namespace tamrel {

class LogFilter;

class LogFilterDescription {
 public:
  virtual ~LogFilterDescription() = default;
  virtual std::string Name() const = 0;
  virtual std::shared_ptr<LogFilter> CreateFilter() const = 0;
};

class LogFilter {
 public:
  virtual ~LogFilter() = default;
  virtual bool ShouldPass() = 0;
  // A description of another kind, or null, changes nothing.
  virtual void Update(const LogFilterDescription* description) = 0;
};

inline constexpr char kValueRangeChangedFilterName[] = "ValueRangeChangedFilterDescription";
inline constexpr char kThrotterFilterName[] = "ThrotterFilterDescription";

// Passes when the value changed or, with boundaries, when it moved into
// another bucket (the smallest boundary at or above it, or above them all).
// T is uint64_t, double or int32_t.
template <typename T>
class ValueRangeChangedFilterDescription final : public LogFilterDescription {
 public:
  explicit ValueRangeChangedFilterDescription(T value, std::set<T> boundaries = {},
                                              T margin = T(), float ratio = 0.0f)
      : value_(value), boundaries_(std::move(boundaries)), margin_(margin), ratio_(ratio) {}

  std::string Name() const override { return kValueRangeChangedFilterName; }
  std::shared_ptr<LogFilter> CreateFilter() const override;

  T value() const { return value_; }
  const std::set<T>& boundaries() const { return boundaries_; }
  T margin() const { return margin_; }
  float ratio() const { return ratio_; }

 private:
  T value_;
  std::set<T> boundaries_;
  T margin_;
  float ratio_;
};

template <typename T>
class ValueRangeChangedFilter final : public LogFilter {
 public:
  bool ShouldPass() override;
  void Update(const LogFilterDescription* description) override;

 private:
  // A boundary, or the bucket above every boundary.
  struct Bucket {
    bool above_all = false;
    T boundary{};
    bool operator==(const Bucket&) const = default;
  };

  T Upper(T boundary) const;
  T Lower(T boundary) const;
  bool KeepsBucket(const Bucket& bucket) const;
  Bucket FindBucket() const;

  uint32_t update_count_ = 0;
  T previous_{};
  T current_{};
  std::set<T> boundaries_;
  T margin_{};
  float ratio_ = 0.0f;
  std::optional<Bucket> previous_bucket_;
  std::optional<Bucket> current_bucket_;
};

// Passes at most once per interval (the first description's interval).
class ThrotterFilterDescription final : public LogFilterDescription {
 public:
  explicit ThrotterFilterDescription(int32_t interval_ms) : interval_ms_(interval_ms) {}
  std::string Name() const override { return kThrotterFilterName; }
  std::shared_ptr<LogFilter> CreateFilter() const override;
  int32_t interval_ms() const { return interval_ms_; }

 private:
  int32_t interval_ms_;
};

class ThrotterFilter final : public LogFilter {
 public:
  bool ShouldPass() override { return passed_; }
  void Update(const LogFilterDescription* description) override;

 private:
  std::optional<IntervalLimiter> limiter_;
  bool passed_ = false;
};

extern template class ValueRangeChangedFilterDescription<uint64_t>;
extern template class ValueRangeChangedFilterDescription<double>;
extern template class ValueRangeChangedFilterDescription<int32_t>;
extern template class ValueRangeChangedFilter<uint64_t>;
extern template class ValueRangeChangedFilter<double>;
extern template class ValueRangeChangedFilter<int32_t>;

}  // namespace tamrel

#endif  // TAMREL_BASE_LOGGER_LOG_FILTER_H_
