/*
 * Builds the engine's default text frontend. The factory makes the Chinese G2P with a fixed
 * segmentation strategy, then the English G2P over the same pack and phoneme map, then a Frontend
 * that takes ownership of both. LibraryFrontend owns that Frontend and forwards normalisation and
 * conversion to it unchanged. It also hands out the Frontend itself, so the engine can build its
 * pause resolver over the same object.
 */
#include "sdk/kelvora/tts/offline/tts_engine_frontend.h"

#include <utility>

#include "sdk/kelvora/tts/offline/internal/frontend/chinese_g2p.h"
#include "sdk/kelvora/tts/offline/internal/frontend/english_g2p.h"
#include "sdk/kelvora/tts/offline/internal/frontend/frontend.h"

namespace tamrel::kelvora::tts {

namespace {

// The engine cuts Han runs around the Jieba words that max-match would leave
// a single character in.
constexpr int32_t kSegmentationStrategy = 2;

class LibraryFrontend : public TtsEngineFrontend {
 public:
  int32_t NormalizeDocument(const std::string& text, std::string* normalized) override {
    return frontend_.NormalizeDocument(text, normalized);
  }
  int32_t Convert(const std::vector<std::string>& segments, FrontendOutput* out) override {
    return frontend_.Convert(segments, out);
  }
  Frontend* frontend() override { return &frontend_; }

 private:
  Frontend frontend_;
};

class LibraryFrontendFactory : public TtsEngineFrontendFactory {
 public:
  TtsFrontendBuildResult Build(const CommonResourcePack& pack, const PhonemeIdMap& id_map,
                               std::unique_ptr<TtsEngineFrontend>* out) override {
    // Cleared first, so every early return below leaves `out` null. Whatever was made so far is
    // freed when its unique_ptr goes out of scope.
    out->reset();
    auto chinese = std::make_unique<ChineseG2P>();
    chinese->set_segmentation_strategy(kSegmentationStrategy);
    if (chinese->Initialize(&pack) != 0)
      return TtsFrontendBuildResult::kChineseG2pFailed;
    auto english = std::make_unique<EnglishG2P>();
    if (english->Initialize(pack, id_map) != 0)
      return TtsFrontendBuildResult::kEnglishG2pFailed;
    auto frontend = std::make_unique<LibraryFrontend>();
    // Frontend::Initialize takes the converters as base-class pointers and owns them from then on.
    std::unique_ptr<G2P> chinese_g2p = std::move(chinese);
    std::unique_ptr<G2P> english_g2p = std::move(english);
    if (frontend->frontend()->Initialize(id_map, std::move(chinese_g2p), std::move(english_g2p)) !=
        0)
      return TtsFrontendBuildResult::kFrontendFailed;
    *out = std::move(frontend);
    // `out` is filled only after all three initialisation steps have returned 0.
    return TtsFrontendBuildResult::kOk;
  }
};

}  // namespace

std::unique_ptr<TtsEngineFrontendFactory> MakeDefaultTtsEngineFrontendFactory() {
  return std::make_unique<LibraryFrontendFactory>();
}

}  // namespace tamrel::kelvora::tts
