// The system's microphone authorisation for this application, which desktop
// systems keep in their privacy settings and ask the user about once. Linux
// asks nobody: the host (or a test) states the authorisation here, and how
// the one question would be answered. The library's default is authorised.
//
// Any thread. Answers to a request come on the authorisation's own thread,
// never inline.
#ifndef PLATFORM_HOST_MICROPHONE_AUTHORIZATION_H_
#define PLATFORM_HOST_MICROPHONE_AUTHORIZATION_H_

#include <cstdint>

#include "platform/base/callback.h"
#include "platform/base/memory/ref_counted.h"
#include "platform/base/task/single_thread_task_runner.h"
#include "platform/base/time/time.h"

namespace host {

inline constexpr uint32_t kMicrophoneNotDetermined = 0;
inline constexpr uint32_t kMicrophoneDenied = 1;  // or restricted
inline constexpr uint32_t kMicrophoneAuthorized = 2;

uint32_t MicrophoneAuthorizationStatus();
void SetMicrophoneAuthorizationStatus(uint32_t status);

// Whether the system has the request at all; systems before it grant access
// without asking. On by default.
bool HasMicrophoneAuthorizationRequest();
void SetHasMicrophoneAuthorizationRequest(bool has);

// How the user answers a request made while the status is not determined:
// `granted`, `delay` after the request (on the clock base::TimeTicks reads).
// The answer becomes the status. By default: granted at once.
void SetMicrophoneAuthorizationAnswer(bool granted, base::TimeDelta delay);

// Asks for access: a determined status answers at once, an undetermined one
// as SetMicrophoneAuthorizationAnswer says.
void RequestMicrophoneAuthorization(base::OnceCallback<void(bool granted)> completion);

// The thread answers come on, for tests that wait for them.
base::scoped_refptr<base::SingleThreadTaskRunner> MicrophoneAuthorizationRunnerForTesting();

}  // namespace host

#endif  // PLATFORM_HOST_MICROPHONE_AUTHORIZATION_H_
