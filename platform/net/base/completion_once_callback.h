// Completion callbacks of net operations: they receive OK, a byte count or a
// negative net error (net_errors.h), never ERR_IO_PENDING.
#ifndef PLATFORM_NET_BASE_COMPLETION_ONCE_CALLBACK_H_
#define PLATFORM_NET_BASE_COMPLETION_ONCE_CALLBACK_H_

#include "platform/base/callback.h"

namespace net {

using CompletionOnceCallback = base::OnceCallback<void(int)>;
using CompletionRepeatingCallback = base::RepeatingCallback<void(int)>;

}  // namespace net

#endif  // PLATFORM_NET_BASE_COMPLETION_ONCE_CALLBACK_H_
