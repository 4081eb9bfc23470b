/*
 * Runs the same recency and eviction cases against the ordered-map and the hash-map cache
 * variants, each built with room for three entries.
 */
#include "platform/base/containers/mru_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace base {
namespace {

template <typename Cache>
class MRUCacheTest : public testing::Test {
 protected:
  // Keys from the most to the least recent.
  std::vector<int> Keys() const {
    std::vector<int> keys;
    // Iteration follows the recency list, so the last key is the next to be evicted.
    for (const auto& [key, value] : cache_)
      keys.push_back(key);
    return keys;
  }

  Cache cache_{3};
};

using CacheTypes = testing::Types<MRUCache<int, std::string>, HashingMRUCache<int, std::string>>;
TYPED_TEST_SUITE(MRUCacheTest, CacheTypes);

TYPED_TEST(MRUCacheTest, EvictsTheLeastRecentlyUsed) {
  auto& cache = this->cache_;
  cache.Put(1, "one");
  cache.Put(2, "two");
  cache.Put(3, "three");
  EXPECT_EQ(this->Keys(), (std::vector<int>{3, 2, 1}));

  ASSERT_NE(cache.Get(1), cache.end());  // Refreshes 1; 2 is now the oldest.
  // The order was 1, 3, 2 after the Get, so this Put evicts 2 and leaves 4, 1, 3.
  cache.Put(4, "four");
  EXPECT_EQ(this->Keys(), (std::vector<int>{4, 1, 3}));
  EXPECT_EQ(cache.Get(2), cache.end());

  ASSERT_NE(cache.Peek(3), cache.end());  // Peek does not refresh.
  EXPECT_EQ(cache.Peek(3)->second, "three");
  // 3 stayed least recent after the Peek, so this Put evicts it: 5, 4, 1.
  cache.Put(5, "five");
  EXPECT_EQ(this->Keys(), (std::vector<int>{5, 4, 1}));
  EXPECT_EQ(cache.size(), 3u);
}

TYPED_TEST(MRUCacheTest, PutReplacesAndEraseForgets) {
  auto& cache = this->cache_;
  cache.Put(1, "one");
  cache.Put(2, "two");
  const auto it = cache.Put(1, "uno");
  EXPECT_EQ(it->second, "uno");
  EXPECT_EQ(this->Keys(), (std::vector<int>{1, 2}));

  EXPECT_TRUE(cache.Erase(2));
  EXPECT_FALSE(cache.Erase(2));
  // Only key 1 is left, so erasing it returns the position after it, which is end().
  EXPECT_EQ(cache.Erase(cache.begin()), cache.end());
  EXPECT_TRUE(cache.empty());
  cache.Put(3, "three");
  cache.Clear();
  EXPECT_EQ(cache.Peek(3), cache.end());
}

TYPED_TEST(MRUCacheTest, ZeroCapacityKeepsNothing) {
  TypeParam cache(0);
  EXPECT_EQ(cache.Put(1, "one"), cache.end());
  EXPECT_TRUE(cache.empty());
}

}  // namespace
}  // namespace base
