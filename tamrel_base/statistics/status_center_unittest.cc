/*
 * Checks the status figures at two levels. First each processor kind is checked against
 * hand-worked folds. Then StatusCenter is checked for its recording helpers, table draining, the
 * 20-pair cap, filing by SDK version, and concurrent use. Tests with a local StatusCenter start
 * from empty tables. Tests using the static helpers share the process-wide instance and drain it
 * with their snapshots.
 */
#include "tamrel_base/statistics/status_center.h"

#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tamrel_base/init/sdk_version.h"

namespace tamrel {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

// Two's-complement bit pattern of a signed value, the way recorders pass negatives through the
// unsigned value field: -5 becomes 0xFFFFFFFB.
constexpr uint32_t Negative(int32_t value) {
  return static_cast<uint32_t>(value);
}

TEST(StatusValueProcessorTest, FoldsValuesByKind) {
  struct Update {
    uint32_t value;
    int32_t divisor;
  };
  struct Case {
    const char* name;
    uint32_t kind;
    int32_t option;
    std::vector<Update> updates;
    uint32_t value;  // when `pairs` is empty
    StatusDistribution pairs;
  };
  // Buckets have their upper edge at (min(x / d, 9) + 1) * d. The mean of 36 and 38 is 37, giving
  // edge 40. 250 / 10 clamps to bucket 9, edge 100. The rms of 30 and 40 is sqrt(1250) ≈ 35.4,
  // which rounds to 35, edge 40. A bucketed sum of 70 with a last divisor of 100 is in bucket 0,
  // edge 100.
  const Case kCases[] = {
      {"histogram counts every occurrence",
       1,
       0,
       {{5, 0}, {Negative(-5), 0}, {5, 0}, {7, 0}},
       0,
       {{5, 3}, {7, 1}}},
      {"distinct histogram counts each |value| once",
       1,
       1,
       {{5, 0}, {Negative(-5), 0}, {5, 0}, {7, 0}},
       0,
       {{5, 1}, {7, 1}}},
      {"histogram of the most negative value", 1, 0, {{0x80000000u, 0}}, 0, {{0x80000000u, 1}}},
      {"counter", 2, 0, {{9, 0}, {9, 0}, {9, 0}}, 3, {}},
      {"counter in set-to-1 mode", 2, 1, {{9, 0}, {9, 0}}, 1, {}},
      {"sum", 3, 0, {{3, 0}, {4, 0}}, 7, {}},
      {"sum wraps at 32 bits", 3, 1, {{0xFFFFFFFFu, 0}, {2, 0}}, 1, {}},
      {"mean in buckets of 10", 4, 0, {{36, 10}, {38, 10}}, 0, {{40, 1}}},
      {"mean beyond the last bucket", 4, 0, {{250, 10}}, 0, {{100, 1}}},
      {"mean of a negative value uses |mean|", 4, 0, {{Negative(-37), 10}}, 0, {{40, 1}}},
      {"mean rounds half up, divisor 0 is 1", 4, 0, {{2, 0}, {3, 0}}, 0, {{4, 1}}},
      {"max", 5, 0, {{12, 10}, {37, 10}, {5, 10}}, 0, {{40, 1}}},
      {"max starts at 0", 5, 0, {{Negative(-50), 10}}, 0, {{10, 1}}},
      {"min", 6, 0, {{37, 10}, {12, 10}}, 0, {{20, 1}}},
      {"min below zero stays in the first bucket", 6, 0, {{Negative(-50), 10}}, 0, {{10, 1}}},
      {"rms", 7, 0, {{30, 10}, {40, 10}}, 0, {{40, 1}}},
      {"rms of negative values", 7, 0, {{Negative(-3), 1}, {4, 1}}, 0, {{5, 1}}},
      {"bucketed sum", 8, 0, {{30, 10}, {40, 10}}, 0, {{80, 1}}},
      {"the last divisor counts", 8, 0, {{30, 10}, {40, 100}}, 0, {{100, 1}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<StatusValueProcessor> processor = CreateStatusValueProcessor(c.kind);
    ASSERT_TRUE(processor);
    // The option is set before the updates, so distinct and set-to-1 modes apply to every value.
    processor->SetOption(c.option);
    for (const Update& update : c.updates)
      processor->Update(update.value, update.divisor);
    const StatusValueResult result = processor->GetResult();
    EXPECT_EQ(result.pairs, c.pairs);
    // Kinds 1 and 4 to 8 return pairs and leave value at 0, so value is checked only for the
    // scalar kinds.
    if (c.pairs.empty()) {
      EXPECT_EQ(result.value, c.value);
    }
  }
  EXPECT_FALSE(CreateStatusValueProcessor(0));
  EXPECT_FALSE(CreateStatusValueProcessor(9));
}

TEST(StatusCenterTest, RecordingFunctionsFoldIntoTheProcessWideTable) {
  StatusCenter::Mark(1);
  StatusCenter::Mark(1);
  StatusCenter::Accumulate(2, 3);
  StatusCenter::Accumulate(2, 4);
  // The first record fixes the kind: a sum stays a sum, a mark adds 0.
  StatusCenter::Accumulate(3, 5);
  StatusCenter::Mark(3);
  StatusCenter::AddHistogramValue(4, 5, false);
  StatusCenter::AddHistogramValue(4, Negative(-5), false);
  StatusCenter::AddHistogramValue(5, 5, true);
  StatusCenter::AddHistogramValue(5, Negative(-5), true);
  // Kind 9 has no processor, so key 6 never reaches the snapshot.
  StatusCenter::GetInstance()->Update(6, {9, 0, 1, 0});  // no such kind

  const StatusSnapshot snapshot = StatusCenter::GetInstance()->TakeSnapshot(0);
  // Key 1 stays at 1 after two marks in set-to-1 mode. Key 2 is 3 + 4 = 7. Key 4 counts 5 and |-5|
  // as two of 5, while the distinct key 5 counts them as one.
  EXPECT_THAT(snapshot.values, ElementsAre(Pair(1, 1u), Pair(2, 7u), Pair(3, 5u)));
  EXPECT_THAT(snapshot.distributions,
              ElementsAre(Pair(4, ElementsAre(Pair(5u, 2u))), Pair(5, ElementsAre(Pair(5u, 1u)))));
}

TEST(StatusCenterTest, SnapshotDrainsBothTablesOnce) {
  StatusCenter center;
  center.Update(1, {kStatusSum, 0, 10, 0});
  center.Update(2, {kStatusHistogram, 0, 3, 0});
  center.UpdateForObject(7, 1, {kStatusSum, 0, 20, 0});       // replaces the process-wide value
  center.UpdateForObject(7, 2, {kStatusHistogram, 0, 4, 0});  // the earlier one stays
  center.UpdateForObject(7, 3, {kStatusCounter, 1, 0, 0});
  center.UpdateForObject(8, 9, {kStatusSum, 0, 1, 0});

  StatusSnapshot snapshot = center.TakeSnapshot(7);
  // Key 1 shows the object's 20 and key 3 the counter's 1. Object 8 is untouched by taking object
  // 7's snapshot.
  EXPECT_THAT(snapshot.values, ElementsAre(Pair(1, 20u), Pair(3, 1u)));
  EXPECT_THAT(snapshot.distributions, ElementsAre(Pair(2, ElementsAre(Pair(3u, 1u)))));
  // A second snapshot finds both tables already drained.
  EXPECT_TRUE(center.TakeSnapshot(7).empty());

  // An object without a table still drains the process-wide figures.
  center.Update(1, {kStatusSum, 0, 5, 0});
  snapshot = center.TakeSnapshot(42);
  EXPECT_THAT(snapshot.values, ElementsAre(Pair(1, 5u)));
  EXPECT_THAT(snapshot.distributions, IsEmpty());

  // Object 8 kept its table until removed.
  center.RemoveObject(8);
  // RemoveObject discarded key 9 without it ever being reported.
  EXPECT_TRUE(center.TakeSnapshot(8).empty());
}

TEST(StatusCenterTest, LongDistributionsKeepTheTwentyLargestCounts) {
  StatusCenter center;
  // Value v recorded v times: 25 distinct values.
  for (uint32_t value = 1; value <= 25; ++value) {
    for (uint32_t i = 0; i < value; ++i)
      center.Update(1, {kStatusHistogram, 0, value, 0});
  }
  // 20 distinct values, counts in descending order of value.
  for (uint32_t value = 1; value <= 20; ++value) {
    for (uint32_t i = 0; i < 21 - value; ++i)
      center.Update(2, {kStatusHistogram, 0, value, 0});
  }
  const StatusSnapshot snapshot = center.TakeSnapshot(0);

  StatusDistribution largest_first;
  for (uint32_t value = 25; value >= 6; --value)
    largest_first.emplace_back(value, value);
  // Key 1 has 25 distinct values, more than 20, so only counts 25 down to 6 survive, largest
  // first. Values 1 to 5 are dropped.
  EXPECT_EQ(snapshot.distributions.at(1), largest_first);

  StatusDistribution ascending;
  for (uint32_t value = 1; value <= 20; ++value)
    ascending.emplace_back(value, 21 - value);
  // Key 2 has exactly 20 values, so all of them stay, in ascending value order, even though their
  // counts fall.
  EXPECT_EQ(snapshot.distributions.at(2), ascending);
}

TEST(StatusCenterTest, SnapshotBySdkVersionFilesUnderTheVersionWithLow32BitKeys) {
  const InstanceId instance(this);
  // Nothing is recorded for this instance and the process-wide table holds nothing undrained, so
  // the map is empty rather than holding an empty snapshot.
  EXPECT_THAT(StatusCenter::SnapshotBySdkVersion(instance), IsEmpty());

  // Filed as key 1, since only the low 32 bits of each key are kept.
  StatusCenter::Accumulate(0x100000001ull, 3);
  StatusCenter::AccumulateForObject(instance, 37, 4);
  StatusCenter::MarkForObject(instance, 38);
  StatusCenter::MarkForObject(instance, 38);
  StatusCenter::AddHistogramValue(16102, 9, false);

  const auto by_version = StatusCenter::SnapshotBySdkVersion(instance);
  ASSERT_THAT(by_version, testing::SizeIs(1));
  EXPECT_EQ(by_version.begin()->first, SdkVersionNumber());
  const StatusSnapshot& snapshot = by_version.begin()->second;
  EXPECT_THAT(snapshot.values, ElementsAre(Pair(1, 3u), Pair(37, 4u), Pair(38, 1u)));
  EXPECT_THAT(snapshot.distributions, ElementsAre(Pair(16102, ElementsAre(Pair(9u, 1u)))));
  // The first call drained everything, so this one gets an empty snapshot and returns an empty
  // map.
  EXPECT_THAT(StatusCenter::SnapshotBySdkVersion(instance), IsEmpty());
}

// Recorders on many threads against snapshots on another: nothing is lost or
// counted twice.
TEST(StatusCenterTest, ConcurrentRecordsAndSnapshotsAddUp) {
  StatusCenter center;
  constexpr int kThreads = 4;
  constexpr int kRecords = 2000;
  // Counts the recorder threads still running; the main thread keeps draining until it reaches 0.
  std::atomic<int> running{kThreads};
  // Totals across snapshots, since each drain reports only what was recorded after the previous
  // one.
  uint64_t process_total = 0;
  uint64_t object_total = 0;
  auto drain = [&] {
    const StatusSnapshot snapshot = center.TakeSnapshot(1);
    if (auto it = snapshot.values.find(10); it != snapshot.values.end())
      process_total += it->second;
    if (auto it = snapshot.values.find(20); it != snapshot.values.end())
      object_total += it->second;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRecords; ++i) {
        center.Update(10, {kStatusSum, 0, 1, 0});
        center.UpdateForObject(1, 20, {kStatusSum, 0, 2, 0});
      }
      running.fetch_sub(1);
    });
  }
  while (running.load() > 0)
    drain();
  for (std::thread& thread : threads)
    thread.join();
  // A final drain after the joins collects the records made after the loop's last snapshot.
  drain();
  EXPECT_EQ(process_total, uint64_t{kThreads} * kRecords);
  // 4 threads × 2000 records give 8000 for key 10, and 16000 for key 20 at 2 per record.
  EXPECT_EQ(object_total, uint64_t{kThreads} * kRecords * 2);
}

}  // namespace
}  // namespace tamrel
