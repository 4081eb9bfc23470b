// The two synthesis engines as the realtime synthesis pipeline sees them: the
// records it hands them, the records they answer with, their listener
// interfaces (implemented by the pipeline) and the operations it calls on
// them. The online engine synthesises through the online service, the
// offline engine on this machine.
//
// An engine answers Initialize once and every request it took and did not
// cancel once, after the request's audio chunks. The pipeline accepts every
// listener call on any thread.
#ifndef SDK_KELVORA_TTS_REALTIME_TTS_ENGINES_H_
#define SDK_KELVORA_TTS_REALTIME_TTS_ENGINES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/json/values.h"
#include "sdk/kelvora/tts/offline/tts_synthesis_timing.h"

namespace tamrel::kelvora::tts {

struct OnlineTTSInitParams {
  uint32_t appid = 0;
  std::string userid;
  std::string usersig;
  std::string voice_name;
};

struct OfflineTTSInitParams {
  std::string common_resource_path;
  std::string voice_resource_path;
  std::string voice_name;
};

struct OnlineSynthesisRequest {
  std::string text_id;  // the application's text id
  int64_t turn_id = 0;
  std::string text;
  float speed = 1.0f;
  float volume = 1.0f;
  std::optional<base::Value> extra_params;  // a dictionary, when set
};

struct OfflineSynthesisRequest {
  std::string text_id;  // "<turn>#<application text id>"
  std::string text;
  float speed = 1.0f;
  float volume = 1.0f;
};

struct OnlineAudioChunk {
  int64_t turn_id = 0;
  std::string text_id;  // without turn
  std::string text_slice;
  double progress = 0.0;
  std::vector<int16_t> pcm;
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
};

struct OfflineAudioChunk {
  std::string text_id;  // "<turn>#<application text id>"
  std::string text_slice;
  double progress = 0.0;
  std::vector<int16_t> pcm;
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
};

// The offline engine's real-time factors; levels 1 to 4, 0 when nothing
// was measured.
struct OfflineRtfSummary {
  double average_rtf = 0.0;
  double p99_rtf = 0.0;
  int32_t average_level = 0;
  int32_t p99_level = 0;
};

class OnlineTTSPipelineListener {
 public:
  virtual ~OnlineTTSPipelineListener() = default;
  virtual void OnOnlinePipelineInitializeCompleted(int32_t code) = 0;
  virtual void OnOnlineAudioChunk(const OnlineAudioChunk& chunk) = 0;
  virtual void OnOnlineSynthesizeCompleted(int64_t turn_id, int32_t err_code,
                                           const std::string& err_msg) = 0;
};

class OfflineTTSPipelineListener {
 public:
  virtual ~OfflineTTSPipelineListener() = default;
  virtual void OnOfflinePipelineInitializeCompleted(int32_t status, int32_t sample_rate,
                                                    int32_t channels) = 0;
  virtual void OnAudioChunk(const OfflineAudioChunk& chunk) = 0;
  virtual void OnSynthesizeCompleted(const std::string& text_id, int32_t status,
                                     const TtsSynthesisTiming& timing) = 0;
};

// What the pipeline calls on an online engine.
class OnlineTTSEngine {
 public:
  virtual ~OnlineTTSEngine() = default;
  virtual void Initialize(const OnlineTTSInitParams& params) = 0;
  // 0 when the request was taken, else an error code.
  virtual int32_t Synthesize(OnlineSynthesisRequest request) = 0;
  virtual void CancelAll() = 0;
};

// What the pipeline calls on an offline engine.
class OfflineTTSEngine {
 public:
  virtual ~OfflineTTSEngine() = default;
  virtual void Initialize(const OfflineTTSInitParams& params) = 0;
  virtual void Synthesize(OfflineSynthesisRequest request) = 0;
  virtual void CancelAll() = 0;
  // Any thread.
  virtual OfflineRtfSummary GetRtfSummary() = 0;
};

// How the pipeline makes its engines. A maker that gives none makes the
// start fail as an engine that could not initialise.
struct RealtimeTTSEngineFactories {
  std::function<std::shared_ptr<OnlineTTSEngine>(std::weak_ptr<OnlineTTSPipelineListener>)>
      make_online;
  std::function<std::shared_ptr<OfflineTTSEngine>(std::weak_ptr<OfflineTTSPipelineListener>)>
      make_offline;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_REALTIME_TTS_ENGINES_H_
