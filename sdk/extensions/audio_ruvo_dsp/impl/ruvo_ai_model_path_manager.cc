/*
 * Turns model file ids into the locations of downloaded model files. RequestModel lets only one
 * download run at a time: downloading_ and current_ mark the running id, and pending_ keeps later
 * ids in request order, with all three changed under lock_. The model file manager reports through
 * OnModelFileCompleted, which moves the work to queue_. There, DoCompleted hands the slot to the
 * next waiting id and posts DoRecord, which checks that the named files exist and appear in the
 * package listing before storing paths or an empty pair in paths_. The static functions at the end
 * translate the owners' own ids into model file ids.
 */
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_ai_model_path_manager.h"

#include <algorithm>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "sdk/common/model_file_manager/model_file_defines.h"
#include "sdk/common/model_file_manager/model_package_listing.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_dsp_log_tag.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/thread_manager.h"
#include "tamrel_base/thread_options.h"

namespace tamrel {

namespace {

struct RuvoModelFileNames {
  // With an empty name, no parameter file is looked up in the package listing.
  const char* params;  // empty: the model has no parameter file
  const char* weights;
};

using RuvoModelFileTable = std::map<int32_t, RuvoModelFileNames>;

// Built on the first recorded package, never destroyed.
const RuvoModelFileTable& ModelFileTable() {
  // A heap table behind a function-local static, built on the first call from ModelFileNames or
  // DoRecord and never freed, so it is still there during static destruction. For ids absent here,
  // ModelFileNames returns two empty names and DoRecord records nothing.
  static const RuvoModelFileTable* const table = new RuvoModelFileTable{
      {kModelAiSuperNoiseReduction, {"ruvo_ains_model.tamrelparams", "ruvo_ains_model.tamrelbin"}},
      {kModelAiVoiceProtection, {"ruvo_ains_model.tamrelparams", "ruvo_ains_model.tamrelbin"}},
      {kModelAiNsPercepnet, {"", "ruvo_audio_enhance_model.zorvel"}},
      {kModelAiEchoCancellationLargeHiFi,
       {"dpgru_model_opt_95m_t128f32_fszero.ncnn.tamrelparams",
        "dpgru_model_opt_95m_t128f32_fszero.ncnn.tamrelbin"}},
      {kModelAiEchoCancellationLargeKTV,
       {"dpgru_model_95m_t128f32_mdf_0702.ncnn.tamrelparams",
        "dpgru_model_95m_t128f32_mdf_0702.ncnn.tamrelbin"}},
      {kModelAiEchoCancellation32k,
       {"dpgru_model_opt_105m_t128f32_mdf_32k_20250908.ncnn.tamrelparams",
        "dpgru_model_opt_105m_t128f32_mdf_32k_20250908.ncnn.tamrelbin"}},
      {kModelAiMusicDetectPercepnet,
       {"percepnet_music_detect0323.ncnn.tamrelparams",
        "percepnet_music_detect0323.ncnn.tamrelbin"}},
      {kModelAiNsAsrFriendly,
       {"df2_asr_0817v1_model24.ncnn.tamrelparams", "df2_asr_0817v1_model24.ncnn.tamrelbin"}},
      {kModelAiEchoCancellationIccrnKTV32K,
       {"iccrn_model_80m_smdf_32k_20260719.ncnn.tamrelparams",
        "iccrn_model_80m_smdf_32k_20260719.ncnn.tamrelbin"}},
      {kModelAiEchoCancellationIccrnSpeech32K,
       {"iccrn_model_80m_mdf_32k_20250522_kpexp2t5v1noise2v2.ncnn.tamrelparams",
        "iccrn_model_80m_mdf_32k_20250522_kpexp2t5v1noise2v2.ncnn.tamrelbin"}},
      {kModelAiNsDf2Meeting32K,
       {"df2_super_ns_0521v1_ft1_ep60_v2.ncnn.tamrelparams",
        "df2_super_ns_0521v1_ft1_ep60_v2.ncnn.tamrelbin"}},
      {kModelAiKwsXiaoD, {"wekws_xiaod_0703.ncnn.tamrelparams", "wekws_xiaod_0703.ncnn.tamrelbin"}},
      {kModelAiKwsJupiter,
       {"wekws_jupiter_0910.ncnn.tamrelparams", "wekws_jupiter_0910.ncnn.tamrelbin"}},
      {kModelAiEchoCancellationIccrnSpeech32KLarge,
       {"iccrn_model_140m_mdf_32k_20250807_ypexp6dz1cmns2m2b.ncnn.tamrelparams",
        "iccrn_model_140m_mdf_32k_20250807_ypexp6dz1cmns2m2b.ncnn.tamrelbin"}},
      {kModelAiEchoCancellationIccrnSpeech32KLargeNs,
       {"iccrn_model_140m_mdf_32k_20250825_ypexp6dz1cmnga3b.ncnn.tamrelparams",
        "iccrn_model_140m_mdf_32k_20250825_ypexp6dz1cmnga3b.ncnn.tamrelbin"}},
  };
  return *table;
}

// Takes the path by value and rewrites it in place; for example, "a\b\c.bin" becomes "a/b/c.bin",
// and forward slashes stay as they are.
std::string WithForwardSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

std::shared_ptr<RuvoAiModelPathManager> RuvoAiModelPathManager::Create() {
  return Create(Options());
}

std::shared_ptr<RuvoAiModelPathManager> RuvoAiModelPathManager::Create(Options options) {
  std::shared_ptr<RuvoAiModelPathManager> manager(new RuvoAiModelPathManager(std::move(options)));
  // weak_self_ must be set before any request, since StartDownload hands it to the model file
  // manager as the callback and every posted task locks it; the private constructor makes Create
  // the only way to build a manager.
  manager->weak_self_ = manager;
  return manager;
}

// Null options fall back to the process-wide instances, and a given queue is moved out of the
// options.
RuvoAiModelPathManager::RuvoAiModelPathManager(Options options)
    : model_file_manager_(options.model_file_manager ? options.model_file_manager
                                                     : ModelFileManager::GetInstance()),
      queue_(options.queue ? std::move(options.queue)
                           : ThreadManager::GetDispatchQueue(kBizIdAudioPreprocess)),
      defines_(options.defines ? options.defines : ModelFileDefines::GetInstance()) {}

RuvoAiModelPathManager::~RuvoAiModelPathManager() = default;

bool RuvoAiModelPathManager::IsModelReady(int32_t id) const {
  base::AutoLock lock(lock_);
  // An entry recorded after a failed download also counts here, so callers tell failure apart by
  // the empty pair from GetModelPaths.
  return paths_.count(id) != 0;
}

RuvoModelPaths RuvoAiModelPathManager::GetModelPaths(int32_t id) const {
  base::AutoLock lock(lock_);
  auto found = paths_.find(id);
  // Returns a copy, so the caller can keep the paths after the lock is released and the map
  // changes.
  return found == paths_.end() ? RuvoModelPaths() : found->second;
}

void RuvoAiModelPathManager::RequestModel(int32_t id) {
  // The model file manager never answers an id without a package, which
  // would hold the download slot for good.
  if (!defines_->IsValidModelId(id)) {
    LogPrintTagged(LOG_ERROR, __FILE__, __LINE__, &kRuvoDspLogTag,
                   "refuse model without package:%s", ModelFileIDToString(id).c_str());
    return;
  }
  {
    base::AutoLock lock(lock_);
    // Duplicates are checked only against the running id and the waiting list. An id that already
    // has an entry is downloaded again, and AddEntry then keeps the first entry.
    if (downloading_.load()) {
      const bool waiting = std::find(pending_.begin(), pending_.end(), id) != pending_.end();
      if (current_.load() == id || waiting)
        return;
      pending_.push_back(id);
      LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag,
                     "push model:%s in pending download list", ModelFileIDToString(id).c_str());
      return;
    }
    // The slot is taken under the lock so that two threads cannot both start a download; the
    // download itself starts after the lock is released.
    downloading_.store(true);
    current_.store(id);
  }
  StartDownload(id);
}

void RuvoAiModelPathManager::StartDownload(int32_t id) {
  // The manager is passed weakly, so a completion that arrives after the last owner has let go
  // reaches nothing.
  model_file_manager_->RequestModelFile(id, weak_self_, 0, false);
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag, "downloading model:%s",
                 ModelFileIDToString(id).c_str());
}

void RuvoAiModelPathManager::OnModelFileCompleted(int32_t id, bool success,
                                                  bool /*is_local_cached*/,
                                                  const base::FilePath& model_dir,
                                                  const std::string& /*version*/) {
  // The model file manager calls this on its own queue; the work moves to queue_ and runs only if
  // the manager still lives when the task comes up.
  queue_->PostTask(FROM_HERE, base::BindOnce(
                                  [](std::weak_ptr<RuvoAiModelPathManager> weak, int32_t id,
                                     bool success, const base::FilePath& dir) {
                                    if (auto manager = weak.lock())
                                      manager->DoCompleted(id, success, dir);
                                  },
                                  weak_self_, id, success, model_dir));
}

void RuvoAiModelPathManager::DoCompleted(int32_t id, bool success,
                                         const base::FilePath& model_dir) {
  // A completion that arrives while no download is marked as running is dropped without an entry.
  if (!downloading_.load())
    return;
  // DoRecord is posted before the next download starts, so on this queue it sits ahead of that
  // download's completion work.
  queue_->PostTask(FROM_HERE, base::BindOnce(
                                  [](std::weak_ptr<RuvoAiModelPathManager> weak, int32_t id,
                                     bool success, const base::FilePath& dir) {
                                    if (auto manager = weak.lock())
                                      manager->DoRecord(id, success, dir);
                                  },
                                  weak_self_, id, success, model_dir));
  // The slot passes straight to the first waiting id, so that no request
  // from an owner's thread can slip in between.
  int32_t next = kModelUnknown;
  {
    base::AutoLock lock(lock_);
    // With nothing waiting, the slot is freed, and a later RequestModel takes it afresh.
    if (pending_.empty()) {
      downloading_.store(false);
      return;
    }
    next = pending_.front();
    pending_.pop_front();
    current_.store(next);
  }
  // Started outside the lock, as in RequestModel; for example, with ids 40 then 41 waiting, 40
  // becomes current and 41 keeps waiting.
  StartDownload(next);
}

void RuvoAiModelPathManager::AddEntry(int32_t id, RuvoModelPaths paths) {
  base::AutoLock lock(lock_);
  // emplace leaves an existing entry untouched, so each id keeps its first entry for good.
  paths_.emplace(id, std::move(paths));
}

RuvoModelPaths RuvoAiModelPathManager::ModelFileNames(int32_t id) {
  const RuvoModelFileTable& table = ModelFileTable();
  auto row = table.find(id);
  if (row == table.end())
    return RuvoModelPaths();
  // The two char pointers from the table become the two strings of the pair.
  return RuvoModelPaths(row->second.params, row->second.weights);
}

void RuvoAiModelPathManager::DoRecord(int32_t id, bool success, const base::FilePath& model_dir) {
  const std::string id_text = ModelFileIDToString(id);
  // A failed or folderless completion still gets an entry, with empty paths, so IsModelReady stops
  // reporting the id as waiting.
  if (!success || model_dir.empty()) {
    LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag, "model file not exist, id: %s",
                   id_text.c_str());
    AddEntry(id, RuvoModelPaths());
    return;
  }
  const std::string dir = WithForwardSlashes(model_dir.value());
  const RuvoModelFileTable& table = ModelFileTable();
  auto row = table.find(id);
  // An id missing from the file table gets no entry at all and stays not ready.
  if (row == table.end())
    return;
  const std::string params = row->second.params;
  const std::string weights = row->second.weights;
  // The folder and file name are joined with '/' and normalized once more; for example, folder
  // "m\p" and weight name "w.bin" give "m/p/w.bin".
  const std::string proto_path = WithForwardSlashes(dir + "/" + params);
  const std::string model_path = WithForwardSlashes(dir + "/" + weights);
  // Only files the verified signature file lists were checked; anything else
  // in the folder is unverified.
  const ModelPackageListing listed = ModelPackageListing::Read(base::FilePath(dir));
  // Both files must exist on disk and the weight name must be in the listing; the parameter name
  // is checked in the listing only when it is not empty.
  const bool present = base::PathExists(base::FilePath(proto_path)) &&
                       base::PathExists(base::FilePath(model_path)) && listed.Lists(weights) &&
                       (params.empty() || listed.Lists(params));
  if (!present) {
    LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag, "model file not exist, id: %s",
                   id_text.c_str());
    AddEntry(id, RuvoModelPaths());
    return;
  }
  // AddEntry runs before the log line, so readers on other threads can see the paths as soon as it
  // returns.
  AddEntry(id, RuvoModelPaths(proto_path, model_path));
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag,
                 "download success model: %s, proto path: %s, model path: %s", id_text.c_str(),
                 proto_path.c_str(), model_path.c_str());
}

int32_t RuvoAiModelPathManager::AiecModelFileId(int32_t ruvo_model_id) {
  switch (ruvo_model_id) {
    // Ruvo model ids 5 and 7 share one model file, while 15 and 16 each get their own.
    case 5:
    case 7:
      return kModelAiEchoCancellationLargeKTV;
    case 6:
      return kModelAiEchoCancellation32k;
    case 10:
      return kModelAiEchoCancellationIccrnKTV32K;
    case 11:
      return kModelAiEchoCancellationIccrnSpeech32K;
    case 15:
      return kModelAiEchoCancellationIccrnSpeech32KLarge;
    case 16:
      return kModelAiEchoCancellationIccrnSpeech32KLargeNs;
    default:  // 3 and every other id
      // Never returns kModelUnknown; for example, id 3 and id 42 both get the HiFi model file.
      return kModelAiEchoCancellationLargeHiFi;
  }
}

int32_t RuvoAiModelPathManager::AinsModelFileId(int32_t ains_style) {
  switch (ains_style) {
    case 0:
      return kModelAiNsPercepnet;
    case 2:
      return kModelAiVoiceProtection;
    case 5:
      return kModelAiNsAsrFriendly;
    case 6:
      return kModelAiNsDf2Meeting32K;
    default:  // 1, 3, 4 and every other style
      // For example, style 1, 3 or 4 gives kModelAiSuperNoiseReduction, the same as any unlisted
      // style.
      return kModelAiSuperNoiseReduction;
  }
}

int32_t RuvoAiModelPathManager::MusicDetectModelFileId() {
  return kModelAiMusicDetectPercepnet;
}

int32_t RuvoAiModelPathManager::KwsModelFileId(int32_t ruvo_model_id) {
  switch (ruvo_model_id) {
    case 13:
      return kModelAiKwsXiaoD;
    case 14:
      return kModelAiKwsJupiter;
    default:
      // Only ids 13 and 14 have keyword-spotting model files; every other id gets kModelUnknown.
      return kModelUnknown;
  }
}

// This is not the inverse of AinsModelFileId: style 0 gives kModelAiNsPercepnet, whose Ruvo id
// here is 2, and style 2 gives kModelAiVoiceProtection, whose Ruvo id is 1.
int32_t RuvoAiModelPathManager::AinsRuvoModelId(int32_t model_file_id) {
  switch (model_file_id) {
    case kModelAiSuperNoiseReduction:
      return 0;
    case kModelAiVoiceProtection:
      return 1;
    case kModelAiNsPercepnet:
      return 2;
    case kModelAiNsAsrFriendly:
      return 9;
    case kModelAiNsDf2Meeting32K:
      return 12;
    default:
      return -1;
  }
}

}  // namespace tamrel
