/*
 * Tests BindOnce and BindRepeating. The cases cover argument order and binding a callback again,
 * moving move-only arguments into a once call, and releasing bound objects when a callback is
 * destroyed. They also cover methods on each kind of receiver, skipped calls on weak receivers
 * whose object is gone, and WeakPtrFactory invalidation. Finally, they check that both kinds of
 * callback can destroy their own owner while running. Tracked counts its destructions through a
 * shared int, so each test can tell exactly when a callback let go of what it bound.
 */
#include "platform/base/bind.h"

#include <array>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/memory/ref_counted.h"
#include "platform/base/memory/weak_ptr.h"

namespace base {
namespace {

// Counts its destructions, so tests can see what a callback released.
struct Tracked {
  explicit Tracked(int* destroyed) : destroyed(destroyed) {}
  // Counts into the caller's int, which has to outlive every Tracked that points to it.
  ~Tracked() { ++*destroyed; }
  int* destroyed;
};

class Counter {
 public:
  void Add(int n) { total_ += n; }
  int Sum(int a, int b) const { return total_ + a + b; }
  int total() const { return total_; }
  WeakPtr<Counter> GetWeakPtr() { return weak_factory_.GetWeakPtr(); }

 private:
  int total_ = 0;
  WeakPtrFactory<Counter> weak_factory_{this};
};

// Gives the counter a shared count, so the test can watch the reference taken by the bound copy of
// the scoped_refptr.
class RefCountedCounter : public RefCountedThreadSafe<RefCountedCounter>, public Counter {
 private:
  friend class RefCountedThreadSafe<RefCountedCounter>;
  ~RefCountedCounter() = default;
};

int Subtract(int a, int b) {
  return a - b;
}

TEST(BindTest, BindsLeadingArgumentsAndPassesTheRest) {
  // 10 is bound as a and 3 comes in as b: 10 - 3 = 7.
  EXPECT_EQ(BindOnce(&Subtract, 10).Run(3), 7);
  EXPECT_EQ(BindRepeating(&Subtract).Run(5, 1), 4);
  EXPECT_EQ(BindOnce([](const std::string& a, int b) { return a + std::to_string(b); }, "n=")
                .Run(4),
            "n=4");
  // A callback may be bound again.
  OnceCallback<int(int)> subtract_from_10 = BindOnce(&Subtract, 10);
  // The first binding fixes a = 10 and the second fixes b = 4, leaving int(); the run gives 10 - 4
  // = 6.
  EXPECT_EQ(BindOnce(std::move(subtract_from_10), 4).Run(), 6);
}

TEST(BindTest, OnceCallbackMovesItsArgumentsIntoTheCall) {
  auto take = BindOnce([](std::unique_ptr<int> value, std::unique_ptr<int> more) {
    return *value + *more;
  }, std::make_unique<int>(40));
  EXPECT_EQ(std::move(take).Run(std::make_unique<int>(2)), 42);
  // Running as an rvalue uses the callback up and leaves it null.
  EXPECT_TRUE(take.is_null());
}

TEST(BindTest, DestroyingAnUnrunCallbackReleasesWhatItBound) {
  int destroyed = 0;
  {
    OnceClosure closure = BindOnce([](std::unique_ptr<Tracked>) {},
                                   std::make_unique<Tracked>(&destroyed));
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
  {
    // Owned ties the Tracked to the shared state: running and resetting the original leave it
    // alive, and it dies only when the copy goes out of scope.
    RepeatingClosure closure = BindRepeating([](Tracked*) {}, Owned(new Tracked(&destroyed)));
    RepeatingClosure copy = closure;
    closure.Run();
    closure.Reset();
    EXPECT_EQ(destroyed, 1);  // the copy still holds it
  }
  EXPECT_EQ(destroyed, 2);
}

TEST(BindTest, MethodsRunOnEveryKindOfReceiver) {
  Counter counter;
  BindOnce(&Counter::Add, &counter, 1).Run();
  BindOnce(&Counter::Add, Unretained(&counter), 2).Run();
  BindOnce(&Counter::Add, counter.GetWeakPtr(), 3).Run();
  EXPECT_EQ(counter.total(), 6);
  // The total is 1 + 2 + 3 = 6 from the calls above, so Sum(1, 2) gives 6 + 1 + 2 = 9.
  EXPECT_EQ(BindOnce(&Counter::Sum, &counter, 1).Run(2), 9);

  auto shared = std::make_shared<Counter>();
  BindRepeating(&Counter::Add, shared, 5).Run();
  EXPECT_EQ(shared->total(), 5);

  auto refcounted = MakeRefCounted<RefCountedCounter>();
  RepeatingClosure add = BindRepeating(&Counter::Add, refcounted, 7);
  // One reference is held by the local and one by the scoped_refptr stored in the bound state.
  EXPECT_EQ(refcounted->ref_count(), 2);
  add.Run();
  add.Run();
  // Two runs of Add(7) give 14, showing the repeating state keeps its bound argument between runs.
  EXPECT_EQ(refcounted->total(), 14);
}

TEST(BindTest, WeakReceiverCallIsSkippedOnceTheObjectIsGone) {
  auto counter = std::make_unique<Counter>();
  RepeatingCallback<void(int)> add = BindRepeating(&Counter::Add, counter->GetWeakPtr());
  add.Run(1);
  EXPECT_EQ(counter->total(), 1);
  EXPECT_FALSE(add.IsCancelled());

  counter.reset();
  EXPECT_TRUE(add.IsCancelled());
  // Destroying the counter destroys its WeakPtrFactory, after which the bound WeakPtr tests false
  // and the run returns without calling Add.
  add.Run(1);  // must not touch the freed object
  // The once callback made from the repeating one reports the same cancellation, and running it is
  // skipped in the same way.
  OnceCallback<void(int)> once = add;
  EXPECT_TRUE(once.IsCancelled());
  std::move(once).Run(2);
}

TEST(BindTest, StdWeakReceiverIsLockedForTheCallOrSkipped) {
  auto counter = std::make_shared<Counter>();
  OnceCallback<void(int)> add = BindOnce(&Counter::Add, std::weak_ptr<Counter>(counter));
  RepeatingClosure add_two = BindRepeating(&Counter::Add, std::weak_ptr<Counter>(counter), 2);
  std::move(add).Run(3);
  add_two.Run();
  // The once callback added 3 and the repeating one added 2.
  EXPECT_EQ(counter->total(), 5);
  counter.reset();
  EXPECT_TRUE(add_two.IsCancelled());
  // lock now returns null, so the call is skipped.
  add_two.Run();
}

TEST(BindTest, InvalidatedWeakPointersTurnNullAndNewOnesWork) {
  Counter counter;
  WeakPtrFactory<Counter> factory(&counter);
  WeakPtr<Counter> old_pointer = factory.GetWeakPtr();
  EXPECT_TRUE(factory.HasWeakPtrs());
  factory.InvalidateWeakPtrs();
  // An invalidated pointer stays null even after the factory hands out new ones.
  EXPECT_FALSE(old_pointer);
  EXPECT_FALSE(factory.HasWeakPtrs());
  WeakPtr<Counter> new_pointer = factory.GetWeakPtr();
  EXPECT_EQ(new_pointer.get(), &counter);
  EXPECT_FALSE(old_pointer);
}

// A small bound state lives inside the callback and moves with it; a large
// one stays on the heap. Either way it is destroyed once, when the callback
// is reset, overwritten, or after its run, and a run may destroy the
// callback's owner.
TEST(BindTest, OnceCallbacksOfEverySizeMoveRunAndDestroyTheirStateOnce) {
  struct Owner {
    OnceClosure callback;
  };
  // The same scenario runs twice. In one pass a single char is bound; in the other the whole
  // 200-byte array is bound, making the state large.
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large ? "on the heap" : "inside the callback");
    int destroyed = 0;
    std::string seen;
    auto* owner = new Owner;
    auto make = [&](int tag) {
      std::array<char, 200> padding{};
      padding[0] = static_cast<char>('0' + tag);
      auto run = [](Owner** slot, std::string* seen, std::unique_ptr<Tracked>, char first) {
        // Deleting the owner destroys the OnceClosure that is running this very call.
        delete *slot;  // destroys the callback that is running
        *slot = nullptr;
        *seen += first;
      };
      return large ? BindOnce([run](Owner** slot, std::string* seen, std::unique_ptr<Tracked> t,
                                    std::array<char, 200> p) { run(slot, seen, std::move(t), p[0]); },
                              &owner, &seen, std::make_unique<Tracked>(&destroyed), padding)
                   : BindOnce(run, &owner, &seen, std::make_unique<Tracked>(&destroyed),
                              padding[0]);
    };
    OnceClosure first = make(1);
    OnceClosure moved(std::move(first));
    EXPECT_TRUE(first.is_null());
    OnceClosure replaced = make(2);
    // Overwriting destroys the state made with tag 2 and its Tracked, while tag 1's state lives on
    // inside replaced.
    replaced = std::move(moved);  // destroys the state of 2
    EXPECT_EQ(destroyed, 1);
    owner->callback = std::move(replaced);
    // The run deletes its own owner and still completes: seen gets '1', and the Tracked moved into
    // the call dies when the call ends, bringing the count to 2.
    std::move(owner->callback).Run();
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(seen, "1");
    EXPECT_EQ(destroyed, 2);
    OnceClosure reset = make(3);
    reset.Reset();
    // Reset destroys the state of tag 3 without running it.
    EXPECT_EQ(destroyed, 3);
  }
}

TEST(BindTest, RepeatingCallbackSurvivesDestroyingItsOwnerWhileRunning) {
  struct Owner {
    RepeatingClosure callback;
  };
  auto* owner = new Owner;
  std::string seen;
  owner->callback = BindRepeating(
      [](Owner** slot, std::string* seen) {
        delete *slot;  // destroys the callback that is running
        *slot = nullptr;
        *seen = "ran";
      },
      &owner, &seen);
  // The lambda deletes the owner, and with it the callback being run; the shared state must stay
  // alive until the lambda returns.
  owner->callback.Run();
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(seen, "ran");
}

}  // namespace
}  // namespace base
