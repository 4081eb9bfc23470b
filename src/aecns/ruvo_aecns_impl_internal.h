// The echo and noise suppression core's record, for the core's own source
// files and its tests only.
#ifndef SRC_AECNS_RUVO_AECNS_IMPL_INTERNAL_H_
#define SRC_AECNS_RUVO_AECNS_IMPL_INTERNAL_H_

#include <stdint.h>

#include "src/aecns/linear_filter_amdf.h"
#include "src/aecns/linear_filter_mdf.h"
#include "src/aecns/linear_filter_two_path.h"
#include "src/aecns/post_processor.h"
#include "src/aecns/ruvo_aecns_impl.h"
#include "src/ains/ruvo_ains_processor.h"
#include "src/common/ruvo_band_splitter.h"
#include "src/common/ruvo_high_pass_filter.h"
#include "src/common/ruvo_presence_detector.h"
#include "src/common/ruvo_resampler.h"
#include "src/common/ruvo_ring_buffer.h"

// Every buffer of one frame: 20 ms of 48 kHz stereo.
#define RUVO_AECNS_FRAME_CAPACITY 1920
// The 16–24 kHz band leaves the core this many samples late (the
// post-processor's overlap-add latency at 16 kHz), so that it stays in step
// with the two lower bands.
#define RUVO_AECNS_TOP_BAND_DELAY 192

struct RuvoAecAnsCore {
  // Frames counted since the last reset while echo cancellation was on.
  int32_t frame_count;
  // The rate of the core's inner conversions: 48000 for 16 kHz processing
  // (three bands), 32000 for 32 kHz processing.
  int32_t band_rate;
  int32_t block_size;
  // frame_count when the echo path was first seen active; -1 before.
  int32_t echo_start_frame;
  RuvoPresenceDetector* farend_activity;
  // +0.5 for every positive answer of the far-end activity detector.
  float farend_activity_score;
  // The near end's pre-filter for filter types 0 and 2.
  RuvoHighPassFilter* high_pass;
  int32_t linear_filter_type;
  // Only the filter of the type exists.
  RuvoLinearFilterMdf* mdf;
  RuvoLinearFilterAmdf* amdf;
  RuvoLinearFilterTwoPath* two_path;
  // The filter delay (samples) far_ring's read position last moved to.
  int32_t applied_filter_delay;
  // Far-end samples at the processing rate, read back delayed for the
  // post-processor.
  RuvoRingBuffer* far_ring;
  // Delays the 16–24 kHz band (int16) in 16 kHz processing.
  RuvoRingBuffer* top_band_ring;
  RuvoPostProcessor* post_processor;

  // Configuration (kept by reset).
  int32_t aec_enable;
  int32_t nlp_level;
  int32_t ains_type;
  int32_t convergence_mute_enable;
  int32_t aiec_amdf;

  int32_t delay_state;
  RuvoBandSplitter* band_splitter;
  RuvoResampler* near_converter;
  RuvoResampler* output_converter;
  RuvoResampler* far_converter;
  RuvoResampler* far_16k_converter;
  int32_t convergence_mute_state;
  int32_t delay_jitter_state;
  // The rate of the last near frame.
  int32_t input_rate;
  RuvoAinsProcessor* ains[RUVO_AECNS_AINS_PROCESSORS];
  int32_t standby;
};

// The time stamp of the core's log lines.
inline long long RuvoAecAnsCore_PtsMs(const RuvoAecAnsCore* core) {
  return static_cast<long long>(core->frame_count) * 20;
}

#endif  // SRC_AECNS_RUVO_AECNS_IMPL_INTERNAL_H_
