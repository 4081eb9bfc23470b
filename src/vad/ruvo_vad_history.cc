/*
 * Keeps a fixed-size ring of doubles with a running sum. Insert overwrites the oldest value once
 * size values are held, Mean divides the sum by the number held, and Get reads by age, with 0 as
 * the newest. RemoveTransient zeroes the newest value when it is below a threshold; when another
 * value up to width + 1 places back is also below it, that value and everything newer are zeroed
 * too. Every overwrite goes through the sum, so Mean stays consistent without a rescan.
 */
#include "src/vad/ruvo_vad_history.h"

#include <stdint.h>

#include "src/common/ruvo_memory.h"

struct RuvoVadHistory {
  double* values;
  // Set to 1 once index has wrapped; until then only slots 0 to index − 1 hold values.
  int32_t full;
  // Next slot to write, so the newest value sits at index − 1.
  int32_t index;
  int32_t size;
  double sum;
};

namespace {

// The position of value k back from the newest, or -1 when it is not held.
int VadHistoryPosition(const RuvoVadHistory* history, int k) {
  if (k < 0 || k >= history->size || (!history->full && k >= history->index))
    return -1;
  const int position = history->index - 1 - k;
  // Wraps backward. Example: size 4, index 1, k = 2 gives 1 − 1 − 2 = −2, which is slot 2.
  return position < 0 ? position + history->size : position;
}

int VadHistorySet(RuvoVadHistory* history, int k, double value) {
  const int position = VadHistoryPosition(history, k);
  if (position < 0)
    return -1;
  // Adjusts the sum by the difference before the overwrite.
  history->sum += value - history->values[position];
  history->values[position] = value;
  return 0;
}

}  // namespace

RuvoVadHistory* RuvoVadHistory_Create(int size) {
  if (size < 1)
    return NULL;
  RuvoVadHistory* history =
      static_cast<RuvoVadHistory*>(RuvoMemory_Calloc(1, sizeof(RuvoVadHistory)));
  if (!history)
    return NULL;
  history->values =
      static_cast<double*>(RuvoMemory_Calloc(static_cast<size_t>(size), sizeof(double)));
  if (!history->values) {
    RuvoMemory_Free(history);
    return NULL;
  }
  history->size = size;
  RuvoVadHistory_Reset(history);
  return history;
}

void RuvoVadHistory_Free(RuvoVadHistory* history) {
  if (!history)
    return;
  RuvoMemory_Free(history->values);
  RuvoMemory_Free(history);
}

void RuvoVadHistory_Reset(RuvoVadHistory* history) {
  if (!history)
    return;
  history->full = 0;
  history->index = 0;
  history->sum = 0.0;
}

void RuvoVadHistory_Insert(RuvoVadHistory* history, double value) {
  if (!history)
    return;
  // Once full, this slot holds the oldest value, which leaves the sum.
  if (history->full)
    history->sum -= history->values[history->index];
  history->sum += value;
  history->values[history->index] = value;
  history->index += 1;
  if (history->index == history->size) {
    history->full = 1;
    history->index = 0;
  }
}

double RuvoVadHistory_Mean(const RuvoVadHistory* history) {
  if (!history)
    return 0.0;
  if (history->full)
    return history->sum / history->size;
  // Before any insert the mean is 0, not 0/0.
  return history->index > 0 ? history->sum / history->index : 0.0;
}

int RuvoVadHistory_RemoveTransient(RuvoVadHistory* history, int width, double threshold) {
  if (!history)
    return -1;
  // Needs the newest value plus width + 1 older ones.
  if (!history->full && history->index < width + 2)
    return 0;
  double newest = 0.0;
  if (RuvoVadHistory_Get(history, 0, &newest) < 0)
    return -1;
  // A newest value at or above the threshold, or NaN, leaves everything as it is.
  if (!(newest < threshold))
    return 0;
  if (VadHistorySet(history, 0, 0.0) < 0)
    return -1;
  // Scans from the farthest value toward the newest, so the oldest low value found bounds the span
  // zeroed. Example with threshold 0.5, width 2 and values 0.1, 0.9, 0.8, 0.2 from the newest
  // back: all four become 0, and the sum drops by 2.0.
  for (int k = width + 1; k > 0; --k) {
    double value = 0.0;
    if (RuvoVadHistory_Get(history, k, &value) < 0)
      return -1;
    if (value < threshold) {
      for (; k > 0; --k) {
        if (VadHistorySet(history, k, 0.0) < 0)
          return -1;
      }
      break;
    }
  }
  return 0;
}

int RuvoVadHistory_Get(const RuvoVadHistory* history, int k, double* value) {
  if (!history || !value)
    return -1;
  const int position = VadHistoryPosition(history, k);
  if (position < 0)
    return -1;
  *value = history->values[position];
  return 0;
}
