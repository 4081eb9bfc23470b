/*
 * Gives each test signer its own fresh P-256 key as unencrypted PEM text and signs folders through
 * WriteModelPack, keeping the public point of the last signing that succeeded.
 */
#include "tools/model_pack/test/model_pack_test_signer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "tools/model_pack/model_pack_writer.h"

namespace tamrel::test {

namespace {

// Generates the key in memory and copies the PEM out before the BIO is freed; on any failure it
// returns an empty string, which the writer refuses, so Sign then returns false.
std::string NewPrivateKeyPem() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!key || !bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return std::string();
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace

ModelPackTestSigner::ModelPackTestSigner() : private_key_pem_(NewPrivateKeyPem()) {}

bool ModelPackTestSigner::Sign(const base::FilePath& folder, const std::string& version) {
  const ModelPackResult result = WriteModelPack(folder.value(), version, private_key_pem_);
  // Only a success replaces the point, so a failed Sign leaves the previous one in place.
  if (result.ok)
    point_ = result.public_point;
  return result.ok;
}

}  // namespace tamrel::test
