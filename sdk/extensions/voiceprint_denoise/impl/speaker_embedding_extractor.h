// Turns 16 kHz mono 16-bit speech into a speaker embedding of 192 floats:
// the speaker model's filter bank features (SpeakerFbank) run through the
// speaker graph on the inference layer. Embeddings are returned as the model
// produced them, not normalised.
//
// Every operation takes the extractor's lock, so any thread may call; every
// failure gives an empty embedding and logs its cause under
// "[voiceprint-denoise]". The operations are virtual so that the engine's
// tests can script embeddings.
#ifndef SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_SPEAKER_EMBEDDING_EXTRACTOR_H_
#define SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_SPEAKER_EMBEDDING_EXTRACTOR_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/extensions/voiceprint_denoise/impl/speaker_fbank.h"

namespace tamrel {
class InferenceImpl;
}

namespace tamrel::kelvora {

class SpeakerEmbeddingExtractor {
 public:
  static constexpr size_t kEmbeddingSize = 192;

  SpeakerEmbeddingExtractor();
  // Runs Release.
  virtual ~SpeakerEmbeddingExtractor();
  SpeakerEmbeddingExtractor(const SpeakerEmbeddingExtractor&) = delete;
  SpeakerEmbeddingExtractor& operator=(const SpeakerEmbeddingExtractor&) = delete;

  // Loads the enciphered graph pair once; true at once when already loaded.
  // A failed load leaves the extractor unloaded.
  virtual bool Initialize(const std::string& param_path, const std::string& bin_path);
  // Drops the graph.
  virtual void Release();
  // The embedding of `count` samples at 16 kHz mono; empty when not loaded,
  // for fewer than 400 samples, or when the graph does not give exactly 192
  // values.
  virtual std::vector<float> Extract(const int16_t* samples, int count);
  // The embedding of a whole WAV file of any rate and channel count,
  // converted to 16 kHz mono first.
  virtual std::vector<float> ExtractSpeakerEmbeddingFromFile(const std::string& path);

 private:
  bool IsInitialized();

  std::mutex lock_;
  std::unique_ptr<InferenceImpl> inference_;
  bool initialized_ = false;
  SpeakerFbank fbank_;
};

}  // namespace tamrel::kelvora

#endif  // SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_SPEAKER_EMBEDDING_EXTRACTOR_H_
