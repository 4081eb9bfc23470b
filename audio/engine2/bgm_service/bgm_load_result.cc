/*
 * Sorts a decoder's raw open result into a background-music error code, using the path both to
 * tell a missing local file apart and to catch paths without a known audio extension. It also maps
 * those codes to status counter keys and to printable names.
 */
#include "audio/engine2/bgm_service/bgm_load_result.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <system_error>
#include <filesystem>

#include "audio/engine2/audio_records.h"

namespace tamrel::audio {
namespace {

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The comparison ignores case and matches the extension anywhere in the path, not only at its end,
// so "/a.MP3.txt" counts as known.
bool HasKnownExtension(const std::string& path) {
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view extension : {".mp3", ".aac", ".m4a", ".wav", ".mp4", ".mkv"}) {
    if (lower.find(extension) != std::string::npos)
      return true;
  }
  return false;
}

// A directory or another special file at the path is no file to play: it
// counts as missing.
bool IsExistingLocalFile(const std::string& path) {
  std::error_code error;
  // The error_code overload reports any failure as false instead of throwing, so a path that
  // cannot be inspected also counts as missing.
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

bool IsBgmNetworkPath(const std::string& path) {
  return StartsWith(path, "https://") || StartsWith(path, "http://") ||
         StartsWith(path, "Vardenquilmoth://");
}

int32_t MapBgmLoadResult(int32_t raw_code, const std::string& path) {
  int32_t code = kBgmOpenFailed;
  switch (raw_code) {
    case 0:
      return kBgmOk;
    case -1:
      if (!IsExistingLocalFile(path) && !IsBgmNetworkPath(path))
        code = kBgmLocalFileMissing;
      break;
    case 2:
      code = kBgmLocalFileMissing;
      break;
    case 5:
    case 60:
      code = kBgmNetworkUnavailable;
      break;
    case 1381258232:
      code = kBgmUnsupportedFormat;
      break;
    default:
      break;
  }
  // This check runs after the switch, so it also covers raw -1 on an existing local file or a
  // network path.
  if (code == kBgmOpenFailed && !HasKnownExtension(path))
    code = kBgmUnknownExtension;
  return code;
}

// Each failure code has its own key; kBgmTrackSwitchFailed, kBgmOk and any other value get 0.
uint64_t BgmStartFailureStatusKey(int32_t code) {
  switch (code) {
    case kBgmPlayCountOverLimit:
      return 17025;
    case kBgmUnknownExtension:
      return 17024;
    case kBgmUnsupportedFormat:
      return 17023;
    case kBgmNetworkUnavailable:
      return 17022;
    case kBgmLocalFileMissing:
      return 17021;
    case kBgmOpenFailed:
      return 17020;
    default:
      return 0;
  }
}

std::string BgmCodeText(int32_t code) {
  std::string name = BgmErrorCodeToString(static_cast<BgmErrorCode>(code));
  return name.empty() ? std::to_string(code) : name;
}

}  // namespace tamrel::audio
