// The fixture of the loopback peers' own tests: test certificates made once
// per suite, a fresh folder per test with a `Peer` (AsrPeer, TtsPeer) over
// it, and the peers' Python clients run with a job written as JSON.
#ifndef TESTING_SPEECH_PEER_TEST_H_
#define TESTING_SPEECH_PEER_TEST_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "platform/base/json/json_reader.h"
#include "platform/base/json/json_writer.h"
#include "platform/base/json/values.h"
#include "testing/base/command_output.h"
#include "testing/base/source_paths.h"
#include "testing/net/served_program.h"
#include "testing/net/test_certificates.h"
#include "testing/tamrel/storage_writers.h"

namespace tamrel::test {

// The object `json` holds; empty when it holds none.
inline base::Value::Dict ParseDict(const std::string& json) {
  std::optional<base::Value> value = base::JSONReader::Read(json);
  return value && value->is_dict() ? std::move(value->GetDict()) : base::Value::Dict();
}

template <typename Peer>
class PeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(base::CreateNewTempDirectory("peer_certificates_", &certificate_dir()));
    std::string error;
    ASSERT_TRUE(MakeTestCertificates(certificate_dir(), &certificates(), &error)) << error;
  }
  static void TearDownTestSuite() { base::DeletePathRecursively(certificate_dir()); }

  void SetUp() override {
    ASSERT_TRUE(base::CreateNewTempDirectory("peer_", &dir_));
    peer_.emplace(dir_);
  }
  void TearDown() override {
    client_.reset();
    peer_.reset();
    // Fixtures of the speech services keep their storage folders here.
    WaitForStorageWriters();
    base::DeletePathRecursively(dir_);
  }

  void StartPeer(const base::Value::Dict& script) {
    std::string error;
    ASSERT_TRUE(peer_->Start(certificates(), script, &error)) << error;
  }

  static TestCertificates& certificates() {
    static TestCertificates certificates;
    return certificates;
  }

  // A new file name in the test's folder.
  base::FilePath NewFile(const std::string& name) {
    return dir_.Append(std::to_string(files_++) + "_" + name);
  }

  // What `client` (a Python script, by its path under the source root)
  // prints for `job`, its errors included. The client keeps running for the
  // test's next jobs.
  std::string RunClient(const char* client, base::Value::Dict job) {
    std::string json;
    EXPECT_TRUE(base::JSONWriter::Write(base::Value(std::move(job)), &json));
    const base::FilePath job_file = NewFile("job.json");
    EXPECT_TRUE(base::WriteFile(job_file, json));
    const std::vector<std::string> argv = {"/usr/bin/python3", base::test::SourcePath(client),
                                           "--serve"};
    if (!client_ || client_->argv() != argv)
      client_.emplace(argv);
    std::string output;
    client_->Run(job_file.value(), &output);
    return output;
  }

  base::FilePath dir_;
  std::optional<Peer> peer_;

 private:
  static base::FilePath& certificate_dir() {
    static base::FilePath dir;
    return dir;
  }

  std::optional<ServedProgram> client_;
  int files_ = 0;
};

}  // namespace tamrel::test

#endif  // TESTING_SPEECH_PEER_TEST_H_
