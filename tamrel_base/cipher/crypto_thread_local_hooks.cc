#include "tamrel_base/cipher/crypto_thread_local_hooks.h"

namespace tamrel {

void InstallCryptoThreadLocalHooks() {
  // OpenSSL 3 frees its per-thread state itself at thread exit; there is no
  // hook to install.
}

}  // namespace tamrel
