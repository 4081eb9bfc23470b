// A speaker embedding extractor whose embeddings a test scripts, for the
// engine's and the processors' tests. The script is shared with the test and
// may be changed between calls.
#ifndef SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_TEST_SCRIPTED_SPEAKER_EXTRACTOR_H_
#define SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_TEST_SCRIPTED_SPEAKER_EXTRACTOR_H_

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sdk/extensions/voiceprint_denoise/impl/speaker_embedding_extractor.h"

namespace tamrel::kelvora::voiceprint_test {

constexpr size_t kDim = SpeakerEmbeddingExtractor::kEmbeddingSize;

// A unit vector whose similarity with Voiceprint() is `sim`.
inline std::vector<float> WithSimilarity(float sim) {
  std::vector<float> v(kDim, 0.0f);
  v[0] = sim;
  v[1] = std::sqrt(std::max(0.0f, 1.0f - sim * sim));
  return v;
}

inline std::vector<float> Voiceprint() { return WithSimilarity(1.0f); }

// The embeddings a test scripts; shared with the extractor the engine owns.
struct Script {
  std::mutex mutex;
  bool initialize_result = true;
  int initialize_calls = 0;
  std::vector<int> extract_counts;
  // Called for every Extract; default: the voiceprint.
  std::function<std::vector<float>(const int16_t*, int)> extract;
  std::map<std::string, std::vector<float>> files;
  std::function<void(const std::string&)> on_file;
};

class ScriptedExtractor : public SpeakerEmbeddingExtractor {
 public:
  explicit ScriptedExtractor(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  bool Initialize(const std::string&, const std::string&) override {
    std::lock_guard<std::mutex> hold(script_->mutex);
    script_->initialize_calls++;
    return script_->initialize_result;
  }
  void Release() override {}
  std::vector<float> Extract(const int16_t* samples, int count) override {
    {
      std::lock_guard<std::mutex> hold(script_->mutex);
      script_->extract_counts.push_back(count);
    }
    return script_->extract ? script_->extract(samples, count) : Voiceprint();
  }
  std::vector<float> ExtractSpeakerEmbeddingFromFile(const std::string& path) override {
    if (script_->on_file)
      script_->on_file(path);
    const auto it = script_->files.find(path);
    return it == script_->files.end() ? std::vector<float>() : it->second;
  }

 private:
  const std::shared_ptr<Script> script_;
};

}  // namespace tamrel::kelvora::voiceprint_test

#endif  // SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_TEST_SCRIPTED_SPEAKER_EXTRACTOR_H_
