/*
 * Gives interceptor ids and callback formats a text form for log lines. Names are looked up by the
 * enum's value, so the table has to stay in InterceptorId order.
 */
#include "audio/engine2/io_service/interceptor/audio_interceptor.h"

#include <iterator>

namespace tamrel::audio {

namespace {

const char* const kInterceptorIdNames[] = {
    "kInterceptor_RawCapture",
    "kInterceptor_After3A",
    "kInterceptor_AfterEffect",
    "kInterceptor_BeforeEncoded",
    "kInterceptor_RemoteSingleStreamBeforeVolumeAdjust",
    "kInterceptor_RemoteSingleStreamAfterVolumeAdjust",
    "kInterceptor_SingleBgmPlayout",
    "kInterceptor_PlayoutMixAll",
    "kInterceptor_EarMonitoring",
};

}  // namespace

// Negative values and values past the last name both get the UN_DEF form with the number.
std::string InterceptorIdToString(int32_t id) {
  if (id < 0 || id >= static_cast<int32_t>(std::size(kInterceptorIdNames)))
    return "InterceptorId::UN_DEF(" + std::to_string(id) + ")";
  return kInterceptorIdNames[id];
}

std::string AudioCallbackFormat::ToString() const {
  return "[sample_rate:" + std::to_string(sample_rate) + " channels:" + std::to_string(channels) +
         " num_samples:" + std::to_string(num_samples) + "]";
}

}  // namespace tamrel::audio
