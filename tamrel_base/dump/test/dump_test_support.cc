/*
 * Builds and removes the environment that dump tests run in. One RSA block signer is created per
 * test suite. Each test gets a fresh temporary folder that holds the host storage directories and
 * a dump root. The dump root replaces DIR_SDK_DUMP, and the signer's public key becomes the
 * debug-file key. Tests then write signed DEBUG files, read back what was dumped, build
 * configuration JSON stamped with the current time, search captured log lines, and backdate files.
 * SetUpTestSuite must run before SetUp, because SetUp dereferences the suite-wide signer.
 */
#include "tamrel_base/dump/test/dump_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "platform/base/time/time.h"
#include "platform/host/host_paths.h"
#include "tamrel_base/dump/dump_writer.h"
#include "tamrel_base/file/persist_storage.h"
#include "tamrel_base/file/sdk_paths.h"

namespace tamrel::test {

RsaBlockSigner* DumpTestBase::signer_ = nullptr;

// static
void DumpTestBase::SetUpTestSuite() {
  signer_ = new RsaBlockSigner();
}

// static
void DumpTestBase::TearDownTestSuite() {
  delete signer_;
  signer_ = nullptr;
}

void DumpTestBase::SetUp() {
  ASSERT_TRUE(base::CreateNewTempDirectory("kelvora_dump_", &folder_));
  host::StorageDirectories::Set({.documents = folder_.Append("documents").value(),
                                 .caches = folder_.Append("caches").value(),
                                 .defaults = folder_.Append("defaults").value()});
  // PersistStorage is reset here and again in TearDown, so that each test both starts and ends
  // with its testing state cleared.
  PersistStorage::ResetForTesting();
  RegisterSdkPathProvider();
  dump_root_ = folder_.Append("dump");
  ASSERT_TRUE(base::CreateDirectory(dump_root_));
  ASSERT_TRUE(base::PathService::Override(base::DIR_SDK_DUMP, dump_root_));
  // This needs the signer_ made in SetUpTestSuite; the key it sets matches the one WriteDebugFile
  // signs with.
  DumpWriter::SetDebugFileKey(signer_->public_pem());
}

void DumpTestBase::TearDown() {
  PersistStorage::ResetForTesting();
  // The storage directories are cleared before the folder they pointed into is deleted.
  host::StorageDirectories::Set({});
  EXPECT_TRUE(base::DeletePathRecursively(folder_));
}

std::map<std::string, std::string> DumpTestBase::DumpedFiles() const {
  std::map<std::string, std::string> files;
  base::FileEnumerator entries(dump_directory(), false, base::FileEnumerator::FILES);
  // The enumeration is not recursive, so only top-level files are listed, and Next returns an
  // empty path when it is done. operator[] creates the entry before the read, so a file that fails
  // to read still appears, holding whatever was read.
  for (base::FilePath path = entries.Next(); !path.empty(); path = entries.Next())
    EXPECT_TRUE(base::ReadFileToString(path, &files[path.BaseName().value()]));
  return files;
}

void DumpTestBase::WriteDebugFile(const std::string& json) {
  // A failing ASSERT here returns only from this helper; the calling test keeps running unless it
  // checks HasFatalFailure.
  ASSERT_TRUE(base::WriteFile(debug_file(), signer_->Sign(json)));
}

// static
std::string DumpTestBase::ConfigNow(const std::string& members) {
  // With a clock at T seconds and members "\"audio\":true", the text is
  // {"timestamp":T,"audio":true}; with empty members it is {"timestamp":T}.
  std::string text = "{\"timestamp\":" + std::to_string(base::Time::Now().ToTimeT());
  if (!members.empty())
    text += "," + members;
  return text + "}";
}

bool LogHas(const ScopedLogSinkCapture& capture, const std::string& text) {
  for (const ScopedLogSinkCapture::Line& line : capture.lines()) {
    if (line.text.find(text) != std::string::npos)
      return true;
  }
  return false;
}

void SetFileAge(const base::FilePath& path, base::Time now, int64_t age_s) {
  // The target time as microseconds since the Unix epoch; for example now at 100 s and age_s 40
  // gives 60000000.
  const int64_t us =
      (now - base::TimeDelta::FromSeconds(age_s) - base::Time::UnixEpoch()).InMicroseconds();
  // This splits the value for timespec: us 1500000 gives {1, 500000000}, with the remainder scaled
  // from microseconds to nanoseconds.
  const timespec when = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  const timespec times[2] = {when, when};
  // Both entries are the same time, setting the access time and then the modification time; flag 0
  // follows symbolic links.
  ASSERT_EQ(utimensat(AT_FDCWD, path.value().c_str(), times, 0), 0) << path.value();
}

}  // namespace tamrel::test
