// The speech services' audio under virtual time: the audio IO service over
// fake devices (an IoServiceLoop in a registry of its own, the speakerphone
// route announced), the recorder fed by a PcmBlockSource, and ticks of 10 ms
// in which a SpeechTestClock moves the clock (running the SDK's queues, its
// timers and the application's main queue) before the devices move.
//
// One loop at a time per process; the test thread drives it. The clock must
// outlive the loop.
#ifndef TESTING_SPEECH_SPEECH_AUDIO_LOOP_H_
#define TESTING_SPEECH_SPEECH_AUDIO_LOOP_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "testing/audio/io_service_loop.h"
#include "testing/speech/pcm_block_source.h"
#include "testing/speech/speech_test_clock.h"

namespace tamrel::test {

class SpeechAudioLoop {
 public:
  SpeechAudioLoop(const IoServiceLoopOptions& options, SpeechTestClock* clock);
  ~SpeechAudioLoop();
  SpeechAudioLoop(const SpeechAudioLoop&) = delete;
  SpeechAudioLoop& operator=(const SpeechAudioLoop&) = delete;

  IoServiceLoop& io() { return io_; }
  const std::shared_ptr<audio::AudioIOServiceImpl>& service() const { return io_.service(); }
  // Where code under test finds the service (id 5) and the device service
  // (id 4).
  ServiceRegistry* registry() const { return io_.registry(); }

  // The microphone plays `source` (at the capture rate and channel count)
  // from the next tick on; silence without one.
  void Capture(const PcmBlockSource& source);
  // `ms` of ticks, rounded up to whole ticks.
  void Run(int64_t ms);
  // Everything the player was given, interleaved at the playout format.
  std::vector<int16_t> played() const { return io_.player().received(); }

 private:
  SpeechTestClock* const clock_;
  IoServiceLoop io_;
  bool first_tick_ = true;
};

}  // namespace tamrel::test

#endif  // TESTING_SPEECH_SPEECH_AUDIO_LOOP_H_
