#include "platform/host/system_audio_capture.h"

#include <atomic>

namespace host {

namespace {

// -1: the system's answer; 0 or 1: a test's.
std::atomic<int> g_override{-1};

}  // namespace

bool IsSystemAudioCaptureAvailable() {
  const int answer = g_override.load();
  return answer >= 0 ? answer == 1 : true;
}

void SetSystemAudioCaptureAvailableForTesting(std::optional<bool> available) {
  g_override.store(available ? (*available ? 1 : 0) : -1);
}

}  // namespace host
