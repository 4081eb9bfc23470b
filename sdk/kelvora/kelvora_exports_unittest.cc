// Links against libkelvora.so alone, as an application does: each public
// entry point must be exported.
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/effects_processing/sound_touch_exports.h"
#include "sdk/kelvora/asr/qk_realtime_asr.h"
#include "sdk/kelvora/denoise_player/qk_audio_denoise_player.h"
#include "sdk/kelvora/log/qk_kelvora_log.h"
#include "sdk/kelvora/tts/qk_realtime_tts.h"

namespace {

// Does nothing with the lines; it only gives setLogCallback a live object to register and remove.
class NullCallback : public tamrel::IQKKelvoraLogCallback {
 public:
  void onLog(const char*, tamrel::QKKelvoraLogLevel) override {}
};

// Calls each static of QKKelvoraLog through the shared library. The callback is removed before the
// stack object goes out of scope. The level goes back to info because it is process-wide.
TEST(KelvoraExportsTest, TheLogInterfaceIsCallable) {
  NullCallback callback;
  tamrel::QKKelvoraLog::setLogLevel(tamrel::QKKelvoraLogLevelWarning);
  tamrel::QKKelvoraLog::setLogPath("/nonexistent/kelvora_logs");
  tamrel::QKKelvoraLog::setLogCallback(&callback);
  tamrel::QKKelvoraLog::setLogCallback(nullptr);
  tamrel::QKKelvoraLog::setLogLevel(tamrel::QKKelvoraLogLevelInfo);
}

// Empty handlers: registering this listener only checks that AddListener and RemoveListener link
// and accept it.
class NullRecognitionListener : public tamrel::IQKRealtimeASRListener {
 public:
  void onRealtimeASRStarted(const char*) override {}
  void onReceiveRealtimeASRMessage(const tamrel::QKRealtimeASRMessage*) override {}
  void onRealtimeASRStopped() override {}
  void onRealtimeASRError(int32_t, const char*) override {}
  void onRealtimeASRVolume(int32_t) override {}
};

// Drives a recognizer that was never started, then destroys it. It also destroys null, which must
// return without crashing.
TEST(KelvoraExportsTest, TheRecognitionInterfaceIsCallable) {
  tamrel::IQKRealtimeASR* asr = QKRealtimeASRCreate();
  ASSERT_NE(asr, nullptr);
  NullRecognitionListener listener;
  asr->AddListener(&listener);
  EXPECT_STREQ(asr->CallExperimentalAPI(R"({"api":"setExtraParams","params":{}})"), "");
  // 320 samples at 16000 Hz on one channel make a 20 ms frame.
  const int16_t silence[320] = {};
  asr->FeedPcmData(silence, 320, 16000, 1);  // not started: dropped
  asr->Stop();
  asr->RemoveListener(&listener);
  QKRealtimeASRDestroy(asr);
  QKRealtimeASRDestroy(nullptr);
}

TEST(KelvoraExportsTest, ThePitchTempoFunctionsAreCallable) {
  void* handle = nullptr;
  ASSERT_EQ(createSoundtouchInst(&handle), 0);
  soundtouchSetSampleRate(handle, 48000);
  soundtouchSetChannels(handle, 2);
  soundtouchSetTempo(handle, 1.5f);
  // 960 interleaved frames of two channels, a constant 0.25, make 20 ms at 48 kHz.
  const std::vector<float> frame(960 * 2, 0.25f);
  soundtouchputSamples(handle, frame.data(), 960);
  // Flushing pushes out what the processor still holds, so the receive below has samples to return
  // from a single short input.
  soundtouchflush(handle);
  std::vector<float> out(960 * 2);
  // At tempo 1.5 the 960 input frames yield fewer output frames, so a 960-frame buffer is large
  // enough; only a non-zero count is checked.
  EXPECT_GT(soundtouchreceiveSamplesFromBuf(handle, out.data(), 960), 0u);
  EXPECT_EQ(destroySoundtouchInst(handle), 0);
}

// Pins the return codes of calls made before any successful Start. Start rejects the default
// parameters, which have no voice, so AppendText still finds the synthesizer not started.
TEST(KelvoraExportsTest, TheSynthesisInterfaceIsCallable) {
  QKRealtimeTTSDestroy(nullptr);
  tamrel::IQKRealtimeTTS* tts = QKRealtimeTTSCreate();
  ASSERT_NE(tts, nullptr);
  EXPECT_EQ(tts->Pause(), 3);
  EXPECT_EQ(tts->SetSpeed(0.1f), 2);
  EXPECT_STREQ(tts->CallExperimentalAPI(nullptr), "");
  tamrel::QKRealtimeTTSParams params;  // no voice
  EXPECT_EQ(tts->Start(params), 2);
  EXPECT_EQ(tts->AppendText("a", "Hello.", false), 1);  // not started
  QKRealtimeTTSDestroy(tts);
}

// Signals the first completion and keeps its code.
class CompletionListener : public tamrel::IQKAudioDenoisePlayerListener {
 public:
  void onStarted() override {}
  void onProgress(int64_t, int64_t) override {}
  // Keeps only the first code: code_ starts at -1, and once it is non-negative later completions
  // leave it unchanged. Every call notifies; a negative code would be stored without ending the
  // wait.
  void onCompleted(int code, const char*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (code_ < 0)
      code_ = code;
    completed_.notify_all();
  }
  // The first completion's code, or -1 after a minute without one.
  int WaitForCode() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers spurious wakeups and a completion that arrives before the wait starts;
    // on timeout code_ is still -1.
    completed_.wait_for(lock, std::chrono::minutes(1), [this] { return code_ >= 0; });
    return code_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable completed_;
  int code_ = -1;
};

TEST(KelvoraExportsTest, TheDenoisePlayerInterfaceIsCallable) {
  QKAudioDenoisePlayerDestroy(nullptr);
  tamrel::IQKAudioDenoisePlayer* player = QKAudioDenoisePlayerCreate();
  ASSERT_NE(player, nullptr);
  CompletionListener listener;
  player->setListener(&listener);
  player->setVolume(80);
  // The braced start parameters are the file path and 1.
  player->start({"/nonexistent/kelvora_song.wav", 1});
  EXPECT_EQ(listener.WaitForCode(), 4);  // cannot open
  EXPECT_STREQ(player->callExperimentalAPI(nullptr), "");
  player->stop();
  QKAudioDenoisePlayerDestroy(player);
}

// The public fronts' functions are in the dynamic symbol table, and nothing
// of the SDK's internal namespaces is.
TEST(KelvoraExportsTest, ExportsThePublicFrontsAndNoInternalSymbol) {
  // dladdr on an exported function gives the file the library was actually loaded from, whatever
  // path found it.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&QKRealtimeASRCreate), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  // -D lists the dynamic symbol table, -C demangles names so namespaces read as
  // "tamrel::kelvora::", and --defined-only leaves out imported symbols.
  const std::string command = std::string("/usr/bin/nm -DC --defined-only ") + info.dli_fname;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string symbols;
  char buffer[4096];
  // Reads the whole listing in 4 KB chunks until fread returns 0.
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
    symbols.append(buffer, n);
  // A non-zero status means nm failed or is missing, which would make the searches below
  // meaningless.
  ASSERT_EQ(pclose(pipe), 0) << command;
  // The leading space and trailing newline match whole symbol names only. A C++-mangled function
  // would demangle with a parameter list and fail to match, so these must have C linkage.
  for (const char* name : {" QKRealtimeASRCreate\n", " QKRealtimeASRDestroy\n",
                           " QKRealtimeTTSCreate\n", " QKRealtimeTTSDestroy\n",
                           " QKAudioDenoisePlayerCreate\n", " QKAudioDenoisePlayerDestroy\n"})
    EXPECT_NE(symbols.find(name), std::string::npos) << name;
  // Any demangled symbol in these namespaces means internal code is exported; on failure the whole
  // listing is printed.
  for (const char* internal : {"tamrel::kelvora::", "tamrel::audio::"})
    EXPECT_EQ(symbols.find(internal), std::string::npos) << internal << "\n" << symbols;
}

}  // namespace
