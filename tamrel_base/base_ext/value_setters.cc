#include "tamrel_base/base_ext/value_setters.h"

namespace base {

namespace {

template <typename Number>
Value* SetNumberKey(Value& dict, std::string_view key, Number value) {
  // GetDict() is the check: it ends the process for any other kind.
  return dict.GetDict().Set(key, value);
}

}  // namespace

Value* SetUintKey(Value& dict, std::string_view key, uint32_t value) {
  return SetNumberKey(dict, key, value);
}

Value* SetInt64Key(Value& dict, std::string_view key, int64_t value) {
  return SetNumberKey(dict, key, value);
}

Value* SetUint64Key(Value& dict, std::string_view key, uint64_t value) {
  return SetNumberKey(dict, key, value);
}

}  // namespace base
