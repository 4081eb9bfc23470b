/*
 * Decides whether a plug-in bundle on disk matches the signed manifest it carries. The manifest
 * and its signature are read with size caps, and the signature over the manifest's SHA-256 is
 * checked before any manifest text is parsed. ParseManifest then builds a sorted path-to-entry
 * map, and ListFiles walks the bundle into a path-to-size map. Every path must appear in both
 * maps, and each listed file is then read whole and compared by size and lower-case hex digest.
 * Each failure goes through Refuse, which logs a reason and yields false.
 */
#include "audio/engine2/audio_device2/mac/audio_plugin_bundle_verifier.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <system_error>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "platform/base/strings/hex.h"
#include "tamrel_base/cipher/cipher_utils.h"
#include "tamrel_base/cipher/digest_hashers.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

namespace {

namespace fs = std::filesystem;

// A manifest or signature larger than this is not the publisher's.
constexpr size_t kMaxManifestBytes = 1024 * 1024;
// Caps the signature read; a DER-encoded ECDSA P-256 signature fits well within 1024 bytes.
constexpr size_t kMaxSignatureBytes = 1024;
// Each manifest line starts with this many hex characters, two per digest byte: 64 for SHA-256.
constexpr size_t kDigestHexSize = 2 * Sha256Hasher::kDigestSize;

// One manifest line minus its path, which keys the map instead.
struct Entry {
  std::string digest;  // lower-case hex
  uint64_t size = 0;
};

// Logs the reason with its detail and returns false, so callers can end with return Refuse(...).
bool Refuse(const char* reason, const std::string& detail) {
  LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__, "audio plugin bundle refused: %s %s", reason,
                   detail.c_str());
  return false;
}

// Returns the raw 32-byte digest, not hex, or an empty string when the hasher cannot be created.
std::string Sha256(std::string_view data) {
  DigestState* state = Sha256Hasher::Create();
  if (state == nullptr)
    return std::string();
  Sha256Hasher::Init(state);
  // Pieces, as Update takes an int length.
  for (size_t at = 0; at < data.size(); at += 1 << 20) {
    // A 2.5 MiB input goes in as 1 MiB, 1 MiB and 0.5 MiB; substr trims the last piece to what
    // remains.
    const std::string_view piece = data.substr(at, 1 << 20);
    Sha256Hasher::Update(state, piece.data(), static_cast<int>(piece.size()));
  }
  uint8_t digest[Sha256Hasher::kDigestSize];
  Sha256Hasher::Final(state, digest);
  Sha256Hasher::Destroy(&state);
  return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

// Lowers the encoder's output so it can equal the manifest digests, which IsLowerHex holds to
// lower case.
std::string LowerHex(std::string_view bytes) {
  std::string hex = base::HexEncode(bytes.data(), bytes.size());
  for (char& c : hex)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

// Also true for an empty string; ParseManifest only calls it on exactly 64 characters.
bool IsLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A relative path of plain components only.
bool IsSafeRelativePath(const std::string& path) {
  // A leading slash makes the path absolute, and a trailing one would leave an empty last
  // component.
  if (path.empty() || path.front() == '/' || path.back() == '/')
    return false;
  size_t start = 0;
  while (start <= path.size()) {
    // When no slash is left, the component runs to the end; start then becomes size + 1 and the
    // loop stops. For "a//b", the empty middle component is refused.
    const size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view part(path.data() + start, slash - start);
    if (part.empty() || part == "." || part == "..")
      return false;
    start = slash + 1;
  }
  // An embedded NUL byte is refused too, since C file interfaces would end the path there.
  return path.find('\0') == std::string::npos;
}

// Parses the manifest's lines; false (logged) when one is malformed, unsafe,
// out of order or repeated.
bool ParseManifest(std::string_view text, std::map<std::string, Entry>* entries) {
  std::string previous;
  size_t start = 0;
  // Every line, the last included, must end with '\n'. An empty manifest parses to no entries, so
  // the bundle may then hold no other file.
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      return Refuse("manifest line without its end", std::string(text.substr(start, 40)));
    const std::string line(text.substr(start, end - start));
    start = end + 1;
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    // The first space must sit at index 64, so the digest field has its exact length. A line with
    // fewer than two spaces is refused, and any further spaces stay in the path, as in "a name
    // with spaces.txt".
    if (second == std::string::npos || first != kDigestHexSize)
      return Refuse("malformed manifest line", line);
    Entry entry;
    entry.digest = line.substr(0, first);
    const std::string size = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    // At most 15 digits keeps stoull far from overflow: 999999999999999 fits easily in 64 bits.
    if (!IsLowerHex(entry.digest) || size.empty() || size.size() > 15 ||
        !std::all_of(size.begin(), size.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return Refuse("malformed manifest line", line);
    entry.size = std::stoull(size);
    if (!IsSafeRelativePath(path))
      return Refuse("unsafe manifest path", path);
    // The signature files are left out of the listing, so a line naming them could never match.
    if (path == kAudioPluginManifestPath || path == kAudioPluginSignaturePath)
      return Refuse("manifest lists its own files", path);
    // Paths compare byte by byte, and equality is refused too, so a repeated path fails here. For
    // example, "Contents/MacOS/x" after "Contents/Info.plist" passes because 'M' follows 'I'.
    if (!previous.empty() && path <= previous)
      return Refuse("manifest out of order", path);
    previous = path;
    entries->emplace(path, entry);
  }
  return true;
}

// Every regular file of the bundle but the signature files; false (logged)
// for a link or any other kind of file.
bool ListFiles(const fs::path& bundle, std::map<std::string, uint64_t>* files) {
  std::error_code error;
  // If the bundle cannot be opened, the loop body never runs and the error is reported after the
  // loop.
  fs::recursive_directory_iterator it(bundle, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    // symlink_status does not follow links, so a link is seen as a link rather than as its target.
    const fs::file_status status = it->symlink_status(error);
    if (error)
      break;
    // This is the path as the manifest writes it, with '/' separators on this platform.
    const std::string relative = it->path().lexically_relative(bundle).string();
    if (fs::is_symlink(status))
      return Refuse("link in the bundle", relative);
    // Directories are walked into but not recorded, since only files carry manifest lines.
    if (fs::is_directory(status))
      continue;
    if (!fs::is_regular_file(status))
      return Refuse("special file in the bundle", relative);
    // The size comes from the listing; VerifyAudioPluginBundle compares it and later rereads the
    // file.
    if (relative != kAudioPluginManifestPath && relative != kAudioPluginSignaturePath)
      (*files)[relative] = it->file_size(error);
  }
  if (error)
    return Refuse("bundle unreadable", error.message());
  return true;
}

// symlink_status makes a link at the path fail. On error the status is not a regular file, so the
// error needs no separate check.
bool ReadSmallFile(const fs::path& path, size_t max_size, std::string* contents) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error)) &&
         base::ReadFileToStringWithMaxSize(base::FilePath(path.string()), contents, max_size);
}

}  // namespace

bool VerifyAudioPluginBundle(const std::string& bundle, std::string_view public_point) {
  const fs::path root(bundle);
  std::string manifest;
  std::string signature;
  if (!ReadSmallFile(root / kAudioPluginManifestPath, kMaxManifestBytes, &manifest))
    return Refuse("manifest missing", bundle);
  if (!ReadSmallFile(root / kAudioPluginSignaturePath, kMaxSignatureBytes, &signature))
    return Refuse("signature missing", bundle);
  // The signature covers the raw digest of the manifest bytes. It is checked before ParseManifest,
  // so unsigned text is never parsed.
  if (!CipherUtils::EcdsaP256VerifyDigest(Sha256(manifest), signature, public_point))
    return Refuse("signature does not verify", bundle);
  std::map<std::string, Entry> entries;
  std::map<std::string, uint64_t> files;
  // Both helpers log their own reason, so no Refuse is needed here.
  if (!ParseManifest(manifest, &entries) || !ListFiles(root, &files))
    return false;
  // Catches any file added to the bundle after signing.
  for (const auto& [path, size] : files) {
    if (!entries.contains(path))
      return Refuse("file not in the manifest", path);
  }
  for (const auto& [path, entry] : entries) {
    auto file = files.find(path);
    if (file == files.end())
      return Refuse("listed file missing", path);
    // The cheap size check runs before the file is read.
    if (file->second != entry.size)
      return Refuse("listed file has another size", path);
    std::string contents;
    // The size is checked again on the contents, as the file may have changed since the listing.
    if (!base::ReadFileToString(base::FilePath((root / path).string()), &contents) ||
        contents.size() != entry.size || LowerHex(Sha256(contents)) != entry.digest)
      return Refuse("listed file has another digest", path);
  }
  return true;
}

}  // namespace tamrel::audio
