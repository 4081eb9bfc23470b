// Fetches the model packages of the AI audio filters through the model file
// manager, one download at a time (further ids wait in request order), and
// remembers per model file id where the model's parameter file (the proto
// path) and weight file (the model path) lie. An id gets an entry once, with
// paths or, when its package failed or lacks a file, with two empty paths;
// entries never change afterwards.
//
// Each owner (the DSP extension filter, each denoise processor) holds its own
// manager through a shared pointer. RequestModel, IsModelReady and
// GetModelPaths may be called from any thread, the audio thread included
// (they take one short lock). Completions are recorded on the
// "tamrel_audio_preprocess" queue (business id 101); posted work holds the
// manager weakly.
#ifndef SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_AI_MODEL_PATH_MANAGER_H_
#define SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_AI_MODEL_PATH_MANAGER_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/base/files/file_path.h"
#include "platform/base/synchronization/lock.h"
#include "sdk/common/model_file_manager/model_file_manager.h"
#include "tamrel_base/dispatch_queue.h"

namespace tamrel {

class ModelFileDefines;

// (proto path, model path).
using RuvoModelPaths = std::pair<std::string, std::string>;

class RuvoAiModelPathManager : public ModelFileCallback {
 public:
  struct Options {
    // The process-wide model file manager unless set.
    ModelFileManager* model_file_manager = nullptr;
    // The "tamrel_audio_preprocess" queue unless set.
    std::shared_ptr<DispatchQueue> queue;
    // The process-wide package table unless set (which ids have packages).
    ModelFileDefines* defines = nullptr;
  };

  static std::shared_ptr<RuvoAiModelPathManager> Create();
  static std::shared_ptr<RuvoAiModelPathManager> Create(Options options);
  ~RuvoAiModelPathManager() override;
  RuvoAiModelPathManager(const RuvoAiModelPathManager&) = delete;
  RuvoAiModelPathManager& operator=(const RuvoAiModelPathManager&) = delete;

  // Whether the id has an entry, with or without paths.
  bool IsModelReady(int32_t id) const;
  // Copies of the id's paths; two empty strings without an entry.
  RuvoModelPaths GetModelPaths(int32_t id) const;
  // Starts the id's download, or queues it behind the running one; an id
  // already running or waiting changes nothing, and an id without a package
  // is refused.
  void RequestModel(int32_t id);

  // From the model file manager's worker queue.
  void OnModelFileCompleted(int32_t id, bool success, bool is_local_cached,
                            const base::FilePath& model_dir, const std::string& version) override;

  // How the owners map their own ids to model file ids (kModelUnknown: none).
  static int32_t AiecModelFileId(int32_t ruvo_model_id);
  static int32_t AinsModelFileId(int32_t ains_style);
  static int32_t MusicDetectModelFileId();
  static int32_t KwsModelFileId(int32_t ruvo_model_id);
  // The Ruvo model id of an AI noise-suppression model file id; -1 for others.
  static int32_t AinsRuvoModelId(int32_t model_file_id);
  // The (parameter, weight) file names of a model file id in the model file
  // table; two empty names for other ids.
  static RuvoModelPaths ModelFileNames(int32_t id);

 private:
  friend struct RuvoDspInternals;

  explicit RuvoAiModelPathManager(Options options);

  // On queue 101: frees the download slot and starts the next waiting id.
  void DoCompleted(int32_t id, bool success, const base::FilePath& model_dir);
  // On queue 101: records the id's entry.
  void DoRecord(int32_t id, bool success, const base::FilePath& model_dir);
  void AddEntry(int32_t id, RuvoModelPaths paths);
  void StartDownload(int32_t id);

  std::weak_ptr<RuvoAiModelPathManager> weak_self_;
  ModelFileManager* const model_file_manager_;
  const std::shared_ptr<DispatchQueue> queue_;
  ModelFileDefines* const defines_;

  mutable base::Lock lock_;
  std::map<int32_t, RuvoModelPaths> paths_;  // under lock_
  std::list<int32_t> pending_;  // under lock_
  std::atomic<bool> downloading_{false};
  std::atomic<int32_t> current_{0};
};

}  // namespace tamrel

#endif  // SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_AI_MODEL_PATH_MANAGER_H_
