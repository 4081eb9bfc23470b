// The tests' main.
//
// A test executable holds the test groups of one component area, and ctest
// runs each group's cases in a process of their own: KELVORA_TEST_SOURCES
// names the group's files (paths under the source root, comma-separated), and
// a run without a filter of its own takes the cases defined there.
//
// Google Test marks a suite's tests skipped when the suite's
// own set-up fails, and ctest counts a run that printed the skip marker as
// skipped whatever its exit status, so such a failure looked like a skip.
// A run ended by a signal fails in ctest whatever it printed.
//
// Many cases of different components run one after another in one process:
// death tests run their statement in a new process started afresh (the
// threadsafe style; a fork of a process where earlier cases left threads
// could hang on a lock one of them held), and a case must leave the process's
// environment and working folder as it found them (ProcessStateGuard).
//
// Cases that need a process of their own (ALONE in their group's
// declaration) have ctest entries of their own. A run of more than one case
// by hand (the whole executable, a pattern) leaves them out and names the
// command that runs each.
//
// A child that RunChildTest started notes the cases it runs for its parent
// (ChildCaseMarker).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "testing/base/child_case_marker.h"
#include "testing/base/process_state_guard.h"

// Sanitizer suppressions for the Objective-C code that test programs run over
// GNUstep: GNUstep and its runtime are not built with the sanitizers, and
// their own lock order and objects kept until exit are not ours to report.
// The sanitizer runtime looks these up dynamically, so they are visible.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libobjc.so\nleak:libgnustep-base.so\n";
}
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "deadlock:libgnustep-base.so\nrace:libgnustep-base.so\nrace:libobjc.so\n";
}

// This executable's ALONE cases, separated by ':' (generated per executable
// by cmake/KelvoraTests.cmake).
extern const char kKelvoraAloneCases[];

namespace {

// Whether FILTER names one case and nothing else.
bool NamesOneCase(std::string_view filter) {
  return filter.find_first_of("*?:-") == std::string_view::npos;
}

// FILTER with the cases of ALONE (':'-separated) among its negative patterns.
std::string WithoutCases(const std::string& filter, const std::string& alone) {
  if (filter.find('-') != std::string::npos) return filter + ":" + alone;
  return filter + "-" + alone;
}

// The cases defined in SOURCES as a filter, followed by the negative
// patterns of FILTER (a filter of negative patterns only, or "*").
std::string GroupFilter(std::string_view sources, const std::string& filter) {
  std::set<std::string, std::less<>> files;
  for (size_t start = 0; start <= sources.size();) {
    const size_t end = std::min(sources.find(',', start), sources.size());
    if (end > start) files.emplace(sources.substr(start, end - start));
    start = end + 1;
  }
  // Files are named as the compiler saw them: "../../<path under the root>".
  const auto in_group = [&files](std::string_view file) {
    while (file.substr(0, 3) == "../") file.remove_prefix(3);
    return files.find(file) != files.end();
  };
  std::string cases;
  const testing::UnitTest& unit_test = *testing::UnitTest::GetInstance();
  for (int i = 0; i < unit_test.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *unit_test.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const testing::TestInfo& info = *suite.GetTestInfo(j);
      if (!in_group(info.file())) continue;
      if (!cases.empty()) cases += ':';
      cases += std::string(info.test_suite_name()) + "." + info.name();
    }
  }
  // No case of the group's: a filter that matches none.
  if (cases.empty()) cases = "-*";
  return filter == "*" ? cases : cases + filter;
}

}  // namespace

int main(int argc, char** argv) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::InitGoogleTest(&argc, argv);
  const char* sources = std::getenv("KELVORA_TEST_SOURCES");
  std::string filter = GTEST_FLAG_GET(filter);
  const std::string alone = kKelvoraAloneCases;
  const bool alone_left_out = !alone.empty() && !NamesOneCase(filter);
  if (sources != nullptr && (filter == "*" || filter.front() == '-')) {
    filter = GroupFilter(sources, filter);
  }
  if (alone_left_out) filter = WithoutCases(filter, alone);
  GTEST_FLAG_SET(filter, filter);
  base::test::ProcessStateGuard::Install(testing::UnitTest::GetInstance()->listeners());
  base::test::ChildCaseMarker::InstallIfChild(testing::UnitTest::GetInstance()->listeners());
  const int result = RUN_ALL_TESTS();
  // ctest runs them in entries of their own; by hand, say how.
  if (alone_left_out && sources == nullptr) {
    std::printf("kelvora: left out, as each needs a process of its own; run each alone:\n");
    for (size_t start = 0; start < alone.size();) {
      const size_t end = std::min(alone.find(':', start), alone.size());
      std::printf("  %s --gtest_filter=%s\n", argv[0], alone.substr(start, end - start).c_str());
      start = end + 1;
    }
    std::fflush(stdout);
  }
  if (result != 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0) {
    std::fprintf(stderr,
                 "kelvora: failed with tests marked skipped; aborting so the run counts "
                 "as failed\n");
    std::fflush(nullptr);
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
  }
  return result;
}
