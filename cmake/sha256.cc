/*
 * Streams bytes into one OpenSSL SHA-256 context and renders the digest as lower-case hex. Every
 * adding method goes through Add, which latches ok_ to false at the first failing OpenSSL call, so
 * later additions do nothing and Hex returns an empty string. Hex finishes the context, so it
 * gives a digest only once.
 */
#include "sha256.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace kelvora_tools {

Sha256::Sha256() : ok_(SHA256_Init(&context_) == 1) {}

void Sha256::Add(const void* data, size_t size) {
  ok_ = ok_ && SHA256_Update(&context_, data, size) == 1;
}

void Sha256::AddField(std::string_view text) {
  // A fixed 8-byte length before the bytes keeps field boundaries in the hash: "ab","c" and
  // "a","bc" give different digests.
  const uint64_t size = text.size();
  Add(&size, sizeof(size));
  Add(text.data(), text.size());
}

bool Sha256::AddFile(int fd, off_t offset, int64_t size) {
  static std::vector<char> buffer(256 << 10);
  while (ok_ && size != 0) {
    // With size -1 each read asks for a full buffer until end of file; otherwise it asks for at
    // most the bytes still owed, e.g. 300 KiB reads as 256 KiB and then 44 KiB.
    const size_t want = size < 0 ? buffer.size()
                                 : static_cast<size_t>(std::min<int64_t>(size, static_cast<int64_t>(buffer.size())));
    const ssize_t n = pread(fd, buffer.data(), want, offset);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A zero-byte read while bytes are still owed means the file is shorter than asked for.
    if (n < 0 || (n == 0 && size > 0)) {
      ok_ = false;
      break;
    }
    if (n == 0) {
      break;
    }
    Add(buffer.data(), static_cast<size_t>(n));
    offset += n;
    if (size > 0) {
      size -= n;
    }
  }
  return ok_;
}

std::string Sha256::Hex() {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  if (!ok_ || SHA256_Final(digest, &context_) != 1) {
    return "";
  }
  // The context cannot be finished twice, so a second Hex call returns an empty string.
  ok_ = false;  // finished
  std::string hex;
  for (const unsigned char byte : digest) {
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  return hex;
}

}  // namespace kelvora_tools
