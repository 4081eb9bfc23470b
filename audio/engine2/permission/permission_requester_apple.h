// The asynchronous microphone permission request. The answer always comes on
// the thread that asked (which must have a task runner), never inline.
#ifndef AUDIO_ENGINE2_PERMISSION_PERMISSION_REQUESTER_APPLE_H_
#define AUDIO_ENGINE2_PERMISSION_PERMISSION_REQUESTER_APPLE_H_

#include "platform/base/callback.h"

namespace tamrel::audio {

class PermissionRequesterApple {
 public:
  // The process-wide requester: made on first use, never destroyed.
  static PermissionRequesterApple* GetInstance();

  virtual ~PermissionRequesterApple() = default;

  // Granted at once where the system has no such request; otherwise the
  // system's answer.
  virtual void RequestRecordingPermission(base::OnceCallback<void(bool granted)> callback);
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_PERMISSION_PERMISSION_REQUESTER_APPLE_H_
