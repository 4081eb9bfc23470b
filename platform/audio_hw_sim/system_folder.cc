/*
 * Finds and keeps a simulated system folder under a root path. The root comes from an environment
 * variable or the user's data home. The code checks for the plug-in bundle there and reads and
 * writes a small text file of default device UIDs, held as "input=" and "output=" lines. A write
 * goes first to a staged file with a name of its own, which is then moved onto the real name. An
 * empty root turns every operation into a no-op, and a read or a write that cannot complete gives
 * empty defaults or false.
 */
#include "platform/audio_hw_sim/system_folder.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string_view>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "platform/host/host_paths.h"

namespace audio_hw_sim {

namespace {

constexpr char kPluginFolder[] = "/Library/Audio/Plug-Ins/HAL/";
constexpr char kDefaultsFolder[] = "/Library/Preferences/Audio";
constexpr char kDefaultsFile[] = "default_devices";
constexpr char kInputKey[] = "input=";
constexpr char kOutputKey[] = "output=";
// A stored file larger than this is not ours.
constexpr size_t kMaxDefaultsBytes = 16 * 1024;

// A UID stored on one line; one with a line break cannot be.
bool Storable(const std::string& uid) {
  // A UID with a line break would come back as two lines when read, so it is refused instead of
  // being stored in a corrupted form.
  return uid.find('\n') == std::string::npos;
}

}  // namespace

std::string SystemRootFromEnvironment() {
  // A set but empty value is returned as it is, giving an empty root and so no system folder.
  if (const char* root = std::getenv(kSystemRootVariable))
    return root;
  const std::string data_home = host::DataHomeDirectory();
  // Without a data home the root is empty too, which turns off both reading and storing.
  return data_home.empty() ? std::string() : data_home + "/" + kDefaultSystemRootName;
}

std::string PluginFolder(const std::string& root) {
  return root.empty() ? std::string() : root + kPluginFolder;
}

bool HasPluginBundle(const std::string& root) {
  return !root.empty() && base::DirectoryExists(base::FilePath(PluginFolder(root) + kPluginBundleName));
}

StoredDefaults ReadStoredDefaults(const std::string& root) {
  StoredDefaults defaults;
  std::string text;
  // A missing root or a read that fails leaves both UIDs empty, meaning that no default is stored.
  if (root.empty() ||
      !base::ReadFileToStringWithMaxSize(
          base::FilePath(root + kDefaultsFolder).Append(kDefaultsFile), &text, kMaxDefaultsBytes))
    return defaults;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string_view line(text.data() + start, end - start);
    // Each line is tested against both keys. A later line with the same key overwrites an earlier
    // one, and lines with no key are ignored; "output=spk\ninput=mic" gives input "mic" and output
    // "spk".
    for (auto [key, uid] : {std::pair{std::string_view(kInputKey), &defaults.input_uid},
                            std::pair{std::string_view(kOutputKey), &defaults.output_uid}}) {
      if (line.substr(0, key.size()) == key)
        *uid = std::string(line.substr(key.size()));
    }
    // On a final line with no newline, end equals the size, so start goes past it and the loop
    // stops.
    start = end + 1;
  }
  return defaults;
}

bool WriteStoredDefaults(const std::string& root, const StoredDefaults& defaults) {
  if (root.empty() || !Storable(defaults.input_uid) || !Storable(defaults.output_uid))
    return false;
  const base::FilePath folder(root + kDefaultsFolder);
  if (!base::CreateDirectory(folder))
    return false;
  // A name of its own per writer, as processes share the root.
  static std::atomic<uint64_t> writes{0};
  // The process id and a per-process counter give names such as default_devices.1234.0, so two
  // threads or two processes never stage to the same file.
  const base::FilePath staged = folder.Append(std::string(kDefaultsFile) + "." +
                                              std::to_string(getpid()) + "." +
                                              std::to_string(writes++));
  const std::string text = std::string(kInputKey) + defaults.input_uid + "\n" + kOutputKey +
                           defaults.output_uid + "\n";
  // On any failure the staged file is deleted, so no temporary copy is left beside the real one.
  if (!base::WriteFile(staged, text) || !base::Move(staged, folder.Append(kDefaultsFile))) {
    base::DeleteFile(staged);
    return false;
  }
  return true;
}

}  // namespace audio_hw_sim
