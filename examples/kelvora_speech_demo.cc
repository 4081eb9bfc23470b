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

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "examples/demo_folder.h"
#include "examples/host/example_service.h"
#include "sdk/kelvora/asr/qk_realtime_asr.h"
#include "sdk/kelvora/log/qk_kelvora_log.h"
#include "sdk/kelvora/tts/qk_realtime_tts.h"

namespace {

// The recognition start and the synthesis start both send this app id and signature.
constexpr char kAppId[] = "1400000001";
constexpr char kSignature[] = "demo-signature";
// The paragraph synthesised, in the pieces the application appends.
const char* const kParagraph[][2] = {
    {"p1", "The loopback service speaks this paragraph"},
    {"p2", " in two sentences. Each one is one request"},
    {"p3", ", decoded as it arrives."},
};

// ParseOptions requires ca_file, asr_port, tts_url and speech_wav. The other options get defaults
// in main or are skipped when empty.
struct Options {
  std::string ca_file;
  std::string asr_port;
  std::string tts_url;
  std::string speech_wav;
  std::string output_wav;  // default: in the demo's own folder
  std::string recognised_file;  // the completed texts, one a line
  std::string log_folder;  // default: the demo folder's "logs"
};

bool ParseOptions(int argc, char** argv, Options* options) {
  // Arguments are read as name and value pairs, and any unknown name fails at once. A trailing
  // name with no value is skipped by the loop, but the odd-argc check below rejects it.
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

using kelvora_example::ReadWav;
using kelvora_example::Wav;
using kelvora_example::WriteWav;

using kelvora_example::Events;

// This is evaluated once at start. The erase-line codes and the live updating line are used only
// when stdout is a terminal, so redirected output gets whole lines only.
const bool kTerminal = isatty(STDOUT_FILENO) != 0;

// Recognition events update started_, stopped_ and completed_ only through events_, so the thread
// that waits in Recognise can read them.
class RecognitionListener final : public tamrel::IQKRealtimeASRListener {
 public:
  void onRealtimeASRStarted(const char* voice_id) override {
    events_.Update([&] { started_ = true; });
    std::printf("  started (voice id \"%s\")\n", voice_id);
  }
  void onReceiveRealtimeASRMessage(const tamrel::QKRealtimeASRMessage* message) override {
    // A completed segment first erases the updating line, so its final text stands on a line of
    // its own. A partial result only redraws that line, and only on a terminal.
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

  // These return what Events::WaitFor returns; Recognise treats false as no answer from the
  // service.
  bool WaitStarted() { return events_.WaitFor([&] { return started_; }); }
  bool WaitStopped() { return events_.WaitFor([&] { return stopped_; }); }
  // Returns a copy taken through events_, so the caller's vector does not change as further
  // segments arrive.
  std::vector<std::string> completed() {
    std::vector<std::string> texts;
    events_.Update([&] { texts = completed_; });
    return texts;
  }

 private:
  // The updating line: a volume bar and the segment's text so far.
  void ShowLine() {
    // The volume in tens gives the bar length: for level 73, the %.*s precision prints 7 of the
    // ten '#' characters.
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

// Frames are appended to wav_ through events_, so wav() can copy the audio collected so far from
// the caller's thread.
class SynthesisListener final : public tamrel::IQKRealtimeTTSListener {
 public:
  void onStarted() override { events_.Update([&] { started_ = true; }); }
  void onPlaybackProgress(const char*, const char*) override {}
  void onSynthesizedAudioFrame(tamrel::QKSynthesizeAudioFrame* frame) override {
    // A frame with no PCM data, or with other than 16 bits per sample, is dropped and not counted.
    if (!frame->pcm || frame->bitWidth != 16)
      return;
    const std::string text_id = frame->textId;
    // A line is printed only when the text id differs from the previous frame's id, that is, at
    // the first frame of each new id.
    if (text_id != last_text_id_) {
      last_text_id_ = text_id;
      std::printf("  first audio of text id \"%s\" (%u Hz, %u channel%s)\n", text_id.c_str(),
                  frame->sampleRate, frame->channelCount, frame->channelCount == 1 ? "" : "s");
    }
    events_.Update([&] { kelvora_example::AppendFrame(*frame, &wav_); });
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
  // Returns -1 until onCompleted has stored a code.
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

// Starts with custom capture, so the audio is what FeedInRealTime supplies from the WAV file. It
// then stops and waits for the stopped event.
bool Recognise(tamrel::IQKRealtimeASR* asr, const Options& options,
               std::vector<std::string>* completed) {
  Wav wav;
  if (!ReadWav(options.speech_wav, &wav)) {
    std::printf("cannot read %s as 16-bit PCM WAV\n", options.speech_wav.c_str());
    return false;
  }
  RecognitionListener listener;
  // The listener is a local, so every path after this point removes it before returning.
  asr->AddListener(&listener);
  // This JSON call sets client denoise strategy 0 before Start.
  asr->CallExperimentalAPI(R"({"api":"setExtraParams","params":{"clientDenoiseStrategy":0}})");
  tamrel::QKRealtimeASRParams params;
  params.sdkAppId = kAppId;
  params.userSig = kSignature;
  params.voiceId = "kelvora-demo";
  params.enableCustomCapture = true;
  asr->Start(params);
  // Audio is fed only after the started event arrives; if that event never comes, Stop is not
  // called.
  bool ok = listener.WaitStarted();
  if (ok) {
    kelvora_example::FeedInRealTime(asr, wav);
    asr->Stop();
    ok = listener.WaitStopped();
  }
  if (!ok)
    std::printf("\n  no answer from the recognition service\n");
  asr->RemoveListener(&listener);
  *completed = listener.completed();
  return ok;
}

// Starts an online session that delivers frames to the application and appends the paragraph in
// three pieces. It waits for completion, then writes the collected audio.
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
    // The last argument is true only for the last piece (i = 2). Any nonzero return stops further
    // appends.
    ok = tts->AppendText(kParagraph[i][0], kParagraph[i][1], i + 1 == std::size(kParagraph)) == 0;
  }
  // A nonzero completion code counts as failure even when audio arrived.
  ok = ok && listener.WaitCompleted() && listener.code() == 0;
  // The listener is detached before its audio is copied and before it goes out of scope.
  tts->SetListener(nullptr);
  const Wav wav = listener.wav();
  if (!ok || wav.samples.empty()) {
    std::printf("  synthesis failed\n");
    return false;
  }
  if (!WriteWav(options.output_wav, wav)) {
    std::printf("cannot write %s\n", options.output_wav.c_str());
    return false;
  }
  // Duration is frames over rate: 96000 samples in 1 channel at 48000 Hz gives 2.000 s.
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
  // A failure to make this folder ends with 1, distinct from the 2 returned for bad usage.
  const std::filesystem::path folder = kelvora_demo::MakeDemoFolder();
  if (folder.empty()) {
    std::printf("could not make the demo's temporary folder\n");
    return 1;
  }
  if (options.output_wav.empty())
    options.output_wav = (folder / "kelvora_demo_tts.wav").string();
  std::string logs = (folder / "logs").string();
  // Only an explicit --logs folder is created and passed to setLogPath. Otherwise, the path
  // printed at the end is the demo folder's "logs".
  if (!options.log_folder.empty()) {
    logs = std::filesystem::absolute(options.log_folder).string();
    std::filesystem::create_directories(logs);
    tamrel::QKKelvoraLog::setLogPath(logs.c_str());
  }

  using kelvora_example::Quoted;
  // These settings are made before either object is created. Both recognition hosts point at the
  // local machine. The port is passed as given and unquoted, while the other values are quoted.
  kelvora_example::SetPrivateConfig({
      {tamrel::kelvora::kConfigKeyAsrHost, Quoted("127.0.0.1")},
      {tamrel::kelvora::kConfigKeyAsrIntlHost, Quoted("127.0.0.1")},
      {tamrel::kelvora::kConfigKeyAsrPort, options.asr_port},
      {tamrel::kelvora::kConfigKeyTtsOnlineBaseUrl, Quoted(options.tts_url)},
      {tamrel::kelvora::kConfigKeyTlsExtraCaFile, Quoted(options.ca_file)}});
  tamrel::IQKRealtimeASR* asr = QKRealtimeASRCreate();

  std::printf("Speech recognition of %s\n", options.speech_wav.c_str());
  std::vector<std::string> completed;
  const bool recognised = Recognise(asr, options, &completed);
  // The recognition object is destroyed before synthesis starts, so the two never run at once.
  QKRealtimeASRDestroy(asr);
  std::printf("Recognised:\n");
  for (const std::string& text : completed)
    std::printf("  %s\n", text.c_str());
  if (!options.recognised_file.empty()) {
    // The completed texts are written one per line, even when recognition failed part way.
    std::ofstream out(options.recognised_file);
    for (const std::string& text : completed)
      out << text << "\n";
  }

  std::printf("Online speech synthesis\n");
  tamrel::IQKRealtimeTTS* tts = QKRealtimeTTSCreate();
  const bool synthesised = Synthesise(tts, options);
  QKRealtimeTTSDestroy(tts);

  std::printf("Log files: %s; the demo's files: %s\n", logs.c_str(), folder.c_str());
  // Exit 0 needs both services to succeed; synthesis runs even when recognition failed.
  return recognised && synthesised ? 0 : 1;
}
