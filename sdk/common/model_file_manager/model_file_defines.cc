/*
 * Keeps the process-wide table of model packages and turns its rows into download addresses and
 * disk paths. The constructor joins the default version list with the digest list by id.
 * SetModelUrl and SetBetaVersion edit a row under lock_, and GetModelFileInfo copies a row, swaps
 * in a beta when both beta fields are set, and fills in the URL and archive path. The path helpers
 * start from the path service's model files folder and give an empty path when that folder is
 * unknown; RemoveModelDir and Unzip then act on those paths on disk.
 */
#include "sdk/common/model_file_manager/model_file_defines.h"

#include <cstdlib>
#include <iterator>

#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "platform/zip/zip.h"
#include "sdk/common/model_file_manager/model_file_digests.h"
#include "tamrel_base/environment/build_in_env.h"
#include "tamrel_base/environment/env_type.h"
#include "tamrel_base/environment/live_env_config.h"
#include "tamrel_base/environment/pemz_env_config.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

namespace {

// RemoveModelDir deletes only paths whose text contains this folder name.
constexpr char kModelFilesFolderName[] = "tamrel_model_files";
// `env` value of GetModelFileInfo that selects the live-service environment.
constexpr int32_t kLiveServiceEnv = 1;

// Indexed by id: entry n is the name of enum value n, so the order must follow the enum exactly,
// with no gaps.
constexpr const char* kModelFileIdNames[] = {
    "kModelUnknown",
    "kModelAIMusicDetector",
    "kModelSuperResolution",
    "kModelAiElectricVoiceDetector",
    "kModelAiSuperNoiseReduction",
    "kModelAiVoiceProtection",
    "kModelAiVirtualBackgroundSmall",
    "kModelAiVirtualBackgroundLarge",
    "kModelAiFaceDetect",
    "kModelAiNsPercepnet",
    "kModelAiEchoCancellationLargeHiFi",
    "kModelSpatialAudio3D",
    "kModelAiEchoCancellationSmallHiFi",
    "kModelAiEchoCancellationLargeKTV",
    "kModelAiEchoCancellation32k",
    "kModelAiVideoNoiseEstimator",
    "kModelAiVoiceDetector",
    "kModelAiFaceEnhancementCoreML",
    "kModelAiFaceEnhancementHPX",
    "kModelAiMusicDetectPercepnet",
    "kModelAiFaceEnhancementCoreMLv2",
    "kModelAiFaceEnhancementHPXv2",
    "kModelAiFaceEnhancementCoreMLv3",
    "kModelAiNsAsrFriendly",
    "kModelAiEchoCancellationIccrnKTV32K",
    "kModelFaceEnhancementLut",
    "kModelAiEchoCancellationIccrnSpeech32K",
    "kModelAiFaceEnhancementHPXv3",
    "kModelAiAudioDred",
    "kModelAiNsDf2Meeting32K",
    "kModelAiFaceEnhancementCoreMLv4",
    "kModelAiKwsXiaoD",
    "kModelAiKwsJupiter",
    "kModelAiFaceEnhancementNCNNv2Small",
    "kModelAiVirtualBackgroundNCNNSmall",
    "kModelAiVirtualBackgroundNCNNLarge",
    "kModelAiFaceEnhancementNCNNV3Large",
    "kModelAiEchoCancellationIccrnSpeech32KLarge",
    "kModelOfflineTtsCommonResources",
    "kModelOfflineTtsVoiceShimei",
    "kModelOfflineTtsVoiceShixiong",
    "kModelAiVoiceChangerMeanVC",
    "kModelAiSpeakerVerification",
    "kModelAiEchoCancellationIccrnSpeech32KLargeNs",
    "kModelAiVideoMos",
    "kModelOfflineTtsVoiceShimei16K",
    "kModelOfflineTtsVoiceShixiong16K",
};

// One default row: a package id and its version text.
struct DefaultVersion {
  int32_t id;
  const char* version;
};

// The package rows, in the table's order.
constexpr DefaultVersion kDefaultVersions[] = {
    {kModelAIMusicDetector, "3.0"},
    {kModelSuperResolution, "7.0"},
    {kModelAiElectricVoiceDetector, "1.0"},
    {kModelAiSuperNoiseReduction, "12.0"},
    {kModelAiVoiceProtection, "13.0"},
    {kModelAiVirtualBackgroundSmall, "2.0"},
    {kModelAiVirtualBackgroundLarge, "2.0"},
    {kModelAiFaceDetect, "2.0"},
    {kModelAiNsPercepnet, "1.0"},
    {kModelAiEchoCancellationLargeHiFi, "3.0"},
    {kModelSpatialAudio3D, "2.8"},
    {kModelAiEchoCancellationLargeKTV, "1.0"},
    {kModelAiEchoCancellation32k, "2.0"},
    {kModelAiVideoNoiseEstimator, "2.0"},
    {kModelAiFaceEnhancementCoreML, "5.0"},
    {kModelAiFaceEnhancementHPX, "1.0"},
    {kModelAiVoiceDetector, "1.0"},
    {kModelAiMusicDetectPercepnet, "2.0"},
    {kModelAiFaceEnhancementCoreMLv2, "6.0"},
    {kModelAiFaceEnhancementHPXv2, "2.0"},
    {kModelAiFaceEnhancementCoreMLv3, "5.0"},
    {kModelAiNsAsrFriendly, "2.0"},
    {kModelAiEchoCancellationIccrnKTV32K, "4.0"},
    {kModelFaceEnhancementLut, "1.0"},
    {kModelAiEchoCancellationIccrnSpeech32K, "1.0"},
    {kModelAiFaceEnhancementHPXv3, "3.0"},
    {kModelAiAudioDred, "1.0"},
    {kModelAiNsDf2Meeting32K, "1.0"},
    {kModelAiFaceEnhancementCoreMLv4, "1.0"},
    {kModelAiKwsXiaoD, "1.0"},
    {kModelAiKwsJupiter, "2.0"},
    {kModelAiFaceEnhancementNCNNv2Small, "2.0"},
    {kModelAiVirtualBackgroundNCNNSmall, "2.0"},
    {kModelAiVirtualBackgroundNCNNLarge, "2.0"},
    {kModelAiFaceEnhancementNCNNV3Large, "4.0"},
    {kModelAiEchoCancellationIccrnSpeech32KLarge, "2.0"},
    {kModelOfflineTtsCommonResources, "2.0"},
    {kModelOfflineTtsVoiceShimei, "2.0"},
    {kModelOfflineTtsVoiceShixiong, "2.0"},
    {kModelAiVoiceChangerMeanVC, "1.0"},
    {kModelAiSpeakerVerification, "1.0"},
    {kModelAiEchoCancellationIccrnSpeech32KLargeNs, "1.0"},
    {kModelAiVideoMos, "2.0"},
    {kModelOfflineTtsVoiceShimei16K, "1.0"},
    {kModelOfflineTtsVoiceShixiong16K, "1.0"},
};

// Linear scan of the digest list; the first entry with the id wins, and an id without an entry
// gets an empty string, so its row has an empty md5.
std::string PackageDigest(int32_t id) {
  for (const model_file_digests::PackageDigest& digest : model_file_digests::kPackageDigests) {
    if (digest.id == id)
      return std::string(digest.md5);
  }
  return std::string();
}

// "major.minor" as atoi reads each side of the first "."; 0 and 0 without one.
void ParseVersion(const std::string& version, int* major, int* minor) {
  // Only the first dot splits the text: "12.10" gives 12 and 10, "2.8" gives 2 and 8. A side that
  // is not a number reads as 0.
  const size_t dot = version.find('.');
  if (dot == std::string::npos) {
    *major = 0;
    *minor = 0;
    return;
  }
  *major = std::atoi(version.substr(0, dot).c_str());
  *minor = std::atoi(version.substr(dot + 1).c_str());
}

// An empty path when the path service cannot resolve the folder; every path helper below passes
// that empty path on.
base::FilePath ModelFilesDir() {
  base::FilePath dir;
  if (!base::PathService::Get(base::DIR_MODEL_FILES, &dir))
    return base::FilePath();
  return dir;
}

}  // namespace

// The bounds check keeps the index inside kModelFileIdNames: -1 and 47 fall to the UN_DEF form.
std::string ModelFileIDToString(int32_t id) {
  if (id >= 0 && id < static_cast<int32_t>(std::size(kModelFileIdNames)))
    return std::string(kModelFileIdNames[id]) + " = " + std::to_string(id);
  return "ModelFileID::UN_DEF(" + std::to_string(id) + ")";
}

ModelFileDefines* ModelFileDefines::GetInstance() {
  // A function-local static is initialised once even under concurrent first calls; the object is
  // never deleted, so it stays usable until the process ends.
  static ModelFileDefines* const instance = new ModelFileDefines();
  return instance;
}

// Each default row gets its digest here; URL and beta fields start empty. Rows are only added in
// this constructor, so pointers from FindRow stay valid.
ModelFileDefines::ModelFileDefines() {
  rows_.reserve(std::size(kDefaultVersions));
  for (const DefaultVersion& row : kDefaultVersions) {
    ModelFileInfo info;
    info.id = row.id;
    info.version = row.version;
    info.md5 = PackageDigest(row.id);
    rows_.push_back(std::move(info));
  }
}

// Returns a pointer into rows_ that is used only while lock_ is held; no other lock is taken here.
ModelFileInfo* ModelFileDefines::FindRow(int32_t id) {
  for (ModelFileInfo& row : rows_) {
    if (row.id == id)
      return &row;
  }
  return nullptr;
}

bool ModelFileDefines::IsValidModelId(int32_t id) {
  base::AutoLock hold(lock_);
  return FindRow(id) != nullptr;
}

// Works on a copy, so the caller never sees the table change after the lock is released.
ModelFileInfo ModelFileDefines::GetModelFileInfo(int32_t id, int32_t env) {
  base::AutoLock hold(lock_);
  const ModelFileInfo* row = FindRow(id);
  if (!row)
    return ModelFileInfo();
  ModelFileInfo info = *row;
  // A beta needs both fields. SetBetaVersion sets or clears them together, so one without the
  // other does not occur through this class.
  const bool beta = !info.beta_version.empty() && !info.beta_md5.empty();
  if (beta) {
    info.version = info.beta_version;
    info.md5 = info.beta_md5;
  }
  // An override set with SetModelUrl wins even for a beta, while local_path still follows the beta
  // version and md5.
  if (info.url.empty())
    info.url = BuildDownloadUrl(id, info.version, info.md5, env, beta);
  // Example: beta 102 for id 9 gives version "1.2", md5 "102", URL {base}beta/9/1.2/102.zip and
  // archive {dir}/9/1.2/102.zip.
  info.local_path = GetZipPath(id, info.version, info.md5);
  return info;
}

// Stores the URL as given; an empty string brings back the built URL.
bool ModelFileDefines::SetModelUrl(int32_t id, const std::string& url) {
  base::AutoLock hold(lock_);
  ModelFileInfo* row = FindRow(id);
  if (!row)
    return false;
  row->url = url;
  return true;
}

bool ModelFileDefines::SetBetaVersion(int32_t id, int32_t beta) {
  // Built before taking the lock because it depends only on the argument: 1210 gives "12.10" and
  // 1209 gives "12.9", with the minor never zero-padded.
  const std::string beta_text = std::to_string(beta / 100) + "." + std::to_string(beta % 100);
  base::AutoLock hold(lock_);
  ModelFileInfo* row = FindRow(id);
  // An unknown id is refused before the reset case, so even a reset returns false for it.
  if (!row)
    return false;
  // Zero and every negative value reset; the reset returns true even when no beta was set.
  if (beta < 1) {
    row->beta_version.clear();
    row->beta_md5.clear();
    LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "reset to default version, id: %d, version: %s",
                     id, row->version.c_str());
    return true;
  }
  // The comparison is against the beta in force, so betas must keep rising until a reset returns
  // the row to its default.
  const std::string current = row->beta_version.empty() ? row->version : row->beta_version;
  int current_major = 0;
  int current_minor = 0;
  ParseVersion(current, &current_major, &current_minor);
  const int beta_major = beta / 100;
  const int beta_minor = beta % 100;
  // Major first, then minor, as numbers: with 12.10 in force, 1209 (12.9) is refused because 9 <
  // 10, and 1302 (13.2) is accepted.
  if (beta_major > current_major || (beta_major == current_major && beta_minor > current_minor)) {
    LogPrintOnChange(LOG_INFO, __FILE__, __LINE__,
                     "set model file beta version, id: %d, beta_version: %s, current_version: %s",
                     id, beta_text.c_str(), current.c_str());
    row->beta_version = beta_text;
    // The decimal beta number becomes the md5 text, so the beta archive is named like "102.zip".
    row->beta_md5 = std::to_string(beta);
    return true;
  }
  LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__,
                   "beta version must be greater than current version, id: %d, beta_version: %s, "
                   "current_version: %s",
                   id, beta_text.c_str(), current.c_str());
  return false;
}

// An empty folder stays empty rather than becoming a relative path made of the id alone.
base::FilePath ModelFileDefines::GetModelDir(int32_t id) {
  const base::FilePath dir = ModelFilesDir();
  return dir.empty() ? dir : dir.Append(std::to_string(id));
}

base::FilePath ModelFileDefines::GetZipPath(int32_t id, const std::string& version,
                                            const std::string& md5) {
  const base::FilePath dir = GetModelDir(id);
  return dir.empty() ? dir : dir.Append(version).Append(md5 + ".zip");
}

std::string ModelFileDefines::BuildDownloadUrl(int32_t id, const std::string& version,
                                               const std::string& md5, int32_t env, bool beta) {
  // For env 1 the live environment type is cast straight to a built-in code, with no
  // ToBuildInEnvCode mapping; every other env maps the default environment type.
  const int32_t code =
      env == kLiveServiceEnv
          ? static_cast<int32_t>(LiveEnvConfig::GetInstance()->GetEnvType())
          : ToBuildInEnvCode(PemzEnvConfig::GetInstance()->GetEnvType());
  // The base is used as is and the parts are appended with no separator, so it has to end with
  // '/'.
  std::string url = BuildInEnv::GetInstance()->GetBuildInUrls(code).model_base_url;
  if (beta)
    url += "beta/";
  url += std::to_string(id) + "/" + version + "/" + md5 + ".zip";
  return url;
}

void ModelFileDefines::RemoveModelDir(int32_t id) {
  const base::FilePath dir = GetModelDir(id);
  // The folder-name check is a substring test on the whole path text. An empty path fails it, so
  // nothing is deleted when the folder is unknown.
  if (dir.value().find(kModelFilesFolderName) != std::string::npos && base::PathExists(dir))
    base::DeletePathRecursively(dir);
}

bool ModelFileDefines::Unzip(const base::FilePath& zip, const base::FilePath& destination) {
  // An existing folder is reused; only a missing one is created, and a failure to create it stops
  // the unzip before any archive is read.
  if (!base::DirectoryExists(destination) && !base::CreateDirectory(destination)) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "create directory failed: %s",
                     destination.value().c_str());
    return false;
  }
  // The braces build the zip options from the entry count and unpacked size limits declared in the
  // header.
  if (!zip::Unzip(zip, destination,
                  {kModelPackageMaxEntries, kModelPackageMaxUnpackedBytes})) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "unzip failed, from: %s, to: %s",
                     zip.value().c_str(), destination.value().c_str());
    return false;
  }
  return true;
}

}  // namespace tamrel
