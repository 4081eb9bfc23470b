// The housekeeping every AI processor family shares, for the families' own
// source files. A processor record is a zeroed heap record holding at most
// one filter, which it owns:
//
//   struct RuvoAiecProcessor { RuvoAiecFilter* filter; };
//
// A NULL record makes every function do nothing.
#ifndef SRC_COMMON_RUVO_AI_PROCESSOR_RECORD_H_
#define SRC_COMMON_RUVO_AI_PROCESSOR_RECORD_H_

#include "src/common/ruvo_log.h"
#include "src/common/ruvo_memory.h"

// A record holding no filter, or NULL when memory can't be had.
template <typename Record>
Record* RuvoAiProcessorRecord_Create() {
  return static_cast<Record*>(RuvoMemory_Calloc(1, sizeof(Record)));
}

// Destroys the held filter, if any, and frees the record.
template <typename Record>
void RuvoAiProcessorRecord_Free(Record* record) {
  if (!record)
    return;
  delete record->filter;
  RuvoMemory_Free(record);
}

template <typename Record>
void RuvoAiProcessorRecord_Reset(Record* record) {
  if (record && record->filter)
    record->filter->Reset();
}

// Keeps `filter` when it is given and differs from the held one, destroying
// the held one; NULL or the held object changes nothing.
template <typename Record, typename Filter>
void RuvoAiProcessorRecord_SetFilter(Record* record, Filter* filter) {
  if (!record || !filter || filter == record->filter)
    return;
  delete record->filter;
  record->filter = filter;
}

// The held filter when it may run (its enabled getter returns exactly 1);
// otherwise NULL after logging `failure_text` as an inference failure.
template <typename Record>
auto* RuvoAiProcessorRecord_EnabledFilter(Record* record, const char* failure_text) {
  if (record && record->filter && record->filter->IsEnabled() == 1)
    return record->filter;
  RUVO_LOG(RUVO_LOG_INFERENCE_FAILED, "%s", failure_text);
  return static_cast<decltype(record->filter)>(nullptr);
}

// The held filter, or NULL for a NULL record or one without a filter.
template <typename Record>
auto* RuvoAiProcessorRecord_Filter(Record* record) {
  return record ? record->filter : nullptr;
}

#endif  // SRC_COMMON_RUVO_AI_PROCESSOR_RECORD_H_
