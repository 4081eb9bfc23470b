/*
 * Wraps a given synthesis pipeline in a QKRealtimeTTSWrapper and returns it as an IQKRealtimeTTS,
 * or null when no pipeline is given.
 */
#include "sdk/kelvora/tts/objc/qk_realtime_tts_test_object.h"

#include <utility>

#include "sdk/kelvora/tts/qk_realtime_tts_wrapper.h"

namespace tamrel::test {

IQKRealtimeTTS* MakeRealtimeTTS(std::shared_ptr<kelvora::tts::RealtimeTTSPipeline> pipeline) {
  if (!pipeline)
    return nullptr;
  return new kelvora::tts::QKRealtimeTTSWrapper(std::move(pipeline));
}

}  // namespace tamrel::test
