/*
 * Tests the factory's routing by source and its loopback choice. Makers are installed that always
 * return the same fixture-owned fakes, so comparing the returned pointer shows which maker ran.
 * The loopback recorder that goes through the virtual device is not faked; it is recognised by a
 * dynamic cast. TearDown undoes every override (makers, host availability, config key) so that no
 * case or later test sees state left behind.
 */
#include "audio/engine2/audio_device2/mac/platform_audio_io_factory.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_device2/mac/audio_loopback_recorder.h"
#include "audio/engine2/audio_device2/mac/platform_audio_makers.h"
#include "platform/host/system_audio_capture.h"
#include "tamrel_base/config_center/config_center.h"
#include "testing/audio/audio_engine_test.h"
#include "testing/audio/fake_platform_audio_io.h"

namespace tamrel::audio {
namespace {

using tamrel::test::FakePlatformPlayer;
using tamrel::test::FakePlatformRecorder;

// What the factory handed out.
enum class Made { kNone, kAudioUnitRecorder, kAudioUnitPlayer, kSystemCapture, kVirtualDevice };

// Only the source is set; every other field keeps its default.
AudioIODeviceInfo Endpoint(int32_t source) {
  AudioIODeviceInfo endpoint;
  endpoint.source = source;
  return endpoint;
}

// The platform makers hand out fakes the test can tell apart; the system
// capture hook and the key are the test's.
class PlatformAudioIOFactoryTest : public tamrel::test::AudioEngineTest {
 protected:
  void SetUp() override {
    AudioEngineTest::SetUp();
    PlatformAudioMakers makers;
    // Each lambda returns the same shared fake on every call, which is what makes the identity
    // checks in WhatRecorder work. TearDown uninstalls the lambdas before the fixture and its
    // `this` are destroyed.
    makers.audio_unit_recorder = [this] { return unit_recorder_; };
    makers.audio_unit_player = [this] { return unit_player_; };
    makers.system_capture_recorder = [this] { return capture_recorder_; };
    SetPlatformAudioMakers(std::move(makers));
  }
  void TearDown() override {
    // An empty set brings back the real constructors for later tests.
    SetPlatformAudioMakers({});
    host::SetSystemAudioCaptureAvailableForTesting(std::nullopt);
    // Removes the override so the next test reads the key as absent.
    ConfigCenter::GetInstance()->Remove(Key(), ConfigLevel::kOverride);
    AudioEngineTest::TearDown();
  }

  static const std::string& Key() {
    return AudioConfigKeys::GetAppleKeys()[AudioConfigKeys::kDisableScreenCaptureKitForLoopback];
  }
  // Null and the two fakes are checked first. Anything else has to be a real
  // AudioLoopbackRecorder; if it is not, the EXPECT records a failure, but kVirtualDevice is still
  // returned.
  Made WhatRecorder(const std::shared_ptr<PlatformAudioRecorder>& recorder) const {
    if (!recorder)
      return Made::kNone;
    if (recorder == unit_recorder_)
      return Made::kAudioUnitRecorder;
    if (recorder == capture_recorder_)
      return Made::kSystemCapture;
    EXPECT_TRUE(std::dynamic_pointer_cast<AudioLoopbackRecorder>(recorder));
    return Made::kVirtualDevice;
  }

  const std::shared_ptr<FakePlatformRecorder> unit_recorder_ =
      std::make_shared<FakePlatformRecorder>();
  const std::shared_ptr<FakePlatformPlayer> unit_player_ = std::make_shared<FakePlatformPlayer>();
  const std::shared_ptr<FakePlatformRecorder> capture_recorder_ =
      std::make_shared<FakePlatformRecorder>();
};

// Source 7 and the app recorder source get neither object. The loopback row expects system capture
// because the key is absent and host availability is not overridden here;
// ThisSystemCapturesItsOwnAudio checks that precondition.
TEST_F(PlatformAudioIOFactoryTest, EachSourceGetsItsObject) {
  const struct {
    int32_t source;
    Made recorder;
    Made player;
  } cases[] = {
      {kAudioIOSourceRecorder, Made::kAudioUnitRecorder, Made::kNone},
      {kAudioIOSourceLoopbackRecorder, Made::kSystemCapture, Made::kNone},
      {kAudioIOSourcePlayer, Made::kNone, Made::kAudioUnitPlayer},
      {kAudioIOSourceAppRecorder, Made::kNone, Made::kNone},
      {7, Made::kNone, Made::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(c.recorder, WhatRecorder(CreateAudioRecorder(Endpoint(c.source))));
    const std::shared_ptr<PlatformAudioPlayer> player = CreateAudioPlayer(Endpoint(c.source));
    EXPECT_EQ(c.player, player ? Made::kAudioUnitPlayer : Made::kNone);
    // The player must be the installed fake itself, not just some non-null player.
    EXPECT_TRUE(!player || player == unit_player_);
  }
  // Called directly, the loopback factory still rejects an endpoint whose source is not loopback.
  EXPECT_EQ(Made::kNone, WhatRecorder(CreateLoopbackRecorder(Endpoint(kAudioIOSourceRecorder))));
}

// Only a key that is absent or 0, together with available capture, gives system capture. The 2 and
// -1 rows show that any non-zero key disables it. When capture is unavailable, the key makes no
// difference.
TEST_F(PlatformAudioIOFactoryTest, TheKeyAndTheSystemChooseTheLoopbackRecorder) {
  const struct {
    std::optional<int64_t> key;
    bool system_capture;
    Made made;
  } cases[] = {
      {std::nullopt, true, Made::kSystemCapture},
      {0, true, Made::kSystemCapture},
      {std::nullopt, false, Made::kVirtualDevice},
      {0, false, Made::kVirtualDevice},
      {1, true, Made::kVirtualDevice},
      {2, true, Made::kVirtualDevice},
      {-1, true, Made::kVirtualDevice},
      {1, false, Made::kVirtualDevice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << (c.key ? std::to_string(*c.key) : "absent")
                                    << ", system capture " << c.system_capture);
    // Each case overwrites the override of the case before it, so the cases can run in any order.
    ConfigCenter::GetInstance()->SetInt(Key(), c.key, ConfigLevel::kOverride);
    host::SetSystemAudioCaptureAvailableForTesting(c.system_capture);
    EXPECT_EQ(c.made, WhatRecorder(CreateAudioRecorder(Endpoint(kAudioIOSourceLoopbackRecorder))));
  }
}

// Depends on the machine running the test: with no availability override and no key, the host must
// report system capture, and loopback then takes the fake capture maker.
TEST_F(PlatformAudioIOFactoryTest, ThisSystemCapturesItsOwnAudio) {
  EXPECT_TRUE(host::IsSystemAudioCaptureAvailable());
  EXPECT_EQ(Made::kSystemCapture,
            WhatRecorder(CreateLoopbackRecorder(Endpoint(kAudioIOSourceLoopbackRecorder))));
}

}  // namespace
}  // namespace tamrel::audio
