/*
 * Implements the tracker. Both updates first run the shared follow step, which halves each bin's
 * distance from its smoothed power to the new power and keeps two minima, one over the current
 * window and one over the current and previous windows. The soft update then scores each bin by
 * its smoothed power over that minimum and the frame by the mean smoothed power over a slowly
 * following median of the minima. The hard update scores the share of bins in the lower three
 * quarters whose ratio, weighted by the frame's mean power, passes a threshold. Reset returns the
 * per-bin arrays and frame count to their start values.
 */
#include "src/common/ruvo_spectral_min_tracker.h"

#include <math.h>
#include <string.h>

#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_min_max.h"

namespace {

constexpr float kRuvoMinTrackerStart = 100.0f;
constexpr int kRuvoMinTrackerSoftWindow = 200;
constexpr int kRuvoMinTrackerHardWindow = 50;
// Minima and floors are held at least this far from zero in the ratios.
constexpr double kRuvoMinTrackerRatioFloor = 0.1;

// Bounding n by num_bins keeps every loop inside the reset bins and the arrays; n >= 2 keeps the
// hard update's examined count above 0.
bool RuvoMinTrackerAccepts(const RuvoSpectralMinTracker* tracker, const float* power, int n) {
  return tracker && power && n >= 2 && n <= tracker->num_bins;
}

// The common first steps: smooth the power, then move the minima, starting
// a new window every `window` frames.
void RuvoMinTrackerFollow(RuvoSpectralMinTracker* tracker, const float* power, int n,
                          int window) {
  float* smoothed = tracker->smoothed;
  float* minimum = tracker->minimum;
  float* window_minimum = tracker->window_minimum;
  for (int i = 0; i < n; ++i)
    smoothed[i] = (power[i] + smoothed[i]) * 0.5f;
  ++tracker->frame_count;
  // At each window end the minimum becomes the lower of the window just ended and the current
  // frame, and the window minimum restarts. A rise therefore shows only after the second window
  // end, while the else branch takes a fall at once. With window 200, low power in frames 1 … 10
  // still sets the minimum at frame 200 and is dropped at frame 400.
  if (tracker->frame_count % window == 0) {
    for (int i = 0; i < n; ++i) {
      minimum[i] = RuvoMath_MinF(window_minimum[i], smoothed[i]);
      window_minimum[i] = smoothed[i];
    }
  } else {
    for (int i = 0; i < n; ++i) {
      minimum[i] = RuvoMath_MinF(minimum[i], smoothed[i]);
      window_minimum[i] = RuvoMath_MinF(window_minimum[i], smoothed[i]);
    }
  }
}

// smoothed[i] over its minimum, in double, rounded to float.
float RuvoMinTrackerRatio(const RuvoSpectralMinTracker* tracker, int i) {
  // Clamping at 0.1 bounds the ratio: a minimum of 0.001 divides as 0.1.
  return static_cast<float>(static_cast<double>(tracker->smoothed[i]) /
                            RuvoMath_MaxD(static_cast<double>(tracker->minimum[i]),
                                 kRuvoMinTrackerRatioFloor));
}

}  // namespace

RuvoSpectralMinTracker* RuvoSpectralMinTracker_Create(int num_bins) {
  if (num_bins < 2 || num_bins > RUVO_SPECTRAL_MIN_TRACKER_MAX_BINS)
    return NULL;
  RuvoSpectralMinTracker* tracker = static_cast<RuvoSpectralMinTracker*>(
      RuvoMemory_Calloc(1, sizeof(RuvoSpectralMinTracker)));
  if (!tracker)
    return NULL;
  tracker->median_scratch = RuvoMath_CreateSelectBuffer();
  if (!tracker->median_scratch) {
    RuvoMemory_Free(tracker);
    return NULL;
  }
  tracker->num_bins = num_bins;
  RuvoSpectralMinTracker_Reset(tracker);
  return tracker;
}

void RuvoSpectralMinTracker_Free(RuvoSpectralMinTracker* tracker) {
  if (!tracker)
    return;
  RuvoMath_FreeSelectBuffer(tracker->median_scratch);
  RuvoMemory_Free(tracker);
}

void RuvoSpectralMinTracker_Reset(RuvoSpectralMinTracker* tracker) {
  if (!tracker)
    return;
  tracker->frame_count = 0;
  for (int i = 0; i < tracker->num_bins; ++i) {
    tracker->smoothed[i] = kRuvoMinTrackerStart;
    tracker->minimum[i] = kRuvoMinTrackerStart;
    tracker->window_minimum[i] = kRuvoMinTrackerStart;
    tracker->presence[i] = 0.0f;
  }
}

float RuvoSpectralMinTracker_UpdateSoft(RuvoSpectralMinTracker* tracker, const float* power,
                                        int n) {
  if (!RuvoMinTrackerAccepts(tracker, power, n))
    return 0.0f;
  RuvoMinTrackerFollow(tracker, power, n, kRuvoMinTrackerSoftWindow);
  // The value of rank n / 2 among the minima, found in the preallocated scratch so the update
  // allocates nothing.
  const float median = RuvoMath_KthSmallest(tracker->median_scratch, tracker->minimum, n, n / 2);
  // floor_level starts at 0 and Reset leaves it, so it carries across resets and approaches the
  // median over many frames.
  tracker->floor_level = 0.9f * tracker->floor_level + 0.1f * median;
  const double floor_level =
      RuvoMath_MaxD(static_cast<double>(tracker->floor_level), kRuvoMinTrackerRatioFloor);
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    // A ratio of 100, 20 dB in power, scores 1; a ratio of 1 scores 0.01.
    const float r = RuvoMath_MinF(RuvoMinTrackerRatio(tracker, i) * 0.01f, 1.0f);
    tracker->presence[i] = (r + tracker->presence[i]) * 0.5f;
    sum += static_cast<float>(static_cast<double>(tracker->smoothed[i]) / floor_level);
  }
  // The mean ratio to the floor, scaled the same way: power equal to the floor gives 0.01.
  return RuvoMath_MinF(sum * 0.01f / static_cast<float>(n), 1.0f);
}

float RuvoSpectralMinTracker_UpdateHard(RuvoSpectralMinTracker* tracker, const float* power,
                                        int n) {
  if (!RuvoMinTrackerAccepts(tracker, power, n))
    return 0.0f;
  RuvoMinTrackerFollow(tracker, power, n, kRuvoMinTrackerHardWindow);
  // From the start state with power 10000: smoothed 5050 over minimum 100 is 50.5, times a level
  // of about 19.5 gives about 986, a hit.
  const float level = RuvoMath_Mean(power, n) * (1.0f / 512.0f);
  // The bins below 6 kHz of an 8 kHz band; n >= 2 keeps at least one.
  const int examined = n * 6000 / 8000;
  float sum = 0.0f;
  for (int i = 0; i < examined; ++i) {
    const bool hit = RuvoMinTrackerRatio(tracker, i) * level > 20.0f;
    // Each frame halves the score and adds 0.5 on a hit, so it stays within 0 … 1 and nears 1
    // under steady hits.
    tracker->presence[i] = 0.5f * tracker->presence[i] + (hit ? 0.5f : 0.0f);
    sum += tracker->presence[i];
  }
  return sum / static_cast<float>(examined);
}

void RuvoSpectralMinTracker_GetPresence(const RuvoSpectralMinTracker* tracker, float* out, int n) {
  if (!tracker || n < 1)
    return;
  // Entries past num_bins come from the zeroed allocation, which nothing writes, so they read 0.
  const int count = n < RUVO_SPECTRAL_MIN_TRACKER_MAX_BINS ? n : RUVO_SPECTRAL_MIN_TRACKER_MAX_BINS;
  memcpy(out, tracker->presence, static_cast<size_t>(count) * sizeof(float));
}
