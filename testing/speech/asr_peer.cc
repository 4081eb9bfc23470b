/*
 * Runs the peer script as a child over TLS through WebsocketTestPeer, passing the certificate, the
 * key, the script file and the record folder on its command line. ReadRecord later turns the
 * record the child writes into one AsrPeerConnection per connection id. Start writes the script to
 * the folder before starting the child, and SetScript replaces the script over the command
 * channel. HandToSdk fills settings_ with the peer's address, and Stop clears those settings
 * before stopping the child.
 */
#include "testing/speech/asr_peer.h"

#include <map>
#include <optional>

#include "platform/base/files/file_util.h"
#include "platform/base/json/json_writer.h"
#include "testing/base/source_paths.h"
#include "testing/speech/peer_record.h"

namespace tamrel::test {
namespace {

constexpr int kScriptTimeoutMs = 10000;

// Merges one report into the connection with its id, creating that connection the first time the
// id appears. A report without an id is ignored, and an event not listed below only creates the
// entry. A handshake report also loads that connection's audio from pcm_<id>.raw in folder.
void ReadReport(const base::Value::Dict& report, const base::FilePath& folder,
                std::map<int, AsrPeerConnection>* connections) {
  const std::string event = StringOf(report, "event");
  const std::optional<int32_t> id = report.FindInt("id");
  if (!id)
    return;
  AsrPeerConnection& connection = (*connections)[*id];
  connection.id = *id;
  if (event == "handshake") {
    connection.path = StringOf(report, "path");
    connection.query = StringOf(report, "query");
    connection.host = StringOf(report, "host");
    connection.accepted = report.FindBool("accepted").value_or(false);
    connection.rule = StringOf(report, "rule");
    connection.headers = HeadersOf(report, "headers");
    base::ReadFileToString(folder.Append("pcm_" + std::to_string(*id) + ".raw"),
                           &connection.pcm);
  } else if (event == "frame") {
    AsrPeerFrame frame;
    frame.binary = StringOf(report, "kind") == "binary";
    frame.size = static_cast<size_t>(report.FindInt("size").value_or(0));
    frame.received_ns = report.FindInt64("received_ns").value_or(0);
    frame.text = StringOf(report, "text");
    connection.frames.push_back(std::move(frame));
  } else if (event == "sent") {
    connection.sent.push_back(StringOf(report, "text"));
  } else if (event == "closed") {
    connection.closed = true;
  }
}

}  // namespace

AsrPeer::AsrPeer(const base::FilePath& folder) : folder_(folder) {}

AsrPeer::~AsrPeer() {
  Stop();
}

bool AsrPeer::Start(const TestCertificates& certificates, const base::Value::Dict& script,
                    std::string* error) {
  std::string json;
  // The script reaches the child as a JSON file in folder_, passed by its path.
  const base::FilePath script_file = folder_.Append("asr_peer_script.json");
  if (!base::JSONWriter::Write(base::Value(script.Clone()), &json) ||
      !base::WriteFile(script_file, json)) {
    *error = "cannot write the script";
    return false;
  }
  // Kept so that HandToSdk can pass the CA file to the SDK.
  ca_file_ = certificates.ca_file;
  return peer_.StartScript(base::test::SourcePath(KELVORA_ASR_PEER_SCRIPT),
                           {"--cert", certificates.server.cert_file, "--key",
                            certificates.server.key_file, "--script", script_file.value(),
                            "--record", folder_.value()},
                           error);
}

bool AsrPeer::SetScript(const base::Value::Dict& script) {
  base::Value::Dict command;
  command.Set("cmd", "script");
  command.Set("script", script.Clone());
  // True only when the command was sent and a "script" report arrived within 10 s, so whatever
  // follows meets the new script.
  return peer_.Command(command) && peer_.WaitFor("script", kScriptTimeoutMs).has_value();
}

void AsrPeer::HandToSdk() {
  settings_.SetString(kHostKey, kHost);
  settings_.SetString(kIntlHostKey, kIntlHost);
  settings_.SetInt(kPortKey, port());
  settings_.SetString(kSdkExtraCaFileKey, ca_file_);
}

void AsrPeer::Stop() {
  settings_.Clear();
  peer_.Stop();
}

std::vector<AsrPeerConnection> AsrPeer::ReadRecord() const {
  // std::map orders connections by id, so the result comes out in id order. Frames and sent texts
  // keep the order of the record's lines.
  std::map<int, AsrPeerConnection> connections;
  for (const base::Value::Dict& report : ReadJsonLines(folder_.Append("record.jsonl")))
    ReadReport(report, folder_, &connections);
  std::vector<AsrPeerConnection> result;
  for (auto& [id, connection] : connections)
    result.push_back(std::move(connection));
  return result;
}

}  // namespace tamrel::test
