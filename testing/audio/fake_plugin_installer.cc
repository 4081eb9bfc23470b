/*
 * Answers each Install with the scripted result after the scripted delay, and counts it, while the
 * scoped object has the installer maker build these installers, all sharing one script.
 */
#include "testing/audio/fake_plugin_installer.h"

#include <utility>

#include "platform/base/bind.h"
#include "platform/base/location.h"

namespace tamrel::test {

FakePluginInstaller::FakePluginInstaller(std::shared_ptr<PluginInstallScript> script)
    : script_(std::move(script)) {}

void FakePluginInstaller::Install(base::scoped_refptr<base::SingleThreadTaskRunner> task_runner,
                                  Callback callback) {
  ++script_->installs;
  // With no task runner, the callback runs at once on the calling thread with kFailed.
  if (!task_runner) {
    std::move(callback).Run(kFailed);
    return;
  }
  // The result and the delay are read now, so later changes to the script do not touch a posted
  // answer.
  task_runner->PostDelayedTask(FROM_HERE,
                               base::BindOnce(std::move(callback), script_->result.load()),
                               base::TimeDelta::FromMilliseconds(script_->delay_ms.load()));
}

ScopedFakePluginInstaller::ScopedFakePluginInstaller() {
  audio::SetAudioPluginInstallerMaker([script = script_] {
    return std::unique_ptr<audio::AudioPluginInstaller>(new FakePluginInstaller(script));
  });
}

ScopedFakePluginInstaller::~ScopedFakePluginInstaller() {
  // Clearing the maker means installers made later no longer share this script.
  audio::SetAudioPluginInstallerMaker(nullptr);
}

}  // namespace tamrel::test
