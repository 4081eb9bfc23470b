/*
 * Implements the digest tables over OpenSSL's EVP interface. A DigestState wraps one EVP_MD_CTX:
 * Create allocates it, each algorithm's Init binds it to its EVP digest, the shared Update and
 * Final feed and finish it, and Destroy frees both. Update and Final first check through IsReady
 * that Init bound an algorithm, so misuse is logged and never reaches the library. Md5LowerHex
 * runs that whole sequence once and lower-cases the hex.
 */
#include "tamrel_base/cipher/digest_hashers.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cctype>
#include <new>

#include "platform/base/strings/hex.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

struct DigestState {
  EVP_MD_CTX* context = nullptr;
};

namespace {

void InitState(DigestState* state, const EVP_MD* md) {
  // A null state and a failed init both land here; clearing the thread's OpenSSL error queue
  // leaves no stale error for a later call to find.
  if (!state || EVP_DigestInit_ex(state->context, md, nullptr) != 1) {
    ERR_clear_error();
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "digest init failed");
  }
}

// The crypto library does not guard against a context without an algorithm.
bool IsReady(const DigestState* state) {
  // A context that Init has not bound reports no algorithm, so this stays false until Init
  // succeeds.
  if (state && EVP_MD_CTX_get0_md(state->context))
    return true;
  LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "digest state used before init");
  return false;
}

}  // namespace

DigestState* DigestHasher::Create() {
  // Nothrow new makes running out of memory yield null, as the header promises, instead of
  // throwing.
  auto* state = new (std::nothrow) DigestState;
  if (!state)
    return nullptr;
  state->context = EVP_MD_CTX_new();
  if (!state->context) {
    delete state;
    return nullptr;
  }
  return state;
}

void DigestHasher::Update(DigestState* state, const void* data, int length) {
  if (length < 0) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "digest update with length %d", length);
    return;
  }
  if (IsReady(state))
    EVP_DigestUpdate(state->context, data, static_cast<size_t>(length));
}

void DigestHasher::Final(DigestState* state, uint8_t* digest) {
  if (IsReady(state))
    EVP_DigestFinal_ex(state->context, digest, nullptr);
}

void DigestHasher::Destroy(DigestState** state) {
  if (!state || !*state)
    return;
  EVP_MD_CTX_free((*state)->context);
  delete *state;
  *state = nullptr;
}

void Md5Hasher::Init(DigestState* state) {
  InitState(state, EVP_md5());
}

void Sha1Hasher::Init(DigestState* state) {
  InitState(state, EVP_sha1());
}

void Sha256Hasher::Init(DigestState* state) {
  InitState(state, EVP_sha256());
}

std::string Md5LowerHex(std::string_view data) {
  DigestState* state = Md5Hasher::Create();
  if (state == nullptr)
    return std::string();
  Md5Hasher::Init(state);
  Md5Hasher::Update(state, data.data(), static_cast<int>(data.size()));
  uint8_t digest[Md5Hasher::kDigestSize];
  Md5Hasher::Final(state, digest);
  Md5Hasher::Destroy(&state);
  // HexEncode gives upper-case digits, as the tests compare against, so each is lowered: 16 bytes
  // become 32 lower-case characters.
  std::string hex = base::HexEncode(digest, sizeof(digest));
  for (char& c : hex)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

}  // namespace tamrel
