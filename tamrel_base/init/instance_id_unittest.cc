/*
 * Checks that ids start at 1 and rise by one, that names hold the owner's low address bits in hex,
 * that copies keep both, and that concurrent draws never repeat.
 */
#include "tamrel_base/init/instance_id.h"

#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tamrel {
namespace {

const void* Address(uintptr_t value) {
  return reinterpret_cast<const void*>(value);
}

// Runs in a process of its own, so its first id is the process's first.
TEST(InstanceIdTest, IdsCountFromOneAndNamesCarryTheOwnersLowAddressBits) {
  int owner = 0;
  const InstanceId first(&owner);
  EXPECT_EQ(first.id, 1u);
  EXPECT_THAT(first.name, testing::MatchesRegex("\\[1:[0-9a-f]{1,4}\\]"));

  const InstanceId copy(first);
  EXPECT_EQ(copy.id, 1u);
  EXPECT_EQ(copy.name, first.name);

  // 0x1234a3f0 keeps a3f0, and 0x10000 has no low bits set, so it prints as a bare 0 with no
  // padding.
  const InstanceId second(Address(0x1234a3f0));
  EXPECT_EQ(second.id, 2u);
  EXPECT_EQ(second.name, "[2:a3f0]");
  EXPECT_EQ(InstanceId(Address(0x10000)).name, "[3:0]");
  EXPECT_EQ(InstanceId(Address(0x2a)).name, "[4:2a]");

  // Four threads draw 1000 ids each; ids 1 to 4 are already taken, so a draw without repeats or
  // gaps spans 5 to 4004.
  std::vector<std::thread> threads;
  std::vector<std::vector<uint32_t>> drawn(4);
  for (auto& ids : drawn) {
    threads.emplace_back([&ids] {
      for (int i = 0; i < 1000; ++i)
        ids.push_back(InstanceId(nullptr).id);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  std::set<uint32_t> unique;
  for (const auto& ids : drawn)
    unique.insert(ids.begin(), ids.end());
  EXPECT_EQ(unique.size(), 4000u);
  EXPECT_EQ(*unique.begin(), 5u);
  EXPECT_EQ(*unique.rbegin(), 4004u);
}

}  // namespace
}  // namespace tamrel
