/*
 * Chooses the model-file source that the speech services use. A source installed through an atomic
 * pointer takes precedence. Otherwise one production object passes each call unchanged to the
 * ModelFileManager singleton.
 */
#include "sdk/kelvora/model_file/speech_model_file_source.h"

#include <atomic>
#include <utility>

namespace tamrel::kelvora {
namespace {

// Holds no state; passes the id, path, weak callback, env and allow_local flag through as given.
class ManagerModelFileSource final : public SpeechModelFileSource {
 public:
  void BindExternalModelFile(int32_t id, const std::string& path) override {
    ModelFileManager::GetInstance()->BindExternalModelFile(id, path);
  }
  void RequestModelFile(int32_t id, std::weak_ptr<ModelFileCallback> callback, int32_t env,
                        bool allow_local) override {
    ModelFileManager::GetInstance()->RequestModelFile(id, std::move(callback), env, allow_local);
  }
  void CancelModelFile(int32_t id, std::weak_ptr<ModelFileCallback> callback) override {
    ModelFileManager::GetInstance()->CancelModelFile(id, std::move(callback));
  }
};

std::atomic<SpeechModelFileSource*> g_installed{nullptr};

}  // namespace

// static
SpeechModelFileSource* SpeechModelFileSource::Get() {
  // The acquire load pairs with the release store in SetForTesting, so the thread that gets an
  // installed fake also sees that fake fully constructed.
  if (SpeechModelFileSource* installed = g_installed.load(std::memory_order_acquire))
    return installed;
  // The function-local static is created once, even when several threads call at the same time. It
  // is never deleted, so calls made during exit still find it.
  static ManagerModelFileSource* const manager = new ManagerModelFileSource();
  return manager;
}

// static
void SpeechModelFileSource::SetForTesting(SpeechModelFileSource* source) {
  // Storing null sends Get back to the production object.
  g_installed.store(source, std::memory_order_release);
}

}  // namespace tamrel::kelvora
