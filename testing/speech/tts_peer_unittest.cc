// The loopback synthesis service driven by clients we did not write:
// Python's http.client (tts_peer_client.py), curl and opusinfo, over TLS with
// a test CA; its event streams read by a parser written here from the HTML
// standard's rules.
#include "testing/speech/tts_peer.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "platform/base/strings/base64.h"
#include "tamrel_base/config_center/config_center.h"
#include "testing/net/child_program.h"
#include "testing/speech/peer_test.h"

namespace tamrel::test {
namespace {

// Spoken by espeak-ng for the reference file and sent as the request's Text, so the peer's audio
// can be compared with the reference byte for byte.
constexpr char kTtsText[] = "Hello from the synthesis peer.";
// How many audio events the peer is scripted to split the file into.
constexpr int kTtsPieces = 5;

// The well-formed body that each rule case breaks in one way; the recorded body of the first,
// accepted request must parse back to it.
base::Value::Dict TtsRequest() {
  base::Value::Dict format;
  format.Set("Format", "opus");
  format.Set("SampleRate", 16000);
  base::Value::Dict voice;
  voice.Set("Speed", 1.25);
  voice.Set("VoiceId", "voice-1");
  base::Value::Dict request;
  request.Set("Action", "TextToSpeechSSE");
  request.Set("AlignmentMode", 1);
  request.Set("AudioFormat", std::move(format));
  request.Set("RequestId", "3f2b8c1e-9a4d-4b7e-8c21-5d6e7f809a1b");
  request.Set("SdkAppId", 1400000001);
  request.Set("Text", kTtsText);
  request.Set("UserID", "user-1");
  request.Set("UserSig", "signature");
  request.Set("Version", "2019-07-22");
  request.Set("Voice", std::move(voice));
  return request;
}

std::string FromBase64(const std::string& text) {
  // The buffer starts at the decoded size's upper bound and is shrunk to the real size, e.g. 8
  // characters ending in "==" give a bound of 6 and a size of 4. When decoding fails, the test
  // fails and an empty string is returned.
  std::string bytes(base::Base64DecodedMaxSize(text.size()), '\0');
  const std::optional<size_t> size =
      base::DecodeBase64(text, reinterpret_cast<uint8_t*>(bytes.data()));
  EXPECT_TRUE(size) << text.substr(0, 80);
  bytes.resize(size.value_or(0));
  return bytes;
}

struct StreamEvent {
  std::string name;
  std::string data;
  // The defaulted equality lets EXPECT_EQ compare single events and whole vectors; PrintTo limits
  // failure messages to the name and the first 60 bytes of data.
  bool operator==(const StreamEvent&) const = default;
};

void PrintTo(const StreamEvent& event, std::ostream* out) {
  *out << event.name << ": " << event.data.substr(0, 60);
}

// An event stream read by the HTML standard's rules: lines end at CR, LF or
// CR LF; a line starting with ":" is a comment; a field's value loses one
// leading space; "data" lines join with LF, "event" names the event; a blank
// line dispatches it when it has data; what the stream leaves unterminated
// at its end is dropped.
std::vector<StreamEvent> ParseEventStream(const std::string& body) {
  std::vector<StreamEvent> events;
  std::string name;
  std::string data;
  size_t at = 0;
  while (at < body.size()) {
    // A line with no CR or LF after it is unterminated, so parsing stops and any pending event is
    // dropped.
    const size_t end = body.find_first_of("\r\n", at);
    if (end == std::string::npos)
      break;
    const std::string line = body.substr(at, end - at);
    at = end + 1;
    // A CR followed by an LF ends one line, not two; a CR at the very end of the body still ends
    // its line.
    if (body[end] == '\r' && at < body.size() && body[at] == '\n')
      ++at;
    if (line.empty()) {
      if (!data.empty()) {
        // Removes the LF appended after the last data line, e.g. lines "a" and "b" give "a\nb\n"
        // and dispatch "a\nb".
        data.pop_back();
        events.push_back({name.empty() ? "message" : name, data});
      }
      // Reset even when nothing was dispatched, so an event name without data does not carry over
      // to the next event.
      name.clear();
      data.clear();
      continue;
    }
    if (line[0] == ':')
      continue;
    const size_t colon = line.find(':');
    const std::string field = line.substr(0, colon);
    // A line without a colon is all field name with an empty value, so a bare "data" line adds an
    // empty line and still makes the event dispatchable.
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    // Only one space is removed: "data:  x" gives " x".
    if (!value.empty() && value[0] == ' ')
      value.erase(0, 1);
    // Other fields, such as id or retry, are ignored.
    if (field == "data")
      data += value + "\n";
    else if (field == "event")
      name = value;
  }
  return events;
}

// What one run of the Python client saw.
struct TtsRun {
  std::string alpn;
  std::optional<int> status;
  HeaderList headers;
  std::string body;
  std::optional<int> first_byte_ms;
  std::vector<std::pair<int, size_t>> reads;  // ms since the request, bytes
  std::string error;

  // When each event's blank line (LF framing) arrived, ms since the request.
  std::vector<int> EventArrivalMs() const {
    // Adds up the bytes of each read and credits every "\n\n" that ends within them to that read.
    // For example, reads (100 ms, 10 bytes) and (300 ms, 20 bytes), with blank lines ending at
    // bytes 8 and 25, give [100, 300].
    std::vector<int> arrivals;
    size_t received = 0;
    size_t next_end = body.find("\n\n");
    for (const auto& [ms, size] : reads) {
      received += size;
      // Several events completed by one read all get that read's time.
      while (next_end != std::string::npos && next_end + 2 <= received) {
        arrivals.push_back(ms);
        next_end = body.find("\n\n", next_end + 2);
      }
    }
    return arrivals;
  }

  // Exact-case match on the first header with that name; the absent case is nullopt, which tests
  // compare with a string or check as false.
  std::optional<std::string> Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (key == name)
        return value;
    }
    return std::nullopt;
  }
};

// The Ogg Opus file of `text` made here as the peer makes it.
std::string RenderOpus(const std::string& text, const base::FilePath& folder) {
  const std::string wav = folder.Append("reference.wav").value();
  const std::string opus = folder.Append("reference.opus").value();
  const std::string log = folder.Append("reference.log").value();
  // Both steps write to the same log file. A failing step fails the test but the path is still
  // returned.
  EXPECT_TRUE(RunProgram({"/usr/bin/espeak-ng", "-v", "en", "-w", wav, text}, log));
  // Fixing the Ogg stream serial lets the encoded bytes be compared with the peer's file.
  EXPECT_TRUE(RunProgram({"/usr/bin/opusenc", "--quiet", "--serial", "1", wav, opus}, log));
  return opus;
}

class TtsPeerTest : public PeerTest<TtsPeer> {
 protected:
  // POSTs `request` as json.dumps writes it after `dump`.
  TtsRun Post(base::Value::Dict request, const char* dump = "sorted", int timeout_ms = 20000) {
    base::Value::Dict job;
    job.Set("ca", certificates().ca_file);
    job.Set("port", static_cast<int32_t>(peer_->port()));
    job.Set("body_object", std::move(request));
    job.Set("dump", dump);
    job.Set("timeout_ms", timeout_ms);
    const std::string output = RunClient(KELVORA_TTS_PEER_CLIENT, std::move(job));
    const base::Value::Dict result = ParseDict(output);
    // A missing body shows the client's whole output.
    EXPECT_TRUE(result.contains("body")) << output;
    TtsRun run;
    run.alpn = StringOf(result, "alpn");
    // Stays nullopt when no response head arrived, as in the TLS stall case.
    run.status = result.FindInt("status");
    run.headers = HeadersOf(result, "headers");
    run.body = FromBase64(StringOf(result, "body"));
    run.first_byte_ms = result.FindInt("first_byte_ms");
    if (const base::Value::List* reads = result.FindList("reads")) {
      for (const base::Value& read : *reads) {
        run.reads.emplace_back(read.GetList()[0].GetInt(),
                               static_cast<size_t>(read.GetList()[1].GetInt()));
      }
    }
    run.error = StringOf(result, "error");
    return run;
  }
};

TEST_F(TtsPeerTest, ChecksTheRequestBodyRuleByRule) {
  // Two pieces keep the accepted response short.
  StartPeer(ParseDict(R"({"pieces":2})"));
  struct Case {
    const char* name;
    std::function<void(base::Value::Dict&)> mutate;
    const char* dump;
    int status;
    const char* rule;
  };
  // The first case is the accepted baseline; every other case makes one change and names the rule
  // the peer must report in its 400 body.
  const Case kCases[] = {
      {"sorted and compact", [](base::Value::Dict&) {}, "sorted", 200, ""},
      {"unsorted keys", [](base::Value::Dict&) {}, "unsorted", 400, "sorted_keys"},
      {"a space after a colon", [](base::Value::Dict&) {}, "spaced", 400, "compact"},
      {"version digit 1",
       [](base::Value::Dict& r) { r.Set("RequestId", "3f2b8c1e-9a4d-1b7e-8c21-5d6e7f809a1b"); },
       "sorted", 400, "RequestId"},
      {"app id beyond int32",
       [](base::Value::Dict& r) { r.Set("SdkAppId", int64_t{2147483648}); }, "sorted", 400,
       "SdkAppId"},
      {"no Voice", [](base::Value::Dict& r) { r.Remove("Voice"); }, "sorted", 400, "Voice"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    base::Value::Dict request = TtsRequest();
    c.mutate(request);
    const TtsRun run = Post(std::move(request), c.dump);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.alpn, "http/1.1");
    // A refused request gets a JSON body naming the rule; an accepted one gets an event stream.
    if (c.status == 400)
      EXPECT_EQ(StringOf(ParseDict(run.body), "rule"), c.rule) << run.body;
    else
      EXPECT_EQ(run.Header("Content-Type"), "text/event-stream");
  }

  const std::vector<TtsPeerRequest> record = peer_->ReadRecord();
  // One record entry per case, numbered from 1 in the order the cases ran.
  ASSERT_EQ(record.size(), std::size(kCases));
  for (size_t i = 0; i < record.size(); ++i) {
    SCOPED_TRACE(kCases[i].name);
    EXPECT_EQ(record[i].number, static_cast<int>(i + 1));
    EXPECT_EQ(record[i].method, "POST");
    EXPECT_EQ(record[i].path, TtsPeer::kPath);
    EXPECT_EQ(record[i].accepted, kCases[i].status == 200);
    EXPECT_EQ(record[i].rule, kCases[i].rule);
    ASSERT_FALSE(record[i].headers.empty());
    // Host as the first header checks that the record keeps headers in the order they were sent.
    EXPECT_EQ(record[i].headers[0].first, "Host");
  }
  // The parsed bodies are compared, so key order and spacing do not matter here.
  EXPECT_TRUE(ParseDict(record[0].body) == TtsRequest()) << record[0].body;
  EXPECT_EQ(record[0].scenario, "speak");
  EXPECT_EQ(record[0].outcome, "complete");
}

TEST_F(TtsPeerTest, AudioEventsCarryTheOpusencStreamInEveryFraming) {
  const std::string reference = RenderOpus(kTtsText, dir_);
  std::string opus;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(reference), &opus));
  const std::string info = base::test::CommandOutput("/usr/bin/opusinfo " + reference);
  // opusinfo, an independent reader, must parse the reference and report its pre-skip.
  EXPECT_NE(info.find("Pre-skip: 312"), std::string::npos) << info;

  StartPeer(ParseDict("{}"));
  std::vector<StreamEvent> expected;
  struct Case {
    const char* framing;
    const char* name;  // of every event
    bool last_unterminated;  // the last event lacks its blank line
  };
  // The first case, the default framing, fills `expected`; every later framing must parse to the
  // same events. Without event lines, events are named "message".
  const Case kCases[] = {
      {R"({})", "audio", false},
      {R"({"line_end":"\r\n"})", "audio", false},
      {R"({"line_end":"\r"})", "audio", false},
      {R"({"event_line":false,"comments":true})", "message", false},
      {R"({"data_space":false})", "audio", false},
      {R"({"chunked":false})", "audio", false},
      {R"({"final_blank":false,"line_end":"\r\n"})", "audio", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.framing);
    base::Value::Dict script;
    script.Set("pieces", kTtsPieces);
    script.Set("framing", ParseDict(c.framing));
    // The peer reads the script at each connection, so each case takes effect for the next
    // request.
    ASSERT_TRUE(peer_->SetScript(script));
    const TtsRun run = Post(TtsRequest());
    EXPECT_EQ(run.status, 200);
    EXPECT_EQ(run.error, "");
    std::vector<StreamEvent> events = ParseEventStream(run.body);
    for (StreamEvent& event : events) {
      EXPECT_EQ(event.name, c.name);
      // The names are unified once checked, so the comparisons below depend only on the data.
      event.name = "audio";
    }
    if (expected.empty()) {
      // The default framing: the audio members joined are the opusenc file.
      ASSERT_EQ(events.size(), static_cast<size_t>(kTtsPieces));
      std::string joined;
      for (size_t i = 0; i < events.size(); ++i) {
        const base::Value::Dict event = ParseDict(events[i].data);
        EXPECT_EQ(StringOf(event, "Type"), "audio");
        // Seq counts from 0 and IsEnd is true only on the last event.
        EXPECT_EQ(event.FindInt("Seq"), static_cast<int>(i));
        EXPECT_EQ(event.FindBool("IsEnd"), i + 1 == events.size());
        joined += FromBase64(StringOf(event, "Audio"));
      }
      EXPECT_TRUE(joined == opus) << joined.size() << " bytes, not " << opus.size();
      expected = events;
      continue;
    }
    if (c.last_unterminated) {
      // The standard drops the last event; its data line ends the body.
      ASSERT_EQ(events.size() + 1, expected.size());
      EXPECT_TRUE(std::equal(events.begin(), events.end(), expected.begin()));
      // With CR LF line ends and no final blank line, the body ends with the last event's single
      // data line and its line end; std::min guards a body shorter than that.
      const std::string tail = "data: " + expected.back().data + "\r\n";
      EXPECT_EQ(run.body.substr(run.body.size() - std::min(run.body.size(), tail.size())),
                tail);
    } else {
      EXPECT_EQ(events, expected);
    }
  }

  // The end may come as an event of its own, without audio.
  ASSERT_TRUE(peer_->SetScript(ParseDict(R"({"pieces":3,"end_audio":false})")));
  const std::vector<StreamEvent> events = ParseEventStream(Post(TtsRequest()).body);
  ASSERT_EQ(events.size(), 4u);
  const base::Value::Dict end = ParseDict(events.back().data);
  EXPECT_EQ(end.FindBool("IsEnd"), true);
  EXPECT_FALSE(end.contains("Audio"));
  std::string joined;
  for (const StreamEvent& event : events)
    joined += FromBase64(StringOf(ParseDict(event.data), "Audio"));
  // Joining all events, the end event included, must still give the opusenc file.
  EXPECT_TRUE(joined == opus);
}

TEST_F(TtsPeerTest, ScenariosHappenAsScripted) {
  StartPeer(ParseDict("{}"));
  // The redirect cases expect this host and port in Location.
  const std::string origin = "127.0.0.1:" + std::to_string(peer_->port());
  struct Case {
    const char* name;
    const char* script;
    int timeout_ms;
    std::function<void(const TtsRun&, const TtsPeerRequest&)> check;
  };
  // Each case sets a script and a client timeout, then checks the client's run against the peer's
  // last record entry.
  const Case kCases[] = {
      {"time to first byte and event delays",
       R"({"pieces":3,"ttfb_ms":300,"event_delay_ms":200})", 20000,
       [](const TtsRun& run, const TtsPeerRequest& request) {
         ASSERT_TRUE(run.first_byte_ms);
         EXPECT_GE(*run.first_byte_ms, 300);
         // The peer keeps to its script; the client, scheduled on a busy
         // machine, sees the spacing with more jitter. The peer is scheduled
         // on the same machine: its upper bound only rules out a delay taken
         // twice.
         ASSERT_EQ(request.event_ms.size(), 3u);
         const std::vector<int> arrivals = run.EventArrivalMs();
         ASSERT_EQ(arrivals.size(), 3u);
         for (size_t i = 1; i < 3; ++i) {
           // The peer's own timestamps must show each 200 ms gap, and less than twice that.
           EXPECT_GE(request.event_ms[i] - request.event_ms[i - 1], 200);
           EXPECT_LT(request.event_ms[i] - request.event_ms[i - 1], 2 * 200);
         }
         // A late first arrival can bunch the client's arrivals together, so
         // the spacing is bounded from the request instead: the last event
         // cannot arrive before the first byte's delay and both event delays.
         EXPECT_GE(arrivals[2], 300 + 2 * 200);
       }},
      {"stall after two events", R"({"pieces":4,"stall_after":2})", 1500,
       [](const TtsRun& run, const TtsPeerRequest&) {
         EXPECT_EQ(run.error, "timeout");
         EXPECT_EQ(ParseEventStream(run.body).size(), 2u);
       }},
      {"reset after one event", R"({"pieces":4,"reset_after":1})", 20000,
       [](const TtsRun& run, const TtsPeerRequest&) {
         EXPECT_EQ(run.error, "ConnectionResetError");
         EXPECT_EQ(ParseEventStream(run.body).size(), 1u);
       }},
      {"error event",
       R"({"pieces":4,"error_event":{"after":1,"code":"InternalError","message":"boom"}})",
       20000,
       [](const TtsRun& run, const TtsPeerRequest&) {
         const std::vector<StreamEvent> events = ParseEventStream(run.body);
         ASSERT_EQ(events.size(), 2u);
         EXPECT_EQ(events[1], (StreamEvent{"error", R"({"Type":"error","Error":)"
                                                     R"({"Code":"InternalError",)"
                                                     R"("Message":"boom"}})"}));
       }},
      {"business error",
       R"({"business_error":{"code":"InvalidParameter.UserSigExpired","message":"old",)"
       R"("request_id":"r-9"}})",
       20000,
       [](const TtsRun& run, const TtsPeerRequest&) {
         EXPECT_EQ(run.status, 200);
         EXPECT_EQ(run.Header("Content-Type"), "application/json");
         EXPECT_TRUE(ParseDict(run.body) ==
                     ParseDict(R"({"Response":{"Error":{"Code":"InvalidParameter.)"
                               R"(UserSigExpired","Message":"old"},"RequestId":"r-9"}})"))
             << run.body;
       }},
      {"business error at the top level",
       R"({"business_error":{"code":"C","message":"M","shape":"top","status":400}})", 20000,
       [](const TtsRun& run, const TtsPeerRequest&) {
         EXPECT_EQ(run.status, 400);
         EXPECT_TRUE(ParseDict(run.body) ==
                     ParseDict(R"({"Code":"C","Message":"M","RequestId":"req-1"})"));
       }},
      {"404", R"({"http_status":404,"body":"not here"})", 20000,
       [](const TtsRun& run, const TtsPeerRequest&) {
         EXPECT_EQ(run.status, 404);
         EXPECT_EQ(run.body, "not here");
       }},
      {"500", R"({"http_status":500,"body":"broken"})", 20000,
       [](const TtsRun& run, const TtsPeerRequest&) {
         EXPECT_EQ(run.status, 500);
         EXPECT_EQ(run.body, "broken");
       }},
      {"no content type", R"({"pieces":2,"no_content_type":true})", 20000,
       [](const TtsRun& run, const TtsPeerRequest&) {
         EXPECT_EQ(run.status, 200);
         EXPECT_FALSE(run.Header("Content-Type"));
         EXPECT_EQ(ParseEventStream(run.body).size(), 2u);
       }},
      {"redirect", R"({"redirect":"same"})", 20000,
       [&origin](const TtsRun& run, const TtsPeerRequest&) {
         EXPECT_EQ(run.status, 307);
         EXPECT_EQ(run.Header("Location"), "https://" + origin + TtsPeer::kPath);
       }},
      {"redirect to plain http", R"({"redirect":"http"})", 20000,
       [&origin](const TtsRun& run, const TtsPeerRequest&) {
         EXPECT_EQ(run.status, 307);
         EXPECT_EQ(run.Header("Location"), "http://" + origin + TtsPeer::kPath);
       }},
      {"a 2 MiB line", R"({"long_line":true})", 20000,
       [](const TtsRun& run, const TtsPeerRequest&) {
         // Six bytes of "data: " followed by 2 MiB, with no line end, so ParseEventStream would
         // yield nothing.
         constexpr size_t kLine = 6 + 2 * 1024 * 1024;
         ASSERT_EQ(run.body.size(), kLine);
         EXPECT_EQ(run.body.find_first_of("\r\n"), std::string::npos);
         EXPECT_EQ(run.body.substr(0, 7), "data: x");
       }},
      {"TLS that never completes", R"({"tls_stall":true})", 1000,
       [](const TtsRun& run, const TtsPeerRequest&) {
         EXPECT_EQ(run.error, "timeout");
         // No status because the handshake never completes before the 1000 ms timeout.
         EXPECT_FALSE(run.status);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(peer_->SetScript(ParseDict(c.script)));
    const TtsRun run = Post(TtsRequest(), "sorted", c.timeout_ms);
    const std::vector<TtsPeerRequest> record = peer_->ReadRecord();
    // When the record is empty, the check receives a default-constructed request.
    c.check(run, record.empty() ? TtsPeerRequest() : record.back());
  }
}

TEST_F(TtsPeerTest, CurlStreamsTheEvents) {
  StartPeer(ParseDict(R"({"pieces":3})"));
  std::string body;
  // The peer must accept this body, so the writer's output must pass its sorted and compact rules.
  base::JSONWriter::Write(base::Value(TtsRequest()), &body);
  const base::FilePath body_file = NewFile("body.json");
  ASSERT_TRUE(base::WriteFile(body_file, body));
  // -N makes curl write the stream as it arrives; 2>&1 puts curl's errors into the output shown on
  // failure.
  const std::string output = base::test::CommandOutput(
      "/usr/bin/curl -N -sS --cacert " + certificates().ca_file +
      " -X POST -H 'Content-Type: application/json' --data-binary @" + body_file.value() +
      " '" + peer_->base_url() + TtsPeer::kPath + "' 2>&1");
  const std::vector<StreamEvent> events = ParseEventStream(output);
  ASSERT_EQ(events.size(), 3u) << output.substr(0, 400);
  EXPECT_EQ(ParseDict(events.back().data).FindBool("IsEnd"), true);
}

TEST_F(TtsPeerTest, HandsItsAddressToTheSdkSettings) {
  StartPeer(ParseDict("{}"));
  peer_->HandToSdk();
  ConfigCenter* config = ConfigCenter::GetInstance();
  EXPECT_EQ(config->GetString(TtsPeer::kBaseUrlKey, ""),
            "https://127.0.0.1:" + std::to_string(peer_->port()));
  EXPECT_EQ(config->GetString(kSdkExtraCaFileKey, ""), certificates().ca_file);
  peer_->Stop();
  // Stop removes the override, so the lookup falls back to its empty default.
  EXPECT_EQ(config->GetString(TtsPeer::kBaseUrlKey, ""), "");
}

}  // namespace
}  // namespace tamrel::test
