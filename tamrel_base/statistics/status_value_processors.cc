// The eight processors behind CreateStatusValueProcessor.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "tamrel_base/statistics/status_center.h"

namespace tamrel {

namespace {

// |v| of a value that recorders may pass as a signed number; INT32_MIN too.
uint32_t Magnitude(uint32_t value) {
  // Negative when the bit pattern read as int32 is below zero. Unsigned negation then gives |v|,
  // so 0xFFFFFFFB (-5) becomes 5, and 0x80000000 maps to itself.
  return static_cast<int32_t>(value) < 0 ? 0u - value : value;
}

int32_t EffectiveDivisor(int32_t divisor) {
  // 0, 1 and any negative divisor all become 1.
  return divisor < 2 ? 1 : divisor;
}

// ((min(x / d, 9) + 1) * d, 1): the upper edge of the bucket of width d that
// holds x, ten buckets with the last one open-ended. Values below zero land
// in the first bucket rather than on a negative edge.
StatusValueResult BucketPair(int64_t x, int32_t divisor) {
  const int64_t d = EffectiveDivisor(divisor);
  // With d 10: x 37 falls in bucket 3, giving pair (40, 1). x 250 clamps to bucket 9, giving (100,
  // 1). x -50 gives -5, which clamps to 0, giving (10, 1).
  const int64_t bucket = std::clamp<int64_t>(x / d, 0, 9);
  StatusValueResult result;
  result.pairs.emplace_back(static_cast<uint32_t>((bucket + 1) * d), 1u);
  return result;
}

// round(y) as y + 0.5 truncated, for y >= 0.
int64_t RoundHalfUp(double y) {
  return static_cast<int64_t>(y + 0.5);
}

class StatusHistogramProcessor final : public StatusValueProcessor {
 public:
  void Update(uint32_t value, int32_t) override {
    // Keyed by magnitude, so 5 and -5 share one count. The ordered map keeps keys ascending for
    // GetResult.
    uint32_t& count = counts_[Magnitude(value)];
    // Distinct mode pins every value seen at a count of 1.
    count = distinct_ ? 1 : count + 1;
  }
  void SetOption(int32_t option) override { distinct_ = option != 0; }
  StatusValueResult GetResult() override {
    StatusValueResult result;
    result.pairs.assign(counts_.begin(), counts_.end());
    return result;
  }

 private:
  std::map<uint32_t, uint32_t> counts_;
  bool distinct_ = false;
};

class StatusCounterProcessor final : public StatusValueProcessor {
 public:
  // The value is ignored; only the number of records counts.
  void Update(uint32_t, int32_t) override { count_ = set_to_one_ ? 1 : count_ + 1; }
  void SetOption(int32_t option) override { set_to_one_ = option != 0; }
  StatusValueResult GetResult() override { return {count_, {}}; }

 private:
  uint32_t count_ = 0;
  bool set_to_one_ = false;
};

class StatusSumProcessor final : public StatusValueProcessor {
 public:
  // Unsigned addition wraps modulo 2^32, so 0xFFFFFFFF + 2 gives 1.
  void Update(uint32_t value, int32_t) override { sum_ += value; }
  void SetOption(int32_t) override {}
  StatusValueResult GetResult() override { return {sum_, {}}; }

 private:
  uint32_t sum_ = 0;
};

class StatusMeanProcessor final : public StatusValueProcessor {
 public:
  void Update(uint32_t value, int32_t divisor) override {
    // Each update overwrites the divisor, so the last record's divisor sets the bucket width.
    divisor_ = EffectiveDivisor(divisor);
    // Running mean of the values read as int32, computed as (mean * n + v) / (n + 1). For 36 then
    // 38 it is 36, then 37.
    mean_ = (mean_ * static_cast<double>(n_) + static_cast<int32_t>(value)) /
            static_cast<double>(n_ + 1);
    ++n_;
  }
  void SetOption(int32_t) override {}
  StatusValueResult GetResult() override {
    // With no update the mean stays 0, which gives bucket 0 and the pair (1, 1).
    return BucketPair(RoundHalfUp(std::fabs(mean_)), divisor_);
  }

 private:
  double mean_ = 0.0;
  uint64_t n_ = 0;
  int32_t divisor_ = 1;
};

// Keeps the largest (kind 5) or smallest (kind 6) value seen.
template <typename Better, int32_t kInitial>
class StatusExtremeProcessor final : public StatusValueProcessor {
 public:
  void Update(uint32_t value, int32_t divisor) override {
    divisor_ = EffectiveDivisor(divisor);
    const int32_t v = static_cast<int32_t>(value);
    // Strict comparison against kInitial. Max starts at 0, so values at or below 0 never replace
    // it; min starts at INT32_MAX.
    if (Better()(v, extreme_))
      extreme_ = v;
  }
  void SetOption(int32_t) override {}
  StatusValueResult GetResult() override { return BucketPair(extreme_, divisor_); }

 private:
  int32_t extreme_ = kInitial;
  int32_t divisor_ = 1;
};

using StatusMaxProcessor = StatusExtremeProcessor<std::greater<int32_t>, 0>;
using StatusMinProcessor = StatusExtremeProcessor<std::less<int32_t>, 2147483647>;

class StatusRmsProcessor final : public StatusValueProcessor {
 public:
  void Update(uint32_t value, int32_t divisor) override {
    divisor_ = EffectiveDivisor(divisor);
    // Squares the magnitude, so -3 and 4 give (9 + 16) / 2 = 12.5. Its square root, 3.54, rounds
    // to 4.
    const double magnitude = Magnitude(value);
    mean_square_ = (mean_square_ * static_cast<double>(n_) + magnitude * magnitude) /
                   static_cast<double>(n_ + 1);
    ++n_;
  }
  void SetOption(int32_t) override {}
  StatusValueResult GetResult() override {
    return BucketPair(RoundHalfUp(std::sqrt(mean_square_)), divisor_);
  }

 private:
  double mean_square_ = 0.0;
  uint64_t n_ = 0;
  int32_t divisor_ = 1;
};

class StatusBucketedSumProcessor final : public StatusValueProcessor {
 public:
  void Update(uint32_t value, int32_t divisor) override {
    divisor_ = EffectiveDivisor(divisor);
    sum_ += value;
  }
  void SetOption(int32_t) override {}
  StatusValueResult GetResult() override {
    // A sum of 2^31 or more reads as negative here and so lands in the first bucket.
    return BucketPair(static_cast<int32_t>(sum_), divisor_);
  }

 private:
  uint32_t sum_ = 0;
  int32_t divisor_ = 1;
};

}  // namespace

// Each call returns a fresh processor, which stays in its default mode until SetOption is called.
std::unique_ptr<StatusValueProcessor> CreateStatusValueProcessor(uint32_t kind) {
  switch (kind) {
    case kStatusHistogram:
      return std::make_unique<StatusHistogramProcessor>();
    case kStatusCounter:
      return std::make_unique<StatusCounterProcessor>();
    case kStatusSum:
      return std::make_unique<StatusSumProcessor>();
    case kStatusMean:
      return std::make_unique<StatusMeanProcessor>();
    case kStatusMax:
      return std::make_unique<StatusMaxProcessor>();
    case kStatusMin:
      return std::make_unique<StatusMinProcessor>();
    case kStatusRms:
      return std::make_unique<StatusRmsProcessor>();
    case kStatusBucketedSum:
      return std::make_unique<StatusBucketedSumProcessor>();
    default:
      return nullptr;
  }
}

}  // namespace tamrel
