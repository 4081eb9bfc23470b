// The record of the two-path linear echo filter, for the filter itself and
// its white-box tests.
#ifndef SRC_AECNS_LINEAR_FILTER_TWO_PATH_INTERNAL_H_
#define SRC_AECNS_LINEAR_FILTER_TWO_PATH_INTERNAL_H_

#include <stdint.h>

#include "src/aecns/linear_filter_frame.h"
#include "src/aecns/linear_filter_two_path.h"
#include "src/common/ruvo_vector_math.h"

#define RUVO_TWO_PATH_PARTITIONS 25
#define RUVO_TWO_PATH_TIME_CAPACITY 256
#define RUVO_TWO_PATH_BIN_CAPACITY 129

// The frame's buffers hold the background path: its weights and, in
// echo_time, its echo estimate.
struct RuvoLinearFilterTwoPath : RuvoLinearFrameBuffers {
  int32_t block_size;
  int32_t fft_size;
  int32_t num_bins;
  int32_t num_partitions;
  float smoothing_rate;
  float step_ceiling_syy;
  float step_ceiling_see;
  float emphasis;
  float adapt_gain;
  int32_t block_count;
  int32_t divergence_count;
  float near_block[RUVO_TWO_PATH_TIME_CAPACITY];
  RuvoFloatVector foreground_echo_time;
  RuvoSplitComplex foreground_weights[RUVO_TWO_PATH_PARTITIONS];
  float error_hist[RUVO_TWO_PATH_BIN_CAPACITY];
  float echo_hist[RUVO_TWO_PATH_BIN_CAPACITY];
  float far_power[RUVO_TWO_PATH_BIN_CAPACITY];
  float proportion[RUVO_TWO_PATH_PARTITIONS];
  float step_per_bin[RUVO_TWO_PATH_BIN_CAPACITY];
  float corr_ey;
  float corr_yy;
  float far_emphasis_memory;
  float near_emphasis_memory;
  float error_deemphasis_memory;
  int32_t peak_partition;
  float fade_window[RUVO_TWO_PATH_TIME_CAPACITY];
  int32_t adapted;
  float adapt_sum;
  float tail_ratio;
  float background_error_avg;
  float near_energy_avg;
  float foreground_error_avg;
  // This block's error, echo and far powers per bin, and the partition norms.
  float error_power[RUVO_TWO_PATH_BIN_CAPACITY];
  float echo_power[RUVO_TWO_PATH_BIN_CAPACITY];
  float far_power_now[RUVO_TWO_PATH_BIN_CAPACITY];
  float norms[RUVO_TWO_PATH_PARTITIONS];
};

// The tail ratio of the background weights: the integer-accumulated weight
// energies of the first and last partitions against the largest.
float RuvoLinearFilterTwoPath_TailRatio(const RuvoLinearFilterTwoPath* filter);

typedef enum RuvoTwoPathDecision {
  RUVO_TWO_PATH_KEEP = 0,
  RUVO_TWO_PATH_TAKEOVER = 1,
  RUVO_TWO_PATH_RESTORE = 2,
} RuvoTwoPathDecision;

// Updates the three smoothed energies from the block's foreground error
// (sff), background error (see), near (sdd) and error-near correlation (sed)
// energies and decides which path the block takes; the weights are not
// touched.
RuvoTwoPathDecision RuvoLinearFilterTwoPath_Decide(RuvoLinearFilterTwoPath* filter, float sff,
                                                   float see, float sdd, float sed);

#endif  // SRC_AECNS_LINEAR_FILTER_TWO_PATH_INTERNAL_H_
