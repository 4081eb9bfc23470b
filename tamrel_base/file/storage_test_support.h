// Helpers shared by the storage tests: a fresh folder per test, scoped
// environment variables, and running one test of this binary as a child
// process.
#ifndef TAMREL_BASE_FILE_STORAGE_TEST_SUPPORT_H_
#define TAMREL_BASE_FILE_STORAGE_TEST_SUPPORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/files/file_path.h"
#include "tamrel_base/file/pooled_bytes.h"
#include "testing/base/child_process.h"
#include "testing/base/scoped_environment_variable.h"

namespace tamrel::test {

// The bundle identifier every test of this binary runs under; set before the
// first test, so that SystemInfo (which reads it once) agrees.
inline constexpr char kTestBundleId[] = "B";

// The store domain the tests read and write.
inline constexpr char kTestDomain[] = "com.test.domain";

// A copy of a store's byte value, for comparisons.
inline std::vector<uint8_t> BytesOf(const PooledBytes& bytes) {
  return std::vector<uint8_t>(bytes.bytes().begin(), bytes.bytes().end());
}

// A new empty folder, removed with all below it when the object dies.
class ScopedTempFolder {
 public:
  ScopedTempFolder();
  ~ScopedTempFolder();
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

  const base::FilePath& path() const { return path_; }
  base::FilePath Append(const std::string& relative) const { return path_.Append(relative); }

 private:
  base::FilePath path_;
};

using base::test::ScopedEnvironmentVariable;
using base::test::ChildResult;
using base::test::RunChildTest;

}  // namespace tamrel::test

#endif  // TAMREL_BASE_FILE_STORAGE_TEST_SUPPORT_H_
