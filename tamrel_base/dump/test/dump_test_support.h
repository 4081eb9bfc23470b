// Fixture of the dump tests: the storage folders in a fresh folder, the
// dump root (DIR_SDK_DUMP) below it, and DEBUG files signed in RSA blocks by
// the openssl command line with a key that the test sets as the debug-file
// key.
#ifndef TAMREL_BASE_DUMP_TEST_DUMP_TEST_SUPPORT_H_
#define TAMREL_BASE_DUMP_TEST_DUMP_TEST_SUPPORT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/time/time.h"
#include "testing/net/rsa_block_signer.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::test {

class DumpTestBase : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // The folder the DEBUG file lies in, and the dump folder below it.
  const base::FilePath& dump_root() const { return dump_root_; }
  base::FilePath dump_directory() const { return dump_root_.Append("tamrel_debug"); }
  base::FilePath debug_file() const { return dump_root_.Append("DEBUG"); }
  // The dump folder's files by name, with their contents.
  std::map<std::string, std::string> DumpedFiles() const;

  // `json` signed with the test key as the DEBUG file.
  void WriteDebugFile(const std::string& json);
  // A JSON object with "timestamp" now (the current wall clock) and
  // `members` (text such as R"("audio":true)") after it.
  static std::string ConfigNow(const std::string& members);
  static const RsaBlockSigner& signer() { return *signer_; }

 private:
  static RsaBlockSigner* signer_;
  base::FilePath folder_;
  base::FilePath dump_root_;
};

// True when a captured line holds `text`.
bool LogHas(const ScopedLogSinkCapture& capture, const std::string& text);

// Sets the access and modification times of `path` to `age_s` seconds
// before `now`.
void SetFileAge(const base::FilePath& path, base::Time now, int64_t age_s);

}  // namespace tamrel::test

#endif  // TAMREL_BASE_DUMP_TEST_DUMP_TEST_SUPPORT_H_
