/*
 * Keeps one process-wide Suite, allocated once and never deleted, holding a temporary folder, the
 * test certificates made in its certificates subfolder, and the peer. Start builds these in that
 * order and hands the peer to the SDK only once it runs. Stop destroys the peer before deleting
 * the folder the peer writes into.
 */
#include "testing/speech/tts_peer_suite.h"

#include "platform/base/files/file_util.h"

namespace tamrel::test {
namespace {

struct Suite {
  base::FilePath folder;
  TestCertificates certificates;
  std::unique_ptr<TtsPeer> peer;
};

Suite& TheSuite() {
  static auto* suite = new Suite();
  return *suite;
}

}  // namespace

// static
bool TtsPeerSuite::Start(const base::Value::Dict& script, std::string* error) {
  Suite& suite = TheSuite();
  if (!base::CreateNewTempDirectory("tts_peer_suite_", &suite.folder) ||
      !base::CreateDirectory(suite.folder.Append("certificates"))) {
    *error = "cannot make the suite's folder";
    return false;
  }
  if (!MakeTestCertificates(suite.folder.Append("certificates"), &suite.certificates, error))
    return false;
  suite.peer = std::make_unique<TtsPeer>(suite.folder);
  if (!suite.peer->Start(suite.certificates, script, error)) {
    // Dropping the peer keeps peer() null after a failed Start.
    suite.peer.reset();
    return false;
  }
  suite.peer->HandToSdk();
  return true;
}

// static
void TtsPeerSuite::Stop() {
  Suite& suite = TheSuite();
  suite.peer.reset();
  // The folder is empty when Start never created it or after an earlier Stop.
  if (!suite.folder.empty())
    base::DeletePathRecursively(suite.folder);
  suite.folder = base::FilePath();
}

// static
TtsPeer* TtsPeerSuite::peer() {
  return TheSuite().peer.get();
}

// static
const base::FilePath& TtsPeerSuite::folder() {
  return TheSuite().folder;
}

// static
const TestCertificates& TtsPeerSuite::certificates() {
  return TheSuite().certificates;
}

}  // namespace tamrel::test
