// The loopback recognition service driven by clients we did not write:
// Python's websockets and http.client (asr_peer_client.py) and the openssl
// command line, over TLS with a test CA.
#include "testing/speech/asr_peer.h"

#include <ctime>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "tamrel_base/config_center/config_center.h"
#include "testing/dsp/spoken_sentence.h"
#include "testing/speech/peer_test.h"

namespace tamrel::test {
namespace {

constexpr char kAppId[] = "1400000001";
// Contains a slash and a space, so its percent-encoded form in the query is sig%2Fx%20y, which the
// peer compares with this header.
constexpr char kUserSig[] = "sig/x y";
constexpr char kSentenceA[] = "Please open the door.";
constexpr char kSentenceB[] = "Turn off the light.";
constexpr char kSentenceC[] = "How are you doing?";
constexpr char kSentenceD[] = "The weather is nice today.";
constexpr int kRate = 16000;
// 16 kHz mono 16-bit audio: a 1280-byte frame holds 640 samples, which is 40 ms.
constexpr int kFrameBytes = 1280;

using Fields = std::vector<std::pair<std::string, std::string>>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// A query as the recognition client writes it, values already encoded.
Fields GoodFields() {
  // timestamp is now and expired is exactly one day later. The handshake cases shift these by a
  // second or by two minutes to break one rule each. The greeting echoes voice_id decoded, as
  // "voice 你".
  const int64_t now = std::time(nullptr);
  return {{"platform", "mac"},
          {"version", "1.2.3"},
          {"secretid", kAppId},
          {"timestamp", std::to_string(now)},
          {"expired", std::to_string(now + 86400)},
          {"nonce", "42"},
          {"signature", "sig%2Fx%20y"},
          {"voice_format", "1"},
          {"voice_id", "voice%20%E4%BD%A0"},
          {"language", "en-US"},
          {"engine_model_type", "bigmodel"},
          {"needvad", "1"}};
}

// Joins the fields in the given order with no encoding of its own, so field order and encodings
// reach the peer exactly as written. An empty list gives an empty query.
std::string Join(const Fields& fields) {
  std::string query;
  for (const auto& [key, value] : fields)
    query += (query.empty() ? "" : "&") + key + "=" + value;
  return query;
}

// Returns the first value named key, appending an empty field when there is none, so a case can
// assign to a field that may be missing. Later duplicates are left untouched.
std::string& Field(Fields& fields, const std::string& key) {
  for (auto& [name, value] : fields) {
    if (name == key)
      return value;
  }
  return fields.emplace_back(key, "").second;
}

Headers GoodHeaders() {
  return {{"X-PEMZ-SdkAppId", kAppId}, {"X-PEMZ-UserSig", kUserSig}};
}

std::string PathOf(const Fields& fields) {
  return std::string("/asr/v2/") + kAppId + "?" + Join(fields);
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> words;
  std::string word;
  while (stream >> word)
    words.push_back(word);
  return words;
}

// Compares whitespace-split words, so "Please open" is a prefix of "Please open the door." but
// "Please op" is not, because "op" differs from "open". An empty prefix always matches.
bool IsWordPrefix(const std::string& prefix, const std::string& text) {
  const std::vector<std::string> a = Words(prefix);
  const std::vector<std::string> b = Words(text);
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// One recognition result the client received.
struct Result {
  int index = -1;
  int slice_type = -1;
  std::string text;
  // Points into the ClientRun's parsed replies, so a Result is valid only while its ClientRun
  // lives unchanged.
  const base::Value::List* word_list = nullptr;
  bool speakers = false;
};

// What one run of the Python client saw.
struct ClientRun {
  std::optional<int> status;
  std::string body;
  bool tls_error = false;
  bool open = false;
  std::vector<std::string> replies;
  std::vector<int> reply_ms;
  std::optional<int> close_code;
  std::string close_cause;
  std::optional<bool> pong;
  std::vector<base::Value::Dict> parsed;  // the replies as JSON

  // Replies without a result object, such as the greeting and the final message, are skipped. A
  // missing index or slice_type reads as -1.
  std::vector<Result> Results() const {
    std::vector<Result> results;
    for (const base::Value::Dict& reply : parsed) {
      const base::Value::Dict* result = reply.FindDict("result");
      if (!result)
        continue;
      const std::string* text = result->FindString("voice_text_str");
      results.push_back({result->FindInt("index").value_or(-1),
                         result->FindInt("slice_type").value_or(-1), text ? *text : "",
                         result->FindList("word_list"), result->contains("speaker_segments")});
    }
    return results;
  }
  // True when the last reply carries final 1 and no result, meaning a closing message rather than
  // one last result.
  bool EndsWithFinal() const {
    return !parsed.empty() && parsed.back().FindInt("final") == 1 &&
           !parsed.back().contains("result");
  }
};

class AsrPeerTest : public PeerTest<AsrPeer> {
 protected:
  // Writes `pcm` for the client to send.
  std::string PcmFile(const std::vector<int16_t>& pcm) {
    const base::FilePath file = NewFile("audio.raw");
    // Samples are written in the machine's byte order, two bytes each, so pcm.size() * 2 bytes in
    // all.
    EXPECT_TRUE(base::WriteFile(
        file, std::string_view(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2)));
    return file.value();
  }

  ClientRun Connect(const std::string& host, const std::string& path, const Headers& headers,
                    base::Value plan, const std::string& ca_file = certificates().ca_file) {
    base::Value::Dict job;
    job.Set("ca", ca_file);
    job.Set("host", host);
    job.Set("port", static_cast<int32_t>(peer_->port()));
    job.Set("path", path);
    base::Value::List header_list;
    for (const auto& [name, value] : headers) {
      base::Value::List pair;
      pair.Append(name);
      pair.Append(value);
      header_list.Append(std::move(pair));
    }
    job.Set("headers", std::move(header_list));
    job.Set("plan", std::move(plan));

    ClientRun run;
    // The client prints one JSON event per line, and each event is folded into the ClientRun. A
    // line without an event name fails the test but does not stop the reading.
    std::istringstream lines(RunClient(KELVORA_ASR_PEER_CLIENT, std::move(job)));
    std::string line;
    while (std::getline(lines, line)) {
      base::Value::Dict event = ParseDict(line);
      const std::string* name = event.FindString("event");
      if (!name) {
        ADD_FAILURE() << "client: " << line;
        continue;
      }
      if (*name == "status") {
        run.status = event.FindInt("status");
        run.body = *event.FindString("body");
      } else if (*name == "tls_error") {
        run.tls_error = true;
      } else if (*name == "open") {
        run.open = true;
      } else if (*name == "reply") {
        run.replies.push_back(*event.FindString("text"));
        run.reply_ms.push_back(event.FindInt("at_ms").value_or(0));
        // Each reply is kept as raw text and also parsed, for Results and EndsWithFinal.
        run.parsed.push_back(ParseDict(run.replies.back()));
      } else if (*name == "closed") {
        run.close_code = event.FindInt("code");
        const std::string* cause = event.FindString("cause");
        // An absent cause is stored as an empty string, which the cases without a cause expect.
        run.close_cause = cause ? *cause : "";
      } else if (*name == "pong") {
        run.pong = event.FindBool("answered");
      }
    }
    return run;
  }

  // Sends `pcm` in 1280-byte frames, then the end message; waits for "final".
  ClientRun Speak(const std::vector<int16_t>& pcm, const Fields& fields,
                  const std::string& host = AsrPeer::kHost) {
    const std::string file = PcmFile(pcm);
    // The plan is run in order: send the PCM file in kFrameBytes frames, send the end message as
    // text, then wait up to 60 s for the final reply.
    base::Value::List plan;
    base::Value::Dict send;
    send.Set("send_pcm", file);
    send.Set("frame_bytes", kFrameBytes);
    plan.Append(std::move(send));
    base::Value::Dict end;
    end.Set("send_text", R"({"type":"end"})");
    plan.Append(std::move(end));
    base::Value::Dict final_reply;
    final_reply.Set("wait_final", true);
    final_reply.Set("timeout_ms", 60000);
    plan.Append(std::move(final_reply));
    return Connect(host, PathOf(fields), GoodHeaders(), base::Value(std::move(plan)));
  }
};

// Two sentences with 600 ms of silence between them, 16 kHz mono.
std::vector<int16_t> TwoSentences(const char* first, const char* second) {
  std::vector<int16_t> pcm = SpokenSentence(first, kRate, 1);
  // 600 ms of silence at 16 kHz is 16000 × 6 / 10 = 9600 zero samples.
  pcm.resize(pcm.size() + kRate * 6 / 10, 0);
  const std::vector<int16_t> next = SpokenSentence(second, kRate, 1);
  pcm.insert(pcm.end(), next.begin(), next.end());
  return pcm;
}

base::Value::Dict SentenceScript(const char* replies, std::vector<std::string> sentences) {
  base::Value::Dict script;
  // replies selects the peer's mode, "transcript" or "recognise" in these tests, and sentences
  // lists the texts it may give back.
  script.Set("replies", replies);
  base::Value::List list;
  for (const std::string& sentence : sentences)
    list.Append(sentence);
  script.Set("sentences", std::move(list));
  return script;
}

// The completed texts, after checking that interim results grow by words
// towards them and that indices count from 0.
std::vector<std::string> CompletedTexts(const std::vector<Result>& results) {
  std::vector<std::string> completed;
  std::string shown;
  for (const Result& result : results) {
    // The index counts completed sentences: results for the first sentence carry 0, and the index
    // moves on after each slice_type 2 result.
    EXPECT_EQ(result.index, static_cast<int>(completed.size())) << result.text;
    EXPECT_TRUE(IsWordPrefix(shown, result.text)) << shown << " -> " << result.text;
    shown = result.text;
    // slice_type 2 completes a sentence and clears the shown text, so the next sentence's interim
    // results start a fresh prefix. Any other slice_type must be 1.
    if (result.slice_type == 2) {
      completed.push_back(result.text);
      shown.clear();
    } else {
      EXPECT_EQ(result.slice_type, 1);
    }
  }
  return completed;
}

TEST_F(AsrPeerTest, ChecksTheOpeningHandshakeRuleByRule) {
  StartPeer({});
  struct Case {
    const char* name;
    std::function<void(Fields&, Headers&)> mutate;
    int status;
    const char* rule;
  };
  // Each case breaks one rule of an otherwise good request. The peer must name that rule both in
  // the 400 body and in its handshake report, and the unchanged request must be upgraded with 101.
  const Case kCases[] = {
      {"correct", [](Fields&, Headers&) {}, 101, ""},
      {"field order",
       [](Fields& f, Headers&) { std::swap(f[0], f[1]); }, 400, "field_order"},
      {"lower-case hex",
       [](Fields& f, Headers&) { Field(f, "voice_id") = "voice%20%e4%BD%A0"; }, 400,
       "percent_encoding"},
      {"plus for a space",
       [](Fields& f, Headers&) { Field(f, "voice_id") = "voice+%E4%BD%A0"; }, 400,
       "percent_encoding"},
      {"signature differs from its header",
       [](Fields&, Headers& h) { h[1].second = "other"; }, 400, "signature"},
      {"expired one second short",
       [](Fields& f, Headers&) {
         // expired must be exactly timestamp + 86400, and 86399 is one second short.
         Field(f, "expired") = std::to_string(std::stoll(Field(f, "timestamp")) + 86399);
       },
       400, "expired"},
      {"timestamp two minutes old",
       [](Fields& f, Headers&) {
         // The timestamp is moved two minutes back and expired moves with it, so only the
         // timestamp rule is broken.
         const int64_t old = std::stoll(Field(f, "timestamp")) - 120;
         Field(f, "timestamp") = std::to_string(old);
         Field(f, "expired") = std::to_string(old + 86400);
       },
       400, "timestamp"},
      {"nonce 0", [](Fields& f, Headers&) { Field(f, "nonce") = "0"; }, 400, "nonce"},
      {"a second nonce", [](Fields& f, Headers&) { f.emplace_back("nonce", "7"); }, 400,
       "duplicate_key"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Fields fields = GoodFields();
    Headers headers = GoodHeaders();
    c.mutate(fields, headers);
    const ClientRun run =
        Connect(AsrPeer::kHost, PathOf(fields), headers, base::Value("probe"));
    EXPECT_EQ(run.status, c.status) << run.body;
    // Each case waits up to 10 s for the peer's handshake report, which must agree with what the
    // client saw.
    std::optional<base::Value::Dict> report = peer_->peer().WaitFor("handshake", 10000);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->FindBool("accepted"), c.status == 101);
    if (c.status == 400) {
      // A refused handshake answers with a JSON body that names the broken rule.
      EXPECT_EQ(*ParseDict(run.body).FindString("rule"), c.rule) << run.body;
      EXPECT_EQ(*report->FindString("rule"), c.rule);
    }
  }
}

TEST_F(AsrPeerTest, SpeaksTlsWithTheTestCaOnly) {
  StartPeer({});
  const std::string connect = "127.0.0.1:" + std::to_string(peer_->port());
  const std::string trusted = base::test::CommandOutput(
      "echo | /usr/bin/openssl s_client -connect " + connect + " -CAfile " +
      certificates().ca_file + " -verify_ip 127.0.0.1 -verify_return_error 2>&1");
  EXPECT_NE(trusted.find("Verify return code: 0 (ok)"), std::string::npos) << trusted;
  // With only the untrusted certificate as CA, -verify_return_error makes s_client exit with 1,
  // which the appended echo prints as exit=1.
  const std::string untrusted = base::test::CommandOutput(
      "echo | /usr/bin/openssl s_client -connect " + connect + " -CAfile " +
      certificates().untrusted.cert_file + " -verify_return_error 2>&1; echo exit=$?");
  EXPECT_NE(untrusted.find("exit=1"), std::string::npos) << untrusted;

  // The Python client, trusting only the untrusted certificate, must fail in TLS and never see an
  // HTTP status.
  const ClientRun refused = Connect(AsrPeer::kHost, PathOf(GoodFields()), GoodHeaders(),
                                      base::Value("probe"), certificates().untrusted.cert_file);
  EXPECT_TRUE(refused.tls_error);
  EXPECT_FALSE(refused.status);
}

TEST_F(AsrPeerTest, GreetsConnectionsToEitherHostName) {
  StartPeer({});
  // The server certificate names both hosts, so both connections succeed, and each must be greeted
  // with exactly one reply.
  for (const char* host : {AsrPeer::kHost, AsrPeer::kIntlHost}) {
    SCOPED_TRACE(host);
    base::Value::List plan;
    base::Value::Dict wait;
    wait.Set("wait_replies", 1);
    plan.Append(std::move(wait));
    const ClientRun run =
        Connect(host, PathOf(GoodFields()), GoodHeaders(), base::Value(std::move(plan)));
    ASSERT_EQ(run.replies.size(), 1u);
    EXPECT_EQ(run.replies[0], R"({"code":0,"message":"success","voice_id":"voice 你"})");
  }
  const std::vector<AsrPeerConnection> record = peer_->ReadRecord();
  ASSERT_EQ(record.size(), 2u);
  const std::string port = ":" + std::to_string(peer_->port());
  // The record keeps the Host header with its port, in connection order.
  EXPECT_EQ(record[0].host, AsrPeer::kHost + port);
  EXPECT_EQ(record[1].host, AsrPeer::kIntlHost + port);
}

TEST_F(AsrPeerTest, TranscriptRevealsSentencesAsTheirSpeechArrives) {
  StartPeer(SentenceScript("transcript", {kSentenceA, kSentenceB}));
  const std::vector<int16_t> pcm = TwoSentences(kSentenceA, kSentenceB);
  ASSERT_FALSE(pcm.empty());
  Fields fields = GoodFields();
  // word_info=1 asks for word lists, while the recognise test sends no word_info and expects none.
  fields.emplace_back("word_info", "1");
  const ClientRun run = Speak(pcm, fields);

  ASSERT_FALSE(run.replies.empty());
  EXPECT_EQ(run.replies[0], R"({"code":0,"message":"success","voice_id":"voice 你"})");
  EXPECT_TRUE(run.EndsWithFinal()) << run.replies.back();
  const std::vector<Result> results = run.Results();
  EXPECT_EQ(CompletedTexts(results), (std::vector<std::string>{kSentenceA, kSentenceB}));
  int interim_of_first = 0;
  for (const Result& result : results) {
    // Counts the first sentence's interim results. At least two shows the text growing in steps
    // rather than arriving whole.
    interim_of_first += result.index == 0 && result.slice_type == 1;
    if (result.slice_type != 2)
      continue;
    ASSERT_NE(result.word_list, nullptr);
    std::string joined;
    for (const base::Value& word : *result.word_list)
      joined += *word.GetDict().FindString("word");
    EXPECT_EQ(joined, result.text);
  }
  EXPECT_GE(interim_of_first, 2);

  // The record: the handshake as sent, every frame in order, the audio byte
  // for byte.
  ASSERT_TRUE(peer_->peer().WaitFor("closed", 10000));
  // The record is read only after the peer reports the close, so it holds the whole connection.
  const std::vector<AsrPeerConnection> record = peer_->ReadRecord();
  ASSERT_EQ(record.size(), 1u);
  const AsrPeerConnection& connection = record[0];
  EXPECT_TRUE(connection.accepted);
  EXPECT_EQ(connection.path, PathOf(fields));
  EXPECT_EQ(connection.query, Join(fields));
  const std::pair<std::string, std::string> sig_header("X-PEMZ-UserSig", kUserSig);
  EXPECT_NE(std::find(connection.headers.begin(), connection.headers.end(), sig_header),
            connection.headers.end());
  const size_t bytes = pcm.size() * 2;
  // One frame per started 1280-byte chunk, plus the end message. For example, 100000 bytes make 79
  // binary frames (78 full ones and one of 160 bytes), 80 frames in all.
  ASSERT_EQ(connection.frames.size(), (bytes + kFrameBytes - 1) / kFrameBytes + 1);
  // The loop stops before the last binary frame, which may be short. Every earlier frame must be
  // full-sized, and arrival times must never decrease.
  for (size_t i = 0; i + 2 < connection.frames.size(); ++i) {
    EXPECT_TRUE(connection.frames[i].binary);
    EXPECT_EQ(connection.frames[i].size, static_cast<size_t>(kFrameBytes));
    EXPECT_LE(connection.frames[i].received_ns, connection.frames[i + 1].received_ns);
  }
  EXPECT_EQ(connection.frames.back().text, R"({"type":"end"})");
  EXPECT_EQ(connection.pcm,
            std::string(reinterpret_cast<const char*>(pcm.data()), bytes));
  // The peer's sent texts must equal the client's replies, so nothing was lost, added or reordered
  // on the way.
  EXPECT_EQ(connection.sent, run.replies);
}

TEST_F(AsrPeerTest, RecogniseModeTakesTheTextFromTheAudio) {
  // The script offers four sentences. The completed texts must follow the spoken order, which the
  // second case reverses by speaking D before C.
  StartPeer(SentenceScript("recognise", {kSentenceA, kSentenceB, kSentenceC, kSentenceD}));
  struct Case {
    const char* first;
    const char* second;
  };
  for (const Case& c : {Case{kSentenceA, kSentenceB}, Case{kSentenceD, kSentenceC}}) {
    SCOPED_TRACE(c.first);
    const ClientRun run = Speak(TwoSentences(c.first, c.second), GoodFields());
    EXPECT_TRUE(run.EndsWithFinal());
    const std::vector<Result> results = run.Results();
    EXPECT_EQ(CompletedTexts(results), (std::vector<std::string>{c.first, c.second}));
    for (const Result& result : results)
      EXPECT_EQ(result.word_list, nullptr);  // word timings only when asked
  }
}

TEST_F(AsrPeerTest, ScriptedActionsHappenAtTheirTriggers) {
  StartPeer({});
  // One second of silence, 32000 bytes, which is past the 6400-byte trigger of the reset case.
  const std::vector<int16_t> silence(kRate, 0);
  struct Case {
    const char* name;
    const char* script;
    bool send_audio_and_end;
    std::vector<std::string> replies;  // after the greeting, if any
    std::optional<int> close_code;
    const char* close_cause;
    std::optional<bool> pong;
    int min_reply_ms;
  };
  const std::string greeting = R"({"code":0,"message":"success","voice_id":"voice 你"})";
  // 1000 is the WebSocket normal-close code, and 1006 marks a connection lost without a close
  // frame, as the reset causes.
  const Case kCases[] = {
      {"close on connect", R"({"steps":[{"trigger":"connect","action":"close"}]})", false,
       {greeting}, 1000, "", std::nullopt, 0},
      {"reset after audio",
       R"({"steps":[{"trigger":"audio_bytes","bytes":6400,"action":"reset"}]})", true,
       {greeting}, 1006, "ConnectionResetError", std::nullopt, 0},
      {"silence", R"({"steps":[{"trigger":"connect","action":"silence"}]})", false,
       {greeting}, std::nullopt, "", false, 0},
      {"non-JSON on the end message",
       R"({"steps":[{"trigger":"end","action":"non_json"}]})", true,
       {greeting, "this is not json {"}, std::nullopt, "", std::nullopt, 0},
      {"error after a delay",
       R"({"steps":[{"trigger":"delay","delay_ms":300,"action":"error","code":4008,)"
       R"("message":"busy"}]})",
       false, {greeting, R"({"code":4008,"message":"busy"})"}, std::nullopt, "", std::nullopt,
       300},
      {"final on the end message", R"({"steps":[{"trigger":"end","action":"final"}]})", true,
       {greeting, R"({"code":0,"message":"success","voice_id":"voice 你","final":1})"},
       std::nullopt, "", std::nullopt, 0},
      {"no greeting",
       R"({"greeting":false,"steps":[{"trigger":"connect","action":"text","text":"hi"}]})",
       false, {"hi"}, std::nullopt, "", std::nullopt, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the script on the same running peer and waits until the peer has it.
    ASSERT_TRUE(peer_->SetScript(ParseDict(c.script)));
    base::Value::List plan;
    if (c.send_audio_and_end) {
      // The greeting is read before the audio goes: a reset that the audio
      // brings on would otherwise drop it unread from the client's socket.
      base::Value::Dict greeted;
      greeted.Set("wait_replies", 1);
      greeted.Set("timeout_ms", 5000);
      plan.Append(std::move(greeted));
      base::Value::Dict send;
      send.Set("send_pcm", PcmFile(silence));
      plan.Append(std::move(send));
      base::Value::Dict end;
      end.Set("send_text", R"({"type":"end"})");
      plan.Append(std::move(end));
    }
    base::Value::Dict wait;
    // Waits for as many replies as the case expects, the greeting included.
    wait.Set("wait_replies", static_cast<int>(c.replies.size()));
    wait.Set("timeout_ms", 5000);
    plan.Append(std::move(wait));
    // Only the silence case sets pong: a ping sent there must get no answer within 1 s, and an
    // abort step follows it.
    if (c.pong) {
      base::Value::Dict ping;
      ping.Set("ping", true);
      ping.Set("timeout_ms", 1000);
      plan.Append(std::move(ping));
      base::Value::Dict abort;
      abort.Set("abort", true);
      plan.Append(std::move(abort));
    }
    // A close is awaited only where the case expects one, since the other cases leave the
    // connection open.
    if (c.close_code) {
      base::Value::Dict wait_close;
      wait_close.Set("wait_close", true);
      wait_close.Set("timeout_ms", 5000);
      plan.Append(std::move(wait_close));
    }
    const ClientRun run =
        Connect(AsrPeer::kHost, PathOf(GoodFields()), GoodHeaders(),
                  base::Value(std::move(plan)));
    EXPECT_EQ(run.replies, c.replies);
    if (c.close_code) {
      EXPECT_EQ(run.close_code, c.close_code);
      EXPECT_EQ(run.close_cause, c.close_cause);
    }
    EXPECT_EQ(run.pong, c.pong);
    // The client's clock starts when it has read the upgrade answer, after
    // the peer's; on a busy machine that read can come late, so only a delay
    // left out altogether is sure to show.
    if (!run.reply_ms.empty()) {
      // With a 300 ms delay expected, at least 150 ms must show. Cases expecting 0 pass at any
      // time.
      EXPECT_GE(run.reply_ms.back(), c.min_reply_ms / 2);
    }
  }
}

TEST_F(AsrPeerTest, HandsItsAddressToTheSdkSettings) {
  StartPeer({});
  peer_->HandToSdk();
  ConfigCenter* config = ConfigCenter::GetInstance();
  EXPECT_EQ(config->GetString(AsrPeer::kHostKey, ""), AsrPeer::kHost);
  EXPECT_EQ(config->GetString(AsrPeer::kIntlHostKey, ""), AsrPeer::kIntlHost);
  EXPECT_EQ(config->GetInt(AsrPeer::kPortKey).value, peer_->port());
  EXPECT_EQ(config->GetString(kSdkExtraCaFileKey, ""), certificates().ca_file);
  peer_->Stop();
  // Stop must also remove the overrides: afterwards the port setting reads as unset.
  EXPECT_FALSE(config->GetInt(AsrPeer::kPortKey).value);
}

}  // namespace
}  // namespace tamrel::test
