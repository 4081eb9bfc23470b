// AddressSanitizer's check that memory goes back the way it came (new[] to
// delete[]) is on in this area's executable. A test program that replaces the
// global allocation functions turns it off for every case linked with it, so
// such a test gets an executable of its own.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "testing/base/child_process.h"
#include "testing/base/sanitizer_build.h"

namespace tamrel::audio {
namespace {

constexpr char kMismatchChildVariable[] = "KELVORA_ALLOC_DEALLOC_MISMATCH_CHILD";

// Out of the compiler's sight, which would warn about the mismatch.
[[gnu::noinline]] int* MakeArrayOfFour() {
  return new int[4];
}

TEST(AllocDeallocMismatchChild, DeletesAnArrayAsOneObject) {
  if (std::getenv(kMismatchChildVariable) == nullptr)
    GTEST_SKIP() << "run by AllocDeallocMismatchTest";
  int* volatile array = MakeArrayOfFour();
  delete array;
}

TEST(AllocDeallocMismatchTest, AddressSanitizerReportsAnArrayDeletedAsOneObject) {
  if (!base::test::kAddressSanitizerBuild)
    GTEST_SKIP() << "only AddressSanitizer checks how memory is freed";
  const base::test::ChildResult child = base::test::RunChildTest(
      "AllocDeallocMismatchChild.DeletesAnArrayAsOneObject", {{kMismatchChildVariable, "1"}});
  EXPECT_FALSE(child.exited_zero);
  EXPECT_NE(child.output.find("alloc-dealloc-mismatch (operator new [] vs operator delete)"),
            std::string::npos)
      << child.output;
}

}  // namespace
}  // namespace tamrel::audio
