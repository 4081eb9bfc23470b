// Setters for the integer kinds base::Value holds beyond plain int: unsigned
// 32-bit, signed 64-bit and unsigned 64-bit. Each stores a new child under
// `key` of the dictionary `dict`, replacing one already there, and returns
// it (owned by the dictionary). `dict` must be a dictionary: anything else is
// a failed check that ends the process. Same threading as base::Value.
#ifndef TAMREL_BASE_BASE_EXT_VALUE_SETTERS_H_
#define TAMREL_BASE_BASE_EXT_VALUE_SETTERS_H_

#include <cstdint>
#include <string_view>

#include "platform/base/json/values.h"

namespace base {

Value* SetUintKey(Value& dict, std::string_view key, uint32_t value);
Value* SetInt64Key(Value& dict, std::string_view key, int64_t value);
Value* SetUint64Key(Value& dict, std::string_view key, uint64_t value);

}  // namespace base

#endif  // TAMREL_BASE_BASE_EXT_VALUE_SETTERS_H_
