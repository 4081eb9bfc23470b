/*
 * Checks how the SDK path functions derive folders: the container name and container home from the
 * host identity and HOME, each SDK key's folder below "<base>/kelvora" in the host's Documents or
 * Caches folder, the XDG-based app config folder, and what lookups do when a folder cannot be
 * made. SdkPathsTest points host::StorageDirectories into a fresh temporary folder and clears it
 * in TearDown, so each test starts with bases that don't exist yet. SdkPathServiceTest instead
 * shares one folder for the whole process, because base::PathService keeps resolved paths for the
 * process. The container-home tests clear its process-wide cache before and after, since it is
 * computed only once.
 */
#include "tamrel_base/file/sdk_paths.h"

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/base_paths.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "platform/host/host_paths.h"
#include "tamrel_base/file/storage_test_support.h"

namespace tamrel {
namespace {

using base::FilePath;
using test::ScopedEnvironmentVariable;
using test::ScopedTempFolder;

// The host's Documents and Caches folders point into a fresh folder.
class SdkPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stop early if the temp folder could not be made, since the bases below would then be
    // relative paths.
    ASSERT_FALSE(temp_.path().empty());
    documents_ = temp_.Append("documents");
    caches_ = temp_.Append("caches");
    host::StorageDirectories::Set({.documents = documents_.value(), .caches = caches_.value()});
  }
  // Clearing the folders keeps later tests, including those without this fixture, from resolving
  // into a temp folder that is already deleted.
  void TearDown() override { host::StorageDirectories::Set({}); }

  ScopedTempFolder temp_;
  FilePath documents_;
  FilePath caches_;
};

// The expected fallback order is bundle identifier, display name, name, process name, then
// "tamrel". Bytes such as "/", space and each non-ASCII byte become "_". A name equal to "." or
// "..", or holding "..", falls back to "tamrel", while a leading dot alone is kept.
TEST(ContainerNameTest, TakesTheFirstNamePresentAndKeepsItOneComponent) {
  struct Case {
    const char* label;
    host::AppIdentity identity;
    const char* name;
  };
  // The non-ASCII case holds four such bytes, so four underscores appear. "a..b" falls back even
  // though it names no parent folder, because any ".." is refused.
  const Case kCases[] = {
      {"identifier first",
       {.bundle_identifier = "B", .display_name = "D", .name = "N", .process_name = "P"},
       "B"},
      {"empty identifier: display name",
       {.display_name = "D", .name = "N", .process_name = "P"},
       "D"},
      {"then the bundle name", {.name = "N", .process_name = "P"}, "N"},
      {"bare executable: process name", {.process_name = "P"}, "P"},
      {"nothing at all", {}, "tamrel"},
      {"allowed bytes kept", {.bundle_identifier = "com.Example-app_2"}, "com.Example-app_2"},
      {"slash replaced", {.bundle_identifier = "a/b"}, "a_b"},
      {"spaces replaced", {.display_name = "My App"}, "My_App"},
      {"each non-ASCII byte replaced",
       {.bundle_identifier = "gr\xc3\xb6\xc3\x9f"
                             "e"},
       "gr____e"},
      {"parent reference", {.bundle_identifier = ".."}, "tamrel"},
      {"escaping path", {.bundle_identifier = "../../etc"}, "tamrel"},
      {"dots inside", {.bundle_identifier = "a..b"}, "tamrel"},
      {"current folder", {.bundle_identifier = "."}, "tamrel"},
      {"hidden name is one component", {.bundle_identifier = ".hidden"}, ".hidden"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(internal::ContainerName(c.identity), c.name);
  }
}

// Outside a sandbox the expected result is "<home>/Library/Containers/<container name>/Data", with
// a trailing separator on home dropped. When home already has that shape, the result is the parent
// of documents, and it is empty if documents is not "<home>/Documents". An empty or relative home
// gives empty.
TEST(ContainerHomeForTest, FormatsTheContainerShapeOrTakesTheSandboxedParent) {
  struct Case {
    const char* label;
    std::string home;
    std::string documents;
    std::string expected;
  };
  const Case kCases[] = {
      {"outside a sandbox", "/home/u", "/home/u/.local/share/B",
       "/home/u/Library/Containers/B/Data"},
      {"trailing separator", "/home/u/", "", "/home/u/Library/Containers/B/Data"},
      {"sandboxed: parent of Documents", "/Users/u/Library/Containers/B/Data",
       "/Users/u/Library/Containers/B/Data/Documents", "/Users/u/Library/Containers/B/Data"},
      {"sandboxed without Documents", "/Users/u/Library/Containers/B/Data", "", ""},
      {"no home", "", "/x/Documents", ""},
      {"relative home", "home/u", "", ""},
  };
  // Bundle identifier "B" gives the container name "B" seen in every expected path.
  const host::AppIdentity identity{.bundle_identifier = "B"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(internal::ContainerHomeFor(c.home, c.documents, identity), c.expected);
  }
}

TEST(ContainerHomeTest, IsComputedOnceForTheProcessAndNotCreated) {
  ScopedTempFolder home;
  // Clears the process-wide cached home so this test computes it afresh from the HOME set below.
  internal::ResetContainerHomeForTesting();
  FilePath path;
  {
    ScopedEnvironmentVariable variable("HOME", home.path().value());
    // The first lookup happens while HOME names this temp folder, so that value is what gets
    // cached.
    ASSERT_TRUE(GetContainerHomePath(&path));
  }
  EXPECT_EQ(path,
            home.path().Append("Library/Containers").Append(test::kTestBundleId).Append("Data"));
  // Only the path is computed; the container folder is not made.
  EXPECT_FALSE(base::PathExists(path));

  // Another home later changes nothing.
  ScopedTempFolder other_home;
  // HOME now differs, yet the cached value must win.
  ScopedEnvironmentVariable variable("HOME", other_home.path().value());
  FilePath again;
  ASSERT_TRUE(GetContainerHomePath(&again));
  EXPECT_EQ(again, path);
  // A null output fails even though a home is already cached.
  EXPECT_FALSE(GetContainerHomePath(nullptr));
  // Clearing again keeps later tests from inheriting a home inside a deleted temp folder.
  internal::ResetContainerHomeForTesting();
}

TEST_F(SdkPathsTest, EveryKeyResolvesBelowItsBaseAndIsCreatedWhenItShouldBe) {
  struct Case {
    int key;
    bool in_documents;
    const char* below_kelvora;
    bool created;
  };
  // Resource, config, log and dump folders belong to Documents; cache folders belong to Caches.
  // DIR_SDK_DUMP is the only key returned without its folder being made.
  const Case kCases[] = {
      {base::DIR_DSP_MODEL, true, "tamrel/res/dsp_model", true},
      {base::DIR_MODEL_FILES, true, "tamrel/res/tamrel_model_files", true},
      {base::DIR_CDN_CONFIG, true, "tamrel/config/cdn", true},
      {base::DIR_PELLIRA_CONFIG, true, "tamrel/config/pellira", true},
      {base::DIR_PERSIST_STORAGE, true, "tamrel/config/persist_storage", true},
      {base::DIR_EXCEPTIONS, false, "tamrel/cache/exceptions", true},
      {base::DIR_RELIABLE_REPORT, false, "tamrel/cache/reliable_report", true},
      {base::DIR_HYX_WRB_CACHE, false, "tamrel/cache/hyx_wrb_cache", true},
      {base::DIR_WRB_UPLOAD_CACHE, false, "tamrel/cache/wrb_upload_cache", true},
      {base::DIR_QS_CACHE, false, "tamrel/cache/qs", true},
      {base::DIR_SNAPSHOT, false, "tamrel/cache/tamrel_snapshot", true},
      {base::DIR_SDK_LOG, true, "tamrel/log", true},
      {base::DIR_SDK_DUMP, true, "tamrel/dump", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    FilePath path;
    ASSERT_TRUE(PathProviderSdk(c.key, &path));
    const FilePath base = c.in_documents ? documents_ : caches_;
    // For example, DIR_SDK_LOG resolves to "<temp>/documents/kelvora/tamrel/log".
    EXPECT_EQ(path, base.Append("kelvora").Append(c.below_kelvora));
    EXPECT_EQ(base::DirectoryExists(path), c.created);
    // The base folder itself is always made.
    EXPECT_TRUE(base::DirectoryExists(base));
  }
}

// Keys with no table entry must return false without writing the output; the "/untouched" seed
// detects any write.
TEST_F(SdkPathsTest, KeysOutsideTheSdkTableGiveNoPath) {
  const int kKeys[] = {-1, 0, base::DIR_HOME, 11, 23, base::PATH_SDK_END, 1000};
  for (const int key : kKeys) {
    SCOPED_TRACE(key);
    FilePath path("/untouched");
    EXPECT_FALSE(PathProviderSdk(key, &path));
    EXPECT_EQ(path, FilePath("/untouched"));
  }
  // A null output fails even for a known key, and it fails before any base folder is made, as the
  // next check shows.
  EXPECT_FALSE(PathProviderSdk(base::DIR_SDK_LOG, nullptr));
  EXPECT_FALSE(base::PathExists(documents_));
}

TEST_F(SdkPathsTest, BaseFoldersAreMadeOnEveryCallAndTakeANullOutput) {
  // Unlike PathProviderSdk, the base getter accepts a null output and still makes the folder.
  EXPECT_TRUE(GetSdkDocumentsPath(nullptr));
  EXPECT_TRUE(base::DirectoryExists(documents_));
  // Deleting the folder and calling again shows that it is made on every call, not once.
  ASSERT_TRUE(base::DeletePathRecursively(documents_));

  FilePath path;
  EXPECT_TRUE(GetSdkDocumentsPath(&path));
  EXPECT_EQ(path, documents_);
  EXPECT_TRUE(base::DirectoryExists(documents_));

  EXPECT_TRUE(GetSdkCachesPath(&path));
  EXPECT_EQ(path, caches_);
  EXPECT_TRUE(base::DirectoryExists(caches_));
}

TEST_F(SdkPathsTest, SdkPathWithoutARelativePathIsTheKelvoraFolder) {
  FilePath path;
  // A null relative path yields "<base>/kelvora" itself, created because the last argument asks
  // for creation.
  ASSERT_TRUE(GetSdkPath(&GetSdkCachesPath, &path, nullptr, true));
  EXPECT_EQ(path, caches_.Append("kelvora"));
  EXPECT_TRUE(base::DirectoryExists(path));

  // A null output is allowed here as well; the nested folders "x/y" are still made.
  EXPECT_TRUE(GetSdkPath(&GetSdkDocumentsPath, nullptr, "x/y", true));
  EXPECT_TRUE(base::DirectoryExists(documents_.Append("kelvora/x/y")));
  // A null base getter gives no base to build on, so the call fails.
  EXPECT_FALSE(GetSdkPath(nullptr, &path, "x", true));
}

TEST_F(SdkPathsTest, LookupsFailAndLeaveTheOutputWhenAFolderCannotBeMade) {
  struct Case {
    const char* label;
    // What stands in the way: a regular file at this path below the temp
    // folder, or a relative host folder.
    const char* blocking_file;
    std::string documents;
    int key;
    bool succeeds;
  };
  // A file at "documents" blocks every Documents key, even DIR_SDK_DUMP, because its base must
  // still be made. A file at "documents/kelvora/tamrel" blocks only keys that create their folder
  // below it; Caches keys are unaffected.
  const Case kCases[] = {
      {"documents folder is a file", "documents", "", base::DIR_SDK_LOG, false},
      {"no creation needed still needs the base", "documents", "", base::DIR_SDK_DUMP, false},
      {"caches unaffected", "documents", "", base::DIR_EXCEPTIONS, true},
      {"key folder blocked", "documents/kelvora/tamrel", "", base::DIR_SDK_LOG, false},
      {"key without creation is still given", "documents/kelvora/tamrel", "", base::DIR_SDK_DUMP,
       true},
      {"relative host folder", nullptr, "relative/documents", base::DIR_CDN_CONFIG, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    ScopedTempFolder temp;
    // An empty documents field means a fresh absolute folder under temp; otherwise the relative
    // text is used as given.
    const FilePath documents =
        c.documents.empty() ? temp.Append("documents") : FilePath(c.documents);
    host::StorageDirectories::Set(
        {.documents = documents.value(), .caches = temp.Append("caches").value()});
    if (c.blocking_file) {
      const FilePath file = temp.Append(c.blocking_file);
      // The parents are made first so the file lands exactly at blocking_file. For
      // "documents/kelvora/tamrel" this leaves documents/kelvora as folders and tamrel as a file.
      ASSERT_TRUE(base::CreateDirectory(file.DirName()));
      ASSERT_TRUE(base::WriteFile(file, "in the way"));
    }
    FilePath path("/untouched");
    EXPECT_EQ(PathProviderSdk(c.key, &path), c.succeeds);
    if (!c.succeeds) {
      EXPECT_EQ(path, FilePath("/untouched"));
    }
  }
  // The relative case must not create a "relative" folder in the working directory.
  EXPECT_FALSE(base::PathExists(FilePath("relative")));
  FilePath path("/untouched");
  // The last case left the relative documents folder in place, so the base getter itself fails and
  // keeps its output.
  EXPECT_FALSE(GetSdkDocumentsPath(&path));
  EXPECT_EQ(path, FilePath("/untouched"));
}

TEST(AppConfigPathTest, LiesInTheUserConfigFolderAndSucceedsEvenWhenUncreatable) {
  ScopedTempFolder temp;
  {
    ScopedEnvironmentVariable config("XDG_CONFIG_HOME", temp.Append("config").value());
    FilePath path;
    ASSERT_TRUE(PathProviderSdk(base::DIR_APP_CONFIG, &path));
    // For example, "<temp>/config/<kSdkIdentifier>/config", created on lookup.
    EXPECT_EQ(path, temp.Append("config").Append(kSdkIdentifier).Append("config"));
    EXPECT_TRUE(base::DirectoryExists(path));
  }
  {
    // A relative variable is ignored, as the XDG rules ask.
    ScopedEnvironmentVariable config("XDG_CONFIG_HOME", "relative");
    ScopedEnvironmentVariable home("HOME", temp.Append("home").value());
    FilePath path;
    ASSERT_TRUE(PathProviderSdk(base::DIR_APP_CONFIG, &path));
    EXPECT_EQ(path, temp.Append("home/.config").Append(kSdkIdentifier).Append("config"));
    EXPECT_TRUE(base::DirectoryExists(path));
  }
  {
    // A regular file at the config root makes creation impossible, yet the lookup still succeeds
    // and returns the path.
    ASSERT_TRUE(base::WriteFile(temp.Append("blocked"), "a file"));
    ScopedEnvironmentVariable config("XDG_CONFIG_HOME", temp.Append("blocked").value());
    FilePath path;
    EXPECT_TRUE(PathProviderSdk(base::DIR_APP_CONFIG, &path));
    EXPECT_EQ(path, temp.Append("blocked").Append(kSdkIdentifier).Append("config"));
    EXPECT_FALSE(base::PathExists(path));
  }
}

// Through the path service, whose cache lasts for the process: every test here
// shares one folder, made on first use.
class SdkPathServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Registered before any test of the suite asks PathService for an SDK key.
    RegisterSdkPathProvider();
    RegisterSdkPathProvider();  // a second registration changes nothing
  }
  // Kept until the process exits, as long as the cache that points into it.
  static const FilePath& Root() {
    // A function-local static makes the folder on the first call, from whichever test runs first,
    // and deletes it at process exit.
    static const struct ProcessFolder {
      ProcessFolder() { base::CreateNewTempDirectory("tamrel_file_paths_", &path); }
      ~ProcessFolder() { base::DeletePathRecursively(path); }
      FilePath path;
    } root;
    return root.path;
  }
  void SetUp() override {
    // Every test sets the same bases, so paths cached by earlier tests still match.
    host::StorageDirectories::Set({.documents = Root().Append("documents").value(),
                                   .caches = Root().Append("caches").value()});
  }
  void TearDown() override { host::StorageDirectories::Set({}); }
};

TEST_F(SdkPathServiceTest, LogKeyIsCreatedAndDumpKeyIsNot) {
  FilePath log;
  ASSERT_TRUE(base::PathService::Get(base::DIR_SDK_LOG, &log));
  EXPECT_EQ(log, Root().Append("documents/kelvora/tamrel/log"));
  EXPECT_TRUE(base::DirectoryExists(log));

  FilePath dump;
  ASSERT_TRUE(base::PathService::Get(base::DIR_SDK_DUMP, &dump));
  EXPECT_EQ(dump, Root().Append("documents/kelvora/tamrel/dump"));
  // The service passes on the provider's choice not to create the dump folder.
  EXPECT_FALSE(base::PathExists(dump));
}

TEST_F(SdkPathServiceTest, ACachedKeyKeepsItsPathWithoutRecreatingItsFolder) {
  FilePath first;
  ASSERT_TRUE(base::PathService::Get(base::DIR_CDN_CONFIG, &first));
  EXPECT_EQ(first, Root().Append("documents/kelvora/tamrel/config/cdn"));
  // Deleted after the first lookup (which made it, unless a repeat of this
  // test deleted it already).
  ASSERT_TRUE(base::DeletePathRecursively(first));

  FilePath again;
  // The second Get is answered from the cache, so the deleted folder is not made again.
  ASSERT_TRUE(base::PathService::Get(base::DIR_CDN_CONFIG, &again));
  EXPECT_EQ(again, first);
  EXPECT_FALSE(base::PathExists(again));
}

TEST_F(SdkPathServiceTest, ReservedAndHigherKeysAreUnknown) {
  for (const int key : {23, static_cast<int>(base::PATH_SDK_END), 40}) {
    SCOPED_TRACE(key);
    FilePath path;
    EXPECT_FALSE(base::PathService::Get(key, &path));
    // An unknown key leaves the output empty.
    EXPECT_TRUE(path.empty());
  }
}

TEST_F(SdkPathServiceTest, ConcurrentLookupsAgree) {
  constexpr int kThreads = 8;
  // Sized before any thread starts, so each thread writes only its own element and the vectors
  // never reallocate.
  std::vector<FilePath> paths(kThreads);
  std::vector<FilePath> homes(kThreads);
  std::vector<std::thread> threads;
  // With the cache cleared, the threads race to compute the container home, and they must still
  // agree on one value.
  internal::ResetContainerHomeForTesting();
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&paths, &homes, i] {
      EXPECT_TRUE(base::PathService::Get(base::DIR_RELIABLE_REPORT, &paths[i]));
      EXPECT_TRUE(GetContainerHomePath(&homes[i]));
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(paths[i], Root().Append("caches/kelvora/tamrel/cache/reliable_report"));
    EXPECT_EQ(homes[i], homes[0]);
  }
  // Only one thread needed to create the folder; all got the same path.
  EXPECT_TRUE(base::DirectoryExists(paths[0]));
  internal::ResetContainerHomeForTesting();
}

}  // namespace
}  // namespace tamrel
