/*
 * Scripts model file answers per id and hands them to registered weak callbacks on the model
 * queue. Binds, requests and cancels are recorded in a shared State under its mutex. A request
 * registers its owner once; if the id has a scripted answer with kAtOnce or kAfterDelay, Schedule
 * posts Deliver, while kOnRelease or no script leaves the owner waiting until Release posts
 * Deliver. Deliver takes the id's whole owner list and its answer under the lock, then calls each
 * live owner outside it. Posted tasks hold the shared State rather than the fake, so they can
 * still run after the fake is destroyed.
 */
#include "testing/speech/fake_model_file_manager.h"

#include <algorithm>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "tamrel_base/thread_manager.h"

namespace tamrel::test {
namespace {

// The model worker queue ("tamrel_common").
constexpr uint32_t kModelQueue = 701;
constexpr char kVersion[] = "1.0.0";

// Compares control blocks rather than pointees, so a weak pointer still matches the one it was
// registered with after its object is gone.
bool SameOwner(const std::weak_ptr<ModelFileCallback>& a,
               const std::weak_ptr<ModelFileCallback>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

FakeModelFileManager::FakeModelFileManager() = default;

// Uninstall clears the seam only if Install ran, so a fake that was never installed leaves any
// other source in place.
FakeModelFileManager::~FakeModelFileManager() {
  Uninstall();
}

void FakeModelFileManager::Install() {
  kelvora::SpeechModelFileSource::SetForTesting(this);
  installed_ = true;
}

void FakeModelFileManager::Uninstall() {
  if (installed_)
    kelvora::SpeechModelFileSource::SetForTesting(nullptr);
  installed_ = false;
}

void FakeModelFileManager::AnswerWith(int32_t id, const base::FilePath& dir, When when,
                                      base::TimeDelta delay) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Replaces any earlier script for the id and affects only later requests; owners already waiting
  // are not rescheduled.
  state_->answers[id] = {true, dir, when, delay};
}

void FakeModelFileManager::FailWith(int32_t id, When when, base::TimeDelta delay) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->answers[id] = {false, base::FilePath(), when, delay};
}

void FakeModelFileManager::Release(int32_t id) {
  // Posted rather than called, so owners hear on the model queue just as with a scripted answer;
  // owners that register after the post but before it runs are answered too.
  ThreadManager::GetDispatchQueue(kModelQueue)
      ->PostTask(FROM_HERE, base::BindOnce(&FakeModelFileManager::Deliver, state_, id));
}

std::vector<FakeModelFileManager::Call> FakeModelFileManager::calls() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->calls;
}

size_t FakeModelFileManager::waiting(int32_t id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto found = state_->waiting.find(id);
  return found == state_->waiting.end() ? 0 : found->second.size();
}

void FakeModelFileManager::BindExternalModelFile(int32_t id, const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->calls.push_back({Call::kBind, id, path});
}

void FakeModelFileManager::RequestModelFile(int32_t id,
                                            std::weak_ptr<ModelFileCallback> callback,
                                            int32_t env, bool allow_local) {
  Answer answer;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->calls.push_back({Call::kRequest, id, "", env, allow_local});
    // operator[] creates an empty list for an unseen id, so waiting(id) reads 0 for it.
    Owners& owners = state_->waiting[id];
    // As the real manager: an owner already waiting is not registered again.
    if (std::any_of(owners.begin(), owners.end(),
                    [&](const auto& owner) { return SameOwner(owner, callback); }))
      return;
    owners.push_back(std::move(callback));
    const auto found = state_->answers.find(id);
    // With no script for the id, the owner stays registered until Release.
    if (found == state_->answers.end())
      return;
    answer = found->second;
  }
  // Scheduling runs after the lock is dropped. With kAtOnce, two requests made before the task
  // runs post two Deliver tasks: the first answers both owners, and the second finds an empty
  // list.
  Schedule(id, answer);
}

void FakeModelFileManager::CancelModelFile(int32_t id,
                                           std::weak_ptr<ModelFileCallback> callback) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // The cancel is recorded even when the owner was not waiting; once it is removed, a pending
  // Deliver skips it.
  state_->calls.push_back({Call::kCancel, id});
  Owners& owners = state_->waiting[id];
  owners.remove_if([&](const auto& owner) { return SameOwner(owner, callback); });
}

void FakeModelFileManager::Schedule(int32_t id, const Answer& answer) {
  const std::shared_ptr<DispatchQueue> queue = ThreadManager::GetDispatchQueue(kModelQueue);
  if (answer.when == When::kAtOnce)
    queue->PostTask(FROM_HERE, base::BindOnce(&FakeModelFileManager::Deliver, state_, id));
  else if (answer.when == When::kAfterDelay)
    queue->PostDelayedTask(FROM_HERE, base::BindOnce(&FakeModelFileManager::Deliver, state_, id),
                           answer.delay);
}

// static
void FakeModelFileManager::Deliver(const std::shared_ptr<State>& state, int32_t id) {
  Owners owners;
  Answer answer;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    // Swapping empties the list in one step, so an answered owner counts as no longer waiting and
    // must request again to hear a later answer.
    owners.swap(state->waiting[id]);
    const auto found = state->answers.find(id);
    if (found != state->answers.end())
      answer = found->second;
  }
  // Without the lock: an owner may ask again from its callback.
  for (const std::weak_ptr<ModelFileCallback>& owner : owners) {
    if (std::shared_ptr<ModelFileCallback> callback = owner.lock()) {
      // The third argument is always false here; a failure carries an empty directory and no
      // version.
      callback->OnModelFileCompleted(id, answer.success, false, answer.dir,
                                     answer.success ? kVersion : "");
    }
  }
}

}  // namespace tamrel::test
