/*
 * Exercises the crash reporter by running each CrashReportChild case in a separate child process,
 * since the cases install signal handlers and then abort or fault. CrashReportTest::Run passes the
 * folder, configuration value, failing thread and host disposition to the child through
 * environment variables, waits for it, and sorts the files left in "records" into crash files and
 * records. The child's SetUp turns these variables into storage directories, a DIR_EXCEPTIONS
 * override, a config override and a host SIGSEGV disposition, all before the test body calls
 * CrashReport::Start. The CrashReportTextTest cases run in this process and check the text writers
 * directly.
 */
#include "tamrel_base/crash_report/crash_report.h"

#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "platform/base/files/temp_dir_test.h"
#include "platform/base/json/json_reader.h"
#include "platform/base/threading/thread_biz_id.h"
#include "platform/host/host_paths.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/config_center/config_keys.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/init/sdk_version.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/statistics/status_center.h"
#include "testing/base/child_process.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/virtual_clock.h"

namespace tamrel {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// What the parent hands its child: the folder (records go to "records"
// below it), the configuration value, the thread to fail on and the host's
// own disposition.
constexpr char kFolderVariable[] = "KELVORA_CRASH_TEST_FOLDER";
constexpr char kConfigVariable[] = "KELVORA_CRASH_TEST_CONFIG";
constexpr char kThreadVariable[] = "KELVORA_CRASH_TEST_THREAD";
// The host value is "ignore" (SIG_IGN), "handler" (HostSegvHandler, which exits), "returning"
// (HostSegvHandler, which returns), "no_record_dir" (a record folder that cannot be made), or
// empty, which leaves SIGSEGV at its default.
constexpr char kHostVariable[] = "KELVORA_CRASH_TEST_HOST";

// The address the children fault at.
volatile int* const kBadAddress = reinterpret_cast<volatile int*>(0x10);

// Returns an empty string for an unset variable, so an unset folder variable is what marks a run
// that is not a child.
std::string Variable(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

// Appends one marker per call to "host_calls" in the shared folder, so the parent reads one entry
// per delivery, in order; if the file cannot be opened the marker is lost and the parent finds no
// file.
void AppendMarker(const std::string& text) {
  const std::string path = Variable(kFolderVariable) + "/host_calls";
  // O_APPEND keeps earlier markers, which matters when a returning handler is entered several
  // times.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) {
    [[maybe_unused]] ssize_t written = write(fd, text.data(), text.size());
    close(fd);
  }
}

// The host's SIGSEGV handler: checks what it is handed, notes the call, and
// either ends the process (status 42) or returns to the faulting code.
void HostSegvHandler(int signal_number, siginfo_t* info, void* context) {
  // Passes only if the crash reporter forwarded the original signal number, siginfo (the fault
  // address and SEGV_MAPERR from the write to kBadAddress) and a non-null context.
  const bool same = signal_number == SIGSEGV && info && info->si_signo == SIGSEGV &&
                    info->si_addr == kBadAddress && info->si_code == SEGV_MAPERR && context;
  AppendMarker(same ? "same;" : "different;");
  // Exiting with 42 tells the parent that the host handler ended the process; in every other case
  // it returns, the faulting write runs again and the fault repeats.
  if (Variable(kHostVariable) == "handler")
    _exit(42);
}

// Runs in a child process started by a CrashReportTest; skipped otherwise.
class CrashReportChild : public testing::Test {
 protected:
  void SetUp() override {
    // Outside a child the folder variable is unset, so these cases skip instead of crashing the
    // parent run.
    if (Variable(kFolderVariable).empty())
      GTEST_SKIP() << "run by CrashReportTest";
    const base::FilePath folder(Variable(kFolderVariable));
    // All storage directories sit under the parent's temporary folder, which the parent inspects
    // after the child ends.
    host::StorageDirectories::Set({.documents = folder.Append("documents").value(),
                                   .caches = folder.Append("caches").value(),
                                   .defaults = folder.Append("defaults").value()});
    RegisterSdkPathProvider();
    const std::string host = Variable(kHostVariable);
    if (host == "no_record_dir") {
      // A folder that cannot be made, below a plain file; the working
      // directory is where a bare crash file name would land.
      ASSERT_TRUE(base::WriteFile(folder.Append("plain"), "x"));
      // DIR_EXCEPTIONS points below a plain file, so creating the record folder must fail.
      ASSERT_TRUE(base::PathService::Override(base::DIR_EXCEPTIONS,
                                              folder.Append("plain").Append("records")));
      // The working directory is the parent's folder, so the parent's recursive listing would find
      // any crash file written under a bare name.
      ASSERT_EQ(chdir(folder.value().c_str()), 0);
    } else {
      ASSERT_TRUE(base::PathService::Override(base::DIR_EXCEPTIONS, folder.Append("records")));
    }
    // The parent passes "0" (reporting off), "1" (only the .info record is written) or "3" (a
    // Crash_ text file is written as well), as its cases check; std::stoll needs a number, which
    // Run always supplies.
    ConfigCenter::GetInstance()->SetInt(kConfigKeyCrashReportEnabled,
                                        std::stoll(Variable(kConfigVariable)),
                                        ConfigLevel::kOverride);
    // The zeroed action with an empty mask is used only by the "ignore", "handler" and "returning"
    // branches; any other host value leaves SIGSEGV as inherited.
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    if (host == "ignore") {
      action.sa_handler = SIG_IGN;
      ASSERT_EQ(sigaction(SIGSEGV, &action, nullptr), 0);
    } else if (host == "handler" || host == "returning") {
      action.sa_sigaction = &HostSegvHandler;
      action.sa_flags = SA_SIGINFO;
      ASSERT_EQ(sigaction(SIGSEGV, &action, nullptr), 0);
    }
  }
};

// Fails on the test's own thread for an empty or "foreign" value, which has no biz id set; any
// other value is a biz id for a new thread, with "untagged" standing for 65535.
void FailOnThread(void (*fail)()) {
  const std::string thread = Variable(kThreadVariable);
  if (thread.empty() || thread == "foreign") {
    fail();
    return;
  }
  // Capturing by reference is fine because join keeps the thread from outliving FailOnThread; fail
  // never returns when a crash ends the process.
  std::thread([&] {
    // std::stoi needs a numeric value here; the parent passes "701".
    base::SetCurrentThreadBizId(thread == "untagged" ? 65535 : std::stoi(thread));
    fail();
  }).join();
}

TEST_F(CrashReportChild, Aborts) {
  CrashReport::Start();
  FailOnThread([] { abort(); });
}

TEST_F(CrashReportChild, Segfaults) {
  CrashReport::Start();
  // A write to the low address kBadAddress, which is not mapped, so the kernel delivers SIGSEGV
  // with SEGV_MAPERR.
  FailOnThread([] { *kBadAddress = 1; });
}

// With the config at 0, Start must install no handler, leave every handled signal at SIG_DFL, skip
// the cleaning of old records and set no installed mark.
TEST_F(CrashReportChild, InstallsNothingWhenOff) {
  const base::FilePath old_record =
      base::FilePath(Variable(kFolderVariable)).Append("records").Append("Exception_1_1.info");
  ASSERT_TRUE(base::CreateDirectory(old_record.DirName()));
  ASSERT_TRUE(base::WriteFile(old_record, "{}"));
  // The access and modification times are set to 1000000000 seconds after the epoch, far older
  // than ten days, so the record survives only if cleaning does not run.
  const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, old_record.value().c_str(), long_ago, 0), 0);
  CrashReport::Start();
  EXPECT_FALSE(CrashReport::IsEnabled());
  for (int signal_number : CrashReport::kHandledSignals) {
    struct sigaction action = {};
    ASSERT_EQ(sigaction(signal_number, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL) << signal_number;
  }
  // Cleaning runs on the low priority queue, so the queue is drained before the record is checked.
  ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
  EXPECT_TRUE(base::PathExists(old_record));
  EXPECT_EQ(StatusCenter::GetInstance()->TakeSnapshot(0).values.count(
                CrashReport::kHandlersInstalledMark),
            0u);
}

// The first six entries of kHandledSignals must each get a SA_SIGINFO | SA_ONSTACK handler, the
// status mark must count one install, and an alternate stack of kAlternateStackSize must be
// active.
TEST_F(CrashReportChild, InstallsOnceOnTheAlternateStack) {
  CrashReport::Start();
  EXPECT_TRUE(CrashReport::IsEnabled());
  struct sigaction first[6] = {};
  for (size_t i = 0; i < 6; ++i) {
    ASSERT_EQ(sigaction(CrashReport::kHandledSignals[i], nullptr, &first[i]), 0);
    EXPECT_EQ(first[i].sa_flags & (SA_SIGINFO | SA_ONSTACK), SA_SIGINFO | SA_ONSTACK);
    EXPECT_NE(first[i].sa_handler, SIG_DFL);
  }
  EXPECT_EQ(StatusCenter::GetInstance()->TakeSnapshot(0).values[CrashReport::kHandlersInstalledMark],
            1u);
  stack_t stack = {};
  ASSERT_EQ(sigaltstack(nullptr, &stack), 0);
  EXPECT_EQ(stack.ss_size, CrashReport::kAlternateStackSize);
  EXPECT_EQ(stack.ss_flags & SS_DISABLE, 0);
  // A second Start must keep the first handlers: the loop below compares each handler with the one
  // recorded before.
  CrashReport::Start();
  for (size_t i = 0; i < 6; ++i) {
    struct sigaction again = {};
    ASSERT_EQ(sigaction(CrashReport::kHandledSignals[i], nullptr, &again), 0);
    EXPECT_EQ(again.sa_sigaction, first[i].sa_sigaction);
  }
}

// Ten days is 864000000 ms. Files aged 864000001 ms are just over the limit and must go, files
// aged 863999 s are one second under and must stay, and notes.txt stays at 100 days because its
// name matches neither the Exception_ nor the Crash_ pattern.
TEST_F(CrashReportChild, CleansOldRecords) {
  // The file ages are measured from this virtual clock's Now.
  base::test::ScopedVirtualClock clock;
  const base::FilePath records = base::FilePath(Variable(kFolderVariable)).Append("records");
  ASSERT_TRUE(base::CreateDirectory(records));
  struct File {
    const char* name;
    base::TimeDelta age;
  };
  const File kFiles[] = {
      {"Exception_1_100.info", base::TimeDelta::FromMilliseconds(864000001)},
      {"Exception_1_200.info", base::TimeDelta::FromSeconds(863999)},
      {"Crash_1_1_100_5_0.qkdmp", base::TimeDelta::FromMilliseconds(864000001)},
      {"Crash_1_1_200_5_0.qkdmp", base::TimeDelta::FromSeconds(863999)},
      {"notes.txt", base::TimeDelta::FromDays(100)},
  };
  for (const File& file : kFiles) {
    const base::FilePath path = records.Append(file.name);
    ASSERT_TRUE(base::WriteFile(path, "x"));
    // The file's time as microseconds since the Unix epoch, split into seconds and nanoseconds:
    // for example 1500000 us becomes {1, 500000000}.
    const int64_t us = (clock.Now() - file.age - base::Time::UnixEpoch()).InMicroseconds();
    const timespec when = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    const timespec times[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, path.value().c_str(), times, 0), 0);
  }
  CrashReport::Start();
  ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
  std::vector<std::string> left;
  base::FileEnumerator entries(records, false, base::FileEnumerator::FILES);
  for (base::FilePath path = entries.Next(); !path.empty(); path = entries.Next())
    left.push_back(path.BaseName().value());
  // The enumerator's order is unspecified, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_THAT(left, ElementsAre("Crash_1_1_200_5_0.qkdmp", "Exception_1_200.info", "notes.txt"));
}

// Starts the children above with the sanitizers' own handling of these
// signals switched off, and reads what they left.
class CrashReportTest : public base::test::TempDirTest {
 protected:
  // The child's result, and the file names found in "records", split by their "Crash_" prefix.
  struct Outcome {
    base::test::ChildResult child;
    std::vector<std::string> exceptions;  // names
    std::vector<std::string> crashes;
  };

  Outcome Run(const std::string& child,
              const std::string& config,
              const std::string& thread = "",
              const std::string& host = "") {
    // The child inherits the current sanitizer options; the switches appended here override them.
    std::string asan = Variable("ASAN_OPTIONS");
    asan += (asan.empty() ? "" : ":") +
            std::string("handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:"
                        "handle_sigill=0:detect_leaks=0");
    Outcome outcome;
    outcome.child = base::test::RunChildTest(
        "CrashReportChild." + child, {{kFolderVariable, dir_.value()},
                                      {kConfigVariable, config},
                                      {kThreadVariable, thread},
                                      {kHostVariable, host},
                                      {"ASAN_OPTIONS", asan}});
    // Read after the child has ended, so everything it wrote is in place; any name without the
    // "Crash_" prefix counts as an exception record.
    base::FileEnumerator entries(Path("records"), false, base::FileEnumerator::FILES);
    for (base::FilePath path = entries.Next(); !path.empty(); path = entries.Next()) {
      const std::string name = path.BaseName().value();
      (name.starts_with("Crash_") ? outcome.crashes : outcome.exceptions).push_back(name);
    }
    return outcome;
  }
  // Records a test failure and returns an empty string when the file cannot be read.
  std::string Read(const std::string& name) const {
    std::string text;
    EXPECT_TRUE(base::ReadFileToString(Path("records").Append(name), &text));
    return text;
  }
  base::Value::Dict ReadRecord(const std::string& name) const {
    std::optional<base::Value> value = base::JSONReader::Read(Read(name));
    EXPECT_TRUE(value && value->is_dict()) << Read(name);
    // An empty dictionary on bad JSON makes the callers' Find calls fail instead of dereferencing
    // an absent value.
    return value && value->is_dict() ? std::move(value->GetDict()) : base::Value::Dict();
  }
};

TEST_F(CrashReportTest, OffInstallsNothingAndCleansNothing) {
  // The checks run in the child; its zero exit means all of them passed, since a gtest binary
  // exits non-zero when an expectation fails.
  const Outcome outcome = Run("InstallsNothingWhenOff", "0");
  EXPECT_TRUE(outcome.child.exited_zero) << outcome.child.output;
}

TEST_F(CrashReportTest, StartingTwiceInstallsOnce) {
  const Outcome outcome = Run("InstallsOnceOnTheAlternateStack", "1");
  EXPECT_TRUE(outcome.child.exited_zero) << outcome.child.output;
}

TEST_F(CrashReportTest, RecordsOlderThanTenDaysGoAtTheNextStart) {
  const Outcome outcome = Run("CleansOldRecords", "1");
  EXPECT_TRUE(outcome.child.exited_zero) << outcome.child.output;
}

TEST_F(CrashReportTest, AbortLeavesOneRecordOfTheFailingThread) {
  struct Case {
    const char* thread;
    int if_sdk_thread;
    int thread_bizid;
  };
  // A foreign thread is recorded as not an SDK thread with biz id 65536; a thread with biz id 701
  // or the untagged value 65535 is an SDK thread with that biz id.
  const Case kCases[] = {
      {"foreign", 0, 65536},
      {"701", 1, 701},
      {"untagged", 1, 65535},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.thread);
    const Outcome outcome = Run("Aborts", "1", c.thread);
    ASSERT_TRUE(WIFSIGNALED(outcome.child.wait_status)) << outcome.child.output;
    EXPECT_EQ(WTERMSIG(outcome.child.wait_status), SIGABRT);
    EXPECT_TRUE(outcome.crashes.empty());
    ASSERT_EQ(outcome.exceptions.size(), 1u) << outcome.child.output;
    EXPECT_TRUE(std::regex_match(outcome.exceptions[0], std::regex(R"(Exception_\d+_\d+\.info)")))
        << outcome.exceptions[0];
    const base::Value::Dict record = ReadRecord(outcome.exceptions[0]);
    // The exception code is the signal number, 6 for SIGABRT.
    EXPECT_EQ(record.FindInt64("exception_code"), 6);
    ASSERT_TRUE(record.FindString("sdk_version"));
    EXPECT_EQ(*record.FindString("sdk_version"), SdkVersionString());
    EXPECT_EQ(record.FindInt("if_sdk_thread"), c.if_sdk_thread);
    EXPECT_EQ(record.FindInt("thread_bizid"), c.thread_bizid);
    EXPECT_FALSE(record.Find("crash_dump_file_name"));
    // With config 1 the record holds exactly these four keys and no crash file name.
    EXPECT_EQ(record.size(), 4u);
    // Removed between cases so each run finds only its own record.
    ASSERT_TRUE(base::DeletePathRecursively(Path("records")));
  }
}

TEST_F(CrashReportTest, CrashTextFollowsTheRecord) {
  // Config "3" on biz id 701 must also produce one crash text file, whose name the record gives.
  const Outcome outcome = Run("Aborts", "3", "701");
  ASSERT_TRUE(WIFSIGNALED(outcome.child.wait_status)) << outcome.child.output;
  ASSERT_EQ(outcome.exceptions.size(), 1u);
  ASSERT_EQ(outcome.crashes.size(), 1u);
  const base::Value::Dict record = ReadRecord(outcome.exceptions[0]);
  ASSERT_TRUE(record.FindString("crash_dump_file_name"));
  EXPECT_EQ(*record.FindString("crash_dump_file_name"), outcome.crashes[0]);
  std::smatch name;
  ASSERT_TRUE(std::regex_match(outcome.crashes[0], name,
                               std::regex(R"(Crash_701_(\d+)_(\d+)_(\d+)_0\.qkdmp)")))
      << outcome.crashes[0];
  // The groups are the pid, the second the crash file was named in, and a number no greater than
  // 1024.
  EXPECT_LE(std::stoi(name[3]), 1024);
  const std::string pid = name[1];
  // Each name reads the clock when it is made, the crash file first, so the
  // record's second may be the next one.
  std::smatch record_name;
  ASSERT_TRUE(std::regex_match(outcome.exceptions[0], record_name,
                               std::regex(R"(Exception_(\d+)_(\d+)\.info)")))
      << outcome.exceptions[0];
  EXPECT_EQ(record_name[1], pid);
  const long long crash_second = std::stoll(name[2]);
  EXPECT_THAT(std::stoll(record_name[2]), testing::AnyOf(crash_second, crash_second + 1));

  // Lines 1 to 15 in order, then the stack and the images.
  std::istringstream text(Read(outcome.crashes[0]));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);)
    lines.push_back(line);
  const std::vector<std::string> kPatterns = {
      "sdk version:" + std::regex_replace(SdkVersionString(), std::regex(R"(\.)"), R"(\.)"),
      "cpu_arch:(x86_64|arm64)",
      "build url:.+",
      "sdk target:kelvora",
      R"(crash time stamp:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} UTC)",
      "crash signal:SIGABRT 6",
      "crash code:-?\\d+",
      "errno:\\d+",
      "crash address:0x[0-9a-f]+",
      "tid:\\d+",
      "pid:" + pid,
      "system memory total: [1-9]\\d* MB",
      "system memory usage: [1-9]\\d* MB",
      "app memory usage: \\d+ MB",
      "",
      "crash stack:",
  };
  // Beyond the fixed lines there must be room for stack frames, the empty line and the two lines
  // that open the image list.
  ASSERT_GT(lines.size(), kPatterns.size() + 4);
  for (size_t i = 0; i < kPatterns.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(kPatterns[i]))) << i << ": " << lines[i];
  size_t at = kPatterns.size();
  size_t frames = 0;
  // Frames run up to the first empty line; each one shows an address in brackets.
  for (; at < lines.size() && !lines[at].empty(); ++at, ++frames)
    EXPECT_THAT(lines[at], HasSubstr("[0x")) << at;
  EXPECT_GE(frames, 3u);
  // at is the empty line after the frames, so the two lines after it must exist.
  ASSERT_LT(at + 2, lines.size());
  EXPECT_EQ(lines[at + 1], "images list:");
  EXPECT_EQ(lines[at + 2], "Load Address         Image Name");
  // The last image, then the empty line that ends the file.
  EXPECT_EQ(lines.back(), "");
  EXPECT_THAT(lines[lines.size() - 2], testing::MatchesRegex("0x[0-9a-f]{16}   /.*"));
  // On any failure the whole crash text is printed to help diagnose it.
  if (HasFailure())
    ADD_FAILURE() << Read(outcome.crashes[0]);
}

// Without a record folder nothing is written, not even into the working
// directory, and the process still dies by the signal.
TEST_F(CrashReportTest, NoRecordFolderWritesNothing) {
  // Config 3 would write both a record and a crash file, but the record folder cannot be made.
  const Outcome outcome = Run("Aborts", "3", "701", "no_record_dir");
  ASSERT_TRUE(WIFSIGNALED(outcome.child.wait_status)) << outcome.child.output;
  EXPECT_EQ(WTERMSIG(outcome.child.wait_status), SIGABRT);
  std::vector<std::string> left;
  // A recursive listing of the whole folder must find only the plain file: no record, no crash
  // file in the working directory and no host_calls, since no host handler was installed.
  base::FileEnumerator entries(dir_, true, base::FileEnumerator::FILES);
  for (base::FilePath path = entries.Next(); !path.empty(); path = entries.Next())
    left.push_back(path.BaseName().value());
  EXPECT_THAT(left, ElementsAre("plain"));
}

TEST_F(CrashReportTest, HostHandlerIsCalledWithTheSameInformation) {
  // The record is already present after the host handler's _exit(42), so the crash reporter writes
  // it before forwarding the signal.
  const Outcome outcome = Run("Segfaults", "1", "foreign", "handler");
  ASSERT_TRUE(WIFEXITED(outcome.child.wait_status)) << outcome.child.output;
  EXPECT_EQ(WEXITSTATUS(outcome.child.wait_status), 42);
  std::string calls;
  ASSERT_TRUE(base::ReadFileToString(Path("host_calls"), &calls));
  EXPECT_EQ(calls, "same;");
  ASSERT_EQ(outcome.exceptions.size(), 1u);
  EXPECT_EQ(ReadRecord(outcome.exceptions[0]).FindInt64("exception_code"), 11);
}

TEST_F(CrashReportTest, DefaultDispositionDiesByTheSignal) {
  // With no host handler, the reporter must still let the process die by SIGSEGV after writing the
  // record.
  const Outcome outcome = Run("Segfaults", "1", "701");
  ASSERT_TRUE(WIFSIGNALED(outcome.child.wait_status)) << outcome.child.output;
  EXPECT_EQ(WTERMSIG(outcome.child.wait_status), SIGSEGV);
  ASSERT_EQ(outcome.exceptions.size(), 1u);
  EXPECT_EQ(ReadRecord(outcome.exceptions[0]).FindInt("thread_bizid"), 701);
}

// A fault that keeps coming back (the host ignores it, or its handler
// returns) is recorded once and ends the process at its fourth delivery.
TEST_F(CrashReportTest, RepeatingFaultEndsAtTheFourthDelivery) {
  struct Case {
    const char* host;
    const char* host_calls;
  };
  // With SIG_IGN the host handler is never called, so no markers are written; a returning host
  // handler is called for the first three deliveries.
  const Case kCases[] = {
      {"ignore", ""},
      {"returning", "same;same;same;"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.host);
    const Outcome outcome = Run("Segfaults", "1", "foreign", c.host);
    ASSERT_TRUE(WIFEXITED(outcome.child.wait_status)) << outcome.child.output;
    // The process exits with the signal number 11 as its status instead of dying by the signal.
    EXPECT_EQ(WEXITSTATUS(outcome.child.wait_status), 11);
    EXPECT_EQ(outcome.exceptions.size(), 1u);
    std::string calls;
    // The result is not checked because the "ignore" case writes no file, which leaves calls
    // empty.
    base::ReadFileToString(Path("host_calls"), &calls);
    EXPECT_EQ(calls, c.host_calls);
    ASSERT_TRUE(base::DeletePathRecursively(Path("records")));
    // Cleared so the next case's markers are read on their own.
    base::DeleteFile(Path("host_calls"));
  }
}

// Only handled signals have names; any other number, such as 10 or SIGTERM, gives an empty string.
TEST(CrashReportTextTest, SignalNamesFollowThisSystemsNumbers) {
  EXPECT_STREQ(CrashReport::SignalName(SIGBUS), "SIGBUS");
  EXPECT_STREQ(CrashReport::SignalName(7), "SIGBUS");
  EXPECT_STREQ(CrashReport::SignalName(11), "SIGSEGV");
  EXPECT_STREQ(CrashReport::SignalName(4), "SIGILL");
  EXPECT_STREQ(CrashReport::SignalName(5), "SIGTRAP");
  EXPECT_STREQ(CrashReport::SignalName(6), "SIGABRT");
  EXPECT_STREQ(CrashReport::SignalName(8), "SIGFPE");
  EXPECT_STREQ(CrashReport::SignalName(10), "");
  EXPECT_STREQ(CrashReport::SignalName(SIGTERM), "");
}

// The images as /proc/self/maps shows them: each path's mapping of file
// offset 0, in the loader's order; the main program has no path, so its line
// runs into the next.
TEST(CrashReportTextTest, ImageListMatchesTheMappedFiles) {
  std::ostringstream out;
  CrashReport::WriteImageList(out);
  const std::string list = out.str();
  ASSERT_TRUE(list.starts_with("Load Address         Image Name\n"));
  EXPECT_TRUE(std::regex_search(list, std::regex("\n0x[0-9a-f]{16}0x[0-9a-f]{16}   \\S")))
      << list.substr(0, 200);

  // Each path keeps only its first mapping at offset 0, which the listing's load address must
  // equal.
  std::map<std::string, uintptr_t> mapped;  // path -> start of its offset-0 mapping
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, permissions, offset, device, inode, path;
    fields >> range >> permissions >> offset >> device >> inode >> path;
    // Anonymous and pseudo mappings, mappings at a non-zero offset and repeated paths are skipped.
    if (!path.starts_with("/") || std::stoull(offset, nullptr, 16) != 0 || mapped.count(path))
      continue;
    mapped[path] = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
  }
  std::smatch match;
  size_t checked = 0;
  std::string rest = list;
  const std::regex entry("0x([0-9a-f]{16})   (/[^\n]*)\n");
  while (std::regex_search(rest, match, entry)) {
    char resolved[PATH_MAX];
    // The listed path is resolved first so that it compares with the path shown in the maps file;
    // a path that cannot be resolved is skipped.
    auto it = realpath(std::string(match[2]).c_str(), resolved) ? mapped.find(resolved)
                                                                  : mapped.end();
    if (it != mapped.end()) {
      EXPECT_EQ(std::stoull(match[1], nullptr, 16), it->second) << match[2];
      ++checked;
    }
    rest = match.suffix();
  }
  EXPECT_GE(checked, 2u);  // libc and this program's other libraries at least
}

// The argument is the number of frames to skip; skipping one frame must give a shorter text.
TEST(CrashReportTextTest, StackTraceListsFramesThenImages) {
  std::ostringstream out;
  ASSERT_TRUE(CrashReport::WriteStackTrace(0, out));
  const std::string text = out.str();
  ASSERT_TRUE(text.starts_with("crash stack:\n"));
  const size_t images = text.find("\n\nimages list:\nLoad Address         Image Name\n");
  ASSERT_NE(images, std::string::npos);
  // 13 is the length of "crash stack:\n"; the frames end where the image list's opening empty line
  // begins.
  const std::string frames = text.substr(13, images - 13);
  EXPECT_GE(std::count(frames.begin(), frames.end(), '\n'), 2);
  std::ostringstream skipped;
  ASSERT_TRUE(CrashReport::WriteStackTrace(1, skipped));
  EXPECT_LT(skipped.str().size(), text.size());
}

TEST(CrashReportTextTest, BuildIsNamed) {
  EXPECT_EQ(GetSdkTarget(), "kelvora");
  EXPECT_FALSE(GetBuildUrl().empty());
}

}  // namespace
}  // namespace tamrel
