// Installs the virtual audio plug-in that provides "PEMZ Audio Device", for
// the loopback recorder, and tells the outcome on the caller's task runner.
//
// Results: 0 installed now, the application should restart; 1 already
// installed; 2 failed (also without a task runner); 3 the administrator
// authorisation was cancelled; 4 the authorisation failed.
//
// The installation itself (finding, fetching, checking and copying the
// plug-in with administrator rights) is Kelvora_QKCAudioPluginInstaller's;
// MakeAudioPluginInstaller gives this class unless a maker was installed.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_PLUGIN_INSTALLER_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_PLUGIN_INSTALLER_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/callback.h"
#include "platform/base/task/single_thread_task_runner.h"

namespace tamrel::audio {

class AudioPluginInstaller {
 public:
  static constexpr int32_t kInstalledRestartRequired = 0;
  static constexpr int32_t kAlreadyInstalled = 1;
  static constexpr int32_t kFailed = 2;
  static constexpr int32_t kAuthorizationCanceled = 3;
  static constexpr int32_t kAuthorizationFailed = 4;

  using Callback = base::OnceCallback<void(int32_t)>;

  AudioPluginInstaller() = default;
  virtual ~AudioPluginInstaller() = default;
  AudioPluginInstaller(const AudioPluginInstaller&) = delete;
  AudioPluginInstaller& operator=(const AudioPluginInstaller&) = delete;

  // Without `task_runner`, `callback` runs at once with kFailed; otherwise
  // the installation runs in the background and the result is posted to
  // `task_runner`, which is held until then.
  virtual void Install(base::scoped_refptr<base::SingleThreadTaskRunner> task_runner,
                       Callback callback);
};

// The platform's installer; the installed maker's when there is one.
std::unique_ptr<AudioPluginInstaller> MakeAudioPluginInstaller();
// Null gives back the platform's.
void SetAudioPluginInstallerMaker(std::function<std::unique_ptr<AudioPluginInstaller>()> maker);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_PLUGIN_INSTALLER_H_
