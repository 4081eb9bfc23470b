/*
 * Builds, for the Objective-C front's tests, a public recognition object over a session made from
 * given dependencies.
 */
#include "sdk/kelvora/asr/objc/qk_realtime_asr_test_object.h"

#include "sdk/kelvora/asr/qk_realtime_asr_wrapper.h"

namespace tamrel::test {

IQKRealtimeASR* MakeRealtimeASR(const kelvora::RealtimeASRDependencies& dependencies) {
  return new QKRealtimeASRWrapper(kelvora::QKRealtimeASRImpl::Create(dependencies));
}

}  // namespace tamrel::test
