/*
 * Tests the link cache by running RunCachedLink on a shell-script linker inside a fresh temporary
 * folder that becomes the working directory. Link waits for the file clock, then runs the same
 * command each time with any extra arguments appended. Runs counts the script's executions through
 * its "runs" file, and Entries lists the cache's stored files, so each test tells hits from misses
 * by those two counts. Separate tests check KnownLinkerArguments and CacheSettingsFromEnvironment
 * without the fixture.
 */
#include "cmake/link_cache.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"

namespace kelvora_link {
namespace {

namespace fs = std::filesystem;

// A stand-in linker: concatenates its inputs into the output (-o), counts its
// runs, and writes a dependency file like mold's unless told not to.
constexpr char kFakeLinker[] = R"(#!/bin/sh
out= deps= inputs= nodeps=
while [ $# -gt 0 ]; do
  case "$1" in
    -o) out=$2; shift ;;
    --dependency-file=*) deps=${1#--dependency-file=} ;;
    --fail) echo x >"$out"; exit 3 ;;
    --no-dependency-file) nodeps=1 ;;
    *) inputs="$inputs $1" ;;
  esac
  shift
done
echo run >>runs
cat $inputs >"$out" && chmod 755 "$out"
if [ -n "$deps" ] && [ -z "$nodeps" ]; then echo "$out:$inputs" >"$deps"; fi
)";

// Reads the whole file in binary, so the contents and line count come back byte for byte.
std::string Read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Opening with trunc replaces any earlier contents, so rewriting an input changes what the next
// link reads.
void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class LinkCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's writable buffer.
    std::string pattern = (fs::temp_directory_path() / "link_cache_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    old_folder_ = fs::current_path();
    // Links run in the tree's root, with paths relative to it.
    fs::current_path(folder_);
    Write("ld.fake", kFakeLinker);
    // Setting owner_all replaces the mode and makes the script executable as the linker.
    fs::permissions("ld.fake", fs::perms::owner_all);
    Write("a.o", "first object\n");
    Write("b.a", "an archive\n");
    // The cache lives inside the temporary folder, so TearDown removes it with everything else.
    // Its bound is 1 MiB.
    settings_.folder = (folder_ / "cache").string();
    settings_.max_bytes = 1 << 20;
  }
  void TearDown() override {
    // The working directory is restored first because the folder about to be removed is the
    // current one.
    fs::current_path(old_folder_);
    fs::remove_all(folder_);
  }

  // The linker starts once the file clock has passed the last change of the
  // files beside it, as a build's links do; else nothing is stored. Kernels
  // with fine-grained file times can stamp a change a little ahead of that
  // clock, so the wait is for the files' own change times.
  void WaitForFileClock() {
    // Holds the newest change time among the folder's top-level regular files. It starts at zero,
    // so an empty folder needs no wait.
    timespec changed{};
    for (const fs::directory_entry& file : fs::directory_iterator(folder_)) {
      struct stat info;
      if (file.is_regular_file() && stat(file.path().c_str(), &info) == 0 &&
          std::tie(info.st_ctim.tv_sec, info.st_ctim.tv_nsec) > std::tie(changed.tv_sec, changed.tv_nsec)) {
        changed = info.st_ctim;
      }
    }
    timespec now{};
    // Spins until the coarse realtime clock is strictly past that time, comparing (seconds,
    // nanoseconds) pairs.
    do {
      clock_gettime(CLOCK_REALTIME_COARSE, &now);
    } while (std::tie(now.tv_sec, now.tv_nsec) <= std::tie(changed.tv_sec, changed.tv_nsec));
  }

  // Extra arguments follow "-o out". The identity never changes, so any difference between links
  // comes from inputs, command or environment.
  int Link(std::vector<std::string> extra = {}) {
    WaitForFileClock();
    CachedLink link;
    link.command = {(folder_ / "ld.fake").string(), "a.o", "b.a", "-o", "out"};
    link.command.insert(link.command.end(), extra.begin(), extra.end());
    link.dependency_option = "--dependency-file=";
    link.output = "out";
    link.identity = "fake linker 1";
    return RunCachedLink(settings_, link, "test");
  }

  int Runs() {
    // The fake linker appends one line per run, so the newline count is the number of real links.
    const std::string runs = Read("runs");
    return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
  }

  std::vector<fs::path> Entries() {
    std::vector<fs::path> entries;
    // Stored entries sit under cache/e. Before the first store that folder may not exist, and the
    // list is then empty.
    if (fs::exists(folder_ / "cache" / "e")) {
      for (const fs::directory_entry& file : fs::recursive_directory_iterator(folder_ / "cache" / "e")) {
        if (file.is_regular_file()) {
          entries.push_back(file.path());
        }
      }
    }
    return entries;
  }

  fs::path folder_;
  fs::path old_folder_;
  CacheSettings settings_;
};

TEST_F(LinkCacheTest, SecondLinkCopiesTheFirstsOutputWithItsMode) {
  ASSERT_EQ(Link(), 0);
  const std::string linked = Read("out");
  EXPECT_EQ(linked, "first object\nan archive\n");
  fs::remove("out");

  ASSERT_EQ(Link(), 0);
  EXPECT_EQ(Runs(), 1);
  EXPECT_EQ(Read("out"), linked);
  // The 755 mode comes from the script's chmod, and the hit must reproduce it.
  EXPECT_EQ(fs::status("out").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
  // A copy, not a link to the entry: writing the output leaves the cache alone.
  EXPECT_EQ(fs::hard_link_count("out"), 1u);
}

TEST_F(LinkCacheTest, ChangedInputOrCommandOrEnvironmentLinksAgain) {
  ASSERT_EQ(Link(), 0);
  Write("b.a", "another archive\n");
  ASSERT_EQ(Link(), 0);
  EXPECT_EQ(Runs(), 2);
  EXPECT_EQ(Read("out"), "first object\nanother archive\n");

  Write("c.o", "third\n");
  ASSERT_EQ(Link({"c.o"}), 0);
  EXPECT_EQ(Runs(), 3);
  EXPECT_EQ(Read("out"), "first object\nanother archive\nthird\n");

  const char* library_path = std::getenv("LIBRARY_PATH");
  const std::string saved = library_path ? library_path : "";
  // Appending a folder changes the environment, so the next link must miss even with the same
  // files and command.
  ASSERT_EQ(setenv("LIBRARY_PATH", (saved + ":/nowhere").c_str(), 1), 0);
  ASSERT_EQ(Link(), 0);
  // Restores the variable, or removes it if it was unset, so later links see the first environment
  // again.
  library_path ? setenv("LIBRARY_PATH", saved.c_str(), 1) : unsetenv("LIBRARY_PATH");
  EXPECT_EQ(Runs(), 4);

  // Each of them is stored: all hit now.
  ASSERT_EQ(Link({"c.o"}), 0);
  ASSERT_EQ(Link(), 0);
  EXPECT_EQ(Runs(), 4);
  EXPECT_EQ(Read("out"), "first object\nanother archive\n");
}

TEST_F(LinkCacheTest, CorruptEntryIsAMiss) {
  ASSERT_EQ(Link(), 0);
  std::vector<fs::path> entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  std::string entry = Read(entries[0]);
  // Flips the lowest bit of the second-to-last byte, so the entry keeps its size but not its
  // contents.
  entry[entry.size() - 2] ^= 1;
  Write(entries[0], entry);

  ASSERT_EQ(Link(), 0);
  // A second run shows that the damaged entry was not used.
  EXPECT_EQ(Runs(), 2);
  EXPECT_EQ(Read("out"), "first object\nan archive\n");
  // Stored again, whole.
  ASSERT_EQ(Link(), 0);
  EXPECT_EQ(Runs(), 2);
}

TEST_F(LinkCacheTest, LinksThatCannotBeAccountedForAreNotStored) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    int exit_code;
  };
  // Each case makes the link unstorable: a failing exit, no dependency file, or an input naming a
  // response file or holding a space.
  const Case kCases[] = {
      {"failed link", {"--fail"}, 3},
      {"no dependency file", {"--no-dependency-file"}, 0},
      {"response file", {"@more.rsp"}, 0},
      {"name with a space", {"x y.o"}, 0},
  };
  // The files exist so the script's cat succeeds, and their contents add nothing to the output.
  Write("@more.rsp", "");
  Write("x y.o", "");
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(Link(test.extra), test.exit_code);
    EXPECT_TRUE(Entries().empty());
    // A failed link leaves no output.
    EXPECT_EQ(fs::exists("out"), test.exit_code == 0);
  }
}

TEST_F(LinkCacheTest, EvictsTheLeastRecentlyUsedBeyondTheBound) {
  // Six entries of a little over 20 KiB each come to more than 120 KiB. Under a 64 KiB bound, some
  // of them must be evicted.
  settings_.max_bytes = 64 << 10;
  const std::string block(20 << 10, 'x');
  for (int i = 0; i < 6; ++i) {
    // The suffix makes each archive distinct, so every link in the loop misses and stores a new
    // entry.
    Write("b.a", block + std::to_string(i));
    ASSERT_EQ(Link(), 0);
    // Eviction runs at most every few seconds: let this store check.
    fs::remove(folder_ / "cache" / "evicted");
  }
  uintmax_t bytes = 0;
  for (const fs::path& entry : Entries()) {
    bytes += fs::file_size(entry);
  }
  EXPECT_LE(bytes, settings_.max_bytes);
  // The newest is kept.
  fs::remove("out");
  ASSERT_EQ(Link(), 0);
  // Six runs means this seventh link hit the newest entry, which survived eviction.
  EXPECT_EQ(Runs(), 6);
}

TEST_F(LinkCacheTest, NoFolderMeansNoCache) {
  // An empty folder turns caching off: every link runs and no cache folder appears.
  settings_.folder.clear();
  ASSERT_EQ(Link(), 0);
  ASSERT_EQ(Link(), 0);
  EXPECT_EQ(Runs(), 2);
  EXPECT_FALSE(fs::exists(folder_ / "cache"));
}

TEST(LinkCacheArgumentsTest, KnowsTheTreesLinkerArgumentsOnly) {
  struct Case {
    std::vector<std::string> pieces;
    bool known;
  };
  const Case kCases[] = {
      {{"--no-threads", "--undefined=_ZN1a1bEv", "-rpath", "/x/lib", "libz.so", "-lm"}, true},
      {{"-rpath"}, false},
      {{"-Map=out.map"}, false},
      {{"--dependency-file=x.d"}, false},
      {{""}, false},
      {{"-soname", "libx.so"}, false},
  };
  for (const Case& test : kCases) {
    EXPECT_EQ(KnownLinkerArguments(test.pieces), test.known) << ::testing::PrintToString(test.pieces);
  }
}

TEST(LinkCacheSettingsTest, ReadsFolderSizeAndSwitch) {
  struct Case {
    const char* on;
    const char* folder;
    const char* size;
    std::string expected_folder;
    uint64_t expected_bytes;
  };
  // A trailing slash is dropped, a bare number counts bytes, and an unreadable size falls back to
  // 8 GiB. A switch of "0" leaves the folder empty and the bound at zero.
  const Case kCases[] = {
      {nullptr, "/c/links/", "512M", "/c/links", uint64_t{512} << 20},
      {nullptr, "/c", "12345", "/c", 12345},
      {nullptr, "/c", "lots", "/c", uint64_t{8} << 30},
      {"0", "/c", nullptr, "", 0},
  };
  for (const Case& test : kCases) {
    const auto set = [](const char* name, const char* value) {
      value ? setenv(name, value, 1) : unsetenv(name);
    };
    set("KELVORA_LINK_CACHE", test.on);
    set("KELVORA_LINK_CACHE_DIR", test.folder);
    set("KELVORA_LINK_CACHE_SIZE", test.size);
    const CacheSettings settings = CacheSettingsFromEnvironment();
    EXPECT_EQ(settings.folder, test.expected_folder) << test.folder;
    EXPECT_EQ(settings.max_bytes, test.expected_bytes) << test.folder;
  }
  // Clearing the variables keeps these settings from reaching other tests in the same process.
  unsetenv("KELVORA_LINK_CACHE");
  unsetenv("KELVORA_LINK_CACHE_DIR");
  unsetenv("KELVORA_LINK_CACHE_SIZE");
}

}  // namespace
}  // namespace kelvora_link
