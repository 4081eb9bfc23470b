// The loopback recognition service of the speech tests: asr_peer.py (which
// documents its script, reports and commands) as a child process over TLS,
// with its record read back.
//
// One thread uses a peer. The child ends with the object; settings handed to
// the SDK are removed then too.
#ifndef TESTING_SPEECH_ASR_PEER_H_
#define TESTING_SPEECH_ASR_PEER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/files/file_path.h"
#include "platform/base/json/values.h"
#include "sdk/hyx/ptt/websockets/test/websocket_test_peer.h"
#include "testing/net/test_certificates.h"
#include "testing/speech/peer_record.h"
#include "testing/speech/sdk_settings_override.h"

namespace tamrel::test {

// One frame the peer received.
struct AsrPeerFrame {
  bool binary = false;
  size_t size = 0;
  int64_t received_ns = 0;  // CLOCK_MONOTONIC
  std::string text;         // text frames only
};

// What the peer recorded of one connection attempt.
struct AsrPeerConnection {
  int id = 0;
  std::string path;
  std::string query;
  std::string host;  // the Host header
  HeaderList headers;  // in order
  bool accepted = false;
  std::string rule;  // the broken rule of a refused handshake
  std::vector<AsrPeerFrame> frames;
  std::vector<std::string> sent;  // text frames the peer sent, in order
  std::string pcm;                // every binary byte received, in order
  bool closed = false;
};

class AsrPeer {
 public:
  // The SDK's settings of the recognition service.
  static constexpr char kHostKey[] = "Tamrel.SDK.kelvora.asr.host";
  static constexpr char kIntlHostKey[] = "Tamrel.SDK.kelvora.asr.intl.host";
  static constexpr char kPortKey[] = "Tamrel.SDK.kelvora.asr.port";
  // Both names reach the peer; the server certificate names both.
  static constexpr char kHost[] = "127.0.0.1";
  static constexpr char kIntlHost[] = "localhost";

  // The script, the record and the received audio live in `folder`.
  explicit AsrPeer(const base::FilePath& folder);
  ~AsrPeer();
  AsrPeer(const AsrPeer&) = delete;
  AsrPeer& operator=(const AsrPeer&) = delete;

  // Starts the peer with the server certificate of `certificates` and
  // `script`. False, with the cause in `error`, when it does not come up.
  bool Start(const TestCertificates& certificates, const base::Value::Dict& script,
             std::string* error);
  // Replaces the script for what happens next; waits until the peer has it.
  bool SetScript(const base::Value::Dict& script);
  // Points the SDK's recognition hosts, port and extra CA file at the peer
  // (override level of the configuration center) until Stop.
  void HandToSdk();
  void Stop();

  uint16_t port() const { return peer_.port(); }
  // Reports, commands and waits.
  WebsocketTestPeer& peer() { return peer_; }

  // Every connection attempt so far, in order.
  std::vector<AsrPeerConnection> ReadRecord() const;

 private:
  const base::FilePath folder_;
  std::string ca_file_;
  SdkSettingsOverride settings_;
  WebsocketTestPeer peer_;
};

}  // namespace tamrel::test

#endif  // TESTING_SPEECH_ASR_PEER_H_
