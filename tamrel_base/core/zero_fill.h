// Clears a memory range. Any thread; `data` must hold `size` writable bytes
// (null is allowed for size 0).
#ifndef TAMREL_BASE_CORE_ZERO_FILL_H_
#define TAMREL_BASE_CORE_ZERO_FILL_H_

#include <cstddef>

namespace tamrel {

void ZeroFill(void* data, size_t size);

}  // namespace tamrel

#endif  // TAMREL_BASE_CORE_ZERO_FILL_H_
