/*
 * Generates an RSA key with libcrypto, keeps its public key both as PEM text and as one line of
 * base64, and signs data block by block with raw PKCS #1 v1.5 padding. The constructor builds the
 * key and both texts once. Sign reads only the key and bits_, and cuts its input into pieces that
 * each fit one block. Failures are reported through gtest expectations and give empty results.
 */
#include "testing/net/rsa_block_signer.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tamrel::test {

namespace {

struct CtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// Writes the public key into a memory BIO and copies the bytes out, because the BIO owns them and
// frees them with itself. Returns empty on any failure.
std::string PublicPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1)
    return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string Base64OneLine(const std::string& text) {
  // Base64 turns each 3 bytes, with the last group rounded up, into 4 characters, plus one byte
  // for the terminator EVP_EncodeBlock writes. For 451 bytes that is 4 × 151 + 1 = 605. The resize
  // below drops the terminator.
  std::string encoded(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  encoded.resize(static_cast<size_t>(std::max(n, 0)));
  return encoded;
}

}  // namespace

// Made by libcrypto in the test's own process: the command line took a
// program start per block.
RsaBlockSigner::RsaBlockSigner(int bits)
    : bits_(bits), key_(EVP_RSA_gen(static_cast<unsigned>(bits))) {
  EXPECT_TRUE(key_) << "RSA key of " << bits << " bits";
  if (!key_)
    return;
  public_pem_ = PublicPem(key_.get());
  public_pem_base64_ = Base64OneLine(public_pem_);
  EXPECT_FALSE(public_pem_.empty());
}

RsaBlockSigner::~RsaBlockSigner() = default;

void RsaBlockSigner::KeyFree::operator()(EVP_PKEY* key) const {
  EVP_PKEY_free(key);
}

std::string RsaBlockSigner::Sign(std::string_view plain) const {
  // PKCS #1 v1.5 padding takes at least 11 bytes of every block. A 1024-bit key has 128-byte
  // blocks, so each block carries 117 bytes of input.
  const size_t piece = static_cast<size_t>(bits_ / 8 - 11);
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
  // No digest: the piece itself is padded (block type 1) and signed raw.
  const bool ready = ctx && EVP_PKEY_sign_init(ctx.get()) == 1 &&
                     EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1;
  EXPECT_TRUE(ready);
  if (!ready)
    return {};
  std::string blocks;
  std::vector<unsigned char> block(static_cast<size_t>(bits_ / 8));
  // A 300-byte input is cut at 0, 117 and 234, and the last piece is 66 bytes. An empty input
  // makes no block and returns an empty string.
  for (size_t start = 0; start < plain.size(); start += piece) {
    const std::string_view part = plain.substr(start, piece);
    // size is reset before every call because EVP_PKEY_sign overwrites it with the length it
    // wrote.
    size_t size = block.size();
    const bool signed_ok =
        EVP_PKEY_sign(ctx.get(), block.data(), &size,
                      reinterpret_cast<const unsigned char*>(part.data()), part.size()) == 1;
    EXPECT_TRUE(signed_ok) << "block at " << start;
    if (!signed_ok)
      return {};
    blocks.append(reinterpret_cast<const char*>(block.data()), size);
  }
  return blocks;
}

}  // namespace tamrel::test
