// The offline engine's Synthesize on one group of 42 tokens with the engine's
// test voice (16 kHz, hop 128, PADs of 45 frames so the trim acts, pause
// repair and F0 denoise on), through the test frontend. "rtf" is the call's
// CPU time over the audio's duration; the stage counters are microseconds
// per call: the engine's own frontend time, and the encoder, latent and
// decoder timed on their own with the synthesiser on the same tokens, the
// F0 denoise and the trim timed inside the call by wrapping them. On this
// tiny voice the graphs are cheap, so this shows the engine's own cost
// around them.
//
// BM_SynthesizeShapeVoiceGroup: the same call as the offline pipeline makes
// it (one inference thread; pause repair, trim and F0 denoise on), on groups
// of 20, 60 and 120 tokens, with the voice of realistic shape at full size
// (testing/tts/make_bench_voice.py: the published VITS base architecture at
// 22.05 kHz with random weights, written into the build tree on first use).
// Beside the real-time factor and the stages, torch runs the same two modules
// on the same inputs through bench/ncnn_torch_peer.py ("shape_voice_cases"),
// one thread, one call at a time alternating with ours; each graph's
// "vs_torch" is our median CPU time of one run over torch's (3 rounds after
// a warm-up).
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/torch_peer_run.h"
#include "platform/base/files/file_util.h"
#include "platform/base/time/time.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_denoise_post_processor.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/pause_trim_processor.h"
#include "sdk/kelvora/tts/offline/internal/frontend/text_segmenter.h"
#include "sdk/kelvora/tts/offline/internal/inference/mixed_vits_model.h"
#include "sdk/kelvora/tts/offline/internal/inference/mixed_vits_synthesizer.h"
#include "sdk/kelvora/tts/offline/internal/resources/model_config.h"
#include "sdk/kelvora/tts/offline/offline_tts_pipeline.h"
#include "sdk/kelvora/tts/offline/tts_engine.h"
#include "testing/base/source_paths.h"
#include "testing/tts/fixture_voice.h"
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

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                   values.end());
  return values[values.size() / 2];
}

// What the offline pipeline asks of each slice at normal speed and volume.
t::TtsSynthesisOptions PipelineOptions() { return t::OfflineSliceOptions(1.0f, 1.0f); }

// Wraps the engine's F0 denoise and trim to time them inside its calls, in
// seconds of `clock`; the voice's constants are what the engine passes.
class TimedPostProcess {
 public:
  // The engine calls back into this object: it must outlive those calls.
  TimedPostProcess(t::TtsEngine* engine, const t::ModelConfig& model, const t::PhonemeIdMap& ids,
                   double (*clock)()) {
    const std::vector<int32_t> punctuation = {ids.GetTokenId("，"), ids.GetTokenId("。")};
    t::TtsEnginePostProcessSeams seams;
    seams.f0_denoise = [this, clock](const std::vector<float>& pcm, int32_t rate,
                                     const std::vector<uint8_t>& mask, std::vector<float>* out) {
      const double start = clock();
      const int32_t result = f0_.Process(pcm, rate, mask, out);
      f0_seconds += clock() - start;
      return result;
    };
    seams.pause_trim = [this, clock, model, pad = ids.PadId(), punctuation](
                           const std::vector<int32_t>& tokens, std::vector<int32_t>* durations,
                           std::vector<float>* pcm, t::PauseTrimStats* stats) {
      const double start = clock();
      const int32_t result = t::PauseTrimProcessor::Process(
          tokens, durations, pad, punctuation, model.hop_length, model.long_pad_threshold_frames,
          model.long_pad_target_frames, pcm, stats);
      trim_seconds += clock() - start;
      return result;
    };
    engine->SetPostProcessSeamsForTesting(seams);
  }

  double f0_seconds = 0.0;
  double trim_seconds = 0.0;

 private:
  const t::F0DenoisePostProcessor f0_;
};

double WallSeconds() {
  return static_cast<double>((base::TimeTicks::Now() - base::TimeTicks()).InMicroseconds()) * 1e-6;
}

double CpuSeconds() {
  return ThreadCpuSeconds();
}

void BM_SynthesizeFortyTokenGroup(benchmark::State& state) {
  base::FilePath dir;
  if (!base::CreateNewTempDirectory("tts_engine_bench_", &dir) ||
      !t::test::PackBuilder(dir).Build()) {
    state.SkipWithError("no fixture pack");
    return;
  }
  const t::TtsEngineConfig config =
      t::test::EngineConfig(t::test_voice::EngineVoiceDir(), dir.value(), kRate);
  t::TtsEngine engine(std::make_unique<t::test::TestFrontendFactory>(t::test::EngineTestWords()));
  if (engine.Initialize(config) != 0) {
    state.SkipWithError("engine failed to initialise");
    return;
  }
  t::ModelConfig model;
  t::PhonemeIdMap ids;
  t::test_voice::LoadConfig(kRate, &model, &ids, config.model_dir);
  TimedPostProcess timed(&engine, model, ids, &WallSeconds);
  const t::TtsSynthesisOptions options = PipelineOptions();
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
  state.counters["f0_denoise_us"] = timed.f0_seconds * 1e6 / n;
  state.counters["trim_us"] = timed.trim_seconds * 1e6 / n;
  base::DeletePathRecursively(dir);
}
BENCHMARK(BM_SynthesizeFortyTokenGroup)->Unit(benchmark::kMillisecond)->Iterations(20);

// The offline real-time-factor statistics' levels: 1 good (below 0.9), 2
// medium (below 1.0), 3 poor (below 1.3), 4 very poor.
int RtfLevel(double rtf) {
  if (rtf < 0.9)
    return 1;
  if (rtf < 1.0)
    return 2;
  return rtf < 1.3 ? 3 : 4;
}

// The full-size voice, written once per build tree (about 100 MB); empty
// when it could not be made. The symbols are the fixture voice's with the
// test words' finals, so the test frontend reads the groups.
const std::string& ShapeVoiceDir() {
  static const std::string* const dir = [] {
    auto* path = new std::string(base::test::BuildPath(KELVORA_SHAPE_VOICE_DIR));
    if (std::filesystem::exists(*path + "/config.json"))
      return path;
    const std::string partial = *path + ".partial";
    std::error_code ignored;
    std::filesystem::remove_all(partial, ignored);
    std::filesystem::create_directories(partial, ignored);
    const std::string symbols = partial + "/symbols.txt";
    {
      std::ofstream out(symbols);
      for (const std::string& symbol : t::test::FixtureVoice({"i", "ao"}).Symbols())
        out << symbol << "\n";
    }
    const std::string command = "PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 " +
                                base::test::SourcePath(KELVORA_MAKE_BENCH_VOICE) + " --encoder " +
                                base::test::BuildPath(KELVORA_MODEL_ENCODER) + " --symbols " +
                                symbols + " " + partial;
    // config.json last, so a voice with it is whole.
    if (system(command.c_str()) != 0) {
      path->clear();
      return path;
    }
    std::filesystem::rename(partial, *path, ignored);
    if (ignored)
      path->clear();
    return path;
  }();
  return *dir;
}

// S syllables of the test words, a comma, T more, a full stop: 4 tokens a
// syllable and 8 around them (BOS, the leading comma and PAD, the comma and
// its PAD, the full stop and its PAD, EOS).
std::string GroupText(int tokens) {
  const int syllables = (tokens - 8) / 4;
  static const char* const kChars[] = {"你", "好", "是"};
  std::string text;
  for (int i = 0; i < syllables; ++i) {
    if (i == (syllables + 1) / 2)
      text += "，";
    text += kChars[i % 3];
  }
  return text + "。";
}

void WriteRows(const std::string& path, const ncnn::Mat& m) {
  std::ofstream out(path, std::ios::binary);
  for (int y = 0; y < m.h; ++y)
    out.write(reinterpret_cast<const char*>(m.row(y)), static_cast<std::streamsize>(m.w * sizeof(float)));
}

// Writes the group's ids, duration noise and latent where the torch peer
// reads them: shape_N.ids (int32), shape_N.noise (2 x n), shape_N.latent
// (hidden x frames) and shape_N.txt ("n frames").
void WritePeerInputs(const std::string& dir, int tokens, const std::vector<int32_t>& ids,
                     const ncnn::Mat& noise, const ncnn::Mat& latent) {
  const std::string base = dir + "/shape_" + std::to_string(tokens);
  std::ofstream(base + ".ids", std::ios::binary)
      .write(reinterpret_cast<const char*>(ids.data()),
             static_cast<std::streamsize>(ids.size() * sizeof(int32_t)));
  WriteRows(base + ".noise", noise);
  WriteRows(base + ".latent", latent);
  std::ofstream(base + ".txt") << ids.size() << " " << latent.w << "\n";
}

void BM_SynthesizeShapeVoiceGroup(benchmark::State& state) {
  const int tokens = static_cast<int>(state.range(0));
  const std::string& voice = ShapeVoiceDir();
  base::FilePath pack;
  if (voice.empty() || !base::CreateNewTempDirectory("tts_shape_bench_", &pack) ||
      !t::test::PackBuilder(pack).Build()) {
    state.SkipWithError("no voice of realistic shape or no pack");
    return;
  }
  const t::TtsEngineConfig config = t::test::EngineConfig(voice, pack.value());
  t::TtsEngine engine(std::make_unique<t::test::TestFrontendFactory>(t::test::EngineTestWords()));
  t::ModelConfig model;
  t::PhonemeIdMap ids;
  if (engine.Initialize(config) != 0 || t::ModelConfig::Load(voice, &model, &ids, 0) != 0) {
    state.SkipWithError("engine failed to initialise");
    return;
  }
  const std::string text = GroupText(tokens);
  // The group as the engine cuts and converts it.
  std::vector<std::vector<std::string>> segments;
  t::TextSegmenter(t::SegmenterLimits{80, 240, 24, 72}).BuildSynthesisGroups(text, &segments);
  t::test::TestFrontend frontend(ids, t::test::EngineTestWords());
  t::FrontendOutput group;
  if (segments.size() != 1 || frontend.Convert(segments[0], &group) != 0 ||
      group.token_ids.size() != static_cast<size_t>(tokens)) {
    state.SkipWithError("the text is not one group of the asked tokens");
    return;
  }

  TimedPostProcess timed(&engine, model, ids, &CpuSeconds);
  const t::TtsSynthesisOptions options = PipelineOptions();
  t::TtsSynthesisResult result;
  t::TtsSynthesisTiming sums;
  double cpu_seconds = 0.0;
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    if (engine.Synthesize(text, options, &result) != 0 || result.timing.group_count != 1) {
      state.SkipWithError("synthesis failed");
      return;
    }
    cpu_seconds += ThreadCpuSeconds() - start;
    sums.frontend_us += result.timing.frontend_us;
    sums.inference_us += result.timing.inference_us;
    sums.ncnn_us += result.timing.ncnn_us;
    sums.total_us += result.timing.total_us;
  }
  const double n = static_cast<double>(state.iterations());
  const double audio_seconds = static_cast<double>(result.pcm.size()) / model.sample_rate;

  // The synthesiser's stages one by one on the same group, CPU time.
  t::MixedVitsSynthesizer synthesizer;
  synthesizer.Initialize(voice, model, 1, false, 0);
  t::PreparedSynthesis prepared;
  double start = ThreadCpuSeconds();
  synthesizer.Prepare(group.token_ids, &prepared, nullptr, 1.0f);
  const double encoder_seconds = ThreadCpuSeconds() - start;
  ncnn::Mat latent;
  int32_t frames = 0;
  start = ThreadCpuSeconds();
  synthesizer.BuildLatent(prepared, &latent, &frames);
  const double latent_seconds = ThreadCpuSeconds() - start;
  std::vector<t::ClauseLatentRange> ranges;
  t::MixedVitsSynthesizer::BuildClauseLatentRanges(prepared.durations, group.clause_separator_indexes,
                                                   &ranges);
  std::vector<float> pcm;
  start = ThreadCpuSeconds();
  synthesizer.DecodeLatentRanges(latent, ranges, &pcm, nullptr);
  const double decoder_seconds = ThreadCpuSeconds() - start;

  // Each graph on its own against torch on the same inputs, our calls and
  // torch's alternating; the first round warms both up.
  t::MixedVitsModel graphs;
  graphs.Load(voice, model, 1, false, 0);
  const ncnn::Mat noise = t::MakeDurationNoise(static_cast<int>(group.token_ids.size()), model.noise_w);
  char inputs[] = "/tmp/tts_shape_peer_XXXXXX";
  TorchPeerSession peer;
  if (!mkdtemp(inputs)) {
    state.SkipWithError("no folder for the torch peer's inputs");
    return;
  }
  WritePeerInputs(inputs, tokens, group.token_ids, noise, latent);
  setenv("KELVORA_SHAPE_VOICE", voice.c_str(), 1);
  setenv("KELVORA_SHAPE_INPUTS", inputs, 1);
  const std::string request = " " + std::to_string(tokens);
  std::vector<double> encdp_ours, encdp_torch, flowdec_ours, flowdec_torch;
  if (peer.Start(base::test::SourcePath(KELVORA_NCNN_TORCH_PEER), "shape_voice_cases", inputs)) {
    const auto ours_once = [](const std::function<void()>& call) {
      const double start = ThreadCpuSeconds();
      call();
      return ThreadCpuSeconds() - start;
    };
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
      const double e_ours = ours_once([&] {
        t::EncoderOutputs outputs;
        graphs.RunEncoder(group.token_ids, noise, &outputs);
      });
      const double e_torch = peer.Call("encdp" + request);
      const double f_torch = peer.Call("flowdec" + request);
      const double f_ours = ours_once([&] {
        ncnn::Mat out;
        graphs.RunFlowDecoder(latent, &out);
      });
      if (round > 0) {
        encdp_ours.push_back(e_ours);
        encdp_torch.push_back(e_torch);
        flowdec_ours.push_back(f_ours);
        flowdec_torch.push_back(f_torch);
      }
    }
  }
  peer.Stop();
  std::error_code ignored;
  std::filesystem::remove_all(inputs, ignored);
  if (encdp_torch.empty() || *std::min_element(encdp_torch.begin(), encdp_torch.end()) < 0 ||
      *std::min_element(flowdec_torch.begin(), flowdec_torch.end()) < 0) {
    state.SkipWithError("the torch peer failed");
    return;
  }
  const double total_us = static_cast<double>(sums.total_us) / n;
  const double rtf = total_us / 1e6 / audio_seconds;
  const double graph_us = static_cast<double>(sums.ncnn_us) / n;
  state.counters["tokens"] = tokens;
  state.counters["frames"] = frames;
  // The frames the decoder runs on: each clause with its context.
  double decoded_frames = 0;
  for (const t::ClauseLatentRange& range : ranges) {
    decoded_frames += std::min(range.end_frame + range.right_context_frames, frames) -
                      std::max(range.start_frame - range.left_context_frames, 0);
  }
  state.counters["decoded_frames"] = decoded_frames;
  state.counters["audio_s"] = audio_seconds;
  state.counters["rtf"] = rtf;
  state.counters["rtf_cpu"] = cpu_seconds / n / audio_seconds;
  state.counters["rtf_level"] = RtfLevel(rtf);
  state.counters["total_ms"] = total_us / 1e3;
  state.counters["graphs_ms"] = graph_us / 1e3;
  state.counters["own_share"] = total_us > 0 ? (total_us - graph_us) / total_us : 0;
  state.counters["frontend_ms"] = static_cast<double>(sums.frontend_us) / n / 1e3;
  state.counters["f0_denoise_ms"] = timed.f0_seconds / n * 1e3;
  state.counters["trim_ms"] = timed.trim_seconds / n * 1e3;
  state.counters["encoder_ms"] = encoder_seconds * 1e3;
  state.counters["latent_ms"] = latent_seconds * 1e3;
  state.counters["decoder_ms"] = decoder_seconds * 1e3;
  const double encdp = Median(encdp_ours);
  const double encdp_peer = Median(encdp_torch);
  const double flowdec = Median(flowdec_ours);
  const double flowdec_peer = Median(flowdec_torch);
  state.counters["encdp_ms"] = encdp * 1e3;
  state.counters["encdp_torch_ms"] = encdp_peer * 1e3;
  state.counters["encdp_vs_torch"] = encdp_peer > 0 ? encdp / encdp_peer : 0;
  state.counters["flowdec_ms"] = flowdec * 1e3;
  state.counters["flowdec_torch_ms"] = flowdec_peer * 1e3;
  state.counters["flowdec_vs_torch"] = flowdec_peer > 0 ? flowdec / flowdec_peer : 0;
  base::DeletePathRecursively(pack);
}
BENCHMARK(BM_SynthesizeShapeVoiceGroup)
    ->Arg(20)
    ->Arg(60)
    ->Arg(120)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace tamrel::bench
