// CdnConfigState: the CDN configuration document of one process, its stored
// copy and its download schedule, over the stores, folder, queue and fetcher
// it is given. GlobalCdnConfig (global_cdn_config.h) holds the process's one.
//
// The document is a JSON object; the values of a key are the strings of its
// member's "infolist" array. The stored copy is loaded on the first Get and
// never reloaded; a document downloaded later is used from the next process
// on. A download is due on a Get when no next check time is known or it has
// passed; after a 200 or 304 the next check is 24 hours later.
//
// Threads: Get from any thread. Downloads, response handling, SetUrls and the
// setting of the next check run on the work queue. The getters are called on
// whichever thread needs them. A state must outlive every closure it posted
// and every fetcher it made (the process's one is never destroyed).
#ifndef TAMREL_BASE_CDN_CONFIG_CDN_CONFIG_STATE_H_
#define TAMREL_BASE_CDN_CONFIG_CDN_CONFIG_STATE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/callback.h"
#include "platform/base/files/file_path.h"
#include "platform/base/json/values.h"
#include "platform/base/memory/ref_counted.h"
#include "platform/base/synchronization/lock.h"
#include "platform/base/time/time.h"
#include "tamrel_base/cdn_config/cdn_config_fetcher.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/file/key_value_store.h"

namespace tamrel {

class CdnConfigState {
 public:
  struct Dependencies {
    // The global key/value store; never null.
    base::RepeatingCallback<base::scoped_refptr<KeyValueStore>()> store;
    // The queue of all work but Get; never null.
    base::RepeatingCallback<std::shared_ptr<DispatchQueue>()> work_queue;
    // The CDN configuration folder; false when there is none.
    base::RepeatingCallback<bool(base::FilePath*)> directory;
    CdnConfigFetcherFactory fetcher_factory;
  };

  static constexpr char kFileNameKey[] = "com.tamrelbase.cdnconfig.filename";
  static constexpr char kLastModifyKey[] = "com.tamrelbase.cdnconfig.last.modify";
  static constexpr char kNextUpdateTimeKey[] = "com.tamrelbase.cdnconfig.next.update.time.v2";
  static constexpr char kEncryptedFileName[] = "serverconfig_enc.zip.tmp";
  static constexpr char kArchiveFileName[] = "serverconfig.zip";
  static constexpr char kConfigEntryName[] = "config.json";
  static constexpr size_t kMaxFileSize = 10485760;
  static constexpr base::TimeDelta kCheckInterval = base::TimeDelta::FromHours(24);

  explicit CdnConfigState(Dependencies dependencies);
  CdnConfigState(const CdnConfigState&) = delete;
  CdnConfigState& operator=(const CdnConfigState&) = delete;
  ~CdnConfigState();

  // Replaces the URL list and the key text (base64 of a PEM RSA public key)
  // on the work queue. An empty list or key stops downloads.
  void SetUrls(std::vector<std::string> urls, std::string key_text);

  // The values of the key `key_id` names; empty for an id that names no key
  // or a document without it. Loads the stored copy on the first call and
  // may start a download.
  std::vector<std::string> Get(uint32_t key_id);

 private:
  void LoadAndSchedule();
  base::Value LoadStoredDocument();
  void ClearStoredState(KeyValueStore* store);

  // On the work queue.
  void DoSetUrls(std::vector<std::string> urls, std::string key_text);
  void DoDownload();
  void OnFetchDone(CdnConfigFetcher::State state,
                   std::unique_ptr<CdnConfigFetcher::Response> response);
  void DoHandleResponse(CdnConfigFetcher::State state,
                        std::unique_ptr<CdnConfigFetcher::Response> response);
  void HandleArchive(const CdnConfigFetcher::Response& response);
  bool StoreArchive(const base::FilePath& directory, const SharedBuffer& body);
  void SetNextCheck();

  const Dependencies dependencies_;

  // Work queue only.
  std::vector<std::string> urls_;
  std::string key_text_;
  std::unique_ptr<CdnConfigFetcher> fetcher_;

  base::Lock lock_;
  bool loaded_ = false;                   // guarded
  bool update_in_flight_ = false;         // guarded
  std::optional<base::Time> next_check_;  // guarded
  // Set under the lock before `loaded_`, never changed after: readers that
  // saw `loaded_` under the lock read it without.
  std::optional<base::Value> document_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_CDN_CONFIG_CDN_CONFIG_STATE_H_
