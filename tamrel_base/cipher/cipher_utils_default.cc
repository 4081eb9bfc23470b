/*
 * Implements CipherUtils on OpenSSL 3 and the platform base64 helpers. Each OpenSSL object is held
 * in a unique_ptr with a matching free functor, so every early return releases it.
 * RsaPublicDecrypt gets its key through ReadRsaPublicKey, then sets up one verify-recover context
 * and reuses it for every block. EcdsaP256VerifyDigest builds a key from raw parameters, checks
 * the DER shape of the signature itself, and then verifies. Each failure either logs OpenSSL's
 * queued error through LogCryptoError, or clears the queue and logs its own line.
 */
#include "tamrel_base/cipher/cipher_utils.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>
#include <string_view>

#include "platform/base/strings/base64.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct EcdsaSigFree {
  void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
struct OpensslFree {
  void operator()(void* memory) const { OPENSSL_free(memory); }
};

// Logs the thread's oldest queued crypto error and drops the rest, so none
// is left behind for a later, unrelated caller.
void LogCryptoError() {
  // ERR_get_error removes the oldest queued code; the clear that follows drops whatever is still
  // queued behind it.
  const unsigned long code = ERR_get_error();
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  ERR_clear_error();
  LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "err:%u, msg:%s", static_cast<unsigned>(code),
                   text);
}

// Only a "PUBLIC KEY" block (SubjectPublicKeyInfo) holding an RSA key. The
// generic PEM reader would also take the PKCS #1 "RSA PUBLIC KEY" form.
std::unique_ptr<EVP_PKEY, PkeyFree> ReadRsaPublicKey(const SharedBuffer& pem_key) {
  // BIO_new_mem_buf takes an int length, so a larger key is refused with a queued error that
  // LogCryptoError can report.
  if (pem_key.size() > INT_MAX) {
    ERR_raise(ERR_LIB_PEM, ERR_R_PASSED_INVALID_ARGUMENT);
    return nullptr;
  }
  std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(pem_key.data(), static_cast<int>(pem_key.size())));
  if (!bio)
    return nullptr;
  unsigned char* der = nullptr;
  long der_size = 0;
  // PEM_STRING_PUBLIC accepts only a "PUBLIC KEY" block, so other labels such as "RSA PUBLIC KEY"
  // or a private key fail here, leaving a PEM error queued.
  if (!PEM_bytes_read_bio(&der, &der_size, nullptr, PEM_STRING_PUBLIC, bio.get(), nullptr,
                          nullptr)) {
    return nullptr;
  }
  // Frees the DER bytes from PEM_bytes_read_bio on every later path.
  const std::unique_ptr<unsigned char, OpensslFree> der_holder(der);
  const unsigned char* cursor = der;
  // Malformed DER gives a null key, which is returned with the parser's error still queued.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &cursor, der_size));
  // A well-formed key of another type, such as EC, is refused here with an error that names the
  // RSA expectation.
  if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    ERR_raise(ERR_LIB_EVP, EVP_R_EXPECTING_AN_RSA_KEY);
    return nullptr;
  }
  return key;
}

}  // namespace

SharedBuffer CipherUtils::Base64Decode(const SharedBuffer& text) {
  // For example, "abc" has length 3 and is refused before any decoding; the empty text passes this
  // check.
  if (text.size() % 4 != 0) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "Invalid encoded_len, must be a multiple of 4.");
    return SharedBuffer();
  }
  // Sized for the longest possible output, then trimmed to the decoded length below.
  SharedBuffer out(base::Base64DecodedMaxSize(text.size()));
  const std::optional<size_t> size = base::DecodeBase64(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), out.MutableData());
  if (!size) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "Invalid base64 data.");
    return SharedBuffer();
  }
  out.SetSize(*size);
  return out;
}

std::optional<std::string> CipherUtils::Base64Encode(const SharedBuffer& data) {
  // When the helper gives no size, the result is no value, without a log line.
  const std::optional<size_t> size = base::Base64EncodedSize(data.size());
  if (!size)
    return std::nullopt;
  // Only empty input has an encoded size of zero; it logs the same line as bad input to decode.
  if (*size == 0) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "Invalid base64 data.");
    return std::nullopt;
  }
  std::string text(*size, '\0');
  base::EncodeBase64(data.data(), data.size(), text.data());
  return text;
}

SharedBuffer CipherUtils::RsaPublicDecrypt(const SharedBuffer& data, const SharedBuffer& pem_key) {
  const std::unique_ptr<EVP_PKEY, PkeyFree> key = ReadRsaPublicKey(pem_key);
  if (!key) {
    LogCryptoError();
    return SharedBuffer();
  }
  // The block size is the modulus length in bytes: 256 for a 2048-bit key, 128 for a 1024-bit key.
  const size_t block_size = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
  const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  // Verify-recover with PKCS #1 padding reverses private-key encryption (block type 1) and strips
  // the padding.
  if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    LogCryptoError();
    return SharedBuffer();
  }
  // A short last block would be taken as a smaller number, not refused, so
  // lengths are checked here. Every refused ciphertext gets its own line.
  if (data.size() % block_size != 0) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__,
             "rsa decrypt: data size %zu is not a multiple of the key size %zu", data.size(),
             block_size);
    return SharedBuffer();
  }
  // Empty data gives zero blocks and so an empty result, with no log line.
  const size_t blocks = data.size() / block_size;
  SharedBuffer result;
  // An upper bound: each recovered plaintext is shorter than its block once the padding is
  // stripped.
  result.Reserve(blocks * block_size);
  // One scratch buffer, reused for every block.
  SharedBuffer plain(block_size);
  for (size_t i = 0; i < blocks; ++i) {
    // Reset on each pass, because verify-recover overwrites it with the recovered length.
    size_t plain_size = block_size;
    if (EVP_PKEY_verify_recover(ctx.get(), plain.MutableData(), &plain_size,
                                data.data() + i * block_size, block_size) <= 0) {
      ERR_clear_error();
      // Earlier blocks are dropped too: a truncated plaintext must not pass
      // for the whole.
      LogPrint(LOG_ERROR, __FILE__, __LINE__, "rsa decrypt: block %zu of %zu failed", i + 1,
               blocks);
      return SharedBuffer();
    }
    // Only the recovered bytes are appended. For example, a 2048-bit key with chunks "first" and
    // "second" takes 512 bytes in and gives "firstsecond".
    result.Append(plain.data(), plain_size);
  }
  return result;
}

bool CipherUtils::EcdsaP256VerifyDigest(std::string_view digest, std::string_view signature,
                                        std::string_view public_point) {
  constexpr size_t kUncompressedPointSize = 65;
  // Length and the 0x04 prefix are checked before OpenSSL, so a 33-byte compressed point is
  // refused here.
  if (public_point.size() != kUncompressedPointSize || public_point[0] != 0x04) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__,
             "ecdsa verify: the public key is not a 65-byte uncompressed point (%zu bytes)",
             public_point.size());
    return false;
  }
  // Not const, because the parameter constructor takes char*; a size of 0 makes OpenSSL take the
  // string's own length.
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                        const_cast<char*>(public_point.data()),
                                        public_point.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* raw_key = nullptr;
  const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> key_ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  // Fails when OpenSSL cannot load the point into the group; both this line and OpenSSL's queued
  // error are logged.
  if (!key_ctx || EVP_PKEY_fromdata_init(key_ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(key_ctx.get(), &raw_key, EVP_PKEY_PUBLIC_KEY, params) <= 0) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "ecdsa verify: the public key is not a point of P-256");
    LogCryptoError();
    return false;
  }
  // Ownership of raw_key is taken only once fromdata has succeeded.
  const std::unique_ptr<EVP_PKEY, PkeyFree> key(raw_key);

  // The whole field must be one DER signature: trailing bytes are refused.
  const auto* der = reinterpret_cast<const unsigned char*>(signature.data());
  const unsigned char* cursor = der;
  const std::unique_ptr<ECDSA_SIG, EcdsaSigFree> parsed(
      signature.size() > LONG_MAX
          ? nullptr
          : d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(signature.size())));
  // Requiring the cursor to reach the end refuses a trailing byte. A cut or empty field already
  // fails the parse.
  if (!parsed || cursor != der + signature.size()) {
    ERR_clear_error();
    LogPrint(LOG_ERROR, __FILE__, __LINE__,
             "ecdsa verify: the signature is not one DER ECDSA signature (%zu bytes)",
             signature.size());
    return false;
  }

  // The parsed signature serves only for the shape check; the verifier is given the original
  // bytes.
  const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0) {
    LogCryptoError();
    return false;
  }
  // No digest is set on the context, so the digest bytes are taken as they are. Any result other
  // than 1 (0 for a mismatch, negative for an error) is a refusal.
  const int verified =
      EVP_PKEY_verify(ctx.get(), der, signature.size(),
                      reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
  if (verified != 1) {
    ERR_clear_error();
    LogPrint(LOG_ERROR, __FILE__, __LINE__,
             "ecdsa verify: the signature does not match (result %d)", verified);
    return false;
  }
  return true;
}

}  // namespace tamrel
