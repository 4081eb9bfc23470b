// The SDK thread tag: every thread the library runs carries its business id in
// a per-thread slot, so code that only knows the thread it runs on (the memory
// pool, crash reporting, audio callbacks) can tell whether it is an SDK thread
// and of which kind.
//
// The slot belongs to the calling thread only; no locking. A thread the
// library did not create reads kNotSdkThreadBizId. Ids are meant to be in
// 0..65535; bits above the low 16 are not kept apart from the SDK marker.
#ifndef PLATFORM_BASE_THREADING_THREAD_BIZ_ID_H_
#define PLATFORM_BASE_THREADING_THREAD_BIZ_ID_H_

#include <cstdint>

namespace base {

// High 16 bits of a set slot on an SDK thread.
inline constexpr uint32_t kSdkThreadMarker = 0x1A3C0000;
// An SDK thread that was given no business id.
inline constexpr uint32_t kSdkThreadNoBizId = 65535;
// What a thread the library did not create reads.
inline constexpr uint32_t kNotSdkThreadBizId = 65536;

// Tags the calling thread as an SDK thread of business id `id`.
void SetCurrentThreadBizId(int32_t id);
// The calling thread's business id; kNotSdkThreadBizId when never tagged.
uint32_t GetCurrentThreadBizId();
bool IsSdkThread();

}  // namespace base

#endif  // PLATFORM_BASE_THREADING_THREAD_BIZ_ID_H_
