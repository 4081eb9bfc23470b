/*
 * Tests ListenerRegistry, mostly on private registries and once on the process-wide ones. Recorder
 * owners note each call as text prefixed by their tag, so a test can tell which owner and which
 * callback ran, and in what order. The tests cover key building, the one-callback-per-owner rule,
 * how gone owners' entries linger and are cleared, publication on a copy of the list, matching of
 * argument types, and concurrent use from several threads.
 */
#include "tamrel_base/listener/listener_registry.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel {
namespace {

// Records what it was told; `tag` tells callbacks of one owner apart.
class Recorder {
 public:
  explicit Recorder(std::string tag = "") : tag_(std::move(tag)) {}

  void OnValue(int value) { seen_.push_back(tag_ + std::to_string(value)); }
  void OnValueAndText(int value, const std::string& text) {
    seen_.push_back(tag_ + std::to_string(value) + text);
  }
  // Ignores the tag, so its output shows that this callback rather than OnValue ran.
  void OnTagged(int value) { seen_.push_back("other" + std::to_string(value)); }

  const std::vector<std::string>& seen() const { return seen_; }

 private:
  const std::string tag_;
  std::vector<std::string> seen_;
};

std::shared_ptr<ListenerCallback> ValueCallback(const std::shared_ptr<Recorder>& owner) {
  return MakeListenerCallback(std::weak_ptr<Recorder>(owner), &Recorder::OnValue);
}

TEST(ListenerRegistryTest, KeysAreTheIdAndNameAsText) {
  EXPECT_EQ(MakeListenerKey(12, "x"), "12_x");
  EXPECT_EQ(MakeListenerKey(1, "2_x"), "1_2_x");
  EXPECT_EQ(MakeListenerKey(3, ""), "3_");
  // The largest uint32_t is written in full.
  EXPECT_EQ(MakeListenerKey(4294967295u, "a"), "4294967295_a");

  ListenerRegistry registry;
  auto owner = std::make_shared<Recorder>();
  registry.AddListener(12, "x", owner, ValueCallback(owner));
  EXPECT_EQ(registry.GetListeners(12, "x").size(), 1u);
  // Text keys do not merge: "1_2_x" is a different key from "12_x".
  EXPECT_TRUE(registry.GetListeners(1, "2_x").empty());
}

TEST(ListenerRegistryTest, OneCallbackPerOwnerAndKey) {
  ListenerRegistry registry;
  auto owner = std::make_shared<Recorder>();
  registry.AddListener(5, "x", owner, ValueCallback(owner));
  // Ignored, as the owner already has a callback under (5, "x"); publishing 1 therefore records
  // "1", not "other1".
  registry.AddListener(5, "x", owner,
                       MakeListenerCallback(std::weak_ptr<Recorder>(owner), &Recorder::OnTagged));
  // Other names or ids are other keys, each accepting the owner once.
  registry.AddListener(5, "y", owner, ValueCallback(owner));
  registry.AddListener(6, "x", owner, ValueCallback(owner));
  EXPECT_EQ(registry.GetListeners(5, "x").size(), 1u);

  registry.Publish(5, "x", 1);
  registry.Publish(5, "y", 2);
  registry.Publish(6, "x", 3);
  EXPECT_EQ(owner->seen(), (std::vector<std::string>{"1", "2", "3"}));

  // Owners never set count as one owner too.
  registry.AddListener(7, "", std::weak_ptr<void>(), ValueCallback(owner));
  registry.AddListener(7, "", std::weak_ptr<void>(), ValueCallback(owner));
  // Both unset owners count as gone, so the second is a duplicate.
  EXPECT_EQ(registry.GetListeners(7, "").size(), 1u);
}

TEST(ListenerRegistryTest, GoneOwnersStayUntilALiveOwnerRemoves) {
  ListenerRegistry registry;
  auto first = std::make_shared<Recorder>("a");
  auto second = std::make_shared<Recorder>("b");
  auto third = std::make_shared<Recorder>("c");
  for (const auto& owner : {first, second, third})
    registry.AddListener(9, "", owner, ValueCallback(owner));
  std::weak_ptr<Recorder> gone = second;
  second.reset();

  // The gone owner's callback does nothing, though its entry still counts.
  registry.Publish(9, "", 1);
  EXPECT_EQ(first->seen(), std::vector<std::string>{"a1"});
  ASSERT_EQ(registry.GetListeners(9, "").size(), 3u);

  registry.RemoveListener(9, "", gone);  // a gone owner changes nothing
  EXPECT_EQ(registry.GetListeners(9, "").size(), 3u);
  registry.RemoveListener(9, "", third);  // takes the gone entry along
  const std::vector<ListenerEntry> left = registry.GetListeners(9, "");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].owner.lock().get(), first.get());

  registry.RemoveListener(9, "", first);
  EXPECT_TRUE(registry.GetListeners(9, "").empty());
  registry.AddListener(9, "", first, ValueCallback(first));  // the key comes back
  EXPECT_EQ(registry.GetListeners(9, "").size(), 1u);
}

TEST(ListenerRegistryTest, PublishingWorksOnACopy) {
  ListenerRegistry registry;
  auto late = std::make_shared<Recorder>("late");
  struct Remover {
    ListenerRegistry* registry;
    std::shared_ptr<Recorder> late;
    int calls = 0;
    void OnValue(int) {
      ++calls;
      // Runs during the first publication; adding `late` and removing this owner leave the list
      // Publish is walking untouched.
      registry->AddListener(1, "", late, ValueCallback(late));
      // Calling into the registry from a callback does not deadlock, because Publish holds no lock
      // while callbacks run.
      registry->RemoveListener(1, "", self.lock());
    }
    std::weak_ptr<Remover> self;
  };
  auto remover = std::make_shared<Remover>(Remover{&registry, late});
  remover->self = remover;
  registry.AddListener(1, "", remover,
                       MakeListenerCallback(std::weak_ptr<Remover>(remover), &Remover::OnValue));

  registry.Publish(1, "", 1);
  EXPECT_EQ(remover->calls, 1);
  // `late` joined after the copy was taken.
  EXPECT_TRUE(late->seen().empty());
  registry.Publish(1, "", 2);
  // The removal took effect: the second publication reaches only `late`.
  EXPECT_EQ(remover->calls, 1);
  EXPECT_EQ(late->seen(), std::vector<std::string>{"late2"});
}

TEST(ListenerRegistryTest, CallbacksGetArgumentsOfTheirOwnTypesOnly) {
  ListenerRegistry registry;
  auto owner = std::make_shared<Recorder>();
  registry.AddListener(26, "", owner,
                       MakeListenerCallback(std::weak_ptr<Recorder>(owner),
                                            &Recorder::OnValueAndText));
  // The callback expects tuple<int, std::string>; only this call matches.
  registry.Publish(26, "", 8, std::string(" restarted"));
  registry.Publish(26, "", 8);                  // too few: skipped
  registry.Publish(26, "", 8, " restarted");   // a char pointer is not a string: skipped
  EXPECT_EQ(owner->seen(), std::vector<std::string>{"8 restarted"});
}

TEST(ListenerRegistryTest, ProcessRegistriesByKind) {
  EXPECT_EQ(ListenerRegistry::Get(kProcessListeners), ListenerRegistry::Get(0));
  EXPECT_NE(ListenerRegistry::Get(0), ListenerRegistry::Get(1));
  EXPECT_NE(ListenerRegistry::Get(2), ListenerRegistry::Get(3));
  auto owner = std::make_shared<Recorder>();
  ListenerRegistry::Get(3)->AddListener(1, "", owner, ValueCallback(owner));
  // The static form finds the registry by kind; it leaves kind 3 empty again for other tests in
  // the process.
  ListenerRegistry::RemoveListener(3, 1, "", owner);
  EXPECT_TRUE(ListenerRegistry::Get(3)->GetListeners(1, "").empty());
}

TEST(ListenerRegistryTest, ThreadsMayRegisterRemoveAndPublishAtOnce) {
  ListenerRegistry registry;
  struct Counter {
    std::atomic<int> calls{0};
    void OnValue(int) { ++calls; }
  };
  auto steady = std::make_shared<Counter>();
  registry.AddListener(2, "", steady,
                       MakeListenerCallback(std::weak_ptr<Counter>(steady), &Counter::OnValue));
  constexpr int kRounds = 500;
  std::vector<std::thread> threads;
  // Each round registers a fresh owner, publishes and removes it, while the other threads do the
  // same.
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&registry] {
      for (int i = 0; i < kRounds; ++i) {
        auto owner = std::make_shared<Counter>();
        registry.AddListener(2, "", owner,
                             MakeListenerCallback(std::weak_ptr<Counter>(owner), &Counter::OnValue));
        registry.Publish(2, "", i);
        registry.RemoveListener(2, "", owner);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // Each of the 3 × 500 publications reaches `steady` exactly once; calls on the per-round owners
  // go to their own counters.
  EXPECT_EQ(steady->calls.load(), 3 * kRounds);
  // Each round removed its own owner, so only `steady` remains.
  EXPECT_EQ(registry.GetListeners(2, "").size(), 1u);
}

}  // namespace
}  // namespace tamrel
