// SHA-256 for the build's own tools (the link cache, the test listing step),
// which run once per link: OpenSSL's one-call functions rather than its EVP
// layer, whose start (loading its providers) costs more than hashing a test
// executable.
#ifndef KELVORA_CMAKE_SHA256_H_
#define KELVORA_CMAKE_SHA256_H_

// The one-call functions are deprecated in OpenSSL 3, not removed.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/sha.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvora_tools {

class Sha256 {
 public:
  Sha256();
  void Add(const void* data, size_t size);
  // With its length first, so that a list of fields has one meaning.
  void AddField(std::string_view text);
  // `size` bytes of `fd` from `offset` (to its end when size is -1), read
  // through one buffer rather than mapped: on a virtual machine every first
  // touch of a mapped page costs tens of microseconds. False when the file
  // could not be read or was shorter.
  bool AddFile(int fd, off_t offset, int64_t size);
  // Lower-case hex; empty when hashing failed.
  std::string Hex();

 private:
  SHA256_CTX context_;
  bool ok_ = false;
};

}  // namespace kelvora_tools

#endif  // KELVORA_CMAKE_SHA256_H_
