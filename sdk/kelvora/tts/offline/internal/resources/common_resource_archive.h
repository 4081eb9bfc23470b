// Turns "common_resources.bin" into the bytes of the one file it carries:
// AES-256-GCM (key and 12-byte IV from SHA-256 of the key id's seeds, the
// tag in the last 16 bytes, no additional data), optionally a 32-byte head
// and 73-byte tail stripped, then a zip archive of one regular file and
// folders (at most 1024 entries; no unsafe names, links or encrypted
// entries), the file extracted within `max_bytes`.
//
// Nothing logs; every failure is a plain false with `out` empty. The key and
// IV live only inside the call. Any thread.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_COMMON_RESOURCE_ARCHIVE_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_COMMON_RESOURCE_ARCHIVE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/files/file_path.h"
#include "platform/zip/zip_reader.h"

namespace tamrel::kelvora::tts {

bool DecryptResourceArchive(uint32_t key_id, const base::FilePath& path, bool strip,
                            uint64_t max_bytes, std::vector<uint8_t>* out);

// The deciphering step alone, in place: `data` holds the ciphertext followed
// by the 16-byte tag and ends up holding the plaintext; `key` 32 bytes, `iv`
// 12. False (with `data` empty) when the tag does not match.
bool DecryptAes256Gcm(const uint8_t* key, const uint8_t* iv, std::string* data);

// Appends what the zip reader extracts to a vector, never past `limit` bytes.
class VectorWriterDelegate : public zip::WriterDelegate {
 public:
  VectorWriterDelegate(uint64_t limit, std::vector<uint8_t>* output)
      : limit_(limit), output_(output) {}
  ~VectorWriterDelegate() override {}

  bool WriteBytes(const char* data, int num_bytes) override;

 private:
  const uint64_t limit_;
  std::vector<uint8_t>* const output_;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_COMMON_RESOURCE_ARCHIVE_H_
