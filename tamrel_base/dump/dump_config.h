// The debug dump configuration a verified DEBUG file yields, and the names of
// the dump points it can enable.
#ifndef TAMREL_BASE_DUMP_DUMP_CONFIG_H_
#define TAMREL_BASE_DUMP_DUMP_CONFIG_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tamrel {

// Every dump point, in the order the configuration is searched. Dump files are
// recognised by holding one of these names.
inline constexpr std::array<std::string_view, 33> kDumpPointNames = {
    "video_local_encoded",
    "video_remote_encoded",
    "audio_raw_capture",
    "audio_before_dsp_processed",
    "audio_dsp_processed",
    "audio_user_capture_processed",
    "audio_effects_processed",
    "audio_resampled_for_send",
    "audio_mixed_bgm",
    "audio_mixed_custom_track",
    "audio_mixed_loopback",
    "audio_user_send_stream_processed",
    "audio_loopback_raw_capture",
    "audio_loopback_resampled",
    "audio_loopback_dsp_processed",
    "audio_remote_tracks",
    "audio_user_playout_processed",
    "audio_ear_monitoring",
    "audio_dsp_command",
    "audio_dsp_command_loopback",
    "pemz_local_audio_packet",
    "pemz_local_video_packet",
    "pemz_remote_audio_packet",
    "pemz_remote_video_packet",
    "wwise_session",
    "wwise_source",
    "wwise_receive",
    "wwise_send",
    "chorus_voice_send",
    "chorus_bgm_send",
    "asr_send",
    "tts_receive",
    "live_shell_dump",
};

// Enabled together by "local_audio" (and "audio").
inline constexpr std::array<std::string_view, 3> kLocalAudioDumpPoints = {
    "audio_raw_capture",
    "audio_before_dsp_processed",
    "audio_dsp_processed",
};

// Enabled together by "remote_audio" (and "audio").
inline constexpr std::array<std::string_view, 2> kRemoteAudioDumpPoints = {
    "audio_remote_tracks",
    "audio_user_playout_processed",
};

struct DumpConfig {
  // How long a configuration stays in force after the DEBUG file was made
  // and after it was first found.
  uint32_t valid_time_s = 3600;
  // The age at which dump files are deleted.
  uint32_t clean_time_s = 3600;
  // Bounds of the dump folder and of one dump file.
  uint32_t max_storage_kb = 204800;
  uint32_t max_single_file_size_kb = 10240;
  std::unordered_set<std::string> enabled_points;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_DUMP_DUMP_CONFIG_H_
