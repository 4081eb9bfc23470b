/*
 * Signs a model folder. WriteModelPack reads a P-256 private key from PEM, lists the folder's
 * regular files in name order and records each file's MD5. ModelFileVerifier then computes the
 * digest of that list and the version, which is signed with ECDSA. The signature, entries and
 * version are written as a protobuf to the verifier's sign file. The result carries the public
 * point, so a caller can check the package with ModelFileVerifier.
 */
#include "tools/model_pack/model_pack_writer.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "sdk/common/model_file_manager/model_file_verifier.h"
#include "tamrel_base/protobuf/pb_message_builder.h"

namespace tamrel {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key ReadPrivateKey(const std::string& pem) {
  // The BIO reads the PEM in place, so pem must outlive it; both live within this call.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                               &BIO_free);
  Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr,
          &EVP_PKEY_free);
  // Keys of another type or another curve come back null, so callers see one failure for every
  // unusable key.
  if (key && !EVP_PKEY_is_a(key.get(), "EC"))
    key.reset();
  // The buffer is zero-filled so the name stays terminated; "prime256v1" fits easily in 32 bytes.
  char group[32] = {};
  if (key && (!EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group,
                                              sizeof(group), nullptr) ||
              std::string(group) != "prime256v1"))
    key.reset();
  return key;
}

// The uncompressed public point (0x04, X, Y).
std::string PublicPoint(EVP_PKEY* key) {
  // 65 bytes is the uncompressed P-256 point: one prefix byte and two 32-byte coordinates.
  std::string point(65, '\0');
  size_t length = 0;
  // This is set first so the public key below comes out uncompressed. A point of any other length
  // yields the empty string.
  EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                 OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED);
  if (!EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY,
                                       reinterpret_cast<unsigned char*>(point.data()),
                                       point.size(), &length) ||
      length != point.size())
    return std::string();
  return point;
}

// The DER ECDSA signature of the digest itself (no further hashing).
std::string SignDigest(EVP_PKEY* key, const std::array<uint8_t, 20>& digest) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new(key, nullptr), &EVP_PKEY_CTX_free);
  size_t length = 0;
  // The first sign call, with a null buffer, reports the largest signature length. DER signatures
  // vary in length, so the second call's length trims the string.
  if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
      EVP_PKEY_sign(context.get(), nullptr, &length, digest.data(), digest.size()) != 1)
    return std::string();
  std::string signature(length, '\0');
  if (EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                    digest.data(), digest.size()) != 1)
    return std::string();
  signature.resize(length);
  return signature;
}

// The package's files, relative with '/' separators, in name order.
bool ListFiles(const std::filesystem::path& folder, std::vector<std::string>* names,
               std::string* error) {
  std::error_code code;
  std::filesystem::recursive_directory_iterator it(folder, code), end;
  for (; !code && it != end; it.increment(code)) {
    // symlink_status does not follow links, so a link is reported as an error below rather than
    // read through.
    const std::filesystem::file_status status = it->symlink_status(code);
    if (code)
      break;
    const std::string name = it->path().lexically_relative(folder).generic_string();
    if (std::filesystem::is_directory(status))
      continue;
    if (!std::filesystem::is_regular_file(status)) {
      *error = name + " is neither a folder nor a regular file";
      return false;
    }
    // An existing sign file is left out, so signing the folder again does not cover an old
    // signature.
    if (name != ModelFileVerifier::kSignFileName)
      names->push_back(name);
  }
  if (code) {
    *error = "cannot read " + folder.string() + ": " + code.message();
    return false;
  }
  if (names->empty()) {
    *error = folder.string() + " holds no file";
    return false;
  }
  // Sorting gives a fixed entry order regardless of the directory iteration order.
  std::sort(names->begin(), names->end());
  return true;
}

}  // namespace

ModelPackResult WriteModelPack(const std::string& folder, const std::string& version,
                               const std::string& private_key_pem) {
  ModelPackResult result;
  const Key key = ReadPrivateKey(private_key_pem);
  if (!key) {
    result.error = "the key is not a P-256 private key in PEM";
    return result;
  }
  result.public_point = PublicPoint(key.get());
  std::vector<std::string> names;
  if (!ListFiles(folder, &names, &result.error))
    return result;

  ModelSignInfo info;
  info.version = version;
  for (const std::string& name : names) {
    ModelSignFileEntry entry{name, std::string()};
    if (!ModelFileVerifier::FileMd5(base::FilePath(folder).Append(name), &entry.md5)) {
      result.error = "cannot read " + name;
      return result;
    }
    info.files.push_back(std::move(entry));
  }
  ModelFileVerifier verifier(result.public_point);
  info.signature = SignDigest(key.get(), verifier.ComputeDigest(info));
  // The public point is checked here, after signing, so either failure gives the same error.
  if (info.signature.empty() || result.public_point.empty()) {
    result.error = "signing failed";
    return result;
  }

  auto sign_file = base::MakeRefCounted<PbMessageBuilder>();
  sign_file->SetBytes(ModelFileVerifier::kSignatureField, info.signature.data(),
                      info.signature.size());
  for (const ModelSignFileEntry& entry : info.files) {
    base::scoped_refptr<PbMessage> item =
        sign_file->AddSubMessage(ModelFileVerifier::kFileEntryField);
    item->SetBytes(ModelFileVerifier::kEntryNameField, entry.name.data(), entry.name.size());
    item->SetBytes(ModelFileVerifier::kEntryMd5Field, entry.md5.data(), entry.md5.size());
  }
  sign_file->SetBytes(ModelFileVerifier::kVersionField, info.version.data(), info.version.size());
  // ByteSize sizes the buffer exactly before the message is serialized into it.
  std::string bytes(sign_file->ByteSize(), '\0');
  if (!sign_file->SerializeToArray(bytes.data(), bytes.size()) ||
      !base::WriteFile(base::FilePath(folder).Append(ModelFileVerifier::kSignFileName), bytes)) {
    result.error = "cannot write sign.dat";
    return result;
  }
  result.ok = true;
  result.file_count = static_cast<int>(info.files.size());
  return result;
}

}  // namespace tamrel
