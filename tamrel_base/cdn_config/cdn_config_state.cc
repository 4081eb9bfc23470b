/*
 * Keeps one process's CDN configuration document. Get loads the stored copy once under the lock,
 * answers from the keyed member's "infolist", and posts a download to the work queue when the next
 * check time is unknown or has passed. A download takes the first remaining URL and sends
 * If-Modified-Since from the stored Last-Modified; OnFetchDone reposts the result to the queue. A
 * 200 body is RSA-decrypted with the configured key, its config.json entry is extracted, checked
 * as JSON and moved to a file named by its MD5, and the store records that name. update_in_flight_
 * stays true from posting until the response is handled, so at most one download is pending.
 */
#include "tamrel_base/cdn_config/cdn_config_state.h"

#include <cctype>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/base/json/json_reader.h"
#include "tamrel_base/cdn_config/config_archive.h"
#include "tamrel_base/cipher/cipher_utils.h"
#include "tamrel_base/cipher/digest_hashers.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

namespace {

// Key ids 3 to 35; 30 to 32 name no key. Ids 0 to 2 belong to another
// platform and are not read here.
constexpr const char* kKeyNames[] = {
    nullptr,
    nullptr,
    nullptr,
    "android.video.encoder.hw.cfg",
    "android.video.encoder.hw.devices.blacklist",
    "android.video.encoder.hw.hevc.devices.blacklist",
    "android.video.decoder.hw.hevc.devices.blacklist",
    "android.video.encoder.hw.high.profile.cfg",
    "android.video.encoder.hw.high.profile.blacklist",
    "android.camera.exposure",
    "android.audio.opensl.blacklist",
    "android.camera.camera2.cfg",
    "android.camera.real.rotation",
    "windows.video.hw-intel.driver.ver.blacklist",
    "windows.video.hw-intel.d3d9.ver.blacklist",
    "windows.video.hw-intel.libmfxhw.ver.blacklist",
    "windows.video.hw-nvidia.driver.ver.blacklist",
    "windows.video.device.camera.blacklist",
    "windows.video.device.camera.greylist",
    "windows.video.encoder.h264.videocard.blacklist",
    "windows.video.encoder.hevc.videocard.blacklist",
    "windows.video.decoder.h264.videocard.blacklist",
    "windows.video.decoder.hevc.videocard.blacklist",
    "windows.video.preprocessor.renderer.d3d11.videocard.blacklist",
    "windows.audio.device.mic.blacklist",
    "windows.audio.device.speaker.blacklist",
    "windows.audio.device.type.camera.builtin.mic.whitelist",
    "windows.audio.device.type.camera.virtual.mic.whitelist",
    "windows.audio.external.soundcard.device.vidpid.whitelist",
    "windows.audio.external.soundcard.device.name.whitelist",
    nullptr,
    nullptr,
    nullptr,
    "android.audio.device.audiotrack.cfg",
    "android.audio.external.soundcard.device.vidpid.whitelist",
    "android.audio.external.soundcard.device.name.whitelist",
};

// Null for an id that names no key.
const char* KeyName(uint32_t key_id) {
  // Ids past the table's end (36 and up) map to null, as do the null slots.
  return key_id < std::size(kKeyNames) ? kKeyNames[key_id] : nullptr;
}

base::Value DefaultDocument() {
  // Parsing "{}" gives an empty dictionary, so every Get on it finds no member and returns
  // nothing.
  return std::move(*base::JSONReader::Read("{}"));
}

// Only such a name is joined to the folder: a stored name is read back from
// a file outside our control and is used to delete files.
bool IsMd5Name(std::string_view name) {
  // Twice the digest size, one pair of hex digits per digest byte.
  if (name.size() != 2 * Md5Hasher::kDigestSize)
    return false;
  for (char c : name) {
    // Only digits and lower-case a to f pass. A slash, a dot or an upper-case letter fails, so an
    // accepted name cannot leave the folder.
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f'))
      return false;
  }
  return true;
}

std::string_view AsText(const SharedBuffer& buffer) {
  // An empty buffer maps to an empty view without calling data().
  return buffer.empty()
             ? std::string_view()
             : std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

}  // namespace

CdnConfigState::CdnConfigState(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

CdnConfigState::~CdnConfigState() = default;

void CdnConfigState::SetUrls(std::vector<std::string> urls, std::string key_text) {
  // Handed to the work queue because urls_ and key_text_ are touched only there.
  dependencies_.work_queue.Run()->RunOrPostTask(
      FROM_HERE, base::BindOnce(&CdnConfigState::DoSetUrls, base::Unretained(this), std::move(urls),
                                std::move(key_text)));
}

std::vector<std::string> CdnConfigState::Get(uint32_t key_id) {
  // Must come before the read, because it sets document_ on the first call.
  LoadAndSchedule();
  std::vector<std::string> values;
  const char* key = KeyName(key_id);
  // A stored document that is not an object, such as a JSON array, yields no values.
  if (!key || !document_->is_dict())
    return values;
  const base::Value::Dict* member = document_->GetDict().FindDict(key);
  const base::Value::List* infolist = member ? member->FindList("infolist") : nullptr;
  if (!infolist)
    return values;
  // Non-string entries are skipped: for ["a", 7, null] the result is ["a"].
  for (const base::Value& value : *infolist) {
    if (value.is_string())
      values.push_back(value.GetString());
  }
  return values;
}

void CdnConfigState::LoadAndSchedule() {
  base::AutoLock lock(lock_);
  // The load happens at most once; document_ then stays as loaded for the rest of the process.
  if (!loaded_) {
    if (!document_)
      document_ = LoadStoredDocument();
    loaded_ = true;
  }
  // While a download is pending, no further one is posted.
  if (update_in_flight_)
    return;
  // The stored time is read only while none is known. Values above the int64 maximum are clamped
  // so the cast back stays non-negative.
  if (!next_check_) {
    uint64_t stored = 0;
    if (dependencies_.store.Run()->GetUInt64(kNextUpdateTimeKey, &stored)) {
      next_check_ = base::Time::FromInternalValue(
          static_cast<int64_t>(std::min<uint64_t>(stored, std::numeric_limits<int64_t>::max())));
    }
  }
  // Not due while now is at or before the check time, so a time exactly equal still waits.
  if (next_check_ && !(base::Time::Now() > *next_check_))
    return;
  // The post and the flag are both set under the lock, so two concurrent Gets post at most one
  // download.
  dependencies_.work_queue.Run()->PostTask(
      FROM_HERE, base::BindOnce(&CdnConfigState::DoDownload, base::Unretained(this)));
  update_in_flight_ = true;
}

base::Value CdnConfigState::LoadStoredDocument() {
  const base::scoped_refptr<KeyValueStore> store = dependencies_.store.Run();
  const std::optional<std::string> name = store->GetString(kFileNameKey);
  if (!name) {
    // Each fallback clears the three stored keys. The next download therefore sends no
    // If-Modified-Since, and it is due at once because no check time remains.
    ClearStoredState(store.get());
    LogPrint(LOG_INFO, __FILE__, __LINE__, "Not found persist config file. Fall back to default.");
    return DefaultDocument();
  }
  // Checked before any path is built, so a name such as "../x" never reaches Append.
  if (!IsMd5Name(*name)) {
    ClearStoredState(store.get());
    LogPrint(LOG_ERROR, __FILE__, __LINE__,
             "Persist file name is not an MD5 text. Fall back to default.");
    return DefaultDocument();
  }
  base::FilePath directory;
  const bool has_directory = dependencies_.directory.Run(&directory);
  const base::FilePath path = directory.Append(*name);
  if (!has_directory || !base::PathExists(path)) {
    ClearStoredState(store.get());
    LogPrint(LOG_ERROR, __FILE__, __LINE__,
             "Expected persist file: %s not exist. Fall back to default.", name->c_str());
    return DefaultDocument();
  }
  // A larger file keeps only its head here, whose MD5 then does not match.
  std::string text;
  base::ReadFileToStringWithMaxSize(path, &text, kMaxFileSize);
  const std::string md5 = Md5LowerHex(text);
  // A matching hash shows the content is what was stored, but it must still parse as JSON.
  if (md5 == *name) {
    std::optional<base::Value> document = base::JSONReader::Read(text);
    if (document) {
      LogPrint(LOG_INFO, __FILE__, __LINE__, "Loaded persist config file:[%s]", md5.c_str());
      return std::move(*document);
    }
  }
  // A hash mismatch or a parse failure also deletes the file; the earlier fallbacks have no file
  // to delete.
  base::DeleteFile(path);
  ClearStoredState(store.get());
  LogPrint(LOG_ERROR, __FILE__, __LINE__,
           "Persist MD5 not match(expected: %s current: %s), or file parse failed. Fall back to "
           "default.",
           name->c_str(), md5.c_str());
  return DefaultDocument();
}

void CdnConfigState::ClearStoredState(KeyValueStore* store) {
  store->Remove(kFileNameKey);
  store->Remove(kLastModifyKey);
  store->Remove(kNextUpdateTimeKey);
  // Flush writes the removals out now rather than later.
  store->Flush();
}

void CdnConfigState::DoSetUrls(std::vector<std::string> urls, std::string key_text) {
  urls_ = std::move(urls);
  key_text_ = std::move(key_text);
}

void CdnConfigState::DoDownload() {
  std::unique_ptr<CdnConfigFetcher> fetcher;
  // Without URLs, a key or a factory, no fetcher is made. Clearing the flag lets a later Get try
  // again, and no next check is set.
  if (!urls_.empty() && !key_text_.empty() && dependencies_.fetcher_factory)
    fetcher = dependencies_.fetcher_factory.Run();
  if (!fetcher) {
    base::AutoLock lock(lock_);
    update_in_flight_ = false;
    return;
  }
  // Each attempt consumes its URL, so after a failure the next Get tries the next URL. An
  // exhausted list ends downloads.
  const std::string url = urls_.front();
  urls_.erase(urls_.begin());
  std::map<std::string, std::string> headers;
  if (std::optional<std::string> last_modify =
          dependencies_.store.Run()->GetString(kLastModifyKey)) {
    LogPrint(LOG_INFO, __FILE__, __LINE__, "Last WRB config file modified: %s",
             last_modify->c_str());
    // Present only after an earlier 200 with a Last-Modified header was stored.
    headers["If-Modified-Since"] = *last_modify;
  }
  // The previous download's fetcher goes only now, as the client does.
  fetcher_ = std::move(fetcher);
  LogPrint(LOG_INFO, __FILE__, __LINE__, "Try to update config file with url:%s", url.c_str());
  fetcher_->Get(url, headers, base::BindOnce(&CdnConfigState::OnFetchDone, base::Unretained(this)));
}

void CdnConfigState::OnFetchDone(CdnConfigFetcher::State state,
                                 std::unique_ptr<CdnConfigFetcher::Response> response) {
  // done may run on any thread, so the result hops back to the work queue, with the response moved
  // into the task.
  dependencies_.work_queue.Run()->PostTask(
      FROM_HERE, base::BindOnce(&CdnConfigState::DoHandleResponse, base::Unretained(this), state,
                                std::move(response)));
}

void CdnConfigState::DoHandleResponse(CdnConfigFetcher::State state,
                                      std::unique_ptr<CdnConfigFetcher::Response> response) {
  // A failure reschedules only when no URL is left. Otherwise next_check_ stays as it was, and
  // with none set the next Get retries at once with the next URL.
  if (state == CdnConfigFetcher::State::kFailed || !response) {
    {
      base::AutoLock lock(lock_);
      update_in_flight_ = false;
    }
    if (urls_.empty())
      SetNextCheck();
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "Request config failed with network state: %d",
             static_cast<int>(state));
    fetcher_.reset();
    return;
  }
  // Both 304 and 200 move the check a day ahead. Any other status leaves the schedule as it was.
  if (response->code == 304) {
    LogPrint(LOG_INFO, __FILE__, __LINE__, "Config file does not modified.");
    SetNextCheck();
  } else if (response->code == 200) {
    HandleArchive(*response);
    SetNextCheck();
  } else {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "Request config file failed with status_code: %d",
             response->code);
  }
  fetcher_.reset();
  // The flag clears only after the files and store are done, so a Get in between posts no second
  // download.
  base::AutoLock lock(lock_);
  update_in_flight_ = false;
}

void CdnConfigState::HandleArchive(const CdnConfigFetcher::Response& response) {
  const auto last_modified = response.headers.find("Last-Modified");
  base::FilePath directory;
  if (!dependencies_.directory.Run(&directory)) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "Write tmp zip file failed.");
    return;
  }
  const bool stored = StoreArchive(directory, response.body);
  // Both temporaries are removed whatever StoreArchive returned.
  base::DeleteFile(directory.Append(kArchiveFileName));
  base::DeleteFile(directory.Append(kEncryptedFileName));
  // Last-Modified is saved only for a stored document, so a reply without the header keeps the
  // earlier value.
  if (stored && last_modified != response.headers.end()) {
    const base::scoped_refptr<KeyValueStore> store = dependencies_.store.Run();
    store->SetString(kLastModifyKey, last_modified->second);
    store->Flush();
  }
}

bool CdnConfigState::StoreArchive(const base::FilePath& directory, const SharedBuffer& body) {
  const base::FilePath encrypted = directory.Append(kEncryptedFileName);
  // This copy is only a temporary; decryption works from the in-memory body.
  if (!base::WriteFile(encrypted, AsText(body))) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "Write tmp zip file failed.");
    return false;
  }
  // key_text_ holds base64 of a PEM key; decoding it gives the PEM that RsaPublicDecrypt takes.
  const SharedBuffer pem = CipherUtils::Base64Decode(SharedBuffer(key_text_));
  const SharedBuffer archive_bytes = CipherUtils::RsaPublicDecrypt(body, pem);
  const base::FilePath archive = directory.Append(kArchiveFileName);
  if (!base::WriteFile(archive, AsText(archive_bytes))) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "Write tmp dec file failed.");
    return false;
  }
  // Only "config.json" is taken, into a folder of its own that goes
  // afterwards with anything left in it.
  base::FilePath unpacked;
  if (!base::CreateTemporaryDirInDir(directory, "unzip_", &unpacked))
    return false;
  const base::FilePath config = unpacked.Append(kConfigEntryName);
  bool stored = false;
  std::string text;
  if (ExtractConfigArchiveEntry(archive, kConfigEntryName, config) &&
      base::ReadFileToStringWithMaxSize(config, &text, kMaxFileSize)) {
    // Parsed only to validate. The raw text is what gets hashed and kept, so the name matches what
    // LoadStoredDocument recomputes.
    if (base::JSONReader::Read(text)) {
      const std::string md5 = Md5LowerHex(text);
      if (base::Move(config, directory.Append(md5))) {
        const base::scoped_refptr<KeyValueStore> store = dependencies_.store.Run();
        const std::optional<std::string> previous = store->GetString(kFileNameKey);
        // The name is recorded only after the move succeeds, so a failed move keeps the old
        // record.
        store->SetString(kFileNameKey, md5);
        store->Flush();
        LogPrint(LOG_INFO, __FILE__, __LINE__, "Update persist config file success. file:[%s]",
                 md5.c_str());
        // The old file is deleted only after the new name is flushed, and only when it differs and
        // passes the MD5 name check.
        if (previous && *previous != md5 && IsMd5Name(*previous))
          base::DeleteFile(directory.Append(*previous));
        stored = true;
      }
    } else {
      LogPrint(LOG_ERROR, __FILE__, __LINE__, "Invalid file format. Update Failed.");
    }
  }
  // Removes the extraction folder with any other entries left in it, whatever the outcome.
  base::DeletePathRecursively(unpacked);
  return stored;
}

void CdnConfigState::SetNextCheck() {
  const base::Time now = base::Time::Now();
  const int64_t now_us = now.ToInternalValue();
  const int64_t interval_us = kCheckInterval.InMicroseconds();
  // Saturates at Time::Max when adding the interval would overflow the int64 microsecond count.
  const base::Time next = now_us > std::numeric_limits<int64_t>::max() - interval_us
                              ? base::Time::Max()
                              : now + kCheckInterval;
  {
    base::AutoLock lock(lock_);
    // Under the lock because LoadAndSchedule reads next_check_ from Get's thread.
    next_check_ = next;
  }
  const base::scoped_refptr<KeyValueStore> store = dependencies_.store.Run();
  // Stored as the raw internal value, which LoadAndSchedule converts back when no check time is
  // known.
  store->SetUInt64(kNextUpdateTimeKey, static_cast<uint64_t>(next.ToInternalValue()));
  store->Flush();
}

}  // namespace tamrel
