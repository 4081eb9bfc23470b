// Links against libkelvora.so alone, as an application does: each public
// entry point must be exported.
#include <gtest/gtest.h>

#include <vector>

#include "audio/effects_processing/sound_touch_exports.h"
#include "sdk/kelvora/asr/qk_realtime_asr.h"
#include "sdk/kelvora/log/qk_kelvora_log.h"
#include "sdk/kelvora/tts/qk_realtime_tts.h"

namespace {

class NullCallback : public tamrel::IQKKelvoraLogCallback {
 public:
  void onLog(const char*, tamrel::QKKelvoraLogLevel) override {}
};

TEST(KelvoraExportsTest, TheLogInterfaceIsCallable) {
  NullCallback callback;
  tamrel::QKKelvoraLog::setLogLevel(tamrel::QKKelvoraLogLevelWarning);
  tamrel::QKKelvoraLog::setLogPath("/nonexistent/kelvora_logs");
  tamrel::QKKelvoraLog::setLogCallback(&callback);
  tamrel::QKKelvoraLog::setLogCallback(nullptr);
  tamrel::QKKelvoraLog::setLogLevel(tamrel::QKKelvoraLogLevelInfo);
}

class NullRecognitionListener : public tamrel::IQKRealtimeASRListener {
 public:
  void onRealtimeASRStarted(const char*) override {}
  void onReceiveRealtimeASRMessage(const tamrel::QKRealtimeASRMessage*) override {}
  void onRealtimeASRStopped() override {}
  void onRealtimeASRError(int32_t, const char*) override {}
  void onRealtimeASRVolume(int32_t) override {}
};

TEST(KelvoraExportsTest, TheRecognitionInterfaceIsCallable) {
  tamrel::IQKRealtimeASR* asr = QKRealtimeASRCreate();
  ASSERT_NE(asr, nullptr);
  NullRecognitionListener listener;
  asr->AddListener(&listener);
  EXPECT_STREQ(asr->CallExperimentalAPI(R"({"api":"setExtraParams","params":{}})"), "");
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
  const std::vector<float> frame(960 * 2, 0.25f);
  soundtouchputSamples(handle, frame.data(), 960);
  soundtouchflush(handle);
  std::vector<float> out(960 * 2);
  EXPECT_GT(soundtouchreceiveSamplesFromBuf(handle, out.data(), 960), 0u);
  EXPECT_EQ(destroySoundtouchInst(handle), 0);
}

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

}  // namespace
