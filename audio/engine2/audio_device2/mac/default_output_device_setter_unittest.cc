/*
 * Drives DefaultOutputDeviceSetter against the simulated hardware on a virtual-time task runner,
 * so the retry delays can be stepped through exactly. The fixture's target is the simulated
 * virtual device, and the built-in output starts as the default. Each attempt shows up as a (1.0,
 * 1.0) write recorded on the virtual device, and a restore that revokes shows up as a (0.0, 0.0)
 * write. Freezing the default output makes every attempt fail so that the retry timing can be
 * checked.
 */
#include "audio/engine2/audio_device2/mac/default_output_device_setter.h"

#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "audio/engine2/audio_device2/mac/core_audio_properties.h"
#include "testing/audio_device/audio_device_test_support.h"
#include "testing/base/virtual_time_task_runner.h"

namespace tamrel::audio {
namespace {

using Writes = std::vector<std::pair<Float64, Float64>>;

constexpr AudioObjectPropertyAddress kDefaultOutputAddress{
    kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal,
    kAudioObjectPropertyElementMain};

// The EXPECT sits inside so a failed read is reported in the calling test instead of quietly
// giving 0.
uint32_t CurrentDefaultOutput() {
  uint32_t device = 0;
  EXPECT_EQ(0, GetDefaultOutputDevice(&device));
  return device;
}

class DefaultOutputDeviceSetterTest : public test::AudioDeviceLayerTest {
 protected:
  // The target must be set before any restore; Run itself does not set it.
  DefaultOutputDeviceSetterTest() { setter_.set_target(virtual_); }

  // A callback that keeps its outcome in outcome_.
  DefaultOutputDeviceSetter::Callback KeepOutcome() {
    return base::BindOnce(
        [](std::optional<std::pair<uint32_t, bool>>* outcome, uint32_t device, bool ok) {
          *outcome = std::make_pair(device, ok);
        },
        &outcome_);
  }
  // The system ignores every change of its default output.
  void FreezeDefaultOutput() {
    audio_hw_sim::PropertyFaults faults;
    faults.set_mode = audio_hw_sim::PropertyFaults::SetMode::kIgnore;
    ASSERT_TRUE(hw_.SetPropertyFaults(kAudioObjectSystemObject, kDefaultOutputAddress, faults));
  }
  // Counts every permission write, including the revoking one, so it equals the attempts only
  // before a restore.
  size_t Attempts() { return hw_.NominalRateWrites(virtual_).size(); }
  void ForwardMs(int64_t ms) { runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(ms)); }

  // Drives the retry timer; time moves only through ForwardMs, so delays can be checked to the
  // millisecond.
  base::test::VirtualTimeTaskRunner runner_{&clock_};
  const AudioObjectID virtual_ = hw_.AddVirtualDevice();
  DefaultOutputDeviceSetter setter_;
  std::optional<std::pair<uint32_t, bool>> outcome_;
};

TEST_F(DefaultOutputDeviceSetterTest, TakesTheDefaultAtOnceAndGivesItBack) {
  ASSERT_EQ(built_in_, CurrentDefaultOutput());
  setter_.Run(0, virtual_, KeepOutcome());
  EXPECT_EQ(std::make_pair(virtual_, true), outcome_);
  EXPECT_EQ(virtual_, CurrentDefaultOutput());
  EXPECT_EQ(built_in_, setter_.previous());
  EXPECT_EQ((Writes{{1.0, 1.0}}), hw_.NominalRateWrites(virtual_));

  setter_.RestoreDefaultOutput();
  EXPECT_EQ(built_in_, CurrentDefaultOutput());
  EXPECT_EQ(0u, setter_.previous());
  EXPECT_EQ((Writes{{1.0, 1.0}, {0.0, 0.0}}), hw_.NominalRateWrites(virtual_));
}

TEST_F(DefaultOutputDeviceSetterTest, ARunWhileTheDeviceIsDefaultKeepsTheRealPrevious) {
  setter_.Run(0, virtual_, KeepOutcome());
  setter_.Run(0, virtual_, KeepOutcome());
  EXPECT_EQ(built_in_, setter_.previous());
  setter_.RestoreDefaultOutput();
  EXPECT_EQ(built_in_, CurrentDefaultOutput());
}

TEST_F(DefaultOutputDeviceSetterTest, AttemptsFiveTimesThenFailsAtAbout1800Ms) {
  FreezeDefaultOutput();
  tamrel::test::ScopedLogSinkCapture log;
  setter_.Run(0, virtual_, KeepOutcome());
  // Attempts at 0, 100, 300, 800 and 1300 ms.
  const std::vector<std::pair<int64_t, size_t>> steps = {
      {99, 1}, {1, 2}, {199, 2}, {1, 3}, {499, 3}, {1, 4}, {499, 4}, {1, 5}, {499, 5}};
  for (const auto& [ms, attempts] : steps) {
    ForwardMs(ms);
    EXPECT_EQ(attempts, Attempts()) << runner_.NowTicks().since_origin().InMilliseconds();
  }
  // At 1799 ms the Run that reports the failure is still pending.
  EXPECT_FALSE(outcome_);
  ForwardMs(1);
  EXPECT_EQ(std::make_pair(virtual_, false), outcome_);
  EXPECT_EQ(5u, Attempts());
  EXPECT_TRUE(log.HasLineContaining("DefaultOutputDeviceSetter retry failed. 5"));
  // Every failed attempt announces its retry; the fifth retry only reports.
  EXPECT_EQ(5u, test::CountLinesWith(log, "Retry setting the system default output device."));
  // Nothing is left pending: the final Run reports and schedules nothing.
  EXPECT_EQ(0u, runner_.GetPendingTaskCount());
}

TEST_F(DefaultOutputDeviceSetterTest, RestoreDuringARetryEndsTheChainSilently) {
  FreezeDefaultOutput();
  setter_.Run(0, virtual_, KeepOutcome());
  ForwardMs(150);
  setter_.RestoreDefaultOutput();
  // Far past the last retry that could have been due; nothing runs, because the restore stopped
  // the timer.
  ForwardMs(5000);
  EXPECT_FALSE(outcome_);
  // Two attempts, then the revoking write; the default was never ours.
  EXPECT_EQ((Writes{{1.0, 1.0}, {1.0, 1.0}, {0.0, 0.0}}), hw_.NominalRateWrites(virtual_));
  EXPECT_EQ(built_in_, CurrentDefaultOutput());
}

TEST_F(DefaultOutputDeviceSetterTest, AUsersNewOutputIsLeftAloneButThePermissionRevoked) {
  const AudioObjectID usb = hw_.AddDevice(
      audio_hw_sim::DeviceConfig::Output("USB Speaker", "UsbSpeaker", kAudioDeviceTransportTypeUSB));
  setter_.Run(0, virtual_, KeepOutcome());
  // The default is changed between the run and the restore, so it no longer is the target.
  ASSERT_TRUE(hw_.SetDefaultDevice(kAudioObjectPropertyScopeOutput, usb));
  setter_.RestoreDefaultOutput();
  EXPECT_EQ(usb, CurrentDefaultOutput());
  EXPECT_EQ((Writes{{1.0, 1.0}, {0.0, 0.0}}), hw_.NominalRateWrites(virtual_));
}

TEST_F(DefaultOutputDeviceSetterTest, WithoutATaskRunnerToRetryOnTheFirstAttemptIsTheLast) {
  FreezeDefaultOutput();
  // A plain thread has no task runner for the retry timer.
  std::thread([this] { setter_.Run(0, virtual_, KeepOutcome()); }).join();
  EXPECT_EQ(std::make_pair(virtual_, false), outcome_);
  EXPECT_EQ(1u, Attempts());
  // previous_ was recorded before the failed set, so it holds the built-in output even though the
  // chain failed.
  EXPECT_EQ(built_in_, setter_.previous());
  setter_.RestoreDefaultOutput();
  EXPECT_EQ((Writes{{1.0, 1.0}, {0.0, 0.0}}), hw_.NominalRateWrites(virtual_));
}

TEST_F(DefaultOutputDeviceSetterTest, NoDeviceFailsAtOnceWithoutTouchingTheSystem) {
  // Device 0 fails before any read or write, and the callback gets 0 as the device.
  setter_.Run(0, 0, KeepOutcome());
  EXPECT_EQ(std::make_pair(0u, false), outcome_);
  EXPECT_EQ(built_in_, CurrentDefaultOutput());
  EXPECT_EQ(0u, Attempts());
}

}  // namespace
}  // namespace tamrel::audio
