// Data cut into pieces of at most (key bytes - 11) and each piece signed raw
// with PKCS #1 v1.5 padding (block type 1), the blocks joined in order: the
// form the library opens with an RSA public key. Each signer makes its own
// key. One thread.
#ifndef TESTING_NET_RSA_BLOCK_SIGNER_H_
#define TESTING_NET_RSA_BLOCK_SIGNER_H_

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace tamrel::test {

class RsaBlockSigner {
 public:
  explicit RsaBlockSigner(int bits = 1024);
  ~RsaBlockSigner();
  RsaBlockSigner(const RsaBlockSigner&) = delete;
  RsaBlockSigner& operator=(const RsaBlockSigner&) = delete;

  // The PEM "PUBLIC KEY" text (SubjectPublicKeyInfo), final line break included.
  const std::string& public_pem() const { return public_pem_; }
  // The same PEM text as one line of base64.
  const std::string& public_pem_base64() const { return public_pem_base64_; }
  // The blocks of `plain`; empty for empty input. Failures fail the test.
  std::string Sign(std::string_view plain) const;

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const;
  };

  int bits_;
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
  std::string public_pem_;
  std::string public_pem_base64_;
};

}  // namespace tamrel::test

#endif  // TESTING_NET_RSA_BLOCK_SIGNER_H_
