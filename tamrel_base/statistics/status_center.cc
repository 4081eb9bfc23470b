/*
 * Collects statistics into per-key value processors, in one process-wide table and one table per
 * object id, each behind its own mutex. Static entries route to a singleton. A snapshot drains the
 * process table and the object's table into one result, trims long distributions, and files the
 * result under the SDK version number.
 */
#include "tamrel_base/statistics/status_center.h"

#include <algorithm>

#include "tamrel_base/init/sdk_version.h"

namespace tamrel {

namespace {

// Keeps the 20 largest counts, largest first; shorter lists keep their
// ascending value order.
void TrimDistribution(StatusDistribution& pairs) {
  if (pairs.size() <= StatusCenter::kMaxDistributionPairs)
    return;
  // Stable, so equal counts keep their ascending value order: pairs (1,5),(2,9),(3,5) become
  // (2,9),(1,5),(3,5).
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  pairs.resize(StatusCenter::kMaxDistributionPairs);
}

}  // namespace

StatusCenter* StatusCenter::GetInstance() {
  // Allocated once and never deleted.
  static StatusCenter* const instance = new StatusCenter();
  return instance;
}

void StatusCenter::Accumulate(uint64_t key, uint32_t value) {
  GetInstance()->Update(key, {kStatusSum, 0, value, 0});
}

void StatusCenter::Mark(uint64_t key) {
  GetInstance()->Update(key, {kStatusCounter, 1, 0, 0});
}

void StatusCenter::AccumulateForObject(const InstanceId& instance, uint64_t key, uint32_t value) {
  GetInstance()->UpdateForObject(instance.id, key, {kStatusSum, 0, value, 0});
}

void StatusCenter::MarkForObject(const InstanceId& instance, uint64_t key) {
  GetInstance()->UpdateForObject(instance.id, key, {kStatusCounter, 1, 0, 0});
}

void StatusCenter::AddHistogramValue(uint64_t key, uint32_t value, bool distinct) {
  GetInstance()->Update(key, {kStatusHistogram, distinct ? 1 : 0, value, 0});
}

std::map<uint32_t, StatusSnapshot> StatusCenter::SnapshotBySdkVersion(const InstanceId& instance) {
  StatusSnapshot snapshot = GetInstance()->TakeSnapshot(instance.id);
  std::map<uint32_t, StatusSnapshot> by_version;
  // An empty snapshot gives an empty map rather than an empty entry for the version.
  if (snapshot.empty())
    return by_version;
  StatusSnapshot& filed = by_version[SdkVersionNumber()];
  // Keys are narrowed to uint32_t for the filed snapshot.
  for (const auto& [key, value] : snapshot.values)
    filed.values[static_cast<uint32_t>(key)] = value;
  for (auto& [key, pairs] : snapshot.distributions)
    filed.distributions.emplace(static_cast<uint32_t>(key), std::move(pairs));
  return by_version;
}

StatusCenter::StatusCenter() = default;
StatusCenter::~StatusCenter() = default;

void StatusCenter::Update(uint64_t key, const StatusRecord& record) {
  std::lock_guard<std::mutex> lock(process_mutex_);
  UpdateTable(process_table_, key, record);
}

void StatusCenter::UpdateForObject(uint32_t object_id, uint64_t key, const StatusRecord& record) {
  std::lock_guard<std::mutex> lock(objects_mutex_);
  // operator[] creates the table on an object's first update.
  UpdateTable(object_tables_[object_id], key, record);
}

StatusSnapshot StatusCenter::TakeSnapshot(uint32_t object_id) {
  StatusSnapshot snapshot;
  {
    std::lock_guard<std::mutex> lock(process_mutex_);
    AddTable(process_table_, snapshot);
    // Cleared on every snapshot, whichever object asks, so each process-wide value is reported
    // once.
    process_table_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(objects_mutex_);
    const auto it = object_tables_.find(object_id);
    if (it != object_tables_.end()) {
      AddTable(it->second, snapshot);
      // The object's table goes with the snapshot; the object's next update starts a fresh one.
      object_tables_.erase(it);
    }
  }
  // Trimmed after both tables are merged, so the limit holds for the result.
  for (auto& [key, pairs] : snapshot.distributions)
    TrimDistribution(pairs);
  return snapshot;
}

void StatusCenter::RemoveObject(uint32_t object_id) {
  std::lock_guard<std::mutex> lock(objects_mutex_);
  object_tables_.erase(object_id);
}

// static
void StatusCenter::UpdateTable(Table& table, uint64_t key, const StatusRecord& record) {
  // An existing processor takes later records as they come; a record's kind and option apply only
  // when the key is first seen.
  const auto it = table.find(key);
  if (it != table.end()) {
    it->second->Update(record.value, record.divisor);
    return;
  }
  std::unique_ptr<StatusValueProcessor> processor = CreateStatusValueProcessor(record.kind);
  // A kind that yields no processor drops the record, and the next record for the key tries again.
  if (!processor)
    return;
  processor->SetOption(record.option);
  processor->Update(record.value, record.divisor);
  table.emplace(key, std::move(processor));
}

// static
void StatusCenter::AddTable(Table& table, StatusSnapshot& snapshot) {
  for (const auto& [key, processor] : table) {
    StatusValueResult result = processor->GetResult();
    // A result without pairs reads as a plain value; one with pairs reads as a distribution.
    if (result.pairs.empty())
      snapshot.values[key] = result.value;
    else
      snapshot.distributions.emplace(key, std::move(result.pairs));
  }
}

}  // namespace tamrel
