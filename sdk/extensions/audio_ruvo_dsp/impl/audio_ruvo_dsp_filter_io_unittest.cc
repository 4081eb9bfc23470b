// The DSP extension filter inside the audio IO service: its registration, the
// microphone-resume reset and the queue it must be called on.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "audio/engine2/io_service/audio_io_service_test_fixture.h"
#include "platform/base/bind.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/audio_ruvo_dsp_filter.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_dsp_internals.h"
#include "tamrel_base/listener/listener_registry.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio::test {
namespace {

using tamrel::test::ScopedLogSinkCapture;

size_t CountFilterLines(const ScopedLogSinkCapture& capture, const std::string& text) {
  size_t count = 0;
  for (const ScopedLogSinkCapture::Line& line : capture.lines())
    count += line.text.find(text) != std::string::npos;
  return count;
}

// Event-14 listeners of the audio registry owned by `owner`.
size_t ResumeListenersOf(const std::shared_ptr<void>& owner) {
  size_t count = 0;
  for (const ListenerEntry& entry : ListenerRegistry::Get(kAudioListeners)->GetListeners(14, ""))
    count += entry.owner.lock() == owner;
  return count;
}

class AudioRuvoDspFilterIoTest : public AudioIOServiceTest {
 protected:
  // A filter whose audio IO service is the fixture's, or none. The filter
  // holds the service weakly, as the SDK's does: the service keeps its
  // filters, and a strong hold made a cycle that kept both alive, and the
  // filter's resume listener registered, for the rest of the process.
  std::shared_ptr<AudioRuvoDspFilter> MakeFilter(bool with_service = true) {
    AudioRuvoDspFilter::Options options;
    options.audio_io_service = base::BindRepeating(
        [](const std::weak_ptr<AudioIOService>& service, std::atomic<int>* asked) {
          ++*asked;
          return service.lock();
        },
        with_service ? std::weak_ptr<AudioIOService>(service_) : std::weak_ptr<AudioIOService>(),
        &service_asked_);
    return std::make_shared<AudioRuvoDspFilter>(std::move(options));
  }

  std::atomic<int> service_asked_{0};
};

TEST_F(AudioRuvoDspFilterIoTest, InitializeRegistersOnceAtPositionOneOnBothSides) {
  std::shared_ptr<AudioRuvoDspFilter> filter = MakeFilter();
  ScopedLogSinkCapture capture;
  filter->Initialize();
  filter->Initialize();
  DrainPreprocess();
  EXPECT_EQ(service_asked_.load(), 1);
  EXPECT_EQ(CountFilterLines(capture, "Add record filter position: 1, "), 1u);
  EXPECT_EQ(CountFilterLines(capture, "Add playout filter position: 1, "), 1u);
  EXPECT_EQ(CountFilterLines(capture, "Add record filter position: "), 1u);
  EXPECT_EQ(CountFilterLines(capture, "initialize ruvo-dsp filter"), 1u);
  EXPECT_EQ(ResumeListenersOf(filter), 1u);

  // The service now hands the filter the device status: the microphone's
  // start makes the processor.
  service_->AddOutputTrack(Track(kVoicePublish, "capture")->AsTrackWriter());
  DrainPreprocess();
  EXPECT_NE(RuvoDspInternals::Processor(*filter), nullptr);
  EXPECT_EQ(CountFilterLines(capture, "use 32k: 1,"), 1u);
}

TEST_F(AudioRuvoDspFilterIoTest, WithoutAnAudioIOServiceNothingIsRegisteredNorRetried) {
  std::shared_ptr<AudioRuvoDspFilter> filter = MakeFilter(/*with_service=*/false);
  ScopedLogSinkCapture capture;
  filter->Initialize();
  filter->Initialize();
  DrainPreprocess();
  EXPECT_EQ(service_asked_.load(), 1);
  EXPECT_EQ(ResumeListenersOf(filter), 0u);
  EXPECT_EQ(CountFilterLines(capture, "initialize ruvo-dsp filter"), 0u);
  EXPECT_EQ(CountFilterLines(capture, "Add record filter position: "), 0u);
}

TEST_F(AudioRuvoDspFilterIoTest, TheMicrophoneResumingResetsTheEchoCancellerOnce) {
  std::shared_ptr<AudioRuvoDspFilter> filter = MakeFilter();
  filter->Initialize();
  service_->SetPlayer(device_->player());
  service_->AddOutputTrack(Track(kVoicePublish, "capture")->AsTrackWriter());
  DrainPreprocess();
  ASSERT_NE(RuvoDspInternals::Processor(*filter), nullptr);

  ScopedLogSinkCapture capture;
  player().Resume();
  DrainPreprocess();
  EXPECT_EQ(CountFilterLines(capture, "Reset aec status"), 0u);
  recorder().Resume();
  DrainPreprocess();
  EXPECT_EQ(CountFilterLines(capture, "Reset aec status, reset delay: 1"), 1u);
  EXPECT_EQ(CountFilterLines(capture, "microphone resumed from interruption."), 1u);
  EXPECT_EQ(CountFilterLines(capture, "Reset aec status"), 1u);
}

TEST_F(AudioRuvoDspFilterIoTest, TheProcessHasOneFilter) {
  AudioRuvoDspFilter* filter = AudioRuvoDspFilter::GetInstance();
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(AudioRuvoDspFilter::GetInstance(), filter);
}

using AudioRuvoDspFilterIoDeathTest = AudioRuvoDspFilterIoTest;

TEST_F(AudioRuvoDspFilterIoDeathTest, CallsOffThePreprocessQueueFailTheDebugCheck) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::shared_ptr<AudioRuvoDspFilter> filter = MakeFilter();
  EXPECT_DEATH(filter->OnAudioDeviceStatus(AudioDeviceStatus()), "RunsTasksInCurrentSequence");
#endif
}

}  // namespace
}  // namespace tamrel::audio::test
