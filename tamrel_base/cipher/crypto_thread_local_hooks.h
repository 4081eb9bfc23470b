// Routes the crypto library's per-thread state through the base kit's
// thread-local slots, where the library accepts such hooks. OpenSSL 3 keeps
// its own thread-local keys and takes no hooks, so with it this does nothing.
// Called once at library start-up, before the library's own first crypto use;
// further calls are harmless.
#ifndef TAMREL_BASE_CIPHER_CRYPTO_THREAD_LOCAL_HOOKS_H_
#define TAMREL_BASE_CIPHER_CRYPTO_THREAD_LOCAL_HOOKS_H_

namespace tamrel {

void InstallCryptoThreadLocalHooks();

}  // namespace tamrel

#endif  // TAMREL_BASE_CIPHER_CRYPTO_THREAD_LOCAL_HOOKS_H_
