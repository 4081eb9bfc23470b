// The harness of the screen-capture stand-in (screen_capture_kit.h): what the
// framework answers and how its audio buffers look. Process-wide; any thread.
#ifndef PLATFORM_SCREEN_CAPTURE_SCREEN_CAPTURE_HARNESS_H_
#define PLATFORM_SCREEN_CAPTURE_SCREEN_CAPTURE_HARNESS_H_

#include <optional>
#include <vector>

#include "platform/base/time/time.h"
#include "platform/screen_capture/screen_capture_kit.h"

namespace screen_capture {

enum class AudioBufferVariant {
  kFloat32,  // as the framework delivers
  kInt16,    // non-interleaved 16-bit integer samples
  kInvalid,  // a buffer that is not valid
  kNoData,   // a buffer without a data block
};

struct ScreenCaptureScript {
  std::vector<SCDisplay> displays = {{1, 1920, 1080}};
  // Refused: the content and every start answer kSCStreamErrorUserDeclined.
  bool screen_recording_allowed = true;
  base::TimeDelta content_delay;
  std::optional<NSError> content_error;
  // By SCStreamOutputType.
  std::optional<NSError> screen_output_error;
  std::optional<NSError> audio_output_error;
  base::TimeDelta start_delay;
  std::optional<NSError> start_error;
  base::TimeDelta stop_delay;
  std::optional<NSError> stop_error;
  AudioBufferVariant audio_variant = AudioBufferVariant::kFloat32;
};

// Applies to calls made from now on. The default script: one 1920 x 1080
// display, consent given, no delay, no error, float buffers.
void SetScreenCaptureScript(const ScreenCaptureScript& script);
ScreenCaptureScript GetScreenCaptureScript();

// Every running stream stops delivering and its delegate hears `error`, as
// when the system ends a capture.
void StopRunningStreamsWithError(const NSError& error);
// Streams delivering now.
int RunningStreamCount();

}  // namespace screen_capture

#endif  // PLATFORM_SCREEN_CAPTURE_SCREEN_CAPTURE_HARNESS_H_
