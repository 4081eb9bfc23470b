/*
 * Builds the archives and fakes that the CDN configuration tests use. CdnArchiveMaker writes a
 * JSON spec of zip tables, runs a Python maker script once per batch, caches each archive under
 * its spec, and signs archives with its own RsaBlockSigner or a throw-away one. ScriptedFetches
 * hands out fetchers that pop replies from one shared queue and record each request; the queue,
 * the record and the count are all touched under a single mutex. The remaining helpers hash with
 * libcrypto, list a folder, search captured log lines and point the process storage folders at a
 * test folder.
 */
#include "tamrel_base/cdn_config/test/cdn_config_test_support.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "platform/base/bind.h"
#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_util.h"
#include "platform/base/json/json_writer.h"
#include "platform/base/json/values.h"
#include "platform/host/host_paths.h"
#include "testing/base/source_paths.h"
#include "testing/net/child_program.h"

namespace tamrel::test {

namespace {

constexpr char kPython[] = "/usr/bin/python3";

// The maker's output goes to maker.log in the folder, so a failed run can print it.
bool RunMaker(const base::FilePath& spec, const base::FilePath& folder) {
  return RunProgram({kPython, base::test::SourcePath(KELVORA_CDN_ARCHIVE_MAKER), spec.value()},
                    folder.Append("maker.log").value());
}

std::string ReadAll(const base::FilePath& path) {
  std::string contents;
  EXPECT_TRUE(base::ReadFileToString(path, &contents)) << path.value();
  return contents;
}

}  // namespace

CdnArchiveMaker::CdnArchiveMaker() {
  EXPECT_TRUE(base::CreateNewTempDirectory("kelvora_cdn_archive_", &folder_));
}

CdnArchiveMaker::~CdnArchiveMaker() {
  EXPECT_TRUE(base::DeletePathRecursively(folder_));
}

// The plain zip comes from the cache when the same entries were zipped before, so the maker script
// runs only once for them.
std::string CdnArchiveMaker::Enciphered(const std::vector<ArchiveEntry>& entries) {
  return signer_.Sign(Zip(entries));
}

std::string CdnArchiveMaker::EncipheredWithOtherKey(const std::vector<ArchiveEntry>& entries) {
  // A new signer for each call, so its key never matches key_text().
  const RsaBlockSigner other;
  return other.Sign(Zip(entries));
}

std::string CdnArchiveMaker::Zip(const std::vector<ArchiveEntry>& entries, bool stored) {
  // front() is safe here: Zips returns one zip per table, and there is exactly one table.
  return Zips({entries}, stored).front();
}

std::vector<std::string> CdnArchiveMaker::Zips(
    const std::vector<std::vector<ArchiveEntry>>& tables, bool stored) {
  std::vector<std::string> keys;
  base::Value::List specs;
  for (const std::vector<ArchiveEntry>& entries : tables) {
    base::Value::List list;
    for (const ArchiveEntry& entry : entries) {
      base::Value::Dict item;
      item.Set("name", entry.name);
      item.Set("text", entry.text);
      item.Set("link", entry.link);
      list.Append(std::move(item));
    }
    base::Value::Dict spec;
    spec.Set("entries", std::move(list));
    spec.Set("stored", stored);
    std::string key;
    // The cache key is the spec serialized before "out" is added, so equal tables give equal keys
    // whatever their output path.
    EXPECT_TRUE(base::JSONWriter::Write(base::Value(spec.Clone()), &key));
    // Specs already in made_, and repeats within this call, are not run again. For example, with
    // tables {A, B, A} and A cached, only B is written, as archive0.out, and keys becomes A, B, A.
    if (!made_.count(key) && std::find(keys.begin(), keys.end(), key) == keys.end()) {
      // The output number is the spec's index among the specs to run, so outs[i] belongs to
      // specs[i].
      spec.Set("out", folder_.Append("archive" + std::to_string(specs.size()) + ".out").value());
      specs.Append(std::move(spec));
    }
    keys.push_back(std::move(key));
  }
  // When every table was cached, the maker is not started at all.
  if (!specs.empty()) {
    std::vector<base::FilePath> outs;
    for (const base::Value& spec : specs)
      outs.emplace_back(*spec.GetDict().FindString("out"));
    std::string json;
    EXPECT_TRUE(base::JSONWriter::Write(base::Value(std::move(specs)), &json));
    EXPECT_TRUE(base::WriteFile(folder_.Append("spec.json"), json));
    EXPECT_TRUE(RunMaker(folder_.Append("spec.json"), folder_))
        << ReadAll(folder_.Append("maker.log"));
    // Outputs are taken in the order in which new keys first appear. A repeated new key is already
    // in made_ by its second appearance, so next does not advance for it.
    size_t next = 0;
    for (const std::string& key : keys) {
      if (!made_.count(key))
        made_[key] = ReadAll(outs[next++]);
    }
  }
  std::vector<std::string> zips;
  for (const std::string& key : keys)
    zips.push_back(made_[key]);
  return zips;
}

std::string OpensslMd5(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  size_t size = 0;
  // A null library context and properties select the default provider; for MD5, size is set to the
  // 16 digest bytes.
  EXPECT_TRUE(EVP_Q_digest(nullptr, "MD5", nullptr, text.data(), text.size(), digest, &size));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    // The high nibble comes first, so the byte 0xa5 gives "a5".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::vector<std::string> EntryNames(const base::FilePath& folder) {
  std::vector<std::string> names;
  // Not recursive: entries inside subfolders are not listed.
  base::FileEnumerator entries(folder, false,
                               base::FileEnumerator::FILES | base::FileEnumerator::DIRECTORIES);
  for (base::FilePath path = entries.Next(); !path.empty(); path = entries.Next())
    names.push_back(path.BaseName().value());
  // Sorted because the enumeration order is not defined.
  std::sort(names.begin(), names.end());
  return names;
}

bool Logged(const ScopedLogSinkCapture& capture, const std::string& text) {
  // Substring match on any captured line; the first match ends the scan.
  for (const ScopedLogSinkCapture::Line& line : capture.lines()) {
    if (line.text.find(text) != std::string::npos)
      return true;
  }
  return false;
}

void UseStorageIn(const base::FilePath& folder) {
  host::StorageDirectories::Set({.documents = folder.Append("documents").value(),
                                 .caches = folder.Append("caches").value(),
                                 .defaults = folder.Append("defaults").value()});
}

class ScriptedFetches::Fetcher final : public CdnConfigFetcher {
 public:
  explicit Fetcher(ScriptedFetches* script) : script_(script) {}

  // The request is recorded even when no reply is left, so requests() also shows unexpected
  // fetches.
  void Get(const std::string& url,
           const std::map<std::string, std::string>& headers,
           DoneCallback done) override {
    std::optional<Reply> reply;
    {
      std::lock_guard<std::mutex> lock(script_->mutex_);
      script_->requests_.push_back({url, headers});
      if (!script_->replies_.empty()) {
        reply = std::move(script_->replies_.front());
        script_->replies_.pop_front();
      }
    }
    // Running out of replies adds a test failure and then answers as a network failure, so the
    // caller still gets its callback.
    if (!reply) {
      ADD_FAILURE() << "unexpected fetch of " << url;
      reply = Failure();
    }
    if (reply->network_failure) {
      std::move(done).Run(State::kFailed, nullptr);
      return;
    }
    auto response = std::make_unique<Response>();
    response->code = reply->code;
    response->headers = reply->headers;
    response->body = SharedBuffer(reply->body);
    std::move(done).Run(State::kCompleted, std::move(response));
  }

 private:
  // Not owned: the script must outlive every fetcher made from it.
  ScriptedFetches* const script_;
};

ScriptedFetches::Reply ScriptedFetches::Failure() {
  Reply reply;
  reply.network_failure = true;
  return reply;
}

ScriptedFetches::Reply ScriptedFetches::Status(int32_t code) {
  Reply reply;
  reply.code = code;
  return reply;
}

// The code stays at the default of 200, and an empty last_modified leaves the header out.
ScriptedFetches::Reply ScriptedFetches::Ok(std::string body, const std::string& last_modified) {
  Reply reply;
  reply.body = std::move(body);
  if (!last_modified.empty())
    reply.headers["Last-Modified"] = last_modified;
  return reply;
}

void ScriptedFetches::Add(Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_.push_back(std::move(reply));
}

CdnConfigFetcherFactory ScriptedFetches::Factory() {
  // Each call of the factory counts a fetcher under the lock before building it, so fetchers_made
  // counts fetchers created, not fetches made.
  return base::BindRepeating(
      [](ScriptedFetches* script) -> std::unique_ptr<CdnConfigFetcher> {
        {
          std::lock_guard<std::mutex> lock(script->mutex_);
          ++script->fetchers_made_;
        }
        return std::make_unique<Fetcher>(script);
      },
      base::Unretained(this));
}

std::vector<ScriptedFetches::Request> ScriptedFetches::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy taken under the lock, so it can be read while other threads fetch.
  return requests_;
}

size_t ScriptedFetches::fetchers_made() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fetchers_made_;
}

}  // namespace tamrel::test
