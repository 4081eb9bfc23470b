// What the service examples share: the setting of the speech services'
// addresses and extra CA (the recognition object's "setPrivateConfig" call,
// see docs/configuration.md), a wait for listener events, which arrive on
// the SDK's own thread, and the audio going in and out.
#ifndef EXAMPLES_HOST_EXAMPLE_SERVICE_H_
#define EXAMPLES_HOST_EXAMPLE_SERVICE_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "example_wav.h"
#include "sdk/kelvora/asr/qk_realtime_asr.h"
#include "sdk/kelvora/kelvora_config_keys.h"
#include "sdk/kelvora/tts/qk_realtime_tts.h"

namespace kelvora_example {

// One configuration entry: a key and its JSON value (a quoted text or a
// number).
using ConfigEntry = std::pair<const char*, std::string>;

inline std::string Quoted(const std::string& text) {
  std::string json = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      json += '\\';
    json += c;
  }
  return json + "\"";
}

// Hands the entries to the SDK's configuration. They apply process-wide,
// from the next connection of any service object on.
inline void SetPrivateConfig(const std::vector<ConfigEntry>& entries) {
  std::string json = R"({"api":"setPrivateConfig","params":{"configs":[)";
  for (size_t i = 0; i < entries.size(); ++i) {
    json += (i ? "," : "") + std::string(R"({"key":")") + entries[i].first +
            R"(","value":)" + entries[i].second + "}";
  }
  json += "]}}";
  tamrel::IQKRealtimeASR* asr = QKRealtimeASRCreate();
  asr->CallExperimentalAPI(json.c_str());
  QKRealtimeASRDestroy(asr);
}

// A condition the listener's thread changes and the main thread waits for.
class Events {
 public:
  template <typename Done>
  bool WaitFor(Done done, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, done);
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

// Feeds `wav` in 20 ms pieces at the pace of real time, as a capture would
// deliver it.
inline void FeedInRealTime(tamrel::IQKRealtimeASR* asr, const Wav& wav) {
  const size_t piece = wav.rate / 50 * wav.channels;
  auto next = std::chrono::steady_clock::now();
  for (size_t at = 0; at < wav.samples.size(); at += piece) {
    const size_t length = std::min(piece, wav.samples.size() - at);
    asr->FeedPcmData(wav.samples.data() + at, length, wav.rate, wav.channels);
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }
}

// Appends a synthesised frame's 16-bit samples to `wav`.
inline void AppendFrame(const tamrel::QKSynthesizeAudioFrame& frame, Wav* wav) {
  if (!frame.pcm || frame.bitWidth != 16)
    return;
  wav->rate = frame.sampleRate;
  wav->channels = frame.channelCount;
  const auto* samples = static_cast<const int16_t*>(frame.pcm);
  wav->samples.insert(wav->samples.end(), samples, samples + frame.size / 2);
}

}  // namespace kelvora_example

#endif  // EXAMPLES_HOST_EXAMPLE_SERVICE_H_
