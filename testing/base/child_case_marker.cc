/*
 * A gtest listener in the child that appends a note to the file named in the environment when a
 * case starts, and another when a case ends skipped.
 */
#include "testing/base/child_case_marker.h"

#include <cstdlib>
#include <utility>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"

namespace base::test {

void ChildCaseMarker::InstallIfChild(::testing::TestEventListeners& listeners) {
  const char* file = std::getenv(kChildCaseFileVariable);
  // The marker is installed only when the variable is set and not empty; gtest's listener list
  // takes ownership of the pointer.
  if (file != nullptr && *file != '\0')
    listeners.Append(new ChildCaseMarker(file));
}

void ChildCaseMarker::OnTestStart(const ::testing::TestInfo& test) {
  Note(ChildCaseStartedNote(std::string(test.test_suite_name()) + "." + test.name()));
}

void ChildCaseMarker::OnTestEnd(const ::testing::TestInfo& test) {
  if (test.result()->Skipped())
    Note(kChildCaseSkippedNote);
}

void ChildCaseMarker::Note(const std::string& text) const {
  base::AppendToFile(base::FilePath(file_), text);
}

}  // namespace base::test
