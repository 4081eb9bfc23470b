/*
 * Draws each InstanceId's number from one atomic counter and builds its name from that number and
 * the owner's address.
 */
#include "tamrel_base/init/instance_id.h"

#include <atomic>
#include <cstdio>

namespace tamrel {

namespace {

// Relaxed order is enough here, because only the uniqueness of the drawn values matters.
std::atomic<uint32_t> g_next_instance_id{1};

std::string InstanceName(uint32_t id, const void* owner) {
  char text[32];
  // Keeps the low 16 bits: 0x1234a3f0 gives a3f0, and 0x10000 gives 0.
  const unsigned low_bits = static_cast<unsigned>(reinterpret_cast<uintptr_t>(owner) & 0xFFFFu);
  std::snprintf(text, sizeof(text), "[%u:%x]", id, low_bits);
  return text;
}

}  // namespace

InstanceId::InstanceId(const void* owner)
    : id(g_next_instance_id.fetch_add(1, std::memory_order_relaxed)),
      name(InstanceName(id, owner)) {}

InstanceId::InstanceId(const InstanceId& other) = default;
InstanceId& InstanceId::operator=(const InstanceId& other) = default;
InstanceId::~InstanceId() = default;

}  // namespace tamrel
