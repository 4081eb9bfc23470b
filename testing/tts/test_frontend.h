// A frontend for the offline engine's tests, over a voice's phoneme map.
// Normalisation passes the text through (a text of ASCII whitespace only
// becomes empty). Conversion follows the real frontend's token layout: BOS,
// "，" and PAD when the group starts with a Han character, then per word of
// the table its syllables as initial, final, tone and PAD (the PAD intra-word
// but after the last syllable; words of two or more characters carry the
// dictionary flag), per punctuation mark its symbol and PAD, then EOS; each
// segment but the last ends with its separator. ASCII whitespace and '#'
// give nothing, so a group of only those converts to no tokens.
#ifndef TESTING_TTS_TEST_FRONTEND_H_
#define TESTING_TTS_TEST_FRONTEND_H_

#include <memory>
#include <string>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/resources/phoneme_id_map.h"
#include "sdk/kelvora/tts/offline/tts_engine.h"
#include "sdk/kelvora/tts/offline/tts_engine_frontend.h"

namespace tamrel::kelvora::tts::test {

struct TestSyllable {
  std::string initial;
  std::string final;
  std::string tone;  // "1" … "5"
};

struct TestWord {
  std::string text;  // one or more Han characters
  std::vector<TestSyllable> syllables;  // one per character
};

class TestFrontend : public TtsEngineFrontend {
 public:
  TestFrontend(const PhonemeIdMap& ids, std::vector<TestWord> words);

  int32_t NormalizeDocument(const std::string& text, std::string* normalized) override;
  int32_t Convert(const std::vector<std::string>& segments, FrontendOutput* out) override;
  // The pause resolver only checks it for null.
  Frontend* frontend() override { return reinterpret_cast<Frontend*>(this); }

 private:
  // Appends one segment's tokens; false for a character it cannot read.
  bool ConvertSegment(const std::string& segment, FrontendOutput* out) const;
  void Append(FrontendOutput* out, int32_t id, bool intra_word_pad, bool tone, int32_t word) const;

  PhonemeIdMap ids_;
  std::vector<TestWord> words_;
};

// The words of the engine's tests and benchmark over the test voice's
// symbols: 你 n i 3, 好 h ao 3, 是 sh i 4, and the dictionary word 好是.
std::vector<TestWord> EngineTestWords();

// The engine's configuration for the test voices' speaker "shimei" in
// `model_dir`, the frontend's resources in `resource_dir`, one inference
// thread.
TtsEngineConfig EngineConfig(const std::string& model_dir, const std::string& resource_dir,
                             int32_t model_sample_rate = 0);

// Builds TestFrontends; `fail_at` makes Build fail at that step instead.
class TestFrontendFactory : public TtsEngineFrontendFactory {
 public:
  explicit TestFrontendFactory(std::vector<TestWord> words,
                               TtsFrontendBuildResult fail_at = TtsFrontendBuildResult::kOk)
      : words_(std::move(words)), fail_at_(fail_at) {}

  TtsFrontendBuildResult Build(const CommonResourcePack& pack, const PhonemeIdMap& id_map,
                               std::unique_ptr<TtsEngineFrontend>* out) override;

 private:
  std::vector<TestWord> words_;
  TtsFrontendBuildResult fail_at_;
};

}  // namespace tamrel::kelvora::tts::test

#endif  // TESTING_TTS_TEST_FRONTEND_H_
