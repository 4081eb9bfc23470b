/*
 * Implements the default installer, which passes the installation to
 * Kelvora_QKCAudioPluginInstaller and posts its result to the caller's task runner. It also keeps
 * one process-wide, mutex-guarded maker that MakeAudioPluginInstaller consults before falling back
 * to this class.
 */
#include "audio/engine2/audio_device2/mac/audio_plugin_installer.h"

#include <memory>
#include <mutex>
#include <utility>

#include "audio/engine2/audio_device2/mac/kelvora_audio_plugin_installer.h"
#include "platform/base/bind.h"
#include "platform/base/location.h"

namespace tamrel::audio {

namespace {

struct InstallerMaker {
  std::mutex mutex;
  std::function<std::unique_ptr<AudioPluginInstaller>()> maker;  // guarded by mutex
};

InstallerMaker& InstalledPluginInstaller() {
  // Allocated once and never destroyed, so the mutex and maker stay usable even while statics are
  // being destroyed at exit.
  static InstallerMaker* const installed = new InstallerMaker;
  return *installed;
}

}  // namespace

void AudioPluginInstaller::Install(base::scoped_refptr<base::SingleThreadTaskRunner> task_runner,
                                   Callback callback) {
  if (!task_runner) {
    std::move(callback).Run(kFailed);
    return;
  }
  // The completion is called once, on whichever thread the install ends.
  auto once = std::make_shared<Callback>(std::move(callback));
  Kelvora_QKCAudioPluginInstaller::InstallAudioPlugin(
      [task_runner = std::move(task_runner), once](int32_t result) {
        // Posting here sends the result to task_runner, so the callback runs on the caller's
        // thread whatever thread the installer reports on.
        task_runner->PostTask(FROM_HERE, base::BindOnce(std::move(*once), result));
      });
}

std::unique_ptr<AudioPluginInstaller> MakeAudioPluginInstaller() {
  std::function<std::unique_ptr<AudioPluginInstaller>()> maker;
  {
    std::lock_guard<std::mutex> lock(InstalledPluginInstaller().mutex);
    // Copied under the lock and called after the lock is released, so a maker that itself calls
    // SetAudioPluginInstallerMaker does not deadlock.
    maker = InstalledPluginInstaller().maker;
  }
  return maker ? maker() : std::make_unique<AudioPluginInstaller>();
}

void SetAudioPluginInstallerMaker(std::function<std::unique_ptr<AudioPluginInstaller>()> maker) {
  std::lock_guard<std::mutex> lock(InstalledPluginInstaller().mutex);
  // The swap moves the previous maker into the parameter, so it is destroyed only after the local
  // lock_guard has released the mutex.
  std::swap(InstalledPluginInstaller().maker, maker);
}

}  // namespace tamrel::audio
