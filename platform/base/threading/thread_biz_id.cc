#include "platform/base/threading/thread_biz_id.h"

#include "platform/base/threading/foreign_thread.h"

namespace base {

namespace {

constexpr uint32_t kMarkerMask = 0xFFFF0000;
constexpr uint32_t kIdMask = 0x0000FFFF;

// 0 means never set. A plain thread_local: the pool reads it on every
// allocation and it must stay readable while other slots' destructors run.
thread_local uint32_t t_biz_id_slot = 0;

}  // namespace

void SetCurrentThreadBizId(int32_t id) {
  t_biz_id_slot = static_cast<uint32_t>(id) | kSdkThreadMarker;
}

uint32_t GetCurrentThreadBizId() {
  return t_biz_id_slot == 0 ? kNotSdkThreadBizId : t_biz_id_slot & kIdMask;
}

void MarkCurrentThreadForeign() {
  t_biz_id_slot = 0;
}

bool IsSdkThread() {
  return t_biz_id_slot != 0 && (t_biz_id_slot & kMarkerMask) == kSdkThreadMarker;
}

}  // namespace base
