/*
 * Checks an unpacked model package before it is used. Verify first confirms the folder exists,
 * then ReadFile and DecodeSignFile turn sign.dat into a ModelSignInfo, and VerifySignature checks
 * the ECDSA signature against the SHA-1 that ComputeDigest derives from that info. Only after that
 * is each listed name kept inside the package and each listed file hashed by FileMd5 and compared,
 * with the version compared last. Each failing step logs and returns false, except an unopenable
 * listed file, which logs and then fails the MD5 comparison; ScopedDigest ties one digest state to
 * a scope.
 */
#include "sdk/common/model_file_manager/model_file_verifier.h"

#include <utility>

#include "platform/base/files/file.h"
#include "platform/base/files/file_util.h"
#include "sdk/common/model_file_manager/model_verify_key.h"
#include "tamrel_base/cipher/cipher_utils.h"
#include "tamrel_base/cipher/digest_hashers.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/protobuf/parsed_pb_message.h"

namespace tamrel {

namespace {

// Buffer size for FileMd5's reads: a 3000-byte file is hashed in reads of 1024, 1024 and 952
// bytes, then a read of 0 ends the loop.
constexpr int kMd5PieceSize = 1024;

// A package is downloaded: a FIFO or a device in it must neither stall the
// model queue nor pass for a file.
constexpr uint32_t kReadRegularFile =
    base::File::FLAG_OPEN | base::File::FLAG_READ | base::File::FLAG_REGULAR_ONLY;

// A listed name must stay inside the package folder.
bool IsNameInsidePackage(const std::string& name) {
  // A name starting with a slash is refused before the component scan.
  if (!name.empty() && name[0] == '/')
    return false;
  // Walks the slash-separated components, and `start <= size` also visits the empty component
  // after a trailing slash. For "sub/../x" the components are "sub" and "..", and the scan stops
  // at the second; "a..b" and "..." are single components that differ from ".." and pass.
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find('/', start);
    if (end == std::string::npos)
      end = name.size();
    if (name.compare(start, end - start, "..") == 0)
      return false;
    // Step past the slash; after the last component start becomes size + 1 and the loop ends. An
    // empty name makes one empty pass and is accepted.
    start = end + 1;
  }
  return true;
}

// A digest state of one of the tables, freed when it goes.
class ScopedDigest {
 public:
  // init runs only when create produced a state, so callers test valid() before Update or Final,
  // as FileMd5 and ComputeDigest do.
  explicit ScopedDigest(const DigestFunctions& functions)
      : functions_(functions), state_(functions.create()) {
    if (state_)
      functions_.init(state_);
  }
  ~ScopedDigest() { functions_.destroy(&state_); }
  // Copies are deleted so that exactly one destructor hands the state to destroy.
  ScopedDigest(const ScopedDigest&) = delete;
  ScopedDigest& operator=(const ScopedDigest&) = delete;

  bool valid() const { return state_ != nullptr; }
  void Update(const void* data, size_t size) {
    functions_.update(state_, data, static_cast<int>(size));
  }
  void Final(uint8_t* digest) { functions_.final(state_, digest); }

 private:
  const DigestFunctions& functions_;
  DigestState* state_;
};

}  // namespace

// Delegates with the key built into the binary, so a default instance accepts only packages that
// key signed.
ModelFileVerifier::ModelFileVerifier() : ModelFileVerifier(std::string(kModelPackageVerifyKey)) {}

ModelFileVerifier::ModelFileVerifier(std::string public_point)
    : public_point_(std::move(public_point)) {}

bool ModelFileVerifier::Verify(const base::FilePath& package_dir,
                               const std::string& expected_version) {
  // An empty path is refused here just like one that does not exist; both are logged at info
  // level, not error.
  if (package_dir.empty() || !base::PathExists(package_dir)) {
    LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "path not exists, path: %s",
                     package_dir.value().c_str());
    return false;
  }
  const base::FilePath sign_path = package_dir.Append(kSignFileName);
  ModelSignInfo info;
  if (!DecodeSignFile(sign_path, &info)) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "decode signature file failed, path: %s",
                     sign_path.value().c_str());
    return false;
  }
  // The signature is checked before any listed file is opened, so the names and digests used below
  // are the signed ones.
  if (!VerifySignature(info)) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "verify signature failed, path: %s",
                     package_dir.value().c_str());
    return false;
  }
  for (const ModelSignFileEntry& entry : info.files) {
    // Checked per entry just before its file is opened; names are covered by the signature, so a
    // validly signed package can still be refused here.
    if (!IsNameInsidePackage(entry.name)) {
      LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "invalid file name, file_name: %s",
                       entry.name.c_str());
      return false;
    }
    const base::FilePath file_path = package_dir.Append(entry.name);
    std::string digest;
    // A file that cannot be opened logs here and leaves digest empty, so the comparison below
    // fails as well and logs its own line.
    if (!FileMd5(file_path, &digest)) {
      LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "open file failed, path: %s",
                       file_path.value().c_str());
    }
    // A stored digest that is not exactly Md5Hasher::kDigestSize bytes, such as hex text, fails
    // before the byte comparison.
    if (entry.md5.size() != Md5Hasher::kDigestSize || entry.md5 != digest) {
      LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "check md5 failed, file_name: %s",
                       entry.name.c_str());
      return false;
    }
  }
  // Compared only after every file has passed; an empty expectation accepts whatever version was
  // signed.
  if (!expected_version.empty() && info.version != expected_version) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "check version failed, version: %s expect:%s",
                     info.version.c_str(), expected_version.c_str());
    return false;
  }
  return true;
}

bool ModelFileVerifier::DecodeSignFile(const base::FilePath& path, ModelSignInfo* info) {
  std::string bytes;
  int64_t size = 0;
  if (!ReadFile(path, &bytes, &size))
    return false;
  const base::scoped_refptr<ParsedPbMessage> message = base::MakeRefCounted<ParsedPbMessage>();
  if (!message->ParseFromArray(bytes.data(), bytes.size())) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "decode pb failed, invalid data.");
    return false;
  }
  // All three top-level fields must be present before any value is copied into info.
  if (!message->HasField(kSignatureField)) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "decode pb failed, no signature.");
    return false;
  }
  if (!message->HasField(kFileEntryField)) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "decode pb failed, no file info.");
    return false;
  }
  if (!message->HasField(kVersionField)) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "decode pb failed, no version.");
    return false;
  }
  info->signature = message->GetString(kSignatureField);
  // Cleared so that reusing an info does not keep entries from an earlier decode.
  info->files.clear();
  const int count = message->GetRepeatedCount(kFileEntryField);
  for (int i = 0; i < count; ++i) {
    const base::scoped_refptr<PbMessage> entry =
        message->GetRepeatedSubMessage(kFileEntryField, i);
    ModelSignFileEntry file;
    // An entry without a name or MD5 keeps an empty string, and an empty MD5 then fails Verify's
    // size check.
    if (entry && entry->HasField(kEntryNameField))
      file.name = entry->GetString(kEntryNameField);
    if (entry && entry->HasField(kEntryMd5Field))
      file.md5 = entry->GetString(kEntryMd5Field);
    info->files.push_back(std::move(file));
  }
  info->version = message->GetString(kVersionField);
  return true;
}

// Read in pieces of 1024 bytes until a read gives less than one.
bool ModelFileVerifier::FileMd5(const base::FilePath& path, std::string* digest) {
  // Opened regular-only, so a FIFO or a device fails the open instead of blocking it.
  base::File file(path, kReadRegularFile);
  if (!file.IsValid())
    return false;
  ScopedDigest md5(kMd5DigestFunctions);
  if (!md5.valid())
    return false;
  char piece[kMd5PieceSize];
  // ReadAtCurrentPos advances the position; the loop ends at the first result below 1, whether
  // that is end of file or a failed read.
  for (int read = file.ReadAtCurrentPos(piece, sizeof(piece)); read >= 1;
       read = file.ReadAtCurrentPos(piece, sizeof(piece))) {
    md5.Update(piece, static_cast<size_t>(read));
  }
  // Sized first because Final writes the raw digest bytes straight into the string's buffer.
  digest->assign(Md5Hasher::kDigestSize, '\0');
  md5.Final(reinterpret_cast<uint8_t*>(digest->data()));
  return true;
}

bool ModelFileVerifier::VerifySignature(const ModelSignInfo& info) {
  // An empty signature is refused without hashing.
  if (info.signature.empty())
    return false;
  const std::array<uint8_t, kSignedDigestSize> digest = ComputeDigest(info);
  // The 20-byte SHA-1 is passed as the already computed digest, together with the DER signature
  // and the stored public point.
  return CipherUtils::EcdsaP256VerifyDigest(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
      info.signature, public_point_);
}

std::array<uint8_t, ModelFileVerifier::kSignedDigestSize> ModelFileVerifier::ComputeDigest(
    const ModelSignInfo& info) {
  // Zero-initialised, so when no SHA-1 state can be made this zero array is what the signature
  // check receives.
  std::array<uint8_t, kSignedDigestSize> digest{};
  ScopedDigest sha1(kSha1DigestFunctions);
  if (!sha1.valid())
    return digest;
  // Fields are fed back to back, in list order, with no lengths or separators, so reordering
  // entries changes the digest. With one entry "a" and version "1.0", the input is "a", then its
  // 16 digest bytes, then "1.0".
  for (const ModelSignFileEntry& entry : info.files) {
    sha1.Update(entry.name.data(), entry.name.size());
    sha1.Update(entry.md5.data(), entry.md5.size());
  }
  sha1.Update(info.version.data(), info.version.size());
  sha1.Final(digest.data());
  return digest;
}

bool ModelFileVerifier::ReadFile(const base::FilePath& path, std::string* bytes, int64_t* size) {
  base::File file(path, kReadRegularFile);
  if (!file.IsValid()) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "open file failed, path: %s",
                     path.value().c_str());
    return false;
  }
  const int64_t length = file.GetLength();
  // Only sizes from 1 to kMaxSignFileSize - 1 are read: an empty file and one of exactly 5242880
  // bytes both fail here.
  if (length < 1 || length >= kMaxSignFileSize) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "invalid file, path: %s, file_size: %d",
                     path.value().c_str(), static_cast<int>(length));
    return false;
  }
  bytes->resize(static_cast<size_t>(length));
  // One read from offset 0; a short read fails the call even when it returned data.
  const int read = file.Read(0, bytes->data(), static_cast<int>(length));
  if (read != length) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__,
                     "read file failed, path: %s, read_size: %d, expect_size: %d",
                     path.value().c_str(), read, static_cast<int>(length));
    return false;
  }
  *size = length;
  return true;
}

}  // namespace tamrel
