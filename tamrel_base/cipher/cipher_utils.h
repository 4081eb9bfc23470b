// Base64 and RSA public-key block decryption over SharedBuffer contents.
//
// Reentrant: any thread, each call uses its own key and state. Bad input gives
// an error line and an empty result (an empty buffer, or no value), never an
// exception.
#ifndef TAMREL_BASE_CIPHER_CIPHER_UTILS_H_
#define TAMREL_BASE_CIPHER_CIPHER_UTILS_H_

#include <optional>
#include <string>
#include <string_view>

#include "tamrel_base/core/shared_buffer.h"

namespace tamrel {

class CipherUtils {
 public:
  // Strict base64 (see base64.h) to bytes. Empty on a length that is not a
  // multiple of four or on any invalid text; an empty text gives no bytes.
  static SharedBuffer Base64Decode(const SharedBuffer& text);

  // Bytes to one line of padded base64. No value for empty input.
  static std::optional<std::string> Base64Encode(const SharedBuffer& data);

  // Opens `data` made with an RSA private key (PKCS #1 v1.5 block type 1):
  // each block of the key's size is decrypted with the public `pem_key`, a
  // PEM "PUBLIC KEY" (SubjectPublicKeyInfo; the PKCS #1 "RSA PUBLIC KEY" form
  // is refused), and the results are joined. All or nothing: an unreadable
  // key, a length that is not a whole number of blocks, or any block that
  // fails gives an empty buffer.
  static SharedBuffer RsaPublicDecrypt(const SharedBuffer& data, const SharedBuffer& pem_key);

  // True when `signature`, a DER ECDSA signature (SEQUENCE of r and s) that
  // uses every byte, is a valid ECDSA signature over NIST P-256 of `digest`
  // (any length, taken as it is, with no further hashing) by the public key
  // `public_point`, a 65-byte uncompressed point (0x04, X, Y). Every refusal
  // logs its cause.
  static bool EcdsaP256VerifyDigest(std::string_view digest, std::string_view signature,
                                    std::string_view public_point);
};

}  // namespace tamrel

#endif  // TAMREL_BASE_CIPHER_CIPHER_UTILS_H_
