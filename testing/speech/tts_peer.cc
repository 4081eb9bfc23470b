/*
 * Runs the Python synthesis peer as a child process and talks to it through files in `folder_`:
 * the JSON script it reads, a cache directory and the requests.jsonl record it writes. Start
 * writes the script, creates the cache and spawns the interpreter on a port bound by the loopback
 * listener, keeping the pid. SetScript may replace the script at any later time. HandToSdk copies
 * the address and CA path into the settings override, and Stop clears them and kills and reaps the
 * child; the destructor calls Stop. ReadRecord merges the record's lines into one entry per
 * request number.
 */
#include "testing/speech/tts_peer.h"

#include <signal.h>
#include <sys/wait.h>

#include <map>
#include <optional>

#include "platform/base/files/file_util.h"
#include "platform/base/json/json_writer.h"
#include "testing/base/source_paths.h"
#include "testing/net/loopback_listener.h"
#include "testing/speech/peer_record.h"

namespace tamrel::test {
namespace {

constexpr char kPython[] = "/usr/bin/python3";
// Shared by Start's --script argument and SetScript's rename target, so both name the same file.
constexpr char kScriptFile[] = "tts_peer_script.json";

}  // namespace

TtsPeer::TtsPeer(const base::FilePath& folder) : folder_(folder) {}

TtsPeer::~TtsPeer() {
  Stop();
}

bool TtsPeer::Start(const TestCertificates& certificates, const base::Value::Dict& script,
                    std::string* error) {
  const base::FilePath cache = folder_.Append("tts_peer_cache");
  // The script is written before the spawn, so the file exists when the first connection arrives.
  if (!SetScript(script) || !base::CreateDirectory(cache)) {
    *error = "cannot write the script";
    return false;
  }
  // Only the CA path is kept, for HandToSdk; the server key and certificate go straight to the
  // child.
  ca_file_ = certificates.ca_file;
  // SpawnWithLoopbackListener fills `port_` and returns the pid; success is judged only by a
  // positive pid.
  pid_ = SpawnWithLoopbackListener(
      {kPython, "-u", base::test::SourcePath(KELVORA_TTS_PEER_SCRIPT), "--cert",
       certificates.server.cert_file, "--key", certificates.server.key_file, "--script",
       folder_.Append(kScriptFile).value(), "--record", folder_.value(), "--cache", cache.value()},
      &port_, error);
  return pid_ > 0;
}

bool TtsPeer::SetScript(const base::Value::Dict& script) {
  // The peer reads the file at every connection: replace it whole.
  std::string json;
  // Writing a sibling file and then moving it over the script means the script path changes only
  // once the whole JSON has been written.
  const base::FilePath staged = folder_.Append(std::string(kScriptFile) + ".new");
  // The chain stops at the first failing step; in that case the previous script file is left in
  // place.
  return base::JSONWriter::Write(base::Value(script.Clone()), &json) &&
         base::WriteFile(staged, json) && base::Move(staged, folder_.Append(kScriptFile));
}

void TtsPeer::HandToSdk() {
  // base_url depends on `port_`, so this is only meaningful after a successful Start.
  settings_.SetString(kBaseUrlKey, base_url());
  settings_.SetString(kSdkExtraCaFileKey, ca_file_);
}

void TtsPeer::Stop() {
  // Cleared first, so the SDK settings are removed even when no child is running.
  settings_.Clear();
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    // Reaping after SIGKILL keeps a dead child from lingering; resetting the pid below makes a
    // second Stop a no-op.
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

std::string TtsPeer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

std::vector<TtsPeerRequest> TtsPeer::ReadRecord() const {
  // Keyed by "n", so a request's request, audio and answer lines merge into one entry and the
  // result comes out in ascending number, whatever the order of the lines.
  std::map<int, TtsPeerRequest> requests;
  for (const base::Value::Dict& entry : ReadJsonLines(folder_.Append("requests.jsonl"))) {
    const std::optional<int32_t> number = entry.FindInt("n");
    if (!number)
      continue;
    TtsPeerRequest& request = requests[*number];
    request.number = *number;
    if (StringOf(entry, "event") == "request") {
      request.method = StringOf(entry, "method");
      request.path = StringOf(entry, "path");
      request.headers = HeadersOf(entry, "headers");
      request.body = StringOf(entry, "body");
      request.accepted = entry.FindBool("accepted").value_or(false);
      request.rule = StringOf(entry, "rule");
      request.scenario = StringOf(entry, "scenario");
    } else if (StringOf(entry, "event") == "audio") {
      request.audio_file = StringOf(entry, "audio_file");
      if (const base::Value::List* sizes = entry.FindList("audio_bytes")) {
        for (const base::Value& size : *sizes)
          request.audio_bytes.push_back(size.GetIfInt().value_or(-1));
      }
    } else {
      // Any event other than "request" and "audio" counts as the answer.
      request.answered = true;
      request.status = entry.FindInt("status").value_or(0);
      request.events = entry.FindInt("events").value_or(0);
      if (const base::Value::List* times = entry.FindList("event_ms")) {
        for (const base::Value& ms : *times)
          request.event_ms.push_back(ms.GetIfInt().value_or(-1));
      }
      request.outcome = StringOf(entry, "outcome");
    }
  }
  std::vector<TtsPeerRequest> result;
  for (auto& [number, request] : requests)
    result.push_back(std::move(request));
  return result;
}

}  // namespace tamrel::test
