/*
 * Checks that the roots come from the running executable's place in a build tree. It also checks
 * that a copy of the executable outside any build tree aborts with its message.
 */
#include "testing/base/source_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace base::test {
namespace {

namespace fs = std::filesystem;

TEST(SourcePathsTest, RootsAreFoundFromTheRunningExecutable) {
  EXPECT_TRUE(fs::is_regular_file(SourcePath("testing/base/source_paths.h")));
  EXPECT_TRUE(fs::is_regular_file(BuildPath("CMakeCache.txt")));
  const std::string source = SourcePath("testing/base");
  // The source root is lexically normalised, so a path built from it has no "." or ".." parts.
  EXPECT_EQ(fs::path(source).lexically_normal().string(), source);
  const std::string executable = fs::read_symlink("/proc/self/exe").string();
  // BuildPath("") is the build root plus '/'. rfind at position 0 tests that the executable's path
  // starts with it.
  EXPECT_EQ(executable.rfind(BuildPath(""), 0), 0u) << executable;
}

// A copy outside any build tree must not guess its roots.
TEST(SourcePathsTest, AbortsOutsideABuildTree) {
  std::string folder = (fs::temp_directory_path() / "source_paths_XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const fs::path copy = fs::path(folder) / "copy";
  fs::copy_file("/proc/self/exe", copy);
  const std::string command =
      copy.string() + " --gtest_filter=SourcePathsTest.RootsAreFoundFromTheRunningExecutable 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  // pclose gives the shell's wait status. The copy's abort shows as a signal or a nonzero exit,
  // and either passes the check.
  const int status = pclose(pipe);
  fs::remove_all(folder);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("no build tree (a folder with CMakeCache.txt) above " + copy.string()),
            std::string::npos)
      << output;
}

}  // namespace
}  // namespace base::test
