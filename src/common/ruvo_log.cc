#include "src/common/ruvo_log.h"

#include <stdarg.h>
#include <stdio.h>

#include <memory>
#include <mutex>

#include "src/common/ruvo_memory.h"

namespace {

struct RuvoLogPair {
  RuvoLogDelegate callback;
  void* context;
};

// The pair in force, replaced whole under the lock; a print copies the
// pointer under the lock and calls the callback after releasing it, so a
// replaced pair lives until the prints that read it are done. Made once and
// never destroyed: threads of the host may log during exit.
struct RuvoLogSlot {
  std::mutex mutex;
  std::shared_ptr<const RuvoLogPair> pair;
};

RuvoLogSlot& TheRuvoLogSlot() {
  static auto* slot = new RuvoLogSlot;
  return *slot;
}

std::shared_ptr<const RuvoLogPair> RuvoLogCurrentPair() {
  RuvoLogSlot& slot = TheRuvoLogSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  return slot.pair;
}

constexpr size_t kRuvoLogBufferSize = 2048;

}  // namespace

void RuvoLog_SetDelegate(RuvoLogDelegate callback, void* context) {
  std::shared_ptr<const RuvoLogPair> pair =
      std::make_shared<const RuvoLogPair>(RuvoLogPair{callback, context});
  RuvoLogSlot& slot = TheRuvoLogSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.pair.swap(pair);
}

void RuvoLog_GetDelegate(RuvoLogDelegate* callback, void** context) {
  const std::shared_ptr<const RuvoLogPair> pair = RuvoLogCurrentPair();
  if (callback)
    *callback = pair ? pair->callback : nullptr;
  if (context)
    *context = pair ? pair->context : nullptr;
}

void RuvoLog_Print(const char* /*file*/, int /*line*/, const char* /*function*/, int code,
                   const char* format, ...) {
  char* text = static_cast<char*>(RuvoMemory_Calloc(kRuvoLogBufferSize, 1));
  if (!text)
    return;
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int length = vsnprintf(text, kRuvoLogBufferSize, format, arguments);
  va_end(arguments);
  if (length >= static_cast<int>(kRuvoLogBufferSize)) {
    char* whole = static_cast<char*>(RuvoMemory_Calloc(static_cast<size_t>(length) + 1, 1));
    if (whole) {
      vsnprintf(whole, static_cast<size_t>(length) + 1, format, again);
      RuvoMemory_Free(text);
      text = whole;
    }
  }
  va_end(again);
  const std::shared_ptr<const RuvoLogPair> pair = RuvoLogCurrentPair();
  if (pair && pair->callback)
    pair->callback(pair->context, code, text);
  else
    printf("%s\n", text);
  RuvoMemory_Free(text);
}
