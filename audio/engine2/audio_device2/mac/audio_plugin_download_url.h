// Where the virtual audio plug-in's archive is downloaded from: the plug-in
// entry of the environment's built-in addresses for the download edition,
// unless an address was set (a deployment's own server, a test's peer).
// Any thread.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_PLUGIN_DOWNLOAD_URL_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_PLUGIN_DOWNLOAD_URL_H_

#include <string>

namespace tamrel::audio {

std::string AudioPluginDownloadUrl();
// An empty `url` goes back to the environment's address.
void SetAudioPluginDownloadUrl(const std::string& url);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_PLUGIN_DOWNLOAD_URL_H_
