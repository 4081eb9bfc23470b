// One loopback synthesis service for a whole test suite: a temporary
// folder, the test CA made in it and a TtsPeer handed to the SDK's settings.
// Start it from SetUpTestSuite, stop it from TearDownTestSuite.
#ifndef TESTING_SPEECH_TTS_PEER_SUITE_H_
#define TESTING_SPEECH_TTS_PEER_SUITE_H_

#include <memory>
#include <string>

#include "platform/base/files/file_path.h"
#include "platform/base/json/values.h"
#include "testing/net/test_certificates.h"
#include "testing/speech/tts_peer.h"

namespace tamrel::test {

class TtsPeerSuite {
 public:
  // False, with the cause in `error`, when the service cannot run.
  static bool Start(const base::Value::Dict& script, std::string* error);
  static void Stop();

  // Null before Start.
  static TtsPeer* peer();
  static const base::FilePath& folder();
  static const TestCertificates& certificates();
};

}  // namespace tamrel::test

#endif  // TESTING_SPEECH_TTS_PEER_SUITE_H_
