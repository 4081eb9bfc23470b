/*
 * Builds Locations for FROM_HERE and renders them as text.
 */
#include "platform/base/location.h"

#include <cstdio>

namespace base {

// noinline keeps this a real call, so the return address is the poster's program counter.
__attribute__((noinline)) Location Location::CreateFromHere(const char* file_name,
                                                            int line_number) {
  return Location(file_name, line_number, __builtin_return_address(0));
}

std::string Location::ToString() const {
  if (has_source_info())
    return std::string("@") + file_name_ + ":" + std::to_string(line_number_);
  char text[32];
  std::snprintf(text, sizeof(text), "pc:%p", program_counter_);
  return text;
}

}  // namespace base
