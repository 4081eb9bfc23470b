#include "audio/engine2/permission/permission_requester_apple.h"

#include <utility>

#include "tamrel_base/system/system_info.h"

namespace tamrel::audio {

PermissionRequesterApple* PermissionRequesterApple::GetInstance() {
  static PermissionRequesterApple* const requester = new PermissionRequesterApple;
  return requester;
}

void PermissionRequesterApple::RequestRecordingPermission(
    base::OnceCallback<void(bool granted)> callback) {
  // The system information asks the system the same way: one answer for both.
  SystemInfo::RequestMicrophonePermission(std::move(callback));
}

}  // namespace tamrel::audio
