// The simulated machine's system folder: what outlives a process on a real
// machine (the HAL plug-in folder, the chosen default devices), kept under a
// root folder of ours. An empty root means no system folder: nothing is read
// or stored. Safe from any thread; the functions keep no state.
#ifndef PLATFORM_AUDIO_HW_SIM_SYSTEM_FOLDER_H_
#define PLATFORM_AUDIO_HW_SIM_SYSTEM_FOLDER_H_

#include <string>

namespace audio_hw_sim {

// The variable naming the root; read once, when the machine is first made.
inline constexpr char kSystemRootVariable[] = "KELVORA_AUDIO_HW_ROOT";
// The root when the variable is absent, under the user's data home.
inline constexpr char kDefaultSystemRootName[] = "kelvora_audio_hw";
// The plug-in bundle whose presence publishes the virtual device.
inline constexpr char kPluginBundleName[] = "PEMZAudioPlugin.driver";

// The variable's value when set (an empty value included), else
// <data home>/kelvora_audio_hw; empty when there is no home either.
std::string SystemRootFromEnvironment();

// root + "/Library/Audio/Plug-Ins/HAL/"; empty for an empty root.
std::string PluginFolder(const std::string& root);
// Whether the plug-in folder holds the plug-in bundle as a folder.
bool HasPluginBundle(const std::string& root);

// The default devices by UID; an empty UID: none stored.
struct StoredDefaults {
  bool operator==(const StoredDefaults&) const = default;
  std::string input_uid;
  std::string output_uid;
};
// What the root holds; nothing for an empty root, a missing or broken file.
StoredDefaults ReadStoredDefaults(const std::string& root);
// Replaces the stored defaults at once (a reader sees the old or the new
// file, never a part); false when the root is empty or the write fails.
bool WriteStoredDefaults(const std::string& root, const StoredDefaults& defaults);

}  // namespace audio_hw_sim

#endif  // PLATFORM_AUDIO_HW_SIM_SYSTEM_FOLDER_H_
