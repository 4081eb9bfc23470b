/*
 * Turns each 3A processing call into tab-separated lines stamped with local wall time.
 * RecordProcess first lets WriteSettings emit the settings: all of them on the first frame, after
 * Reset and whenever the 5 s limiter passes, and otherwise only the changed fields. It then writes
 * the frame line and advances a per-direction millisecond counter. WriteLine is the single sink:
 * it picks the dump point and file by mode and copies the same text to the published sampling
 * inspector.
 */
#include "audio/engine2/io_service/dsp_command_recorder.h"

#include <cstdio>
#include <string_view>

#include "audio/engine2/io_service/audio_3a_sampling_inspector.h"
#include "platform/base/time/time.h"

namespace tamrel::audio {

namespace {

// "[MM-DD/hh:mm:ss.mmm]" in local time.
std::string LocalStamp() {
  base::Time::Exploded now;
  base::Time::Now().LocalExplode(&now);
  // 32 bytes hold the 20-character stamp and its terminator with room to spare; snprintf truncates
  // rather than overruns.
  char stamp[32];
  snprintf(stamp, sizeof(stamp), "[%02d-%02d/%02d:%02d:%02d.%03d]", now.month, now.day_of_month,
           now.hour, now.minute, now.second, now.millisecond);
  return stamp;
}

std::string Field(std::string_view name, int64_t value) {
  return std::string(name) + "\t" + std::to_string(value);
}

// The direction's milliseconds after `frame`, summed in single precision and
// truncated frame by frame.
int64_t AddDuration(int64_t ms, const AudioFrame& frame) {
  // The sum is taken in float and cast, which truncates toward zero: 9.977 ms frames give 0, 9
  // (from 9.977), 18 (from 18.977), 27, never rounding up.
  return static_cast<int64_t>(static_cast<float>(ms) + frame.DurationMs());
}

}  // namespace

bool DspCommandSettings::operator==(const DspCommandSettings& other) const {
  // The reserved array is left out, but reserved_before_agc_mode and flag_after_agc_mode do take
  // part, even though WriteSettings never prints them.
  return aec_level == other.aec_level && ans_level == other.ans_level &&
         agc_level == other.agc_level &&
         aec_stereo_reference_pcm_strategy == other.aec_stereo_reference_pcm_strategy &&
         enable_dsp_dc_suppress == other.enable_dsp_dc_suppress &&
         reserved_before_agc_mode == other.reserved_before_agc_mode &&
         agc_mode == other.agc_mode && flag_after_agc_mode == other.flag_after_agc_mode;
}

// A null dump_points falls back to the process's dump points.
DspCommandRecorder::DspCommandRecorder(int32_t mode, AudioDumpPoints* dump_points)
    : mode_(mode), dump_points_(dump_points ? dump_points : AudioDumpPoints::Get()) {}

DspCommandRecorder::~DspCommandRecorder() = default;

std::shared_ptr<DspCommandRecorder> CreateDspCommandRecorder(int32_t mode) {
  return std::make_shared<DspCommandRecorder>(mode);
}

void DspCommandRecorder::RecordProcess(const AudioFrame& frame,
                                       const DspCommandSettings& settings, int32_t direction,
                                       const std::string& text) {
  // Settings go out before the frame line, so each frame line follows the settings in force for
  // it.
  WriteSettings(settings);
  // Only kRecord counts as capture; any other direction uses the playout counter and name and
  // leaves `text` off.
  const bool record = direction == kRecord;
  int64_t& ms = record ? record_ms_ : playout_ms_;
  // frame.size() is the byte count here (320 mono samples give 640), and ms is the counter before
  // this frame.
  std::string line = std::string(record ? "ProcessRecordData" : "ProcessPlayoutData") + "\t" +
                     std::to_string(frame.sample_rate()) + "\t" +
                     std::to_string(frame.channels()) + "\t" + std::to_string(frame.size()) +
                     "\t" + std::to_string(ms) + "\t" + std::to_string(frame.timestamp());
  if (record)
    line += "\t" + text;
  WriteLine(line);
  // The counter advances after the line is written, so the first frame of each direction shows 0.
  ms = AddDuration(ms, frame);
}

void DspCommandRecorder::Reset() {
  playout_ms_ = 0;
  record_ms_ = 0;
  // Dropping the saved settings forces a full dump at the next frame; the limiter's window is not
  // restarted.
  last_settings_.reset();
  WriteLine("ResetDsp");
}

void DspCommandRecorder::WriteSettings(const DspCommandSettings& settings) {
  // The limiter is asked at every frame, so the first full dump starts its
  // window.
  const bool full = full_dump_limiter_.Check() || !last_settings_;
  // With equal settings nothing is written and last_settings_ is left as it was.
  if (!full && *last_settings_ == settings)
    return;
  // A null `last` makes every field below print.
  const DspCommandSettings* last = full ? nullptr : &*last_settings_;
  if (!last || last->aec_level != settings.aec_level)
    WriteLine(Field("AecLevel", settings.aec_level));
  if (!last || last->ans_level != settings.ans_level)
    WriteLine(Field("AnsLevel", settings.ans_level));
  if (!last || last->agc_level != settings.agc_level)
    WriteLine(Field("AgcLevel", settings.agc_level));
  if (!last ||
      last->aec_stereo_reference_pcm_strategy != settings.aec_stereo_reference_pcm_strategy) {
    WriteLine(Field("AecStereoReferencePcmStrategy", settings.aec_stereo_reference_pcm_strategy));
  }
  if (!last || last->enable_dsp_dc_suppress != settings.enable_dsp_dc_suppress)
    WriteLine(Field("EnableDspDcSuppress", settings.enable_dsp_dc_suppress ? 1 : 0));
  if (!last || last->agc_mode != settings.agc_mode)
    WriteLine(Field("AgcMode", settings.agc_mode));
  // DeviceBufferLength appears only in full dumps, since no comparison covers it.
  if (full) {
    WriteLine(Field("DeviceBufferLength", capture_buffer_length_) + "\t" +
              std::to_string(playout_buffer_length_));
  }
  // Stored even when only unprinted fields changed, so the next comparison is made against these
  // values.
  last_settings_ = settings;
}

void DspCommandRecorder::WriteLine(const std::string& line) {
  const std::string text = LocalStamp() + "\t" + line + "\n";
  // Any mode other than kLoopback writes the normal point and file.
  if (mode_ == kLoopback) {
    dump_points_->WriteData("audio_dsp_command_loopback", "loopback_dsp_command.txt", text.data(),
                            text.size());
  } else {
    dump_points_->WriteData("audio_dsp_command", "dsp_command.txt", text.data(), text.size());
  }
  // The inspector is looked up per line, so publishing or withdrawing it takes effect from the
  // next line.
  if (std::shared_ptr<Audio3ASamplingInspector> inspector = Audio3ASamplingInspector::Published())
    inspector->WriteData(text);
}

}  // namespace tamrel::audio
