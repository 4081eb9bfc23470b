/*
 * Tests how the configuration center picks a key's value across its override, persisted, remote
 * and default levels, what its setters report, how removal and type conversion behave, when
 * observers hear of changes, and how persisted writes reach and flush the store. The fixture gives
 * each test a fresh defaults folder and a flush-counting store over the persistent storage of one
 * domain. It also builds a center whose main and flush queues are one virtual-time queue. So
 * notifications and delayed flushes run only when a test drains or advances the runner. The
 * threaded tests drive the center from plain threads and drain the queue afterwards.
 */
#include "tamrel_base/config_center/config_center.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "platform/host/host_paths.h"
#include "tamrel_base/file/persist_storage.h"
#include "tamrel_base/file/user_defaults_key_value_store.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel {
namespace {

// The same key as kConfigKeyNtpSyncIntervalSeconds, whose readers use 3600 as default, hence the
// 3600 in the cases below.
constexpr char kKey[] = "Tamrel.Network.ntp.sync.interval.seconds";
// GetPersistDomain returns this string while no app id is stored.
constexpr char kDomain[] = "com.tamrel.config.0";

// A real store that also counts its flushes.
class CountingStore final : public KeyValueStore {
 public:
  // Every call is forwarded to the inner store unchanged; only Flush is counted.
  explicit CountingStore(base::scoped_refptr<KeyValueStore> inner) : inner_(std::move(inner)) {}

  int flushes() const { return flushes_.load(); }

  void SetUInt32(const std::string& key, uint32_t value) override { inner_->SetUInt32(key, value); }
  void SetUInt64(const std::string& key, uint64_t value) override { inner_->SetUInt64(key, value); }
  void SetString(const std::string& key, const std::string& value) override {
    inner_->SetString(key, value);
  }
  void SetBytes(const std::string& key, const PooledBytes& value) override {
    inner_->SetBytes(key, value);
  }
  void Remove(const std::string& key) override { inner_->Remove(key); }
  // The count lets tests check that the center's delayed flush runs once for a burst of writes.
  void Flush() override {
    ++flushes_;
    inner_->Flush();
  }
  bool GetUInt32(const std::string& key, uint32_t* value) const override {
    return inner_->GetUInt32(key, value);
  }
  bool GetUInt64(const std::string& key, uint64_t* value) const override {
    return inner_->GetUInt64(key, value);
  }
  std::optional<std::string> GetString(const std::string& key) const override {
    return inner_->GetString(key);
  }
  std::optional<PooledBytes> GetBytes(const std::string& key) const override {
    return inner_->GetBytes(key);
  }
  std::vector<std::string> GetAllKeys() const override { return inner_->GetAllKeys(); }

 private:
  // Private: the object can end only when its last reference is dropped.
  ~CountingStore() override = default;

  const base::scoped_refptr<KeyValueStore> inner_;
  std::atomic<int> flushes_{0};
};

// Writes its name into a shared log when told.
class NamedObserver final : public ConfigObserver {
 public:
  // log_ is not owned and must outlive the observer; each call appends "name:key", such as
  // "o:both".
  NamedObserver(std::string name, std::vector<std::string>* log)
      : name_(std::move(name)), log_(log) {}
  void OnConfigChanged(const std::string& key) override { log_->push_back(name_ + ":" + key); }

 private:
  const std::string name_;
  std::vector<std::string>* const log_;
};

// Each test gets a fresh defaults folder and a center whose main and flush
// queues run on the test thread under virtual time.
class ConfigCenterTest : public ::testing::Test {
 protected:
  // The storage folder must be set and PersistStorage reset before Get(kDomain), so the store
  // opens under this test's folder.
  void SetUp() override {
    ASSERT_TRUE(base::CreateNewTempDirectory("tamrel_config_", &folder_));
    host::StorageDirectories::Set({.defaults = folder_.value()});
    PersistStorage::ResetForTesting();
    store_ = base::MakeRefCounted<CountingStore>(PersistStorage::Get(kDomain));
    center_ = MakeCenter();
  }
  // Undoes SetUp in reverse, dropping the center before the storage it writes to.
  void TearDown() override {
    center_.reset();
    PersistStorage::ResetForTesting();
    host::StorageDirectories::Set({});
    EXPECT_TRUE(base::DeletePathRecursively(folder_));
  }

  // Both queues are queue_, so observer calls and flushes wait for runner_.
  std::unique_ptr<ConfigCenter> MakeCenter() {
    return std::make_unique<ConfigCenter>(store_, queue_, queue_);
  }

  base::test::VirtualTimeTaskRunner runner_;
  // Declared after runner_, which must exist when this initializer uses it.
  std::shared_ptr<DispatchQueue> queue_ = std::make_shared<test::VirtualTimeDispatchQueue>(runner_);
  base::FilePath folder_;
  base::scoped_refptr<CountingStore> store_;
  std::unique_ptr<ConfigCenter> center_;
};

// nullopt: no entry; an empty inner optional: an entry without value.
using Entry = std::optional<std::optional<int64_t>>;
const Entry kNoEntry;
// An entry set to std::nullopt: a level that answers with no value and hides the levels below it.
const Entry kEmptyEntry{std::in_place};

TEST_F(ConfigCenterTest, TheMostImportantLevelHoldingTheKeyAnswers) {
  struct Case {
    const char* name;
    Entry level0;
    std::optional<int64_t> stored;
    Entry level2;
    std::optional<int64_t> default_value;
    std::optional<int64_t> want;
    ConfigLevel want_level;
  };
  const Case kCases[] = {
      {"nothing", kNoEntry, {}, kNoEntry, 3600, 3600, ConfigLevel::kDefault},
      {"nothing, no default", kNoEntry, {}, kNoEntry, {}, {}, ConfigLevel::kDefault},
      {"remote", kNoEntry, {}, 30, 3600, 30, ConfigLevel::kRemote},
      {"remote without value", kNoEntry, {}, kEmptyEntry, 3600, {}, ConfigLevel::kRemote},
      {"persisted over remote", kNoEntry, 20, 30, 3600, 20, ConfigLevel::kPersisted},
      {"persisted negative", kNoEntry, -5, kNoEntry, {}, -5, ConfigLevel::kPersisted},
      {"override over all", 10, 20, 30, 3600, 10, ConfigLevel::kOverride},
      {"override without value", kEmptyEntry, 20, 30, 3600, {}, ConfigLevel::kOverride},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    store_->Remove(kKey);
    if (c.stored)
      store_->SetUInt64(kKey, static_cast<uint64_t>(*c.stored));
    // A new center each time, because a center keeps what it has read and would not see the store
    // change.
    center_ = MakeCenter();
    if (c.level0)
      center_->SetInt(kKey, *c.level0, ConfigLevel::kOverride);
    if (c.level2)
      center_->SetInt(kKey, *c.level2, ConfigLevel::kRemote);

    // The second argument says whether a default exists; with none and no level holding the key,
    // the value is nullopt at kDefault. Example "persisted over remote": persisted 20 beats remote
    // 30, giving 20 at kPersisted.
    const ConfigValue<int64_t> got =
        center_->GetInt(kKey, c.default_value.has_value(), c.default_value.value_or(0));
    EXPECT_EQ(got.value, c.want);
    EXPECT_EQ(got.level, c.want_level);
  }
}

TEST_F(ConfigCenterTest, StringLevelsClearAndUncover) {
  center_->SetString("ua", "T", ConfigLevel::kRemote);
  EXPECT_EQ(center_->GetString("ua", std::nullopt).value, "T");
  EXPECT_EQ(center_->GetString("ua", std::nullopt).level, ConfigLevel::kRemote);

  // Clearing at the override level still answers: the value is empty and the default "d" is not
  // used.
  center_->SetString("ua", std::nullopt, ConfigLevel::kOverride);
  const ConfigValue<std::string> cleared = center_->GetString("ua", std::optional<std::string>("d"));
  EXPECT_EQ(cleared.value, std::nullopt);
  EXPECT_EQ(cleared.level, ConfigLevel::kOverride);
  // The overload taking a plain string returns it whenever the effective value is empty.
  EXPECT_EQ(center_->GetString("ua", "fallback"), "fallback");

  // Removing the override entry uncovers the remote "T".
  center_->Remove("ua", ConfigLevel::kOverride);
  EXPECT_EQ(center_->GetString("ua", "fallback"), "T");

  // The two types of a key never answer for each other outside the store.
  center_->SetInt("ua", 5, ConfigLevel::kOverride);
  EXPECT_EQ(center_->GetString("ua", "fallback"), "T");
  EXPECT_EQ(center_->GetInt("ua").value, 5);
}

TEST_F(ConfigCenterTest, OnlyTheStoreConvertsBetweenTypes) {
  // Written straight to the store, so the center first meets these keys there and must convert
  // "42" to 42 and 7 to "7".
  store_->SetString("text", "42");
  store_->SetUInt64("number", 7);
  const ConfigValue<int64_t> from_text = center_->GetInt("text");
  EXPECT_EQ(from_text.value, 42);
  EXPECT_EQ(from_text.level, ConfigLevel::kPersisted);
  const ConfigValue<std::string> from_number = center_->GetString("number", std::nullopt);
  EXPECT_EQ(from_number.value, "7");
  EXPECT_EQ(from_number.level, ConfigLevel::kPersisted);
}

// The old value is the effective one before the write, or default_value when no level holds the
// key. Example "shadowed by override": override 7 stays effective after remote 5, so false. Writes
// at kDefault or beyond are refused and return false.
TEST_F(ConfigCenterTest, SetIntReportsWhetherTheEffectiveValueChanged) {
  struct Case {
    const char* name;
    std::optional<int64_t> level0;
    std::optional<int64_t> level2;
    std::optional<int64_t> value;
    ConfigLevel level;
    std::optional<int64_t> default_value;
    bool changed;
  };
  const Case kCases[] = {
      {"shadowed by override", 7, {}, 5, ConfigLevel::kRemote, {}, false},
      {"default counts as old", {}, {}, 5, ConfigLevel::kRemote, 5, false},
      {"differs from default", {}, {}, 5, ConfigLevel::kRemote, 4, true},
      {"first value", {}, {}, 5, ConfigLevel::kRemote, {}, true},
      {"same value", {}, 5, 5, ConfigLevel::kRemote, {}, false},
      {"cleared", {}, 5, {}, ConfigLevel::kRemote, {}, true},
      {"clearing nothing", {}, {}, {}, ConfigLevel::kRemote, {}, false},
      {"same value above", {}, 5, 5, ConfigLevel::kOverride, {}, false},
      {"new value above", {}, 5, 6, ConfigLevel::kPersisted, {}, true},
      {"default level", {}, {}, 5, ConfigLevel::kDefault, {}, false},
      {"beyond the levels", {}, {}, 5, static_cast<ConfigLevel>(4), {}, false},
  };
  std::vector<std::string> told;
  auto observer = std::make_shared<NamedObserver>("o", &told);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A key per case, so no case inherits entries from another.
    const std::string key = std::string("set.") + c.name;
    center_->AddObserver(key, observer);
    if (c.level0)
      center_->SetInt(key, c.level0, ConfigLevel::kOverride);
    if (c.level2)
      center_->SetInt(key, c.level2, ConfigLevel::kRemote);
    const ConfigLevel before = center_->GetInt(key).level;

    EXPECT_EQ(center_->SetInt(key, c.value, c.level, c.default_value), c.changed);
    // For refused levels, the answering level must not change.
    if (c.level >= ConfigLevel::kDefault) {
      EXPECT_EQ(center_->GetInt(key).level, before);
    }
  }
  runner_.RunUntilIdle();
  // SetInt returned true in several cases, yet nothing was posted.
  EXPECT_TRUE(told.empty()) << "SetInt leaves notifying to its caller";
}

TEST_F(ConfigCenterTest, RemoveTakesTheIntegerEntryBeforeTheStringOne) {
  std::vector<std::string> told;
  auto observer = std::make_shared<NamedObserver>("o", &told);
  center_->AddObserver("both", observer);
  center_->SetInt("both", 1, ConfigLevel::kRemote);
  center_->SetString("both", "a", ConfigLevel::kRemote);
  // Drains the notifications from the two setters so that only the ones from removal are counted.
  runner_.RunUntilIdle();
  told.clear();

  // The first removal takes the integer entry and the second the string entry. The third finds
  // nothing and the kDefault one does nothing, so two notifications result.
  center_->Remove("both", ConfigLevel::kRemote);
  EXPECT_EQ(center_->GetInt("both").level, ConfigLevel::kDefault);
  EXPECT_EQ(center_->GetString("both", "-"), "a");
  center_->Remove("both", ConfigLevel::kRemote);
  EXPECT_EQ(center_->GetString("both", "-"), "-");
  center_->Remove("both", ConfigLevel::kRemote);  // nothing left: no notification
  center_->Remove("both", ConfigLevel::kDefault);
  runner_.RunUntilIdle();
  EXPECT_EQ(told, (std::vector<std::string>{"o:both", "o:both"}));

  // At the persisted level the store drops the key as well.
  center_->SetInt("kept", 5, ConfigLevel::kPersisted);
  center_->Remove("kept", ConfigLevel::kPersisted);
  // Removal at the persisted level also deletes the stored key, so the default 9 answers.
  EXPECT_FALSE(store_->GetUInt64("kept", nullptr));
  EXPECT_EQ(center_->GetInt("kept", true, 9).value, 9);
}

TEST_F(ConfigCenterTest, ObserversAreToldOnceLaterAndOnlyWhileAlive) {
  std::vector<std::string> told;
  auto twice = std::make_shared<NamedObserver>("twice", &told);
  auto gone = std::make_shared<NamedObserver>("gone", &told);
  auto removed = std::make_shared<NamedObserver>("removed", &told);
  // The duplicate add yields one call, the expired "gone" is skipped and "removed" is never
  // called.
  center_->AddObserver("k", twice);
  center_->AddObserver("k", twice);
  center_->AddObserver("k", gone);
  center_->AddObserver("k", removed);
  center_->RemoveObserver("k", removed);
  gone.reset();

  center_->SetString("k", "v", ConfigLevel::kRemote);
  // Notifications are posted to the main queue, not made inside the setter.
  EXPECT_TRUE(told.empty()) << "told inline";
  runner_.RunUntilIdle();
  EXPECT_EQ(told, std::vector<std::string>{"twice:k"});

  // An unchanged value posts nothing, and "other" has no observers.
  center_->SetString("k", "v", ConfigLevel::kRemote);  // unchanged
  center_->NotifyObservers("other");
  runner_.RunUntilIdle();
  EXPECT_EQ(told, std::vector<std::string>{"twice:k"});

  // Calls from other threads reach the main queue too.
  std::thread([&] {
    center_->RemoveObserver("k", twice);
    center_->NotifyObservers("k");
  }).join();
  runner_.RunUntilIdle();
  EXPECT_EQ(told, std::vector<std::string>{"twice:k"});
}

// Writes land at 0, 100, …, 900 ms. No flush comes by 1899 ms and one comes at 1900 ms. So each
// write restarts a one-second delay rather than flushing one second after the first.
TEST_F(ConfigCenterTest, PersistedWritesReachTheStoreAtOnceAndFlushOnceAfterTheLast) {
  for (int i = 0; i < 10; ++i) {
    if (i > 0)
      runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(100));
    center_->SetInt(kKey, i, ConfigLevel::kPersisted);
    uint64_t stored = 0;
    ASSERT_TRUE(store_->GetUInt64(kKey, &stored));
    EXPECT_EQ(stored, static_cast<uint64_t>(i));
  }
  runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(999));
  EXPECT_EQ(store_->flushes(), 0);
  runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(store_->flushes(), 1);
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(10));
  EXPECT_EQ(store_->flushes(), 1);

  // A later center reads what was persisted; a cleared level holds no value.
  center_ = MakeCenter();
  EXPECT_EQ(center_->GetInt(kKey).value, 9);
  // Clearing the persisted level removes the stored key, but the level still answers with no value
  // and hides the default 3600.
  center_->SetInt(kKey, std::nullopt, ConfigLevel::kPersisted);
  EXPECT_FALSE(store_->GetUInt64(kKey, nullptr));
  const ConfigValue<int64_t> cleared = center_->GetInt(kKey, true, 3600);
  EXPECT_EQ(cleared.value, std::nullopt);
  EXPECT_EQ(cleared.level, ConfigLevel::kPersisted);
}

TEST_F(ConfigCenterTest, AnAbsentKeyIsNotAskedOfTheStoreUntilAPersistedWrite) {
  // The center remembers that the key was absent and does not ask the store again, for either
  // type.
  EXPECT_EQ(center_->GetInt("late").level, ConfigLevel::kDefault);
  store_->SetUInt64("late", 3);  // behind the center's back
  EXPECT_EQ(center_->GetInt("late").level, ConfigLevel::kDefault);
  EXPECT_EQ(center_->GetString("late", std::nullopt).level, ConfigLevel::kDefault);

  // A persisted write through the center makes the key known again; the string "4" reads as the
  // integer 4.
  center_->SetString("late", "4", ConfigLevel::kPersisted);
  EXPECT_EQ(center_->GetInt("late").value, 4);
}

TEST_F(ConfigCenterTest, ConcurrentReadsAndWritesKeepTheLastWrite) {
  constexpr int kWrites = 300;
  constexpr int kPersistedWrites = 10;  // each one saves the suite file
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      const std::string key = "w" + std::to_string(w);
      for (int i = 1; i <= kWrites; ++i) {
        // Odd i go to override and even i to remote. With 300 writes the last override write is
        // 299, which hides remote's 300.
        center_->SetInt(key, i, i % 2 ? ConfigLevel::kOverride : ConfigLevel::kRemote);
        center_->SetString(key, std::to_string(i), ConfigLevel::kRemote);
      }
      // Removing empties the level-1 cache, so readers go back to the store
      // while the next write lands.
      for (int i = 1; i <= kPersistedWrites; ++i) {
        // Each pair removes and rewrites the persisted key, so readers keep hitting the store
        // path.
        center_->Remove("p" + key, ConfigLevel::kPersisted);
        center_->SetInt("p" + key, i, ConfigLevel::kPersisted);
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!done.load()) {
        for (const char* key : {"w0", "w1", "pw0", "pw1"}) {
          const std::optional<int64_t> value = center_->GetInt(key).value;
          // Any value outside 1..kWrites means a read saw something no write put there.
          if (value && (*value < 1 || *value > kWrites))
            ++bad_reads;
        }
      }
    });
  }
  threads[0].join();
  threads[1].join();
  // Set only after both writers end, so the readers run through the whole write phase.
  done = true;
  threads[2].join();
  threads[3].join();

  EXPECT_EQ(bad_reads.load(), 0);
  for (const char* key : {"w0", "w1"}) {
    EXPECT_EQ(center_->GetInt(key).value, kWrites - 1) << key;  // the last odd write, level 0
    EXPECT_EQ(center_->GetString(key, ""), std::to_string(kWrites));
    const ConfigValue<int64_t> persisted = center_->GetInt(std::string("p") + key);
    EXPECT_EQ(persisted.value, kPersistedWrites);
    EXPECT_EQ(persisted.level, ConfigLevel::kPersisted);
  }
  // The persisted writes from both threads, done without advancing time, end in a single flush.
  runner_.FastForwardBy(ConfigCenter::kFlushDelay);
  EXPECT_EQ(store_->flushes(), 1);
}

// A read that finds the key in the store but not yet in the cache must not
// replace what a write put in the cache meanwhile. The race is narrow, so this
// repeats it; a fault shows up in some runs, never a false failure.
TEST(ConfigCenterRaceTest, AFirstReadNeverHidesAConcurrentPersistedWrite) {
  // Each loop stores 1 and builds a fresh center, so its cache is empty. It then races a first
  // read against a persisted write of 2, which must win.
  base::test::VirtualTimeTaskRunner runner;
  auto queue = std::make_shared<test::VirtualTimeDispatchQueue>(runner);
  // A suite name holding "/" is kept in memory, so the loop is quick.
  auto store = base::MakeRefCounted<UserDefaultsKeyValueStore>("memory/config_race");
  int stale = 0;
  for (int i = 0; i < 500; ++i) {
    store->SetUInt64("k", 1);
    ConfigCenter center(store, queue, queue);
    std::thread reader([&] { center.GetInt("k"); });
    center.SetInt("k", 2, ConfigLevel::kPersisted);
    reader.join();
    stale += center.GetInt("k").value != 2;
    // Drains work queued by this center before the center leaves scope.
    runner.RunUntilIdle();
  }
  EXPECT_EQ(stale, 0);
}

TEST_F(ConfigCenterTest, PersistedDomainFollowsTheStoredAppId) {
  // The domain is "com.tamrel.config." followed by the stored app id, or 0 when none is stored.
  EXPECT_EQ(ConfigCenter::GetPersistDomain(), "com.tamrel.config.0");

  // The line repeats only when the number changes, so each run takes a new one.
  static uint32_t app_id = 41;
  ++app_id;
  const std::string id = std::to_string(app_id);
  test::ScopedLogSinkCapture log;
  PersistStorage::Get(PersistStorage::kGlobalDomain)
      ->SetUInt32(ConfigCenter::kPersistAppIdKey, app_id);
  EXPECT_EQ(ConfigCenter::GetPersistDomain(), "com.tamrel.config." + id);
  EXPECT_NE(log.last().find(" GetPersistDomain with persist_appid: " + id), std::string::npos)
      << log.last();
}

}  // namespace
}  // namespace tamrel
