/*
 * Holds the behaviour both kinds of message share. Values live in fields_, a map from field number
 * to PbFieldValues, and fields 0 to 63 also set a bit in presence_mask_. Each setter checks the
 * field number and then goes through AddValueTo, which creates the entry, overwrites its type code
 * and marks it present before the value is appended. The getters read only what is already in the
 * map and take the first value of a repeated field. Building and parsing give null, false or 0
 * here, and the builder and the parser override the ones they support.
 */
#include "tamrel_base/protobuf/pb_message.h"

#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/protobuf/pb_wire_format.h"

namespace tamrel {

PbMessage::PbMessage() = default;
PbMessage::~PbMessage() = default;

// Null when the field is absent or holds no nested message, such as a field of numbers or strings.
base::scoped_refptr<PbMessage> PbMessage::GetSubMessage(int32_t field) {
  const PbFieldValues* values = FindField(field);
  if (!values || values->messages.empty())
    return nullptr;
  return values->messages.front();
}

// Returns a copy, so the result stays valid when later setters grow the vector.
std::string PbMessage::GetBytes(int32_t field) const {
  const PbFieldValues* values = FindField(field);
  if (!values || values->bytes.empty())
    return std::string();
  return values->bytes.front();
}

// Counts only what is already in messages; byte strings are not parsed here.
int PbMessage::GetRepeatedCount(int32_t field) {
  const PbFieldValues* values = FindField(field);
  return values ? static_cast<int>(values->messages.size()) : 0;
}

base::scoped_refptr<PbMessage> PbMessage::AddSubMessage(int32_t) {
  return nullptr;
}

bool PbMessage::ParseFromArray(const void*, size_t) {
  return false;
}

uint32_t PbMessage::ByteSize() const {
  return 0;
}

bool PbMessage::SerializeToArray(void*, size_t) const {
  return false;
}

bool PbMessage::HasField(int32_t field) const {
  if (field >= 0 && field < 64)
    return (presence_mask_ >> field) & 1;
  return fields_.contains(field);
}

base::scoped_refptr<PbMessage> PbMessage::GetRepeatedSubMessage(int32_t field, int index) const {
  const PbFieldValues* values = FindField(field);
  // index is checked for both ends before the cast, so -1 gives null rather than becoming a huge
  // size_t.
  if (!values || index < 0 || static_cast<size_t>(index) >= values->messages.size())
    return nullptr;
  return values->messages[static_cast<size_t>(index)];
}

const PbFieldValues* PbMessage::FindField(int32_t field) const {
  const auto it = fields_.find(field);
  return it == fields_.end() ? nullptr : &it->second;
}

void PbMessage::SetUInt32(int32_t field, uint32_t value) {
  if (IsValidFieldNumber(field))
    AddValueTo(field, kPbTypeUInt32).numbers.push_back(value);
}

void PbMessage::SetUInt64(int32_t field, uint64_t value) {
  if (IsValidFieldNumber(field))
    AddValueTo(field, kPbTypeUInt64).numbers.push_back(value);
}

void PbMessage::SetBytes(int32_t field, const void* data, size_t length) {
  // A null pointer is allowed only with length 0; null with a length is logged and nothing is
  // stored.
  if (!data && length > 0) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "pb field %d: null bytes of length %zu",
                     field, length);
    return;
  }
  if (IsValidFieldNumber(field)) {
    // With length 0 the string is built from "" so that a null data pointer is never read.
    AddValueTo(field, kPbTypeBytes)
        .bytes.emplace_back(length > 0 ? static_cast<const char*>(data) : "", length);
  }
}

void PbMessage::SetString(int32_t field, std::string_view value) {
  if (IsValidFieldNumber(field))
    AddValueTo(field, kPbTypeString).bytes.emplace_back(value);
}

PbFieldValues* PbMessage::FindMutableField(int32_t field) {
  const auto it = fields_.find(field);
  return it == fields_.end() ? nullptr : &it->second;
}

PbFieldValues& PbMessage::AddValueTo(int32_t field, int32_t type) {
  // operator[] creates the entry on first use. A later call for the same field keeps the values
  // already stored but replaces the type code, and that code decides what the builder writes:
  // SetUInt32 followed by SetString writes only the string.
  PbFieldValues& values = fields_[field];
  values.field_number = field;
  values.type = type;
  if (field >= 0 && field < 64)
    presence_mask_ |= uint64_t{1} << field;
  return values;
}

bool PbMessage::IsValidFieldNumber(int32_t field) {
  // Field 0 and negative numbers are refused along with anything above kPbMaxFieldNumber.
  if (field >= 1 && field <= kPbMaxFieldNumber)
    return true;
  LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "pb field number %d out of range", field);
  return false;
}

}  // namespace tamrel
