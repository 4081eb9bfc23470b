// The process-wide collector of usage and health figures. Components record
// figures under numeric keys, into one process-wide table or into the table of
// their own object (by InstanceId); the key metrics report drains them with a
// snapshot. Nothing leaves the process otherwise: a figure stays in memory
// until a snapshot takes it.
//
// The first record of a key fixes its kind and option; later records of the
// key only feed their value (and divisor) to that key's processor. Records of
// a kind outside 1 to 8 are ignored.
//
// Every function is safe from any thread. Lock A guards the process-wide
// table, lock B the per-object tables; a snapshot holds one at a time.
#ifndef TAMREL_BASE_STATISTICS_STATUS_CENTER_H_
#define TAMREL_BASE_STATISTICS_STATUS_CENTER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "tamrel_base/init/instance_id.h"

namespace tamrel {

// (value, count) pairs of a distribution.
using StatusDistribution = std::vector<std::pair<uint32_t, uint32_t>>;

enum StatusKind : uint32_t {
  kStatusHistogram = 1,
  kStatusCounter = 2,
  kStatusSum = 3,
  kStatusMean = 4,
  kStatusMax = 5,
  kStatusMin = 6,
  kStatusRms = 7,
  kStatusBucketedSum = 8,
};

struct StatusRecord {
  uint32_t kind = 0;
  int32_t option = 0;
  uint32_t value = 0;
  int32_t divisor = 0;  // 0 or 1 mean 1
};

// Either `value` (with `pairs` empty) or `pairs` is filled.
struct StatusValueResult {
  uint32_t value = 0;
  StatusDistribution pairs;
};

// Folds every value recorded for one key of one table. Not thread-safe: the
// status center calls it under the table's lock.
class StatusValueProcessor {
 public:
  virtual ~StatusValueProcessor() = default;
  virtual void Update(uint32_t value, int32_t divisor) = 0;
  virtual void SetOption(int32_t option) = 0;
  virtual StatusValueResult GetResult() = 0;
};

// Null for a kind outside 1 to 8.
std::unique_ptr<StatusValueProcessor> CreateStatusValueProcessor(uint32_t kind);

struct StatusSnapshot {
  std::map<uint64_t, uint32_t> values;
  // At most 20 pairs each: ascending value order, or, when more were
  // recorded, the 20 largest counts, largest first.
  std::map<uint64_t, StatusDistribution> distributions;

  bool empty() const { return values.empty() && distributions.empty(); }
};

class StatusCenter {
 public:
  static constexpr size_t kMaxDistributionPairs = 20;

  // Made on first use, never destroyed.
  static StatusCenter* GetInstance();

  // Process-wide table: kind 3 (sum, wrapping at 32 bits).
  static void Accumulate(uint64_t key, uint32_t value);
  // Process-wide table: kind 2 in set-to-1 mode (the event happened at least once).
  static void Mark(uint64_t key);
  // The object's table, by instance.id.
  static void AccumulateForObject(const InstanceId& instance, uint64_t key, uint32_t value);
  static void MarkForObject(const InstanceId& instance, uint64_t key);
  // Process-wide table: kind 1; `distinct` counts each |value| once.
  static void AddHistogramValue(uint64_t key, uint32_t value, bool distinct);
  // TakeSnapshot of the instance's id, filed under SdkVersionNumber() with
  // the low 32 bits of each key; empty when the snapshot is.
  static std::map<uint32_t, StatusSnapshot> SnapshotBySdkVersion(const InstanceId& instance);

  StatusCenter();
  virtual ~StatusCenter();
  StatusCenter(const StatusCenter&) = delete;
  StatusCenter& operator=(const StatusCenter&) = delete;

  virtual void Update(uint64_t key, const StatusRecord& record);
  virtual void UpdateForObject(uint32_t object_id, uint64_t key, const StatusRecord& record);
  // Drains the process-wide table and the object's table (if any) into one
  // snapshot; every figure is reported once.
  virtual StatusSnapshot TakeSnapshot(uint32_t object_id);
  virtual void RemoveObject(uint32_t object_id);

 private:
  using Table = std::map<uint64_t, std::unique_ptr<StatusValueProcessor>>;

  static void UpdateTable(Table& table, uint64_t key, const StatusRecord& record);
  static void AddTable(Table& table, StatusSnapshot& snapshot);

  std::mutex process_mutex_;  // lock A
  Table process_table_;
  std::mutex objects_mutex_;  // lock B
  std::map<uint32_t, Table> object_tables_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_STATISTICS_STATUS_CENTER_H_
