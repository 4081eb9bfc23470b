// The recent history of the voicing probability: a ring of the last `size`
// values with a running sum, and the removal of a short burst of high values
// that ended just now, so that it does not raise the mean.
//
// One thread; nothing is allocated after creation. NULL is ignored.
#ifndef SRC_VAD_RUVO_VAD_HISTORY_H_
#define SRC_VAD_RUVO_VAD_HISTORY_H_

typedef struct RuvoVadHistory RuvoVadHistory;

// An empty history of `size` values, or NULL when size < 1 or memory can't
// be had.
RuvoVadHistory* RuvoVadHistory_Create(int size);

void RuvoVadHistory_Free(RuvoVadHistory* history);

// Empties the history (the stored values stay, unused).
void RuvoVadHistory_Reset(RuvoVadHistory* history);

void RuvoVadHistory_Insert(RuvoVadHistory* history, double value);

// The mean of the held values; 0 when empty.
double RuvoVadHistory_Mean(const RuvoVadHistory* history);

// When the newest value lies below `threshold`, zeroes it, and when a value
// below the threshold lies at most width + 1 values back, zeroes the values
// between: a burst of at most `width` high values bounded by low ones is
// erased. Does nothing while fewer than width + 2 values are held. Returns 0,
// or -1 when the history is too small for the width.
int RuvoVadHistory_RemoveTransient(RuvoVadHistory* history, int width, double threshold);

// Value k back from the newest (k = 0), into *value; -1 when not held.
int RuvoVadHistory_Get(const RuvoVadHistory* history, int k, double* value);

#endif  // SRC_VAD_RUVO_VAD_HISTORY_H_
