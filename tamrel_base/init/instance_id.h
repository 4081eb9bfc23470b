// A short, process-unique, printable identity for objects that report
// figures or log under a name: "[<id>:<low 16 bits of the owner's address in
// hex>]". Ids come from one process-wide counter starting at 1 (wrapping at
// 2^32); any thread may create one. A copy keeps the id and name.
#ifndef TAMREL_BASE_INIT_INSTANCE_ID_H_
#define TAMREL_BASE_INIT_INSTANCE_ID_H_

#include <cstdint>
#include <string>

namespace tamrel {

class InstanceId {
 public:
  // Draws the next id; `owner` only names it and may be any address.
  explicit InstanceId(const void* owner);
  InstanceId(const InstanceId& other);
  InstanceId& operator=(const InstanceId& other);
  virtual ~InstanceId();

  uint32_t id;
  std::string name;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_INIT_INSTANCE_ID_H_
