// The loopback online synthesis service of the speech tests: tts_peer.py
// (which documents its script and record) as a child process serving HTTPS
// on a socket the test binds, with its record read back.
//
// One thread uses a peer. The child ends with the object; settings handed to
// the SDK are removed then too.
#ifndef TESTING_SPEECH_TTS_PEER_H_
#define TESTING_SPEECH_TTS_PEER_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/files/file_path.h"
#include "platform/base/json/values.h"
#include "testing/net/test_certificates.h"
#include "testing/speech/peer_record.h"
#include "testing/speech/sdk_settings_override.h"

namespace tamrel::test {

// One request the peer received, and how it answered.
struct TtsPeerRequest {
  int number = 0;  // from 1
  std::string method;
  std::string path;
  HeaderList headers;  // in order
  std::string body;
  bool accepted = false;
  std::string rule;      // the broken rule of a refused request
  std::string scenario;  // "speak" or the scenario of an accepted one
  bool answered = false;
  int status = 0;
  int events = 0;
  std::vector<int> event_ms;  // when each event went, ms after the head
  std::string outcome;  // "complete", "stalled", "reset" or "closed"
  std::string audio_file;  // the Ogg Opus file the events carried, if any
  std::vector<int> audio_bytes;  // how many of its bytes each event carried
};

class TtsPeer {
 public:
  // The SDK's setting of the online synthesis service's address.
  static constexpr char kBaseUrlKey[] = "Tamrel.SDK.kelvora.tts.online.base.url";
  static constexpr char kPath[] = "/tts?contenttype=json";

  // The script, the record and rendered speech live in `folder`.
  explicit TtsPeer(const base::FilePath& folder);
  ~TtsPeer();
  TtsPeer(const TtsPeer&) = delete;
  TtsPeer& operator=(const TtsPeer&) = delete;

  // Starts the peer with the server certificate of `certificates` and
  // `script`. False, with the cause in `error`, when it cannot run.
  bool Start(const TestCertificates& certificates, const base::Value::Dict& script,
             std::string* error);
  // Replaces the script for the connections and requests that follow.
  bool SetScript(const base::Value::Dict& script);
  // Points the SDK's online synthesis address and extra CA file at the peer
  // (override level of the configuration center) until Stop.
  void HandToSdk();
  void Stop();

  uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port>", to which the service's path is appended.
  std::string base_url() const;

  // Every request so far, in order of arrival.
  std::vector<TtsPeerRequest> ReadRecord() const;

 private:
  const base::FilePath folder_;
  std::string ca_file_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  SdkSettingsOverride settings_;
};

}  // namespace tamrel::test

#endif  // TESTING_SPEECH_TTS_PEER_H_
