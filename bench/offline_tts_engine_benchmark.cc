// The offline engine's Synthesize on one group of 42 tokens with the engine's
// test voice (16 kHz, hop 128, PADs of 45 frames so the trim acts, pause
// repair and F0 denoise on), through the test frontend. "rtf" is the call's
// CPU time over the audio's duration; the stage counters are microseconds
// per call: the engine's own frontend time, and the encoder, latent and
// decoder timed on their own with the synthesiser on the same tokens, the
// F0 denoise and the trim timed inside the call by wrapping them. On this
// tiny voice the graphs are cheap, so this shows the engine's own cost
// around them.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/base/files/file_util.h"
#include "platform/base/time/time.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_denoise_post_processor.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/pause_trim_processor.h"
#include "sdk/kelvora/tts/offline/internal/inference/mixed_vits_synthesizer.h"
#include "sdk/kelvora/tts/offline/internal/resources/model_config.h"
#include "sdk/kelvora/tts/offline/tts_engine.h"
#include "testing/tts/pack_builder.h"
#include "testing/tts/test_frontend.h"
#include "testing/tts/test_voice.h"

namespace tamrel::bench {
namespace {

namespace t = kelvora::tts;

constexpr int32_t kRate = 16000;
// One sentence, one group: BOS, the leading comma and its PAD, nine
// syllables of four tokens, the full stop and its PAD, EOS.
constexpr char kText[] = "你好是你是你好是你。";

double Microseconds(base::TimeTicks start) {
  return static_cast<double>((base::TimeTicks::Now() - start).InMicroseconds());
}

void BM_SynthesizeFortyTokenGroup(benchmark::State& state) {
  base::FilePath dir;
  if (!base::CreateNewTempDirectory("tts_engine_bench_", &dir) ||
      !t::test::PackBuilder(dir).Build()) {
    state.SkipWithError("no fixture pack");
    return;
  }
  t::TtsEngineConfig config;
  config.model_dir = t::test_voice::EngineVoiceDir();
  config.voice_name = "shimei";
  config.frontend_resource_dir = dir.value();
  config.model_sample_rate = kRate;
  t::TtsEngine engine(std::make_unique<t::test::TestFrontendFactory>(t::test::EngineTestWords()));
  if (engine.Initialize(config) != 0) {
    state.SkipWithError("engine failed to initialise");
    return;
  }
  t::ModelConfig model;
  t::PhonemeIdMap ids;
  t::test_voice::LoadConfig(kRate, &model, &ids, config.model_dir);
  const std::vector<int32_t> punctuation = {ids.GetTokenId("，"), ids.GetTokenId("。")};
  double f0_us = 0.0;
  double trim_us = 0.0;
  const t::F0DenoisePostProcessor f0;
  t::TtsEnginePostProcessSeams timed;
  timed.f0_denoise = [&](const std::vector<float>& pcm, int32_t rate,
                         const std::vector<uint8_t>& mask, std::vector<float>* out) {
    const base::TimeTicks start = base::TimeTicks::Now();
    const int32_t result = f0.Process(pcm, rate, mask, out);
    f0_us += Microseconds(start);
    return result;
  };
  timed.pause_trim = [&](const std::vector<int32_t>& tokens, std::vector<int32_t>* durations,
                         std::vector<float>* pcm, t::PauseTrimStats* stats) {
    const base::TimeTicks start = base::TimeTicks::Now();
    // What the engine passes for this voice.
    const int32_t result = t::PauseTrimProcessor::Process(
        tokens, durations, ids.PadId(), punctuation, model.hop_length,
        model.long_pad_threshold_frames, model.long_pad_target_frames, pcm, stats);
    trim_us += Microseconds(start);
    return result;
  };
  engine.SetPostProcessSeamsForTesting(timed);

  t::TtsSynthesisOptions options;
  options.pause_repair = true;
  options.pause_anomaly_frames = 18;
  options.pause_scale_first = 0.7f;
  options.pause_scale_second = 0.7f;
  options.f0_denoise = true;
  t::TtsSynthesisResult result;
  double frontend_us = 0.0;
  double total_us = 0.0;
  double samples = 0.0;
  for (auto _ : state) {
    if (engine.Synthesize(kText, options, &result) != 0) {
      state.SkipWithError("synthesis failed");
      break;
    }
    frontend_us += static_cast<double>(result.timing.frontend_us);
    total_us += static_cast<double>(result.timing.total_us);
    samples = static_cast<double>(result.pcm.size());
  }
  const double n = static_cast<double>(state.iterations());

  // The graph stages on their own, on the group's tokens.
  t::test::TestFrontend frontend(ids, t::test::EngineTestWords());
  t::FrontendOutput group;
  frontend.Convert({kText}, &group);
  t::MixedVitsSynthesizer synthesizer;
  synthesizer.Initialize(config.model_dir, model, 1, false, kRate);
  double encoder_us = 0.0;
  double latent_us = 0.0;
  double decoder_us = 0.0;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    t::PreparedSynthesis prepared;
    int64_t encoder = 0;
    synthesizer.Prepare(group.token_ids, &prepared, &encoder, 1.0f);
    encoder_us += static_cast<double>(encoder);
    ncnn::Mat latent;
    int32_t frames = 0;
    base::TimeTicks start = base::TimeTicks::Now();
    synthesizer.BuildLatent(prepared, &latent, &frames);
    latent_us += Microseconds(start);
    std::vector<t::ClauseLatentRange> ranges;
    t::MixedVitsSynthesizer::BuildClauseLatentRanges(prepared.durations, {}, &ranges);
    std::vector<float> pcm;
    int64_t decoder = 0;
    synthesizer.DecodeLatentRanges(latent, ranges, &pcm, &decoder);
    decoder_us += static_cast<double>(decoder);
  }
  state.counters["tokens"] = static_cast<double>(group.token_ids.size());
  state.counters["rtf"] = total_us / n / 1e6 / (samples / kRate);
  state.counters["total_us"] = total_us / n;
  state.counters["frontend_us"] = frontend_us / n;
  state.counters["encoder_us"] = encoder_us / kRounds;
  state.counters["latent_us"] = latent_us / kRounds;
  state.counters["decoder_us"] = decoder_us / kRounds;
  state.counters["f0_denoise_us"] = f0_us / n;
  state.counters["trim_us"] = trim_us / n;
  base::DeletePathRecursively(dir);
}
BENCHMARK(BM_SynthesizeFortyTokenGroup)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace tamrel::bench
