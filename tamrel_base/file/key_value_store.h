// KeyValueStore: small persistent values (counters, timestamps, file names,
// flags) of one storage domain, held by intrusive reference
// (base::scoped_refptr<KeyValueStore>); whichever holder drops the last reference
// destroys the store. Obtain stores from PersistStorage (persist_storage.h).
//
// Any thread: stores keep no state of their own beyond their suites, which are
// safe to share. No operation reports an error: a write that cannot be saved
// still holds for this process (the platform logs why), and a missing value is
// "not found". A value read under another type than it was stored with comes
// back as the platform converts it: a number read as a string gives its
// decimal text, text read as a number its leading integer ("  -12ab" is -12,
// "ab" is 0).
#ifndef TAMREL_BASE_FILE_KEY_VALUE_STORE_H_
#define TAMREL_BASE_FILE_KEY_VALUE_STORE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/memory/ref_counted.h"
#include "tamrel_base/file/pooled_bytes.h"

namespace tamrel {

class KeyValueStore : public base::RefCountedThreadSafe<KeyValueStore> {
 public:
  virtual void SetUInt32(const std::string& key, uint32_t value) = 0;
  virtual void SetUInt64(const std::string& key, uint64_t value) = 0;
  virtual void SetString(const std::string& key, const std::string& value) = 0;
  // Kept as upper-case hex text, two characters per byte.
  virtual void SetBytes(const std::string& key, const PooledBytes& value) = 0;
  virtual void Remove(const std::string& key) = 0;
  // Every write is saved as it happens; kept for callers that mark the end of
  // a batch.
  virtual void Flush() = 0;

  // True when the key holds a value; `value` (may be null) then gets it: the
  // low 32 bits for GetUInt32, the 64 bits as unsigned for GetUInt64.
  virtual bool GetUInt32(const std::string& key, uint32_t* value) const = 0;
  virtual bool GetUInt64(const std::string& key, uint64_t* value) const = 0;
  virtual std::optional<std::string> GetString(const std::string& key) const = 0;
  // The stored text read as hex, two characters per byte from the start (a
  // last piece of one character when the length is odd), in either case; a
  // piece that does not start with a hex digit reads as 0.
  virtual std::optional<PooledBytes> GetBytes(const std::string& key) const = 0;
  // This store's own keys, in key order.
  virtual std::vector<std::string> GetAllKeys() const = 0;

 protected:
  friend class base::RefCountedThreadSafe<KeyValueStore>;
  KeyValueStore() = default;
  virtual ~KeyValueStore() = default;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_FILE_KEY_VALUE_STORE_H_
