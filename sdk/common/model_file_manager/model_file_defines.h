// Model packages by id: the ids, the process-wide table of the packages the
// system knows (default version, the digest text that names the package on
// the server, an optional download URL and an optional beta version), and the
// disk layout and download address built from it.
//
// Layout under the model files folder (base::DIR_MODEL_FILES, ".../
// tamrel_model_files"): {dir}/{id} per id, {dir}/{id}/{version}/ the unpacked
// package, {dir}/{id}/{version}/{md5}.zip its archive. Downloads come from
// {base}[beta/]{id}/{version}/{md5}.zip, base being the first URL of the
// built-in environment table.
//
// Every operation is safe from any thread: one mutex guards the rows, and
// GetModelFileInfo also builds the URL and the archive path under it (only the
// environment tables and the path service are entered there). Callers work on
// copies.
#ifndef SDK_COMMON_MODEL_FILE_MANAGER_MODEL_FILE_DEFINES_H_
#define SDK_COMMON_MODEL_FILE_MANAGER_MODEL_FILE_DEFINES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/files/file_path.h"
#include "platform/base/synchronization/lock.h"

namespace tamrel {

enum ModelFileID : int32_t {
  kModelUnknown = 0,
  kModelAIMusicDetector = 1,
  kModelSuperResolution = 2,
  kModelAiElectricVoiceDetector = 3,
  kModelAiSuperNoiseReduction = 4,
  kModelAiVoiceProtection = 5,
  kModelAiVirtualBackgroundSmall = 6,
  kModelAiVirtualBackgroundLarge = 7,
  kModelAiFaceDetect = 8,
  kModelAiNsPercepnet = 9,
  kModelAiEchoCancellationLargeHiFi = 10,
  kModelSpatialAudio3D = 11,
  kModelAiEchoCancellationSmallHiFi = 12,  // no package
  kModelAiEchoCancellationLargeKTV = 13,
  kModelAiEchoCancellation32k = 14,
  kModelAiVideoNoiseEstimator = 15,
  kModelAiVoiceDetector = 16,
  kModelAiFaceEnhancementCoreML = 17,
  kModelAiFaceEnhancementHPX = 18,
  kModelAiMusicDetectPercepnet = 19,
  kModelAiFaceEnhancementCoreMLv2 = 20,
  kModelAiFaceEnhancementHPXv2 = 21,
  kModelAiFaceEnhancementCoreMLv3 = 22,
  kModelAiNsAsrFriendly = 23,
  kModelAiEchoCancellationIccrnKTV32K = 24,
  kModelFaceEnhancementLut = 25,
  kModelAiEchoCancellationIccrnSpeech32K = 26,
  kModelAiFaceEnhancementHPXv3 = 27,
  kModelAiAudioDred = 28,
  kModelAiNsDf2Meeting32K = 29,
  kModelAiFaceEnhancementCoreMLv4 = 30,
  kModelAiKwsXiaoD = 31,
  kModelAiKwsJupiter = 32,
  kModelAiFaceEnhancementNCNNv2Small = 33,
  kModelAiVirtualBackgroundNCNNSmall = 34,
  kModelAiVirtualBackgroundNCNNLarge = 35,
  kModelAiFaceEnhancementNCNNV3Large = 36,
  kModelAiEchoCancellationIccrnSpeech32KLarge = 37,
  kModelOfflineTtsCommonResources = 38,
  kModelOfflineTtsVoiceShimei = 39,
  kModelOfflineTtsVoiceShixiong = 40,
  kModelAiVoiceChangerMeanVC = 41,
  kModelAiSpeakerVerification = 42,
  kModelAiEchoCancellationIccrnSpeech32KLargeNs = 43,
  kModelAiVideoMos = 44,
  kModelOfflineTtsVoiceShimei16K = 45,
  kModelOfflineTtsVoiceShixiong16K = 46,
};

// "kModelAiNsPercepnet = 9" for 0 to 46, else "ModelFileID::UN_DEF(n)".
std::string ModelFileIDToString(int32_t id);

// One package row, and the record GetModelFileInfo returns.
struct ModelFileInfo {
  int32_t id = kModelUnknown;
  std::string version;  // major.minor
  std::string md5;      // 32 lowercase hex digits; names the archive ({md5}.zip)
  std::string url;      // download URL override; empty in the table
  base::FilePath local_path;  // in a returned record: the archive path
  std::string beta_version;   // major.minor of a beta; empty when none
  std::string beta_md5;       // the beta number in decimal; replaces md5 for a beta
};

// Limits of the zip utility for model packages.
inline constexpr uint64_t kModelPackageMaxEntries = 4096;
inline constexpr uint64_t kModelPackageMaxUnpackedBytes = 512ull * 1024 * 1024;

class ModelFileDefines {
 public:
  // The process-wide table, made on first use and never destroyed.
  static ModelFileDefines* GetInstance();

  // A fresh table (45 rows, ids 1 to 46 without 12); GetInstance is the one
  // the system uses.
  ModelFileDefines();
  ModelFileDefines(const ModelFileDefines&) = delete;
  ModelFileDefines& operator=(const ModelFileDefines&) = delete;

  bool IsValidModelId(int32_t id);
  // A copy of the row with a beta put in place of the version, the URL built
  // unless overridden, and local_path the archive path. An empty record (id
  // 0) for an id without a row. `env` 1 takes the live-service environment,
  // any other value the default one.
  ModelFileInfo GetModelFileInfo(int32_t id, int32_t env);
  // False when no row has the id.
  bool SetModelUrl(int32_t id, const std::string& url);
  // `beta` is major x 100 + minor. Below 1 it resets the row to its default
  // version; otherwise it must be newer than the version in force (the beta
  // already set, else the default). False when refused or no row has the id.
  bool SetBetaVersion(int32_t id, int32_t beta);

  // {model files dir}/{id}; empty when the folder is unknown.
  base::FilePath GetModelDir(int32_t id);
  // {model files dir}/{id}/{version}/{md5}.zip; empty when the folder is
  // unknown.
  base::FilePath GetZipPath(int32_t id, const std::string& version, const std::string& md5);
  std::string BuildDownloadUrl(int32_t id, const std::string& version, const std::string& md5,
                               int32_t env, bool beta);
  // Deletes {model files dir}/{id} with everything below it (links are
  // removed, never followed), only when its path holds "tamrel_model_files"
  // and exists.
  void RemoveModelDir(int32_t id);
  // Makes `destination` with its parents, then writes every entry of `zip`
  // into it through the checked zip reader (platform/zip/zip.h, limited to
  // kModelPackageMaxEntries entries and kModelPackageMaxUnpackedBytes).
  bool Unzip(const base::FilePath& zip, const base::FilePath& destination);

 private:
  // The row of `id`, or null; lock_ held.
  ModelFileInfo* FindRow(int32_t id);

  base::Lock lock_;
  std::vector<ModelFileInfo> rows_;
};

}  // namespace tamrel

#endif  // SDK_COMMON_MODEL_FILE_MANAGER_MODEL_FILE_DEFINES_H_
