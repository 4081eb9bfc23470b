/*
 * Tests PersistStorage against real suites in a temporary defaults folder. It checks the identity
 * of the global store and of domain views, exact matching of the global name, suite file names,
 * shadowing and removal through a view, key listing and concurrent use. It also checks values
 * written by this process and read by a child process running the same binary, and the reverse.
 */
#include "tamrel_base/file/persist_storage.h"

#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "platform/host/host_paths.h"
#include "tamrel_base/file/fallback_key_value_store.h"
#include "tamrel_base/file/storage_test_support.h"
#include "tamrel_base/file/user_defaults_key_value_store.h"

namespace tamrel {
namespace {

// Names the defaults folder a child process shares with its parent.
constexpr char kChildFolderVariable[] = "TAMREL_FILE_TEST_DEFAULTS_DIR";
// The full gtest name of the child TEST at the end of this file, which the parent runs in a
// separate process.
constexpr char kChildTest[] = "PersistStorageChildProcess.ReadsWhatItsParentWroteAndAnswers";
// The domain the child answers in. The parent first opens it after the child has exited, so its
// suite is opened over what the child saved.
constexpr char kAnswerDomain[] = "com.test.child.answer";

// Every test starts with an empty registry over a fresh defaults folder.
class PersistStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    defaults_ = temp_.Append("defaults");
    // The folder is set before the reset, so the suites that the first Get opens land in this
    // test's folder. The reset drops stores an earlier test left in the registry.
    host::StorageDirectories::Set({.defaults = defaults_.value()});
    PersistStorage::ResetForTesting();
  }
  void TearDown() override {
    // The registry is reset before the folders are cleared, so no store opened here carries over
    // into the next test.
    PersistStorage::ResetForTesting();
    host::StorageDirectories::Set({});
  }

  test::ScopedTempFolder temp_;
  base::FilePath defaults_;
};

TEST_F(PersistStorageTest, GlobalDomainGivesOneStoreAndOthersANewViewEachTime) {
  PersistStorage::Initialize();
  PersistStorage::Initialize();
  base::scoped_refptr<KeyValueStore> global = PersistStorage::Get(PersistStorage::kGlobalDomain);
  // scoped_refptr compares the pointers it holds, so this checks that both calls return the very
  // same object.
  EXPECT_EQ(PersistStorage::Get(PersistStorage::kGlobalDomain), global);
  ASSERT_NE(dynamic_cast<UserDefaultsKeyValueStore*>(global.get()), nullptr);

  base::scoped_refptr<KeyValueStore> first = PersistStorage::Get(test::kTestDomain);
  base::scoped_refptr<KeyValueStore> second = PersistStorage::Get(test::kTestDomain);
  // Each non-global Get builds a new view, so the pointers differ while the stores under them are
  // shared.
  EXPECT_NE(first, second);
  auto* first_view = dynamic_cast<FallbackKeyValueStore*>(first.get());
  auto* second_view = dynamic_cast<FallbackKeyValueStore*>(second.get());
  ASSERT_NE(first_view, nullptr);
  ASSERT_NE(second_view, nullptr);
  EXPECT_EQ(first_view->domain_store(), second_view->domain_store());
  EXPECT_EQ(first_view->global_store(), global.get());
  EXPECT_EQ(second_view->global_store(), global.get());

  // The registry and each view hold the global store; a dropped view lets go.
  const int held = global->ref_count();
  // `first` was the only holder of its view. Clearing it destroys the view, and the view's
  // reference to the global store goes with it.
  first = nullptr;
  EXPECT_EQ(global->ref_count(), held - 1);
}

TEST_F(PersistStorageTest, OnlyTheExactGlobalNameIsGlobal) {
  // A trailing space, a case change, a prefix and the empty string. Get compares the name byte for
  // byte, so each of these still yields a view.
  const char* kNotGlobal[] = {"com.tamrel.storage.global ", "Com.tamrel.storage.global",
                              "com.tamrel.storage", ""};
  base::scoped_refptr<KeyValueStore> global = PersistStorage::Get(PersistStorage::kGlobalDomain);
  for (const char* domain : kNotGlobal) {
    SCOPED_TRACE(domain);
    base::scoped_refptr<KeyValueStore> store = PersistStorage::Get(domain);
    auto* view = dynamic_cast<FallbackKeyValueStore*>(store.get());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->global_store(), global.get());
  }
}

TEST_F(PersistStorageTest, GlobalSuiteIsNamedAfterTheBundleAndSavedToItsFile) {
  base::scoped_refptr<KeyValueStore> global = PersistStorage::Get(PersistStorage::kGlobalDomain);
  // A suite name is the domain with "B-" in front. The checks below show that its file is that
  // name plus ".defaults".
  EXPECT_EQ(static_cast<UserDefaultsKeyValueStore*>(global.get())->suite_name(),
            "B-com.tamrel.storage.global");
  global->SetUInt64("last_utc_time", 1);
  // The suite files are only expected after one write to each store. The domain write goes through
  // the view into the domain's own suite.
  PersistStorage::Get(test::kTestDomain)->SetUInt32("k", 1);
  EXPECT_TRUE(base::PathExists(defaults_.Append("B-com.tamrel.storage.global.defaults")));
  EXPECT_TRUE(base::PathExists(defaults_.Append("B-com.test.domain.defaults")));
}

TEST_F(PersistStorageTest, DomainValueShadowsTheGlobalOneUntilRemoved) {
  base::scoped_refptr<KeyValueStore> global = PersistStorage::Get(PersistStorage::kGlobalDomain);
  base::scoped_refptr<KeyValueStore> domain = PersistStorage::Get(test::kTestDomain);

  using Setter = void (*)(KeyValueStore * store, const std::string& key, int value);
  // The value under the key as text, "none" when not found.
  using Reader = std::string (*)(const KeyValueStore* store, const std::string& key);
  struct Case {
    const char* key;
    Setter set;
    Reader read;
  };
  const Case kCases[] = {
      {"uint32", [](KeyValueStore* s, const std::string& k, int v) { s->SetUInt32(k, v); },
       [](const KeyValueStore* s, const std::string& k) {
         uint32_t v = 0;
         // Every kind is turned into text, so all cases compare against the same expected strings.
         return s->GetUInt32(k, &v) ? std::to_string(v) : std::string("none");
       }},
      {"uint64", [](KeyValueStore* s, const std::string& k, int v) { s->SetUInt64(k, v); },
       [](const KeyValueStore* s, const std::string& k) {
         uint64_t v = 0;
         return s->GetUInt64(k, &v) ? std::to_string(v) : std::string("none");
       }},
      {"string",
       [](KeyValueStore* s, const std::string& k, int v) { s->SetString(k, std::to_string(v)); },
       [](const KeyValueStore* s, const std::string& k) {
         return s->GetString(k).value_or("none");
       }},
      {"bytes",
       [](KeyValueStore* s, const std::string& k, int v) {
         // One byte holding v, so 2 is stored as the single byte 0x02 and read back as "2".
         s->SetBytes(k, PooledBytes::CopyOf(std::vector<uint8_t>{static_cast<uint8_t>(v)}));
       },
       [](const KeyValueStore* s, const std::string& k) {
         std::optional<PooledBytes> v = s->GetBytes(k);
         // Prints the first byte that came back as a number.
         return v ? std::to_string(test::BytesOf(*v).at(0)) : std::string("none");
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.read(domain.get(), c.key), "none");
    // Per kind: nothing yet, the global 1 shows through, the domain's 2 shadows it while the
    // global store keeps 1, the first Remove deletes the 2 so 1 shows again, and the second Remove
    // finds nothing of the domain's own.
    c.set(global.get(), c.key, 1);
    EXPECT_EQ(c.read(domain.get(), c.key), "1");
    c.set(domain.get(), c.key, 2);
    EXPECT_EQ(c.read(domain.get(), c.key), "2");
    EXPECT_EQ(c.read(global.get(), c.key), "1");  // the global store is untouched
    domain->Remove(c.key);
    EXPECT_EQ(c.read(domain.get(), c.key), "1");
    domain->Remove(c.key);  // removing through the view never reaches the global value
    EXPECT_EQ(c.read(domain.get(), c.key), "1");
  }
}

TEST_F(PersistStorageTest, DomainListsItsOwnKeysOnly) {
  PersistStorage::Get(PersistStorage::kGlobalDomain)->SetString("global only", "g");
  base::scoped_refptr<KeyValueStore> domain = PersistStorage::Get(test::kTestDomain);
  // A fresh domain lists nothing even though the global store holds a key, so listing does not
  // fall back.
  EXPECT_TRUE(domain->GetAllKeys().empty());
  domain->SetString("mine", "d");
  EXPECT_EQ(domain->GetAllKeys(), std::vector<std::string>{"mine"});
  EXPECT_EQ(PersistStorage::Get(PersistStorage::kGlobalDomain)->GetAllKeys(),
            std::vector<std::string>{"global only"});
}

TEST_F(PersistStorageTest, ConcurrentCallersShareTheStores) {
  constexpr int kThreads = 8;
  constexpr int kKeysEach = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes to the global store for even i and through a new view for odd i. The keys
    // are unique per thread and index, so no write overwrites another.
    threads.emplace_back([t] {
      for (int i = 0; i < kKeysEach; ++i) {
        base::scoped_refptr<KeyValueStore> store =
            PersistStorage::Get(i % 2 ? test::kTestDomain : PersistStorage::kGlobalDomain);
        store->SetUInt32("t" + std::to_string(t) + "_" + std::to_string(i), i);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // Reading through one view finds the odd keys in the domain and the even ones by fallback.
  base::scoped_refptr<KeyValueStore> domain = PersistStorage::Get(test::kTestDomain);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kKeysEach; ++i) {
      uint32_t value = 0;
      ASSERT_TRUE(domain->GetUInt32("t" + std::to_string(t) + "_" + std::to_string(i), &value));
      EXPECT_EQ(value, static_cast<uint32_t>(i));
    }
  }
  // Only odd i went to the domain: 8 * 20 / 2 = 80 keys of its own, since the listing leaves the
  // global ones out.
  EXPECT_EQ(domain->GetAllKeys().size(), static_cast<size_t>(kThreads * kKeysEach / 2));
}

TEST_F(PersistStorageTest, ValuesPersistAcrossProcessesBothWays) {
  base::scoped_refptr<KeyValueStore> global = PersistStorage::Get(PersistStorage::kGlobalDomain);
  // One value of each kind, a removed key, and a key present in both stores, all for the child to
  // check.
  global->SetUInt64("last_utc_time", 13300000000000ull);
  global->SetUInt32("last_pts_time", 4000000000u);
  global->SetString("com.tamrelbase.cdnconfig.filename", "0123456789abcdef0123456789abcdef");
  global->SetBytes("bytes", PooledBytes::CopyOf(std::vector<uint8_t>{0x00, 0xAB, 0x10}));
  global->SetString("removed", "x");
  global->Remove("removed");
  // The domain value is written before the global one, so the child reading "domain" shows that
  // the domain wins whatever the write order.
  PersistStorage::Get(test::kTestDomain)->SetString("shadowed", "domain");
  global->SetString("shadowed", "global");

  const test::ChildResult child =
      test::RunChildTest(kChildTest, {{kChildFolderVariable, defaults_.value()}});
  // The child's failures reach the parent only as a non-zero exit, so its output is attached to
  // the assertion.
  ASSERT_TRUE(child.exited_zero) << child.output;

  // What the child wrote, in a domain this process had not opened yet.
  base::scoped_refptr<KeyValueStore> answer = PersistStorage::Get(kAnswerDomain);
  uint32_t checked = 0;
  // The child writes "checked" last and only when all its checks passed, so finding it means every
  // check held.
  ASSERT_TRUE(answer->GetUInt32("checked", &checked)) << child.output;
  EXPECT_EQ(checked, 1u);
  uint64_t large = 0;
  EXPECT_TRUE(answer->GetUInt64("large", &large));
  EXPECT_EQ(large, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(answer->GetString("text"), "from the child");
}

TEST(PersistStorageChildProcess, ReadsWhatItsParentWroteAndAnswers) {
  const char* folder = std::getenv(kChildFolderVariable);
  if (!folder)
    GTEST_SKIP() << "runs as the child of ValuesPersistAcrossProcessesBothWays";
  // The child uses the parent's folder and drops any stores, so its suites open over the files the
  // parent saved.
  host::StorageDirectories::Set({.defaults = folder});
  PersistStorage::ResetForTesting();

  base::scoped_refptr<KeyValueStore> global = PersistStorage::Get(PersistStorage::kGlobalDomain);
  uint64_t utc = 0;
  EXPECT_TRUE(global->GetUInt64("last_utc_time", &utc));
  EXPECT_EQ(utc, 13300000000000ull);
  uint32_t pts = 0;
  EXPECT_TRUE(global->GetUInt32("last_pts_time", &pts));
  EXPECT_EQ(pts, 4000000000u);
  EXPECT_EQ(global->GetString("com.tamrelbase.cdnconfig.filename"),
            "0123456789abcdef0123456789abcdef");
  std::optional<PooledBytes> bytes = global->GetBytes("bytes");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(test::BytesOf(*bytes), (std::vector<uint8_t>{0x00, 0xAB, 0x10}));
  EXPECT_EQ(global->GetString("removed"), std::nullopt);
  // Read through a view, so the domain's "domain" must win over the global "global".
  EXPECT_EQ(PersistStorage::Get(test::kTestDomain)->GetString("shadowed"), "domain");

  // Returns before answering when any check failed, so the parent finds no "checked" key.
  if (HasFailure())
    return;
  base::scoped_refptr<KeyValueStore> answer = PersistStorage::Get(kAnswerDomain);
  answer->SetUInt64("large", std::numeric_limits<uint64_t>::max());
  answer->SetString("text", "from the child");
  // Written last, so its presence implies that the answers above were written first.
  answer->SetUInt32("checked", 1);
}

}  // namespace
}  // namespace tamrel
