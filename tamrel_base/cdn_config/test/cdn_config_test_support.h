// Fixtures of the CDN configuration tests: archives made by independent tools
// and a scripted stand-in for the HTTP client.
#ifndef TAMREL_BASE_CDN_CONFIG_TEST_CDN_CONFIG_TEST_SUPPORT_H_
#define TAMREL_BASE_CDN_CONFIG_TEST_CDN_CONFIG_TEST_SUPPORT_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/files/file_path.h"
#include "tamrel_base/cdn_config/cdn_config_fetcher.h"
#include "testing/net/rsa_block_signer.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::test {

struct ArchiveEntry {
  std::string name;
  std::string text;
  bool link = false;  // a symbolic link to `text`
};

// Zips made by Python's zipfile, enciphered in RSA blocks by the `openssl`
// command line (RsaBlockSigner) with a key made for the object. One thread.
class CdnArchiveMaker {
 public:
  CdnArchiveMaker();
  ~CdnArchiveMaker();
  CdnArchiveMaker(const CdnArchiveMaker&) = delete;
  CdnArchiveMaker& operator=(const CdnArchiveMaker&) = delete;

  // Base64 of the PEM public key, as the configuration takes it.
  const std::string& key_text() const { return signer_.public_pem_base64(); }
  // The plain zip; entries stored uncompressed when `stored` is set.
  std::string Zip(const std::vector<ArchiveEntry>& entries, bool stored = false);
  // The zips of a table, made in one run of the maker (an interpreter start
  // costs more than an archive).
  std::vector<std::string> Zips(const std::vector<std::vector<ArchiveEntry>>& tables,
                                bool stored = false);
  // The zip enciphered with this object's key.
  std::string Enciphered(const std::vector<ArchiveEntry>& entries);
  // The same with a key made for this call only.
  std::string EncipheredWithOtherKey(const std::vector<ArchiveEntry>& entries);
  const base::FilePath& folder() const { return folder_; }

 private:
  base::FilePath folder_;
  RsaBlockSigner signer_;
  // Zips made before, by their spec: the maker writes the same bytes for
  // the same spec, and tests often ask for one archive in every round.
  std::map<std::string, std::string> made_;
};

// The lowercase hex MD5 of `text` by libcrypto's one-shot digest, apart from
// the library's own hasher.
std::string OpensslMd5(const std::string& text);

// The names of the files and folders right in `folder`, sorted.
std::vector<std::string> EntryNames(const base::FilePath& folder);

// True when a captured line holds `text`.
bool Logged(const ScopedLogSinkCapture& capture, const std::string& text);

// The process's storage folders (documents, caches, defaults) under `folder`.
void UseStorageIn(const base::FilePath& folder);

// Answers each fetch with the next scripted reply, at once and on the
// fetching thread, and keeps what was asked. Any thread.
class ScriptedFetches {
 public:
  struct Reply {
    bool network_failure = false;
    int32_t code = 200;
    std::map<std::string, std::string> headers;
    std::string body;
  };
  struct Request {
    std::string url;
    std::map<std::string, std::string> headers;
  };

  static Reply Failure();
  static Reply Status(int32_t code);
  static Reply Ok(std::string body, const std::string& last_modified = std::string());

  void Add(Reply reply);
  // A factory whose fetchers answer from this script; this object must
  // outlive them. A fetch with no reply left fails the test and fails.
  CdnConfigFetcherFactory Factory();
  std::vector<Request> requests() const;
  size_t fetchers_made() const;

 private:
  class Fetcher;

  mutable std::mutex mutex_;
  std::deque<Reply> replies_;
  std::vector<Request> requests_;
  size_t fetchers_made_ = 0;
};

}  // namespace tamrel::test

#endif  // TAMREL_BASE_CDN_CONFIG_TEST_CDN_CONFIG_TEST_SUPPORT_H_
