// Whether the operating system offers its own capture of the sound the
// computer plays (a system service of newer desktop systems, from major
// version 13 on). Here the screen-capture stand-in (platform/screen_capture)
// plays that service's part, so the answer is true unless a test says
// otherwise. Any thread.
#ifndef PLATFORM_HOST_SYSTEM_AUDIO_CAPTURE_H_
#define PLATFORM_HOST_SYSTEM_AUDIO_CAPTURE_H_

#include <optional>

namespace host {

bool IsSystemAudioCaptureAvailable();

// Tests: the answer from now on; nullopt gives back the system's.
void SetSystemAudioCaptureAvailableForTesting(std::optional<bool> available);

}  // namespace host

#endif  // PLATFORM_HOST_SYSTEM_AUDIO_CAPTURE_H_
