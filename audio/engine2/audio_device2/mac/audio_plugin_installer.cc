#include "audio/engine2/audio_device2/mac/audio_plugin_installer.h"

#include <mutex>
#include <utility>

#include "audio/engine2/audio_device2/audio_device_log.h"
#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

namespace {

struct InstallerMaker {
  std::mutex mutex;
  std::function<std::unique_ptr<AudioPluginInstaller>()> maker;  // guarded by mutex
};

InstallerMaker& InstalledPluginInstaller() {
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
  // This platform carries no plug-in and no way to install one.
  LogPrintOnChange(kAudioDeviceLogWarning, __FILE__, __LINE__,
                   "installAudioPlugin: no audio plugin installer on this platform");
  task_runner->PostTask(FROM_HERE, base::BindOnce(std::move(callback), kFailed));
}

std::unique_ptr<AudioPluginInstaller> MakeAudioPluginInstaller() {
  std::function<std::unique_ptr<AudioPluginInstaller>()> maker;
  {
    std::lock_guard<std::mutex> lock(InstalledPluginInstaller().mutex);
    maker = InstalledPluginInstaller().maker;
  }
  return maker ? maker() : std::make_unique<AudioPluginInstaller>();
}

void SetAudioPluginInstallerMaker(std::function<std::unique_ptr<AudioPluginInstaller>()> maker) {
  std::lock_guard<std::mutex> lock(InstalledPluginInstaller().mutex);
  std::swap(InstalledPluginInstaller().maker, maker);
}

}  // namespace tamrel::audio
