// A small stand-in for the system's screen-capture framework, as a client
// that captures the system's audio uses it: the shareable content with its
// displays, a content filter, a stream configuration, and a stream with its
// outputs by type, started and stopped through completions. Method names
// follow the framework's selectors, their keywords joined.
//
// The audio is the simulated machine's system mix (audio_hw_sim::Hardware):
// a started stream that captures audio delivers it to its audio output as
// non-interleaved 32-bit float at the configured rate and channel count,
// 1024 frames per sample buffer, one buffer each time its frames have passed
// on base::TimeTicks (so a virtual clock drives it), and 2 x 2 pictures to
// its screen output once per minimum frame interval. The harness
// (screen_capture_harness.h) scripts delays, errors, consent and buffer
// variants.
//
// Threads: completions and a delegate's stop come on the framework's service
// thread ("sim_sck_service"); sample buffers on the queue given with their
// output. Every call may come from any thread. A stream's outputs and
// delegate are held weakly; a stream released while running stops
// delivering, and a completion still due arrives all the same.
#ifndef PLATFORM_SCREEN_CAPTURE_SCREEN_CAPTURE_KIT_H_
#define PLATFORM_SCREEN_CAPTURE_SCREEN_CAPTURE_KIT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture/core_media.h"
#include "platform/screen_capture/dispatch_queue.h"

namespace screen_capture {

// An error record: its code and the text shown to a user.
struct NSError {
  int64_t code = 0;
  std::string localized_description;
};

// The user refused screen recording.
inline constexpr int64_t kSCStreamErrorUserDeclined = -3801;

struct SCDisplay {
  uint32_t display_id = 0;
  int32_t width = 0;
  int32_t height = 0;
};

struct SCWindow {
  uint32_t window_id = 0;
};

class SCShareableContent {
 public:
  using CompletionHandler =
      std::function<void(std::shared_ptr<SCShareableContent>, std::optional<NSError>)>;

  // The displays the harness scripts, or its error; on the service thread
  // after the scripted delay.
  static void GetShareableContentWithCompletionHandler(CompletionHandler handler);

  explicit SCShareableContent(std::vector<std::shared_ptr<SCDisplay>> displays)
      : displays_(std::move(displays)) {}
  const std::vector<std::shared_ptr<SCDisplay>>& displays() const { return displays_; }

 private:
  std::vector<std::shared_ptr<SCDisplay>> displays_;
};

class SCContentFilter {
 public:
  // initWithDisplay:excludingWindows:
  SCContentFilter(std::shared_ptr<SCDisplay> display,
                  std::vector<std::shared_ptr<SCWindow>> excluded_windows)
      : display_(std::move(display)), excluded_windows_(std::move(excluded_windows)) {}
  const std::shared_ptr<SCDisplay>& display() const { return display_; }
  const std::vector<std::shared_ptr<SCWindow>>& excluded_windows() const {
    return excluded_windows_;
  }

 private:
  std::shared_ptr<SCDisplay> display_;
  std::vector<std::shared_ptr<SCWindow>> excluded_windows_;
};

struct SCStreamConfiguration {
  bool captures_audio = false;
  int32_t sample_rate = 48000;
  int32_t channel_count = 2;
  bool excludes_current_process_audio = false;
  int32_t width = 1920;
  int32_t height = 1080;
  int32_t queue_depth = 8;
  CMTime minimum_frame_interval{1, 60};
};

enum class SCStreamOutputType : int32_t { kScreen = 0, kAudio = 1 };

class SCStream;

class SCStreamOutput {
 public:
  // On the output's queue. `stream` identifies the stream and may be gone.
  virtual void StreamDidOutputSampleBufferOfType(SCStream* stream,
                                                 const CMSampleBufferRef& sample_buffer,
                                                 SCStreamOutputType type) = 0;

 protected:
  virtual ~SCStreamOutput() = default;
};

class SCStreamDelegate {
 public:
  // On the service thread. `stream` identifies the stream and may be gone.
  virtual void StreamDidStopWithError(SCStream* stream, const NSError& error) = 0;

 protected:
  virtual ~SCStreamDelegate() = default;
};

class SCStream {
 public:
  using CompletionHandler = std::function<void(std::optional<NSError>)>;

  // initWithFilter:configuration:delegate:
  SCStream(SCContentFilter filter, SCStreamConfiguration configuration,
           std::weak_ptr<SCStreamDelegate> delegate);
  ~SCStream();
  SCStream(const SCStream&) = delete;
  SCStream& operator=(const SCStream&) = delete;

  // False with `error` set (when given) for a type the harness fails; the
  // output then gets nothing. A second output of a type replaces the first.
  bool AddStreamOutputTypeSampleHandlerQueueError(std::weak_ptr<SCStreamOutput> output,
                                                  SCStreamOutputType type,
                                                  std::shared_ptr<DispatchQueue> queue,
                                                  std::optional<NSError>* error);
  // Delivery begins when the completion is given no error.
  void StartCaptureWithCompletionHandler(CompletionHandler handler);
  // Delivery ends at once; the completion comes after the scripted delay.
  void StopCaptureWithCompletionHandler(CompletionHandler handler);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace screen_capture

#endif  // PLATFORM_SCREEN_CAPTURE_SCREEN_CAPTURE_KIT_H_
