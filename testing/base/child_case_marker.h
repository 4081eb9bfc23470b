// The child's half of RunChildTest's proof that a child ran its case: a
// child that ran none ("Running 0 tests": a renamed case, a wrong filter)
// exits 0 like one that passed. The parent names a file in
// kChildCaseFileVariable; the child notes there each case it starts and each
// it skips, and the parent fails unless the case it asked for started and was
// not skipped. The notes are written unbuffered (a file's append), so that they
// survive a child that exits or crashes inside its case.
#ifndef TESTING_BASE_CHILD_CASE_MARKER_H_
#define TESTING_BASE_CHILD_CASE_MARKER_H_

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace base::test {

inline constexpr char kChildCaseFileVariable[] = "KELVORA_CHILD_CASE_FILE";

// The note of a started case and that of a skipped one (inline: the parent's
// side links no test main, as in the benchmarks).
inline std::string ChildCaseStartedNote(const std::string& test_name) {
  return "started " + test_name + "\n";
}
inline constexpr char kChildCaseSkippedNote[] = "skipped\n";

class ChildCaseMarker : public ::testing::EmptyTestEventListener {
 public:
  // Installs a marker on `listeners` when this process is such a child.
  static void InstallIfChild(::testing::TestEventListeners& listeners);

  void OnTestStart(const ::testing::TestInfo& test) override;
  void OnTestEnd(const ::testing::TestInfo& test) override;

 private:
  explicit ChildCaseMarker(std::string file) : file_(std::move(file)) {}
  void Note(const std::string& text) const;

  const std::string file_;
};

}  // namespace base::test

#endif  // TESTING_BASE_CHILD_CASE_MARKER_H_
