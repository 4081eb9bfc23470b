// PersistStorage: the process-wide registry that hands out KeyValueStores by
// domain. The global domain, kGlobalDomain, holds values shared by every
// component; any other domain gets a FallbackKeyValueStore that reads its own
// values first and the global ones second.
//
// The registry, the global store and each domain's own store are made on first
// use and kept for the life of the process; a suite opened then keeps the
// defaults folder it was opened in. Any thread; the registry is locked.
#ifndef TAMREL_BASE_FILE_PERSIST_STORAGE_H_
#define TAMREL_BASE_FILE_PERSIST_STORAGE_H_

#include <string>

#include "platform/base/memory/ref_counted.h"
#include "tamrel_base/file/key_value_store.h"

namespace tamrel {

class PersistStorage {
 public:
  static constexpr char kGlobalDomain[] = "com.tamrel.storage.global";

  // Makes the registry once; later calls do nothing. Get makes it as well.
  static void Initialize();
  // The global store itself for kGlobalDomain (byte-exact), otherwise a new
  // FallbackKeyValueStore over the global store and the domain's store.
  // Never null.
  static base::scoped_refptr<KeyValueStore> Get(const std::string& domain);

  // Drops the registry's stores, so the next Get opens its suites afresh
  // (in the defaults folder then in force). Holders keep what they hold.
  static void ResetForTesting();

  PersistStorage() = delete;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_FILE_PERSIST_STORAGE_H_
