// MD5, SHA-1 and SHA-256 digests as tables of five functions over an opaque state, for
// callers that pick the algorithm at run time (downloaded-file checks).
//
// Create() returns a new state that Init() must prepare before Update() and
// Final(); null when memory runs out. Destroy() frees the state a holder
// points to and nulls the holder; a null holder or state is left alone. A
// state belongs to one thread at a time; different states are independent.
// Update() or Final() on a state Init() has not prepared, a null state or a
// negative length logs an error and does nothing.
#ifndef TAMREL_BASE_CIPHER_DIGEST_HASHERS_H_
#define TAMREL_BASE_CIPHER_DIGEST_HASHERS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamrel {

struct DigestState;

struct DigestFunctions {
  DigestState* (*create)();
  void (*init)(DigestState* state);
  void (*update)(DigestState* state, const void* data, int length);
  // Writes digest_size bytes.
  void (*final)(DigestState* state, uint8_t* digest);
  void (*destroy)(DigestState** state);
  size_t digest_size;
};

// Everything but Init() is the same for every algorithm.
struct DigestHasher {
  static DigestState* Create();
  static void Update(DigestState* state, const void* data, int length);
  // Writes the digest size of the algorithm Init() chose.
  static void Final(DigestState* state, uint8_t* digest);
  static void Destroy(DigestState** state);
};

struct Md5Hasher : DigestHasher {
  static constexpr size_t kDigestSize = 16;
  static void Init(DigestState* state);
};

struct Sha1Hasher : DigestHasher {
  static constexpr size_t kDigestSize = 20;
  static void Init(DigestState* state);
};

struct Sha256Hasher : DigestHasher {
  static constexpr size_t kDigestSize = 32;
  static void Init(DigestState* state);
};

inline constexpr DigestFunctions kMd5DigestFunctions = {
    &Md5Hasher::Create, &Md5Hasher::Init,    &Md5Hasher::Update,
    &Md5Hasher::Final,  &Md5Hasher::Destroy, Md5Hasher::kDigestSize};
inline constexpr DigestFunctions kSha1DigestFunctions = {
    &Sha1Hasher::Create, &Sha1Hasher::Init,    &Sha1Hasher::Update,
    &Sha1Hasher::Final,  &Sha1Hasher::Destroy, Sha1Hasher::kDigestSize};
inline constexpr DigestFunctions kSha256DigestFunctions = {
    &Sha256Hasher::Create, &Sha256Hasher::Init,    &Sha256Hasher::Update,
    &Sha256Hasher::Final,  &Sha256Hasher::Destroy, Sha256Hasher::kDigestSize};

// The MD5 digest of `data` as 32 lower-case hex characters; empty when no
// digest state can be made.
std::string Md5LowerHex(std::string_view data);

}  // namespace tamrel

#endif  // TAMREL_BASE_CIPHER_DIGEST_HASHERS_H_
