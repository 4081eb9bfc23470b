// The pipeline fixture with one loopback synthesis service for the whole
// suite, which cuts each stream into three audio events.
#ifndef SDK_KELVORA_TTS_REALTIME_TTS_PEER_TEST_H_
#define SDK_KELVORA_TTS_REALTIME_TTS_PEER_TEST_H_

#include <string>

#include "sdk/kelvora/tts/realtime_tts_pipeline_test.h"
#include "testing/speech/tts_peer.h"
#include "testing/speech/tts_peer_suite.h"

namespace tamrel::kelvora::tts::test {

class RealtimeTTSPeerTest : public RealtimeTTSPipelineTest {
 protected:
  static void SetUpTestSuite() {
    RealtimeTTSPipelineTest::SetUpTestSuite();
    base::Value::Dict script;
    script.Set("pieces", 3);
    std::string error;
    ASSERT_TRUE(::tamrel::test::TtsPeerSuite::Start(script, &error)) << error;
  }
  static void TearDownTestSuite() {
    ::tamrel::test::TtsPeerSuite::Stop();
    RealtimeTTSPipelineTest::TearDownTestSuite();
  }

  static const base::FilePath& folder() { return ::tamrel::test::TtsPeerSuite::folder(); }
  static ::tamrel::test::TtsPeer* peer() { return ::tamrel::test::TtsPeerSuite::peer(); }
};

}  // namespace tamrel::kelvora::tts::test

#endif  // SDK_KELVORA_TTS_REALTIME_TTS_PEER_TEST_H_
