/*
 * Turns an encrypted resource file into the bytes of the one regular file inside its zip archive.
 * DecryptResourceArchive runs the steps in order: it sizes and reads the file, derives the key and
 * IV by hashing the key id's seeds, decrypts in place, optionally trims the head and tail, checks
 * the zip signature, then calls ExtractOnlyFile. That function walks every entry, refuses unsafe
 * ones and streams the single file through VectorWriterDelegate under the byte limit. Key material
 * lives in a KeyMaterial that wipes itself when the call returns.
 */
#include "sdk/kelvora/tts/offline/internal/resources/common_resource_archive.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/base/files/file_util.h"
#include "sdk/kelvora/tts/offline/internal/resources/resource_archive_seeds.h"

namespace tamrel::kelvora::tts {

namespace {

// A file of 16 bytes or fewer, at most a bare tag, is refused before it is read.
constexpr int64_t kMinFileBytes = 17;
// Keeps the ciphertext length within the int casts that DecryptAes256Gcm hands to OpenSSL.
constexpr int64_t kMaxFileBytes = 2147483647;
constexpr size_t kTagBytes = 16;
// GCM is told to use 12 IV bytes, so it reads only the first 12 bytes of the 32-byte iv_digest.
constexpr int kIvBytes = 12;
constexpr size_t kHeadBytes = 32;
constexpr size_t kTailBytes = 73;
// The counter is tested before it is incremented, so the 1025th entry, folders included, is the
// first one refused.
constexpr size_t kMaxEntries = 1024;
constexpr unsigned char kZipSignature[4] = {0x50, 0x4B, 0x03, 0x04};

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Key and IV of one call, wiped when it ends.
struct KeyMaterial {
  unsigned char key[SHA256_DIGEST_LENGTH] = {};
  // A full SHA-256 digest of the IV seed; only its leading kIvBytes are used.
  unsigned char iv_digest[SHA256_DIGEST_LENGTH] = {};
  ~KeyMaterial() {
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(iv_digest, sizeof(iv_digest));
  }
};

bool DeriveKeyMaterial(uint32_t key_id, KeyMaterial* material) {
  ResourceArchiveSeeds seeds;
  // There are no seeds for this key id, so there is nothing to derive.
  if (!GetResourceArchiveSeeds(key_id, &seeds))
    return false;
  const bool derived =
      EVP_Digest(seeds.key.data(), seeds.key.size(), material->key, nullptr, EVP_sha256(),
                 nullptr) == 1 &&
      EVP_Digest(seeds.iv.data(), seeds.iv.size(), material->iv_digest, nullptr, EVP_sha256(),
                 nullptr) == 1;
  // The seeds are wiped whether or not hashing succeeded.
  OPENSSL_cleanse(&seeds, sizeof(seeds));
  return derived;
}

}  // namespace

bool DecryptAes256Gcm(const uint8_t* key, const uint8_t* iv, std::string* data) {
  // Fewer bytes than a tag cannot be authenticated; clearing keeps the rule that a failure leaves
  // the data empty.
  if (data->size() < kTagBytes) {
    data->clear();
    return false;
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  const size_t cipher_bytes = data->size() - kTagBytes;
  // In place: the plaintext overwrites the ciphertext, the tag stays behind it.
  auto* bytes = reinterpret_cast<unsigned char*>(data->data());
  int update_bytes = 0;
  int final_bytes = 0;
  // The order matters to OpenSSL: the cipher is chosen first, then the IV length is set before the
  // key and IV arrive, and the expected tag is set before Final, which is where the tag is
  // verified. A null context from EVP_CIPHER_CTX_new ends the chain first.
  if (!context ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kIvBytes, nullptr) != 1 ||
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key, iv) != 1 ||
      EVP_DecryptUpdate(context.get(), bytes, &update_bytes, bytes,
                        static_cast<int>(cipher_bytes)) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                          bytes + cipher_bytes) != 1 ||
      EVP_DecryptFinal_ex(context.get(), bytes + update_bytes, &final_bytes) != 1) {
    data->clear();
    return false;
  }
  // Drops the trailing 16 tag bytes: 40 bytes in leaves 24 bytes of plaintext.
  data->resize(static_cast<size_t>(update_bytes) + static_cast<size_t>(final_bytes));
  return true;
}

namespace {

// Whether a component of `path` is ".." (or, with `current_too`, ".").
bool HasDotComponent(const std::string& path, bool current_too) {
  size_t start = 0;
  // The `<=` lets the last component be visited even after a trailing '/': "a/.." splits into "a"
  // and "..", while "a/" gives "a" and then "".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    const std::string component = path.substr(start, end - start);
    if (component == ".." || (current_too && component == "."))
      return true;
    start = end + 1;
  }
  return false;
}

// A path that is empty, absolute or refers to a parent.
bool IsUnusablePath(const base::FilePath& path) {
  return path.empty() || path.IsAbsolute() || HasDotComponent(path.value(), false);
}

// The one regular file of the archive in `plain`, or false.
bool ExtractOnlyFile(const std::string& plain, uint64_t max_bytes, std::vector<uint8_t>* result) {
  zip::ZipReader reader;
  if (!reader.OpenFromString(plain))
    return false;
  size_t entries = 0;
  bool extracted = false;
  while (const zip::ZipReader::Entry* entry = reader.Next()) {
    // Folders count toward the limit too, as do entries that are later refused.
    if (entries++ >= kMaxEntries)
      return false;
    if (entry->is_unsafe || entry->is_symbolic_link || entry->is_encrypted)
      return false;
    if (IsUnusablePath(entry->path))
      return false;
    const base::FilePath stored(entry->path_in_original_encoding);
    // The name as stored is checked as well, and there even a "." component is refused, as in
    // "./x".
    if (IsUnusablePath(stored) || HasDotComponent(stored.value(), true))
      return false;
    // A folder has passed the path checks and is counted, but it adds no bytes.
    if (entry->is_directory)
      continue;
    // A second regular file fails the whole archive.
    if (extracted)
      return false;
    // Reserves only for a declared size within [1, max_bytes], so a huge declared size allocates
    // nothing; the sink still enforces the limit whatever the declared size.
    if (entry->original_size >= 1 && static_cast<uint64_t>(entry->original_size) <= max_bytes)
      result->reserve(static_cast<size_t>(entry->original_size));
    VectorWriterDelegate sink(max_bytes, result);
    if (!reader.ExtractCurrentEntry(&sink, max_bytes))
      return false;
    extracted = true;
  }
  // An archive of folders alone fails because nothing was extracted; reader.ok() catches errors
  // that stopped Next.
  return reader.ok() && extracted;
}

}  // namespace

bool VectorWriterDelegate::WriteBytes(const char* data, int num_bytes) {
  // An empty write succeeds; a null buffer with bytes, or a negative count, fails.
  if (!data || num_bytes < 1)
    return num_bytes == 0;
  const uint64_t size = output_->size();
  // Compared by subtraction so nothing overflows: with limit 100 and 90 bytes held, 11 more bytes
  // exceed the 10 left and are refused.
  if (size > limit_ || static_cast<uint64_t>(num_bytes) > limit_ - size)
    return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  output_->insert(output_->end(), bytes, bytes + num_bytes);
  return true;
}

bool DecryptResourceArchive(uint32_t key_id, const base::FilePath& path, bool strip,
                            uint64_t max_bytes, std::vector<uint8_t>* out) {
  if (max_bytes == 0 || !out)
    return false;
  // Cleared before the later checks, so each failure after this point leaves `out` empty.
  out->clear();
  int64_t file_size = 0;
  if (path.empty() || !base::GetFileSize(path, &file_size) || file_size < kMinFileBytes ||
      file_size > kMaxFileBytes) {
    return false;
  }
  std::string file;
  // The read must match the size found earlier, which catches a file that changed in between.
  if (!base::ReadFileToString(path, &file) || static_cast<int64_t>(file.size()) != file_size)
    return false;
  if (key_id >= kResourceArchiveKeyIds)
    return false;
  KeyMaterial material;
  if (!DeriveKeyMaterial(key_id, &material))
    return false;
  if (!DecryptAes256Gcm(material.key, material.iv_digest, &file))
    return false;
  // An alias of the decrypted buffer, not a copy.
  std::string& plain = file;
  if (strip) {
    if (plain.size() <= kHeadBytes + kTailBytes)
      return false;
    // The tail is erased first, so erasing the head moves 73 fewer bytes; 106 bytes of plaintext
    // leave 1.
    plain.erase(plain.size() - kTailBytes);
    plain.erase(0, kHeadBytes);
  }
  // The zip signature must lead the plaintext before the zip reader sees it.
  if (plain.size() < sizeof(kZipSignature) ||
      std::memcmp(plain.data(), kZipSignature, sizeof(kZipSignature)) != 0) {
    return false;
  }
  std::vector<uint8_t> result;
  if (!ExtractOnlyFile(plain, max_bytes, &result))
    return false;
  *out = std::move(result);
  // `out` receives the bytes only after a whole successful extraction, so a partial extraction
  // never reaches it.
  return true;
}

}  // namespace tamrel::kelvora::tts
