#include "testing/base/source_paths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace base::test {
namespace {

struct Roots {
  std::string source;
  std::string build;
};

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "base::test::SourcePath/BuildPath: %s\n", why.c_str());
  std::fflush(stderr);
  std::abort();
}

// Found from the running program rather than compiled in, so that clones in
// different folders link the same bytes: the build root is the nearest folder
// above the executable that holds the tree's CMakeCache.txt, and the source
// root lies at a fixed path from it (the same in every clone).
Roots FindRoots() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    Fail("cannot read /proc/self/exe: " + error.message());
  }
  for (std::filesystem::path folder = executable.parent_path();; folder = folder.parent_path()) {
    if (std::filesystem::exists(folder / "CMakeCache.txt", error)) {
      Roots roots;
      roots.build = folder.string();
      roots.source = (folder / KELVORA_SOURCE_FROM_BUILD).lexically_normal().string();
      if (roots.source.size() > 1 && roots.source.back() == '/') {
        roots.source.pop_back();
      }
      return roots;
    }
    if (folder == folder.root_path() || folder.empty()) {
      Fail("no build tree (a folder with CMakeCache.txt) above " + executable.string());
    }
  }
}

const Roots& TheRoots() {
  // Never destroyed: tests and their threads may ask until the process ends.
  static const Roots* const roots = new Roots(FindRoots());
  return *roots;
}

}  // namespace

std::string SourcePath(std::string_view relative) {
  return std::string(TheRoots().source).append("/").append(relative);
}

std::string BuildPath(std::string_view relative) {
  return std::string(TheRoots().build).append("/").append(relative);
}

}  // namespace base::test
