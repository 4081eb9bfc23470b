/*
 * Maps business ids to thread names and default options, and turns options into the string keys
 * and base-kit thread options the thread manager works with. Keys are plain underscore-joined
 * numbers, so equal options give equal keys.
 */
#include "tamrel_base/thread_options.h"

namespace tamrel {

std::string ThreadNameForBizId(int32_t bizid) {
  switch (bizid) {
    case 0: return "tamrel_main";
    case 100: return "tamrel_audio_api";
    case 101: return "tamrel_audio_preprocess";
    case 102: return "tamrel_audio_local_stream";
    case 103: return "tamrel_bgm";
    case 104: return "tamrel_music_detect";
    case 105: return "tamrel_audio_loopback_recorder";
    case 106: return "tamrel_audio_player";
    case 107: return "tamrel_audio_recorder";
    case 109: return "tamrel_audio_recorder_system_callback";
    case 110: return "tamrel_audio_player_system_callback";
    case 111: return "tamrel_kelvora_offline_tts";
    case 700: return "tamrel_low_priority";
    case 701: return "tamrel_common";
    case 707: return "tamrel_websocket_client";
    case 708: return "tamrel_log";
    case 709: return "tamrel_stats_report";
    case 710: return "tamrel_http";
    case 712: return "tamrel_download";
    case 713: return "tamrel_ntp";
    case 714: return "tamrel_platform_dispatcher";
    case 65535: return "tamrel_unknown";
    // Ids not in the table, such as 42, get an empty name.
    default: return "";
  }
}

ThreadOptions DefaultThreadOptions(uint32_t bizid) {
  // Starts from the struct defaults (priority class 4, thread priority 1, pump 0) and overrides
  // them only for the ids listed below.
  ThreadOptions options;
  options.bizid = static_cast<int32_t>(bizid);
  switch (bizid) {
    case 100:
      options.pool_flag_1 = true;
      break;
    case 101:
      options.priority_class = 2;
      options.thread_priority = 3;
      break;
    case 102:
      options.priority_class = 2;
      break;
    case 103:
      options.priority_class = 2;
      options.pool_tag = 1;
      break;
    // Ids 700 and 701 share pump type 3.
    case 700:
    case 701:
      options.message_pump_type = 3;
      break;
    default:
      break;
  }
  return options;
}

// Lower classes weigh more in the manager's reuse scoring.
int32_t ReuseWeight(int32_t priority_class) {
  switch (priority_class) {
    case 0: return 50;
    case 1: return 30;
    case 2: return 20;
    case 3: return 10;
    default: return 5;
  }
}

std::string OptionsKey(const ThreadOptions& o) {
  // Priority class is not part of the key, so options differing only there share one key; for
  // example, DefaultThreadOptions(101) gives "3_0_0_0_0_101".
  return std::to_string(o.thread_priority) + "_" + std::to_string(o.pool_tag) + "_" +
         std::to_string(o.message_pump_type) + "_" + (o.pool_flag_1 ? "1" : "0") + "_" +
         (o.pool_flag_2 ? "1" : "0") + "_" + std::to_string(o.bizid);
}

std::string QueueKey(int64_t instance, uint32_t bizid, const std::string& options_key) {
  // The options key already ends in the bizid, so the bizid appears twice in a queue key.
  return std::to_string(instance) + "_" + std::to_string(bizid) + "_" + options_key;
}

base::Thread::Options ToBaseThreadOptions(const ThreadOptions& options) {
  base::Thread::Options out;
  // These are plain casts, so the stored numbers must be values the base enums accept. Priority
  // class, pool tag and both flags are not carried over.
  out.priority = static_cast<base::ThreadPriority>(options.thread_priority);
  out.message_pump_type = static_cast<base::MessagePumpType>(options.message_pump_type);
  return out;
}

}  // namespace tamrel
