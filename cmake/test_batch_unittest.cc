// The test batches: the discovery tool's batches and the launcher that runs
// them (cmake/test_batch.cc), with a stand-in test executable.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "testing/base/source_paths.h"

namespace {

namespace fs = std::filesystem;

// Prints Google Test's lines for each case of its filter and logs each run's
// filter to "runs". FAIL names a case that fails, SKIP one that is skipped;
// EXIT is its exit code; SLEEP seconds pass before a batch ends.
constexpr char kFakeTest[] = R"sh(#!/bin/sh
filter=${1#--gtest_filter=}
echo "$filter" >>runs
code=0
for name in $(echo "$filter" | tr ':' ' '); do
  echo "[ RUN      ] $name"
  echo "output of $name"
  if [ "$name" = "$FAIL" ]; then echo "[  FAILED  ] $name (1 ms)"; code=1
  elif [ "$name" = "$SKIP" ]; then echo "[  SKIPPED ] $name (0 ms)"
  else echo "[       OK ] $name (2 ms)"; fi
done
case "$filter" in *:*) sleep "${SLEEP:-0}" ;; esac
exit "${EXIT:-$code}"
)sh";

// Lists three suites' cases, one of them disabled.
constexpr char kFakeListing[] = R"(#!/bin/sh
printf 'A.\n  One\n  Two\n  Three\nB.\n  DISABLED_Off\n  Serial\n  Four\nP/C.\n  Five/0  # GetParam() = 1\n')";

// A missing file reads as an empty string.
std::string Read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Replaces the permissions with the owner's read, write and execute, so the script can be started
// directly as ./fake_test.
void WriteScript(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, fs::perms::owner_all);
}

struct Result {
  int code;
  std::string output;
};

class TestBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so pattern becomes the created folder's path.
    std::string pattern = (fs::temp_directory_path() / "test_batch_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    WriteScript(folder_ / "fake_test", kFakeTest);
    // Batch 0 holds A's three cases and batch 1 holds B.Four:B.Five.
    std::ofstream(folder_ / "batches") << "A.One:A.Two:A.Three\nB.Four:B.Five\n";
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The launcher for `name` of batch `index` in the folder, with `settings`
  // (shell assignments) before it.
  Result Launch(const std::string& name, int index = 0,
                const std::string& settings = "KELVORA_TEST_BATCH_RUN=run") {
    // The cd makes the relative "batches" and the fake test's "runs" log land in the test folder.
    // env -u drops any inherited batch settings, so only `settings` decide. "2" is the batch time
    // limit in seconds.
    const std::string command =
        "cd '" + folder_.string() + "' && exec 2>&1 && env -u KELVORA_TEST_BATCH_RUN -u KELVORA_TEST_BATCH " +
        settings + " " + base::test::BuildPath("kelvora_test_batch") + " batches " + std::to_string(index) +
        " 2 ./fake_test --gtest_filter=" + name + " --gtest_also_run_disabled_tests";
    FILE* pipe = popen(command.c_str(), "r");
    Result result{-1, {}};
    if (pipe == nullptr) return result;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, got);
    const int status = pclose(pipe);
    // A shell killed by a signal gives -1, which no exit code can equal.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  // Each line is the filter of one fake_test process, so the line count is the number of processes
  // started.
  std::string Runs() const { return Read(folder_ / "runs"); }

  fs::path folder_;
};

TEST_F(TestBatchTest, OneProcessRunsTheBatchAndEachEntryPrintsItsOwnCase) {
  // A.Two is launched first to show that whichever entry starts first runs the whole batch,
  // whatever its position in it.
  for (const char* name : {"A.Two", "A.One", "A.Three"}) {
    SCOPED_TRACE(name);
    const Result result = Launch(name);
    EXPECT_EQ(result.code, 0);
    EXPECT_NE(result.output.find(std::string("[ RUN      ] ") + name + "\noutput of " + name + "\n[       OK ] " +
                                 name + " (2 ms)\n"),
              std::string::npos)
        << result.output;
    // Only the entry's own case is printed: there is no second "output of" line.
    EXPECT_EQ(result.output.find("output of", result.output.find("output of") + 1), std::string::npos);
  }
  // One process ran all three cases.
  EXPECT_EQ(Runs(), "A.One:A.Two:A.Three\n");

  // A repeat in the same run, another run, and a changed executable each run
  // the case again.
  EXPECT_EQ(Launch("A.Two").code, 0);
  // A new run name gets a new folder with no stored verdict, so the batch runs again.
  EXPECT_EQ(Launch("A.Two", 0, "KELVORA_TEST_BATCH_RUN=next").code, 0);
  // The later mtime changes the executable's identity line, so the verdict stored for run "next"
  // no longer matches and A.One's launch runs the batch a third time.
  fs::last_write_time(folder_ / "fake_test", fs::last_write_time(folder_ / "fake_test") + std::chrono::seconds(5));
  EXPECT_EQ(Launch("A.One", 0, "KELVORA_TEST_BATCH_RUN=next").code, 0);
  // The lines are the first batch, the repeat of A.Two alone, the batch in run "next", and the
  // batch after the change.
  EXPECT_EQ(Runs(), "A.One:A.Two:A.Three\nA.Two\nA.One:A.Two:A.Three\nA.One:A.Two:A.Three\n");
}

TEST_F(TestBatchTest, ASkippedCasePrintsTheSkipMarker) {
  // Batch 1 with B.Five skipped: its section must end at the SKIPPED line, since there is no OK
  // line.
  const Result result = Launch("B.Five", 1, "KELVORA_TEST_BATCH_RUN=run SKIP=B.Five");
  EXPECT_EQ(result.code, 0);
  EXPECT_NE(result.output.find("[  SKIPPED ] B.Five (0 ms)\n"), std::string::npos) << result.output;
}

// Whatever spoils a batch, each of its cases runs alone and reports as alone.
TEST_F(TestBatchTest, CasesOfABatchThatDidNotExitZeroRunAlone) {
  struct Spoiler {
    const char* settings;
    const char* reason;
  };
  // Each spoiler gets its own run name, so no verdict from an earlier spoiler applies.
  int run = 0;
  for (const Spoiler& spoiler : {Spoiler{"FAIL=A.Three", "exit code 1"},
                                 Spoiler{"EXIT=23", "exit code 23"},
                                 Spoiler{"SLEEP=5", "no end within 2 s"}}) {
    SCOPED_TRACE(spoiler.settings);
    fs::remove(folder_ / "runs");
    const std::string settings = "KELVORA_TEST_BATCH_RUN=" + std::to_string(++run) + " " + spoiler.settings;
    const Result passing = Launch("A.One", 0, settings);
    EXPECT_NE(passing.output.find(std::string("runs alone: its batch (")), std::string::npos) << passing.output;
    EXPECT_NE(passing.output.find(std::string(") ended with ") + spoiler.reason), std::string::npos) << passing.output;
    const Result failing = Launch("A.Three", 0, settings);
    // Both alone runs see the same settings. With EXIT=23 both exit 23, and with SLEEP=5 both exit
    // 0, since a single-case filter never sleeps. Only FAIL makes A.Three's alone run differ from
    // A.One's.
    EXPECT_EQ(failing.code, std::string(spoiler.settings) == "FAIL=A.Three" ? 1 : passing.code);
    // One spoiled batch, then each case alone once.
    EXPECT_EQ(Runs(), "A.One:A.Two:A.Three\nA.One\nA.Three\n");
  }
}

TEST_F(TestBatchTest, OutsideCtestOrTurnedOffEachCaseRunsAlone) {
  // With no settings the launcher's parent is the shell, not ctest, and no run name is set, so the
  // run name is empty.
  for (const char* settings : {"", "KELVORA_TEST_BATCH_RUN=run KELVORA_TEST_BATCH=0"}) {
    SCOPED_TRACE(settings);
    fs::remove(folder_ / "runs");
    EXPECT_EQ(Launch("A.One", 0, settings).code, 0);
    EXPECT_EQ(Launch("B.Four", 1, settings).code, 0);
    EXPECT_EQ(Runs(), "A.One\nB.Four\n");
  }
  // Neither path gets as far as creating the runs folder.
  EXPECT_FALSE(fs::exists(folder_ / "batches.runs"));
}

TEST_F(TestBatchTest, RunsOfEndedCtestProcessesAreRemoved) {
  // "999999999-1" has the pid-dash-start form, but no live process has that id and start time, so
  // it is pruned. "kept" is not digits and dashes, so it is skipped. Pruning happens when this
  // run's folder is first created.
  fs::create_directories(folder_ / "batches.runs" / "999999999-1");
  fs::create_directories(folder_ / "batches.runs" / "kept");
  EXPECT_EQ(Launch("A.One").code, 0);
  EXPECT_FALSE(fs::exists(folder_ / "batches.runs" / "999999999-1"));
  EXPECT_TRUE(fs::exists(folder_ / "batches.runs" / "kept"));
}

TEST_F(TestBatchTest, DiscoveryBatchesConsecutiveCasesButNotDisabledOrAloneOnes) {
  WriteScript(folder_ / "fake_listing", kFakeListing);
  const fs::path ctest_file = folder_ / "tests.cmake";
  const std::string command = "KELVORA_TEST_LISTING_CACHE='" + (folder_ / "listings").string() + "' " +
                              base::test::BuildPath("kelvora_discover_tests") + " --batch /l 2 --alone B.Serial '" +
                              (folder_ / "fake_listing").string() + "' '" + folder_.string() + "' '" +
                              ctest_file.string() + "' LIST 10 TIMEOUT 30";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(Read(folder_ / "tests.cmake.batches"), "A.One:A.Two\nA.Three:B.Four\n");
  const std::string script = Read(ctest_file);
  const std::string listing = (folder_ / "fake_listing").string();
  struct Entry {
    const char* name;
    const char* command;
  };
  const std::string batches = " /l " + ctest_file.string() + ".batches ";
  // Entries with a batch index and limit are started through /l with the batches file; an empty
  // command means the listing executable is started directly.
  for (const Entry& entry : {Entry{"A.One", "0 15"}, Entry{"A.Two", "0 15"}, Entry{"A.Three", "1 15"},
                             Entry{"B.Four", "1 15"}, Entry{"B.Off", ""}, Entry{"B.Serial", ""},
                             Entry{"P/C.Five/1", ""}}) {
    SCOPED_TRACE(entry.name);
    // For the disabled case and the parameterised case, the ctest name differs from the filter
    // that selects the case.
    const std::string filter = std::string(entry.name) == "B.Off"        ? "B.DISABLED_Off"
                               : std::string(entry.name) == "P/C.Five/1" ? "P/C.Five/0"
                                                                         : entry.name;
    const std::string launcher = *entry.command ? batches + entry.command + " " : " ";
    EXPECT_NE(script.find(std::string("add_test([=[") + entry.name + "]=] " + launcher + listing +
                          " [==[--gtest_filter=" + filter + "]==] --gtest_also_run_disabled_tests)"),
              std::string::npos)
        << script;
  }
  // The entries of batch 1 share a resource lock named after the listing and the batch index.
  EXPECT_NE(script.find("RESOURCE_LOCK [==[kelvora_batch " + listing + " 1]==])"), std::string::npos) << script;
}

}  // namespace
