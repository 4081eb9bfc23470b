#include "sdk/kelvora/tts/offline/tts_engine_frontend.h"

namespace tamrel::kelvora::tts {

namespace {

class UnavailableFrontendFactory : public TtsEngineFrontendFactory {
 public:
  TtsFrontendBuildResult Build(const CommonResourcePack&, const PhonemeIdMap&,
                               std::unique_ptr<TtsEngineFrontend>* out) override {
    if (out)
      out->reset();
    return TtsFrontendBuildResult::kChineseG2pFailed;
  }
};

}  // namespace

std::unique_ptr<TtsEngineFrontendFactory> MakeDefaultTtsEngineFrontendFactory() {
  return std::make_unique<UnavailableFrontendFactory>();
}

}  // namespace tamrel::kelvora::tts
