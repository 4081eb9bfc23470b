/*
 * Zeroes a byte range; a zero size never reaches memset, so null is allowed then.
 */
#include "tamrel_base/core/zero_fill.h"

#include <cstring>

namespace tamrel {

void ZeroFill(void* data, size_t size) {
  if (size != 0)
    std::memset(data, 0, size);
}

}  // namespace tamrel
