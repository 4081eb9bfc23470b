/*
 * Tests ServiceRegistry on a private registry, using two fake services whose factories are
 * installed through SettableServiceFactory. A global script switches those factories to return
 * null, counts how many services they make and how many Inits run, and can make the IO service's
 * Init fetch the device service during its own creation. The fixture resets the script and
 * installs the factories before each test, and uninstalls them afterwards. The tests cover reuse
 * of one service, retry after a null result, concurrent first use, a registry call from inside
 * Init, and the death on a type mismatch.
 */
#include "tamrel_base/service_registry.h"

#include <atomic>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel {

// Two services of the shape the registry expects, standing in for the audio
// services under ids 5 and 4.
namespace registry_test {

// Has exactly the virtual shared_from_this() and Init() that GetOrCreate and MakeAndInit call on a
// service.
class IoService {
 public:
  virtual ~IoService() = default;
  virtual std::shared_ptr<IoService> shared_from_this() = 0;
  virtual void Init() = 0;
};

class DeviceService {
 public:
  virtual ~DeviceService() = default;
  virtual std::shared_ptr<DeviceService> shared_from_this() = 0;
  virtual void Init() = 0;
};

}  // namespace registry_test

// These specialisations send the registry's factory lookup to a settable maker, so the fixture can
// put fakes in and take them out at run time.
template <>
struct ServiceFactory<registry_test::IoService> {
  static std::shared_ptr<registry_test::IoService> Make() {
    return SettableServiceFactory<registry_test::IoService>::Make();
  }
};

template <>
struct ServiceFactory<registry_test::DeviceService> {
  static std::shared_ptr<registry_test::DeviceService> Make() {
    return SettableServiceFactory<registry_test::DeviceService>::Make();
  }
};

namespace {

using registry_test::DeviceService;
using registry_test::IoService;

// What the fake factories do; reset by the fixture.
struct FactoryScript {
  std::atomic<bool> give_null{false};
  std::atomic<int> made{0};
  std::atomic<int> inits{0};
  // When set, the IO service's Init gets the device service from it.
  std::atomic<ServiceRegistry*> init_reaches{nullptr};
};
// The factories are plain function pointers that carry no state, so their behaviour and counters
// live in this global.
FactoryScript g_script;

template <typename Interface>
class FakeService : public Interface {
 public:
  // `self_` is weak, so this returns a pointer that shares ownership with the registry's copy; if
  // no owner remains, it returns null.
  std::shared_ptr<Interface> shared_from_this() override { return self_.lock(); }
  void Init() override {
    ++g_script.inits;
    ServiceRegistry* registry = g_script.init_reaches.load();
    // `is_same_v` is compiled into both instantiations, so only the IO service makes the nested
    // call.
    if (std::is_same_v<Interface, IoService> && registry) {
      std::shared_ptr<DeviceService> device;
      // The nested call runs on the same thread, inside FindOrMake, which still holds the registry
      // lock; it succeeds only because that lock is recursive.
      EXPECT_TRUE(ServiceRegistry::GetOrCreate<DeviceService>(registry, 4, device));
    }
  }

  static std::shared_ptr<Interface> Make() {
    if (g_script.give_null)
      return nullptr;
    // `made` is counted only when a service is actually returned, so a null result leaves the
    // count unchanged.
    ++g_script.made;
    auto service = std::make_shared<FakeService>();
    service->self_ = service;
    return service;
  }

 private:
  std::weak_ptr<FakeService> self_;
};

class ServiceRegistryTest : public testing::Test {
 protected:
  // `g_script` outlives each test, so it is reset here to keep one test's counters out of the
  // next.
  ServiceRegistryTest() {
    g_script.give_null = false;
    g_script.made = 0;
    g_script.inits = 0;
    g_script.init_reaches = nullptr;
    SettableServiceFactory<IoService>::Set(&FakeService<IoService>::Make);
    SettableServiceFactory<DeviceService>::Set(&FakeService<DeviceService>::Make);
  }
  ~ServiceRegistryTest() override {
    SettableServiceFactory<IoService>::Set(nullptr);
    SettableServiceFactory<DeviceService>::Set(nullptr);
  }

  // Each test gets an empty registry of its own, which leaves the process's registry untouched.
  ServiceRegistry registry_;
};

TEST_F(ServiceRegistryTest, EveryCallGetsTheOneServiceInitialisedOnce) {
  std::shared_ptr<IoService> first, second;
  ASSERT_TRUE(ServiceRegistry::GetOrCreate<IoService>(&registry_, 5, first));
  ASSERT_TRUE(ServiceRegistry::GetOrCreate<IoService>(&registry_, 5, second));
  EXPECT_EQ(first, second);

  // The registry keeps it alive when every caller lets go.
  std::weak_ptr<IoService> watch = first;
  first.reset();
  second.reset();
  ASSERT_FALSE(watch.expired());
  ASSERT_TRUE(ServiceRegistry::GetOrCreate<IoService>(&registry_, 5, first));
  EXPECT_EQ(first, watch.lock());
  EXPECT_EQ(g_script.made, 1);
  EXPECT_EQ(g_script.inits, 1);
}

TEST_F(ServiceRegistryTest, NullFromTheFactoryFailsAndIsRetriedNextCall) {
  g_script.give_null = true;
  auto stale = std::make_shared<FakeService<IoService>>();
  // `result` starts out non-null, to show that a failed GetOrCreate clears it instead of leaving
  // it as it was.
  std::shared_ptr<IoService> result = stale;
  EXPECT_FALSE(ServiceRegistry::GetOrCreate<IoService>(&registry_, 5, result));
  EXPECT_EQ(result, nullptr);

  g_script.give_null = false;
  EXPECT_TRUE(ServiceRegistry::GetOrCreate<IoService>(&registry_, 5, result));
  EXPECT_NE(result, nullptr);
  // Init ran once, because the null attempt stored nothing and never called Init.
  EXPECT_EQ(g_script.inits, 1);

  // With no factory installed at all, nothing can be made either.
  SettableServiceFactory<DeviceService>::Set(nullptr);
  std::shared_ptr<DeviceService> device;
  EXPECT_FALSE(ServiceRegistry::GetOrCreate<DeviceService>(&registry_, 4, device));
}

TEST_F(ServiceRegistryTest, ConcurrentFirstUseMakesOneService) {
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<IoService>> results(kThreads);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // All threads spin until `go` is set, so that their first calls overlap as much as possible.
      while (!go) {
      }
      EXPECT_TRUE(ServiceRegistry::GetOrCreate<IoService>(&registry_, 5, results[i]));
    });
  }
  go = true;
  for (std::thread& thread : threads)
    thread.join();
  for (const auto& result : results)
    EXPECT_EQ(result, results[0]);
  EXPECT_EQ(g_script.made, 1);
  EXPECT_EQ(g_script.inits, 1);
}

TEST_F(ServiceRegistryTest, InitMayGetAnotherServiceFromTheRegistry) {
  g_script.init_reaches = &registry_;
  std::shared_ptr<IoService> io;
  ASSERT_TRUE(ServiceRegistry::GetOrCreate<IoService>(&registry_, 5, io));
  g_script.init_reaches = nullptr;
  std::shared_ptr<DeviceService> device;
  ASSERT_TRUE(ServiceRegistry::GetOrCreate<DeviceService>(&registry_, 4, device));
  // The device service was made inside the IO service's Init; the later call for id 4 finds it
  // there, so both counts stay at 2.
  EXPECT_EQ(g_script.made, 2);
  EXPECT_EQ(g_script.inits, 2);
}

using ServiceRegistryDeathTest = ServiceRegistryTest;

TEST_F(ServiceRegistryDeathTest, AskingForAnIdAsAnotherTypeEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::shared_ptr<IoService> io;
  ASSERT_TRUE(ServiceRegistry::GetOrCreate<IoService>(&registry_, 5, io));
  std::shared_ptr<DeviceService> device;
  // Id 5 already holds an IoService, so the type check in FindOrMake fails.
  EXPECT_DEATH(ServiceRegistry::GetOrCreate<DeviceService>(&registry_, 5, device),
               "Check failed");
}

}  // namespace
}  // namespace tamrel
