/*
 * Queues processed frames and tracks how far queued capture frames lead them, dropping everything
 * after too many overflows.
 */
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_capture_cache_buffer.h"

#include <utility>

#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_dsp_log_tag.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

std::unique_ptr<audio::AudioFrame> RuvoCaptureCacheBuffer::Pop() {
  if (input_.empty())
    return nullptr;
  // Frames leave in arrival order, and ownership passes to the caller.
  std::unique_ptr<audio::AudioFrame> frame = std::move(input_.front());
  input_.pop_front();
  return frame;
}

void RuvoCaptureCacheBuffer::PushProcessed(std::unique_ptr<audio::AudioFrame> frame) {
  processed_.push_back(std::move(frame));
  ++processed_count_;
  // For example, with 10 queued frames, pushes 1 to 6 see leads from 9 down to 4 and each counts;
  // the seventh push sees 3 and does not.
  if (queued_count_ - processed_count_ >= kOverflowLead)
    ++overflow_count_;
  if (overflow_count_ >= kOverflowsBeforeClean) {
    LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag,
                   "clean buffer because capture frame is too much than processed frame");
    Clean();
  }
  // This check comes after the clean, so the push that cleaned announces again, and the frame it
  // just took is dropped along with the queue.
  if (!announced_) {
    announced_ = true;
    LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag,
                   "use cache buffer to queue dsp feeding.");
  }
}

void RuvoCaptureCacheBuffer::Clean() {
  input_.clear();
  processed_.clear();
  queued_count_ = 0;
  processed_count_ = 0;
  overflow_count_ = 0;
  announced_ = false;
  LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag, "clean buffer.");
}

}  // namespace tamrel
