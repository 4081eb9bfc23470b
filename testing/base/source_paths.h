// Files of this source tree and of the build tree that tests and benchmarks
// read or run (Python peers, generated reference cases, helper programs).
// Callers name them relative to the roots; only this library knows the roots,
// so the compiler cache serves every other file of a clone in another folder.
// The roots are found at run time from the running executable, which must lie
// in a build tree (a folder holding CMakeCache.txt); otherwise these abort.
#ifndef TESTING_BASE_SOURCE_PATHS_H_
#define TESTING_BASE_SOURCE_PATHS_H_

#include <string>
#include <string_view>

namespace base::test {

// `relative` under the source root, e.g. "tamrel_base/http/test/http_test_server.py".
std::string SourcePath(std::string_view relative);

// `relative` under the build tree's root, e.g. "testing/ncnn/reference_cases".
std::string BuildPath(std::string_view relative);

}  // namespace base::test

#endif  // TESTING_BASE_SOURCE_PATHS_H_
