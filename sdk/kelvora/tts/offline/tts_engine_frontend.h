// What the offline engine needs of the text frontend, behind one factory:
// the converters made over the resource pack and the phoneme map and the
// frontend made over them (initialisation), then normalisation of a text
// and conversion of a group's segments into tokens (synthesis).
//
// The engine owns the frontend and calls it from its worker thread only.
#ifndef SDK_KELVORA_TTS_OFFLINE_TTS_ENGINE_FRONTEND_H_
#define SDK_KELVORA_TTS_OFFLINE_TTS_ENGINE_FRONTEND_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/frontend_output.h"

namespace tamrel::kelvora::tts {

class CommonResourcePack;
class Frontend;
class PhonemeIdMap;

class TtsEngineFrontend {
 public:
  virtual ~TtsEngineFrontend() = default;

  // The common then the Chinese normaliser; 0 or -1.
  virtual int32_t NormalizeDocument(const std::string& text, std::string* normalized) = 0;
  // One group's segments into tokens; 0 or -1 (the reason logged).
  virtual int32_t Convert(const std::vector<std::string>& segments, FrontendOutput* out) = 0;
  // The frontend the pause resolver is made over.
  virtual Frontend* frontend() = 0;
};

// Which step of building the frontend failed.
enum class TtsFrontendBuildResult {
  kOk,
  kChineseG2pFailed,
  kEnglishG2pFailed,
  kFrontendFailed,
};

class TtsEngineFrontendFactory {
 public:
  virtual ~TtsEngineFrontendFactory() = default;

  // Makes and initialises the Chinese then the English converter over
  // `pack` and `id_map`, then the frontend over both. On failure `out`
  // stays null and whatever was made is destroyed.
  virtual TtsFrontendBuildResult Build(const CommonResourcePack& pack, const PhonemeIdMap& id_map,
                                       std::unique_ptr<TtsEngineFrontend>* out) = 0;
};

// The library's own factory: the Chinese and English G2Ps over the pack (the
// English one checked against the voice's map) and the Frontend over both
// and the map.
std::unique_ptr<TtsEngineFrontendFactory> MakeDefaultTtsEngineFrontendFactory();

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_TTS_ENGINE_FRONTEND_H_
