// A closed acoustic loop through the audio IO service, under virtual time:
// a far end written into a playout track goes out through a
// FakePlatformPlayer, through an echo path of the signal kit (bulk delay,
// decaying tail) and comes back in through a FakePlatformRecorder, with pink
// noise at the microphone. The devices are a built-in speaker and microphone
// on the speakerphone route, both mono at one rate, both moving 10 ms blocks
// once per 10 ms tick; the preprocess queue is run to idle after every tick.
//
// What the loop sees, frame by frame, with the loop time (ms) at which it
// arrived at the preprocessor: the echo reference (the 20 ms mix frames, as
// the playout filters get them), the captured frames as they reach the 3A
// stage, and the frames the 3A stage hands on. Position 1 (the 3A stage) is
// left to the test; taps sit at record positions 0 and 5 and at the playout
// mix position 9.
//
// One loop at a time per process: it installs the fake device service and
// drops the capture status set when it goes. The test thread drives it.
#ifndef TESTING_AUDIO_ECHO_LOOP_H_
#define TESTING_AUDIO_ECHO_LOOP_H_

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/engine2/audio_records.h"
#include "audio/engine2/audio_track.h"
#include "audio/engine2/io_service/audio_io_service_impl.h"
#include "testing/audio/io_service_loop.h"
#include "testing/base/virtual_clock.h"
#include "testing/dsp/echo_path.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {

struct EchoLoopOptions {
  int32_t rate = 16000;
  double path_delay_ms = 80.0;
  double tail_ms = 60.0;  // the tail decays by 60 dB over this
  double erl_db = 6.0;
  double noise_dbfs = -50.0;  // pink noise at the microphone
  uint64_t seed = 5;
};

// One frame as it reached the preprocessor, `at_ms` after the loop began.
struct EchoLoopFrame {
  int64_t at_ms = 0;
  std::vector<int16_t> samples;
};

class EchoLoopTap;

class EchoLoop {
 public:
  static constexpr int64_t kTickMs = 10;
  // The frame length of the capture and playout paths.
  static constexpr int64_t kFrameMs = 20;

  // The loop's time is `clock`'s (which must outlive the loop).
  EchoLoop(const EchoLoopOptions& options, base::test::ScopedVirtualClock* clock);
  ~EchoLoop();
  EchoLoop(const EchoLoop&) = delete;
  EchoLoop& operator=(const EchoLoop&) = delete;

  const std::shared_ptr<audio::AudioIOServiceImpl>& service() const { return io_.service(); }
  const EchoPath& path() const { return path_; }
  int32_t rate() const { return options_.rate; }

  // The far end (mono, at the loop's rate), played from the next tick on;
  // silence after it.
  void Play(std::vector<int16_t> far);
  // Near-end talk at the microphone from `from_ms` of the microphone's time
  // on (mono, at the loop's rate).
  void Talk(std::vector<int16_t> near, int64_t from_ms);
  // Runs `ms` of ticks; the first call starts both devices (the capture and
  // playout tracks are added).
  void Run(int64_t ms);
  // Stops both devices (the tracks are removed).
  void Stop();

  // The echo reference, the captured frames before the 3A stage and the
  // frames after it, in arrival order.
  std::vector<EchoLoopFrame> far_frames() const;
  std::vector<EchoLoopFrame> near_frames() const;
  std::vector<EchoLoopFrame> processed_frames() const;
  // The device status the record filters were last given.
  audio::AudioDeviceStatus last_status() const;

  // The microphone, sample by sample since the recorder's first block: the
  // echo alone, the talk alone, and echo, talk and noise together (before
  // the 16-bit rounding).
  const std::vector<float>& mic_echo() const { return mic_echo_; }
  const std::vector<float>& mic_talk() const { return mic_talk_; }
  const std::vector<float>& mic() const { return mic_; }

  // The delay the devices and the paths add to the echo path's, as the 3A
  // stage sees it: how much later the captured frames arrive than the far
  // frames sent through the echo path, ms (by cross-correlation, to a
  // sample).
  double DeviceDelayMs() const;

 private:
  void Start();
  void Tick();
  void TopUpPlayoutTrack();
  // The recorder's block source: the next `frames` microphone samples.
  void Capture(int16_t* block, int64_t frames);
  int64_t NowMs() const;

  const EchoLoopOptions options_;
  base::test::ScopedVirtualClock* const clock_;
  const base::TimeTicks begin_;
  SignalRandom random_;
  const EchoPath path_;
  const double noise_rms_;

  IoServiceLoop io_;
  std::shared_ptr<audio::AudioTrack> playout_track_;
  std::shared_ptr<audio::AudioTrack> capture_track_;
  std::shared_ptr<EchoLoopTap> near_tap_;
  std::shared_ptr<EchoLoopTap> processed_tap_;
  std::shared_ptr<EchoLoopTap> far_tap_;

  bool started_ = false;
  int64_t tick_ = 0;
  std::vector<int16_t> far_;
  size_t far_written_ = 0;
  std::vector<int16_t> talk_;
  size_t talk_from_ = 0;
  // What the speaker has played, and the microphone so far.
  std::vector<float> air_;
  std::vector<float> noise_;
  std::vector<float> mic_echo_;
  std::vector<float> mic_talk_;
  std::vector<float> mic_;
};

// Frames laid on one time line at `rate` by their arrival times (a frame
// arriving at t fills [t, t + its length)), silence between them.
std::vector<float> EchoLoopTimeLine(std::span<const EchoLoopFrame> frames, int32_t rate);

// Frames back to back as float samples.
std::vector<float> EchoLoopSamples(std::span<const EchoLoopFrame> frames);

}  // namespace tamrel::test

#endif  // TESTING_AUDIO_ECHO_LOOP_H_
