// A stand-in for the model file manager behind the speech services' model
// file seam. Per model id the test scripts an answer — a directory, or a
// failure (empty directory) — given at once, after a delay of the (virtual)
// clock, or when the test releases it; answers come on the queue of business
// id 701 as the real manager's do, to every owner registered for the id, in
// registration order. Callbacks are held weakly: an owner that cancelled, or
// whose callback is gone, hears nothing. Binds, requests and cancels are
// recorded.
//
// Install() makes it the seam's source until Uninstall() or destruction.
// Every operation is safe from any thread.
#ifndef TESTING_SPEECH_FAKE_MODEL_FILE_MANAGER_H_
#define TESTING_SPEECH_FAKE_MODEL_FILE_MANAGER_H_

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/files/file_path.h"
#include "platform/base/time/time.h"
#include "sdk/kelvora/model_file/speech_model_file_source.h"

namespace tamrel::test {

class FakeModelFileManager final : public kelvora::SpeechModelFileSource {
 public:
  enum class When { kAtOnce, kAfterDelay, kOnRelease };

  struct Call {
    enum Kind { kBind, kRequest, kCancel } kind;
    int32_t id = 0;
    std::string path;  // binds
    int32_t env = 0;   // requests
    bool allow_local = false;
  };

  FakeModelFileManager();
  ~FakeModelFileManager() override;
  FakeModelFileManager(const FakeModelFileManager&) = delete;
  FakeModelFileManager& operator=(const FakeModelFileManager&) = delete;

  void Install();
  void Uninstall();

  // How requests of `id` are answered from now on; without either, requests
  // wait for Release.
  void AnswerWith(int32_t id, const base::FilePath& dir, When when = When::kAtOnce,
                  base::TimeDelta delay = base::TimeDelta());
  void FailWith(int32_t id, When when = When::kAtOnce,
                base::TimeDelta delay = base::TimeDelta());
  // Gives the scripted answer (a failure when none) to every owner waiting
  // for `id` now.
  void Release(int32_t id);

  std::vector<Call> calls() const;
  // Owners registered for `id` and not answered or cancelled.
  size_t waiting(int32_t id) const;

  // kelvora::SpeechModelFileSource:
  void BindExternalModelFile(int32_t id, const std::string& path) override;
  void RequestModelFile(int32_t id, std::weak_ptr<ModelFileCallback> callback, int32_t env,
                        bool allow_local) override;
  void CancelModelFile(int32_t id, std::weak_ptr<ModelFileCallback> callback) override;

 private:
  struct Answer {
    bool success = false;
    base::FilePath dir;
    When when = When::kOnRelease;
    base::TimeDelta delay;
  };
  using Owners = std::list<std::weak_ptr<ModelFileCallback>>;
  // Lives as long as anything posted for the fake, so a late answer finds it.
  struct State {
    std::mutex mutex;
    std::map<int32_t, Answer> answers;
    std::map<int32_t, Owners> waiting;
    std::vector<Call> calls;
  };

  static void Deliver(const std::shared_ptr<State>& state, int32_t id);
  void Schedule(int32_t id, const Answer& answer);

  const std::shared_ptr<State> state_ = std::make_shared<State>();
  bool installed_ = false;
};

}  // namespace tamrel::test

#endif  // TESTING_SPEECH_FAKE_MODEL_FILE_MANAGER_H_
