/*
 * Keeps the authorisation state in one never-freed struct: status and request flag are atomics,
 * the scripted answer and its delay sit under a mutex, and a dedicated thread delivers every
 * completion. A request with a determined status posts its result to that thread at once. An
 * undetermined one posts a delayed task that stores the scripted answer as the new status and then
 * runs the completion.
 */
#include "platform/host/microphone_authorization.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/threading/thread.h"

namespace host {

namespace {

struct Authorization {
  // Defaults: authorised, request present, answer granted with no delay.
  std::atomic<uint32_t> status{kMicrophoneAuthorized};
  std::atomic<bool> has_request{true};
  std::mutex mutex;
  bool answer = true;           // guarded by mutex
  base::TimeDelta answer_delay;  // guarded by mutex
  // Started once in TheAuthorization; every completion runs on it, as do tasks posted to the
  // runner given for testing.
  base::Thread thread{"mic_authorization"};
};

// Never destroyed: answers may be under way while the process exits.
Authorization& TheAuthorization() {
  static Authorization* const authorization = [] {
    auto* made = new Authorization;
    made->thread.Start();
    return made;
  }();
  return *authorization;
}

}  // namespace

uint32_t MicrophoneAuthorizationStatus() {
  return TheAuthorization().status.load();
}

void SetMicrophoneAuthorizationStatus(uint32_t status) {
  TheAuthorization().status.store(status);
}

bool HasMicrophoneAuthorizationRequest() {
  return TheAuthorization().has_request.load();
}

void SetHasMicrophoneAuthorizationRequest(bool has) {
  TheAuthorization().has_request.store(has);
}

void SetMicrophoneAuthorizationAnswer(bool granted, base::TimeDelta delay) {
  Authorization& authorization = TheAuthorization();
  std::lock_guard<std::mutex> lock(authorization.mutex);
  authorization.answer = granted;
  authorization.answer_delay = delay;
}

void RequestMicrophoneAuthorization(base::OnceCallback<void(bool granted)> completion) {
  Authorization& authorization = TheAuthorization();
  // Read once, so a status set after this line does not change this request.
  const uint32_t status = authorization.status.load();
  if (status != kMicrophoneNotDetermined) {
    authorization.thread.task_runner()->PostTask(
        FROM_HERE, base::BindOnce(std::move(completion), status == kMicrophoneAuthorized));
    return;
  }
  bool granted = true;
  base::TimeDelta delay;
  {
    std::lock_guard<std::mutex> lock(authorization.mutex);
    // Answer and delay are copied together under the mutex, so a concurrent
    // SetMicrophoneAuthorizationAnswer cannot pair one call's answer with another's delay.
    granted = authorization.answer;
    delay = authorization.answer_delay;
  }
  authorization.thread.task_runner()->PostDelayedTask(
      FROM_HERE,
      base::BindOnce(
          [](base::OnceCallback<void(bool)> completion, bool granted) {
            // Stored on the authorisation thread before the completion runs, so the completion
            // already sees the new status. Two undetermined requests each store the answer they
            // copied; the task that runs later wins.
            TheAuthorization().status.store(granted ? kMicrophoneAuthorized : kMicrophoneDenied);
            std::move(completion).Run(granted);
          },
          std::move(completion), granted),
      delay);
}

base::scoped_refptr<base::SingleThreadTaskRunner> MicrophoneAuthorizationRunnerForTesting() {
  return TheAuthorization().thread.task_runner();
}

}  // namespace host
