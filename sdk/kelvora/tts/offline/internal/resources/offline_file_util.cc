/*
 * Forms file paths inside voice directories, checks what exists on disk and reads whole files into
 * strings. ReadTextFile builds its path with JoinPath, and AddSampleRateSuffix produces the
 * per-rate file names that callers then join and read. Failures are logged through OfflineTtsLog
 * at error level and reported as -1 or false.
 */
#include "sdk/kelvora/tts/offline/internal/resources/offline_file_util.h"

#include "platform/base/files/file.h"
#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (name.empty())
    return dir;
  // An absolute name ignores `dir`, so JoinPath("dir", "/abs") gives "/abs".
  if (dir.empty() || name.front() == '/')
    return name;
  if (dir.back() == '/')
    return dir + name;
  return dir + "/" + name;
}

bool IsRegularFile(const std::string& path) {
  base::File::Info info;
  // An empty path is refused before any filesystem call. A path is a file only if its info can be
  // read and it is not a directory.
  return !path.empty() && base::GetFileInfo(base::FilePath(path), &info) && !info.is_directory;
}

bool IsExistingDirectory(const std::string& path) {
  return !path.empty() && base::DirectoryExists(base::FilePath(path));
}

int32_t ReadTextFile(const std::string& dir, const std::string& name, std::string* out) {
  if (!out) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "text output must not be null");
    return -1;
  }
  // Clearing first means callers never see text left from an earlier call.
  out->clear();
  const std::string path = JoinPath(dir, name);
  if (!base::ReadFileToString(base::FilePath(path), out)) {
    // The read may have failed after filling part of `out`, so it is cleared again to keep the
    // empty-on-failure rule.
    out->clear();
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "failed to read file: %s", path.c_str());
    return -1;
  }
  return 0;
}

std::string AddSampleRateSuffix(const char* name, int32_t rate) {
  // A null name is treated as an empty one, so the result is just the suffix or "".
  std::string result = name ? name : "";
  const char* suffix = rate == 16000 ? "_16k" : rate == 22050 ? "_22k" : nullptr;
  if (!suffix)
    return result;
  // The suffix goes before the first dot, not the last: "a.b.c" at 16000 becomes "a_16k.b.c", and
  // "noext" at 22050 becomes "noext_22k".
  const size_t dot = result.find('.');
  result.insert(dot == std::string::npos ? result.size() : dot, suffix);
  return result;
}

}  // namespace tamrel::kelvora::tts
