// Business ids: the names and default scheduling options of the SDK's
// threads, and the keys under which the thread manager files its queues.
#ifndef TAMREL_BASE_THREAD_OPTIONS_H_
#define TAMREL_BASE_THREAD_OPTIONS_H_

#include <cstdint>
#include <string>

#include "platform/base/threading/thread.h"

namespace tamrel {

inline constexpr uint32_t kBizIdMain = 0;
inline constexpr uint32_t kBizIdAudioApi = 100;
inline constexpr uint32_t kBizIdAudioPreprocess = 101;
inline constexpr uint32_t kBizIdBgm = 103;
inline constexpr uint32_t kBizIdLowPriority = 700;
inline constexpr uint32_t kBizIdCommon = 701;
inline constexpr uint32_t kBizIdWebsocketClient = 707;
inline constexpr uint32_t kBizIdLog = 708;
inline constexpr uint32_t kBizIdUnknown = 65535;

// Options of a shared queue request.
struct ThreadOptions {
  int32_t priority_class = 4;     // 0..4: selects the reuse weight
  int32_t thread_priority = 1;    // 1 normal, 3 real-time audio
  int32_t pool_tag = 0;
  int32_t message_pump_type = 0;  // 0 default, 3 IO
  bool pool_flag_1 = false;
  bool pool_flag_2 = false;
  int32_t bizid = -1;
};

// The thread name of a business id; empty for an id not in the table.
std::string ThreadNameForBizId(int32_t bizid);
// The defaults of `bizid`, with bizid filled in.
ThreadOptions DefaultThreadOptions(uint32_t bizid);
// 0 -> 50, 1 -> 30, 2 -> 20, 3 -> 10, anything else -> 5.
int32_t ReuseWeight(int32_t priority_class);
// "thread_priority_pool_tag_pump_flag1_flag2_bizid", e.g. "1_0_3_0_0_700".
std::string OptionsKey(const ThreadOptions& options);
// "instance_bizid_optionskey", e.g. "-1_0_1_0_0_0_0_0".
std::string QueueKey(int64_t instance, uint32_t bizid, const std::string& options_key);
// The base kit's thread options for these queue options.
base::Thread::Options ToBaseThreadOptions(const ThreadOptions& options);

}  // namespace tamrel

#endif  // TAMREL_BASE_THREAD_OPTIONS_H_
