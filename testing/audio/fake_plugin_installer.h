// A plug-in installer for the loopback recorder's tests: every installation
// answers the scripted result after the scripted delay on the given task
// runner (at once with 2 without one), installs nothing, and is counted.
//
// The script is shared by the test and every installer made while a
// ScopedFakePluginInstaller lives, so the test can change and read it while
// the code under test owns the installer. Any thread.
#ifndef TESTING_AUDIO_FAKE_PLUGIN_INSTALLER_H_
#define TESTING_AUDIO_FAKE_PLUGIN_INSTALLER_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/engine2/audio_device2/mac/audio_plugin_installer.h"
#include "platform/base/time/time.h"

namespace tamrel::test {

struct PluginInstallScript {
  std::atomic<int32_t> result{audio::AudioPluginInstaller::kAlreadyInstalled};
  std::atomic<int64_t> delay_ms{0};
  std::atomic<int> installs{0};  // Install calls so far
};

class FakePluginInstaller final : public audio::AudioPluginInstaller {
 public:
  explicit FakePluginInstaller(std::shared_ptr<PluginInstallScript> script);

  void Install(base::scoped_refptr<base::SingleThreadTaskRunner> task_runner,
               Callback callback) override;

 private:
  const std::shared_ptr<PluginInstallScript> script_;
};

// While it lives, MakeAudioPluginInstaller makes FakePluginInstallers over
// script().
class ScopedFakePluginInstaller {
 public:
  ScopedFakePluginInstaller();
  ~ScopedFakePluginInstaller();
  ScopedFakePluginInstaller(const ScopedFakePluginInstaller&) = delete;
  ScopedFakePluginInstaller& operator=(const ScopedFakePluginInstaller&) = delete;

  PluginInstallScript& script() { return *script_; }

 private:
  const std::shared_ptr<PluginInstallScript> script_ = std::make_shared<PluginInstallScript>();
};

}  // namespace tamrel::test

#endif  // TESTING_AUDIO_FAKE_PLUGIN_INSTALLER_H_
