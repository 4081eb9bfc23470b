/*
 * Checks the cache's least-recently-used order, the replacement of entries that are already
 * present, erasing, the capacity-0 rule, and that buffers are shared rather than copied. Each
 * buffer holds a short text so a test can read back which buffer an entry has.
 */
#include "audio/engine2/bgm_service/bgm_pcm_cache.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel::audio {
namespace {

SharedBuffer Pcm(const std::string& text) {
  return SharedBuffer(text);
}

// Null prints as "<absent>", so a missing entry can be compared like a present one.
std::string Text(const SharedBuffer* buffer) {
  return buffer ? std::string(reinterpret_cast<const char*>(buffer->data()), buffer->size())
                : std::string("<absent>");
}

std::string PathOf(int i) {
  return "/music/" + std::to_string(i) + ".mp3";
}

TEST(BgmPcmCacheTest, EvictsTheLeastRecentlyUsedEntry) {
  struct Case {
    const char* name;
    std::vector<int> lookups_before;  // after filling 0..9
    int reinserted;                   // -1: none
    std::vector<int> present;
    std::vector<int> absent;
  };
  // Each case fills paths 0..9 into a cache of ten and then inserts path 10, which evicts
  // whichever path is least recent at that moment. For example, with lookups {1, 0}, path 2
  // becomes the least recent and is the one evicted.
  const Case kCases[] = {
      {"eleventh insert evicts the oldest", {}, -1, {1, 9, 10}, {0}},
      {"a lookup protects an entry", {0}, -1, {0, 2, 10}, {1}},
      {"two lookups protect two", {1, 0}, -1, {0, 1, 3, 10}, {2}},
      {"a lookup of an absent path changes nothing", {42}, -1, {1, 10}, {0, 42}},
      {"re-inserting makes an entry the most recent", {}, 0, {0, 2, 10}, {1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BgmPcmCache cache(BgmPcmCache::kServiceCapacity);
    for (int i = 0; i < 10; ++i)
      cache.Insert(PathOf(i), Pcm("pcm" + std::to_string(i)));
    for (int i : c.lookups_before)
      cache.Lookup(PathOf(i));
    if (c.reinserted >= 0) {
      cache.Insert(PathOf(c.reinserted), Pcm("new"));
      // Re-inserting path 0 replaces its buffer and makes path 1 the least recent, so inserting
      // path 10 afterwards evicts path 1.
      EXPECT_EQ(cache.size(), 10u);  // replaced, nothing evicted
    }
    cache.Insert(PathOf(10), Pcm("pcm10"));
    EXPECT_EQ(cache.size(), 10u);
    // The checks themselves are lookups and reorder the entries, but that comes after the eviction
    // being tested.
    for (int i : c.present)
      EXPECT_NE(cache.Lookup(PathOf(i)), nullptr) << i;
    for (int i : c.absent)
      EXPECT_EQ(cache.Lookup(PathOf(i)), nullptr) << i;
  }
}

TEST(BgmPcmCacheTest, ReinsertReplacesTheBufferAndEraseRemoves) {
  BgmPcmCache cache(2);
  cache.Insert("/a", Pcm("old"));
  cache.Insert("/b", Pcm("b"));
  cache.Insert("/a", Pcm("new"));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(Text(cache.Lookup("/a")), "new");
  EXPECT_EQ(Text(cache.Lookup("/b")), "b");
  cache.Erase("/a");
  // Erasing a path that is not in the cache is a no-op.
  cache.Erase("/missing");
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(Text(cache.Lookup("/a")), "<absent>");
}

TEST(BgmPcmCacheTest, CapacityZeroKeepsEverything) {
  BgmPcmCache cache(0);
  for (int i = 0; i < 100; ++i)
    cache.Insert(PathOf(i), Pcm("x"));
  EXPECT_EQ(cache.size(), 100u);
  EXPECT_NE(cache.Lookup(PathOf(0)), nullptr);
}

TEST(BgmPcmCacheTest, SharesTheBufferWithoutCopying) {
  BgmPcmCache cache(BgmPcmCache::kServiceCapacity);
  const SharedBuffer pcm = Pcm("decoded");
  cache.Insert("/a", pcm);
  // The cached buffer points at the same bytes as the one that was inserted.
  EXPECT_EQ(cache.Lookup("/a")->data(), pcm.data());
}

}  // namespace
}  // namespace tamrel::audio
