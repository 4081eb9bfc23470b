// The speech services through the SDK's public C++ interfaces, as an
// application sees them: only the public headers below and libkelvora.so.
//
// Recognition: a WAV file is fed at real time in 20 ms pieces to a
// recognition object with custom capture; its events are printed as they
// come (the growing text of each segment on one line, a volume bar). Online
// synthesis: a paragraph is appended in three pieces; the 48 kHz frames are
// written to a WAV file. The services' addresses and the CA that signed
// their certificates are given through the recognition object's
// "setPrivateConfig" call, the public way to change the SDK's settings.
//
// scripts/demo.sh starts the loopback services and runs this program.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/kelvora/asr/qk_realtime_asr.h"
#include "sdk/kelvora/log/qk_kelvora_log.h"
#include "sdk/kelvora/tts/qk_realtime_tts.h"

namespace {

constexpr char kAppId[] = "1400000001";
constexpr char kSignature[] = "demo-signature";
constexpr auto kEventWait = std::chrono::seconds(30);
// The paragraph synthesised, in the pieces the application appends.
const char* const kParagraph[][2] = {
    {"p1", "The loopback service speaks this paragraph"},
    {"p2", " in two sentences. Each one is one request"},
    {"p3", ", decoded as it arrives."},
};

struct Options {
  std::string ca_file;
  std::string asr_port;
  std::string tts_url;
  std::string speech_wav;
  std::string output_wav = "kelvora_demo_tts.wav";
  std::string recognised_file;  // the completed texts, one a line
  std::string log_folder = "kelvora_demo_logs";
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--ca-file") options->ca_file = value;
    else if (name == "--asr-port") options->asr_port = value;
    else if (name == "--tts-url") options->tts_url = value;
    else if (name == "--speech") options->speech_wav = value;
    else if (name == "--output") options->output_wav = value;
    else if (name == "--recognised") options->recognised_file = value;
    else if (name == "--logs") options->log_folder = value;
    else return false;
  }
  return argc % 2 == 1 && !options->ca_file.empty() && !options->asr_port.empty() &&
         !options->tts_url.empty() && !options->speech_wav.empty();
}

// 16-bit PCM of a RIFF WAVE file.
struct Wav {
  uint32_t rate = 0;
  uint32_t channels = 0;
  std::vector<int16_t> samples;
};

uint32_t Le32(const char* p) {
  return static_cast<uint32_t>(static_cast<uint8_t>(p[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[3])) << 24;
}

bool ReadWav(const std::string& path, Wav* wav) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return false;
  bool have_format = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const size_t size = Le32(bytes.data() + at + 4);
    const size_t body = at + 8;
    if (body + size > bytes.size() && id != "data")
      return false;
    if (id == "fmt " && size >= 16) {
      const char* f = bytes.data() + body;
      const unsigned format = static_cast<uint8_t>(f[0]) | static_cast<uint8_t>(f[1]) << 8;
      wav->channels = static_cast<uint8_t>(f[2]) | static_cast<uint8_t>(f[3]) << 8;
      wav->rate = Le32(f + 4);
      const unsigned bits = static_cast<uint8_t>(f[14]) | static_cast<uint8_t>(f[15]) << 8;
      have_format = format == 1 && bits == 16 && wav->channels > 0;
    } else if (id == "data" && have_format) {
      const size_t length = std::min(size, bytes.size() - body) / 2;
      wav->samples.resize(length);
      std::memcpy(wav->samples.data(), bytes.data() + body, length * 2);
      return true;
    }
    at = body + size + (size & 1);
  }
  return false;
}

void PutLe(std::string* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out->push_back(static_cast<char>(value >> (8 * i)));
}

bool WriteWav(const std::string& path, const Wav& wav) {
  const uint32_t data_bytes = static_cast<uint32_t>(wav.samples.size() * 2);
  std::string out = "RIFF";
  PutLe(&out, 36 + data_bytes, 4);
  out += "WAVEfmt ";
  PutLe(&out, 16, 4);
  PutLe(&out, 1, 2);  // PCM
  PutLe(&out, wav.channels, 2);
  PutLe(&out, wav.rate, 4);
  PutLe(&out, wav.rate * wav.channels * 2, 4);
  PutLe(&out, wav.channels * 2, 2);
  PutLe(&out, 16, 2);
  out += "data";
  PutLe(&out, data_bytes, 4);
  out.append(reinterpret_cast<const char*>(wav.samples.data()), data_bytes);
  std::ofstream file(path, std::ios::binary);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file);
}

// Waits on the listeners' events, which arrive on the SDK's own thread.
class Events {
 public:
  template <typename Done>
  bool WaitFor(Done done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kEventWait, done);
  }
  template <typename Change>
  void Update(Change change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change();
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

const bool kTerminal = isatty(STDOUT_FILENO) != 0;

class RecognitionListener final : public tamrel::IQKRealtimeASRListener {
 public:
  void onRealtimeASRStarted(const char* voice_id) override {
    events_.Update([&] { started_ = true; });
    std::printf("  started (voice id \"%s\")\n", voice_id);
  }
  void onReceiveRealtimeASRMessage(const tamrel::QKRealtimeASRMessage* message) override {
    if (message->isCompleted) {
      events_.Update([&] { completed_.push_back(message->sourceText); });
      std::printf("%s  segment %s: %s\n", kTerminal ? "\r\033[K" : "", message->segmentId,
                  message->sourceText);
    } else if (kTerminal) {
      text_ = std::string("segment ") + message->segmentId + ": " + message->sourceText + " ...";
      ShowLine();
    }
    std::fflush(stdout);
  }
  void onRealtimeASRStopped() override {
    events_.Update([&] { stopped_ = true; });
    std::printf("%s  stopped\n", kTerminal ? "\r\033[K" : "");
  }
  void onRealtimeASRError(int32_t code, const char* message) override {
    std::printf("%s  error %d: %s\n", kTerminal ? "\r\033[K" : "", code, message);
  }
  void onRealtimeASRVolume(int32_t level) override {
    volume_ = level;
    if (kTerminal)
      ShowLine();
  }

  bool WaitStarted() { return events_.WaitFor([&] { return started_; }); }
  bool WaitStopped() { return events_.WaitFor([&] { return stopped_; }); }
  std::vector<std::string> completed() {
    std::vector<std::string> texts;
    events_.Update([&] { texts = completed_; });
    return texts;
  }

 private:
  // The updating line: a volume bar and the segment's text so far.
  void ShowLine() {
    const int bars = volume_ / 10;
    std::printf("\r\033[K  [%-10.*s] %s", bars, "##########", text_.c_str());
    std::fflush(stdout);
  }

  Events events_;
  bool started_ = false;
  bool stopped_ = false;
  std::vector<std::string> completed_;
  // Only touched on the SDK's listener thread.
  int volume_ = 0;
  std::string text_;
};

class SynthesisListener final : public tamrel::IQKRealtimeTTSListener {
 public:
  void onStarted() override { events_.Update([&] { started_ = true; }); }
  void onPlaybackProgress(const char*, const char*) override {}
  void onSynthesizedAudioFrame(tamrel::QKSynthesizeAudioFrame* frame) override {
    if (!frame->pcm || frame->bitWidth != 16)
      return;
    const std::string text_id = frame->textId;
    if (text_id != last_text_id_) {
      last_text_id_ = text_id;
      std::printf("  first audio of text id \"%s\" (%u Hz, %u channel%s)\n", text_id.c_str(),
                  frame->sampleRate, frame->channelCount, frame->channelCount == 1 ? "" : "s");
    }
    events_.Update([&] {
      wav_.rate = frame->sampleRate;
      wav_.channels = frame->channelCount;
      const auto* samples = static_cast<const int16_t*>(frame->pcm);
      wav_.samples.insert(wav_.samples.end(), samples, samples + frame->size / 2);
    });
  }
  void onCompleted(int code, const char* msg) override {
    events_.Update([&] {
      code_ = code;
      completed_ = true;
    });
    std::printf("  completed: %d \"%s\"\n", code, msg);
  }

  bool WaitStarted() { return events_.WaitFor([&] { return started_; }); }
  bool WaitCompleted() { return events_.WaitFor([&] { return completed_; }); }
  int code() {
    int code = -1;
    events_.Update([&] { code = code_; });
    return code;
  }
  Wav wav() {
    Wav wav;
    events_.Update([&] { wav = wav_; });
    return wav;
  }

 private:
  Events events_;
  bool started_ = false;
  bool completed_ = false;
  int code_ = -1;
  Wav wav_;
  std::string last_text_id_;  // the SDK's listener thread only
};

std::string ConfigEntry(const char* key, const std::string& value, bool text = true) {
  return std::string("{\"key\":\"") + key + "\",\"value\":" + (text ? "\"" + value + "\"" : value) +
         "}";
}

bool Recognise(tamrel::IQKRealtimeASR* asr, const Options& options,
               std::vector<std::string>* completed) {
  Wav wav;
  if (!ReadWav(options.speech_wav, &wav)) {
    std::fprintf(stderr, "cannot read %s as 16-bit PCM WAV\n", options.speech_wav.c_str());
    return false;
  }
  RecognitionListener listener;
  asr->AddListener(&listener);
  asr->CallExperimentalAPI(R"({"api":"setExtraParams","params":{"clientDenoiseStrategy":0}})");
  tamrel::QKRealtimeASRParams params;
  params.sdkAppId = kAppId;
  params.userSig = kSignature;
  params.voiceId = "kelvora-demo";
  params.enableCustomCapture = true;
  asr->Start(params);
  bool ok = listener.WaitStarted();
  if (ok) {
    // 20 ms pieces at the pace of real time.
    const size_t piece = wav.rate / 50 * wav.channels;
    auto next = std::chrono::steady_clock::now();
    for (size_t at = 0; at < wav.samples.size(); at += piece) {
      const size_t length = std::min(piece, wav.samples.size() - at);
      asr->FeedPcmData(wav.samples.data() + at, length, wav.rate, wav.channels);
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
    asr->Stop();
    ok = listener.WaitStopped();
  }
  if (!ok)
    std::printf("\n  no answer from the recognition service\n");
  asr->RemoveListener(&listener);
  *completed = listener.completed();
  return ok;
}

bool Synthesise(tamrel::IQKRealtimeTTS* tts, const Options& options) {
  SynthesisListener listener;
  tts->SetListener(&listener);
  tamrel::QKRealtimeTTSParams params;
  params.mode = 0;  // online
  params.appId = kAppId;
  params.userId = "demo-user";
  params.userSig = kSignature;
  params.voiceName = "demo-voice";
  params.audioOutputMode = 1;  // frames to the application only
  bool ok = tts->Start(params) == 0 && listener.WaitStarted();
  for (size_t i = 0; ok && i < std::size(kParagraph); ++i) {
    std::printf("  append \"%s\": \"%s\"\n", kParagraph[i][0], kParagraph[i][1]);
    ok = tts->AppendText(kParagraph[i][0], kParagraph[i][1], i + 1 == std::size(kParagraph)) == 0;
  }
  ok = ok && listener.WaitCompleted() && listener.code() == 0;
  tts->SetListener(nullptr);
  const Wav wav = listener.wav();
  if (!ok || wav.samples.empty()) {
    std::printf("  synthesis failed\n");
    return false;
  }
  if (!WriteWav(options.output_wav, wav)) {
    std::fprintf(stderr, "cannot write %s\n", options.output_wav.c_str());
    return false;
  }
  std::printf("  wrote %s: %.3f s at %u Hz, %u channel(s)\n",
              std::filesystem::absolute(options.output_wav).c_str(),
              static_cast<double>(wav.samples.size() / wav.channels) / wav.rate, wav.rate,
              wav.channels);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: %s --ca-file PEM --asr-port PORT --tts-url URL --speech WAV "
                 "[--output WAV] [--recognised FILE] [--logs FOLDER]\n",
                 argv[0]);
    return 2;
  }
  const std::string logs = std::filesystem::absolute(options.log_folder).string();
  std::filesystem::create_directories(logs);
  tamrel::QKKelvoraLog::setLogPath(logs.c_str());

  tamrel::IQKRealtimeASR* asr = QKRealtimeASRCreate();
  const std::string config =
      R"({"api":"setPrivateConfig","params":{"configs":[)" +
      ConfigEntry("Tamrel.SDK.kelvora.asr.host", "127.0.0.1") + "," +
      ConfigEntry("Tamrel.SDK.kelvora.asr.intl.host", "127.0.0.1") + "," +
      ConfigEntry("Tamrel.SDK.kelvora.asr.port", options.asr_port, false) + "," +
      ConfigEntry("Tamrel.SDK.kelvora.tts.online.base.url", options.tts_url) + "," +
      ConfigEntry("Tamrel.SDK.kelvora.tls.extra.ca.file", options.ca_file) + "]}}";
  asr->CallExperimentalAPI(config.c_str());

  std::printf("Speech recognition of %s\n", options.speech_wav.c_str());
  std::vector<std::string> completed;
  const bool recognised = Recognise(asr, options, &completed);
  QKRealtimeASRDestroy(asr);
  std::printf("Recognised:\n");
  for (const std::string& text : completed)
    std::printf("  %s\n", text.c_str());
  if (!options.recognised_file.empty()) {
    std::ofstream out(options.recognised_file);
    for (const std::string& text : completed)
      out << text << "\n";
  }

  std::printf("Online speech synthesis\n");
  tamrel::IQKRealtimeTTS* tts = QKRealtimeTTSCreate();
  const bool synthesised = Synthesise(tts, options);
  QKRealtimeTTSDestroy(tts);

  std::printf("Log files: %s\n", logs.c_str());
  return recognised && synthesised ? 0 : 1;
}
