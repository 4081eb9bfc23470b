// The English OOV model's prediction of 10-letter words on seeded random
// weights, beside the same encoder and decoder steps in torch.nn.GRUCell
// timed by english_oov_torch_peer.py under /usr/bin/python3 (its figure
// includes Python's call overhead); and the sanitizer and tokenizer over
// 1 MB of English prose (Debian's fortunes).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/torch_peer_run.h"
#include "bench/tts_text_corpus.h"
#include "sdk/kelvora/tts/offline/internal/frontend/english_input_sanitizer.h"
#include "sdk/kelvora/tts/offline/internal/frontend/english_oov_model.h"
#include "sdk/kelvora/tts/offline/internal/frontend/english_tokenizer.h"
#include "testing/base/source_paths.h"
#include "testing/tts/english_pack_writer.h"

namespace tamrel::bench {
namespace {

using kelvora::tts::EnglishInputSanitizer;
using kelvora::tts::EnglishOovModel;
using kelvora::tts::EnglishOovResources;
using kelvora::tts::EnglishResourcePack;
using kelvora::tts::EnglishResourcePackTestPeer;
using kelvora::tts::EnglishToken;
using kelvora::tts::EnglishTokenizer;

struct OovFixture {
  EnglishOovResources resources;
  std::vector<std::string> words;
  // Stays 0 if the folder could not be made, the script failed or the script reported no "predict"
  // time. In that case the torch counters are left out.
  double torch_seconds = 0;  // per word; 0 when the peer did not run
};

const OovFixture& Oov() {
  static const OovFixture* fixture = [] {
    auto* f = new OovFixture;
    // The model reads the tensors as they are, and the weights file below hands the same floats to
    // the peer script.
    kelvora::tts::test::EnglishPackWriter writer(5, 0.1f);
    f->resources = {writer.graphemes, writer.phonemes, writer.tensors};
    std::mt19937 random(10);
    std::uniform_int_distribution<int> letter('a', 'z');
    for (int i = 0; i < 100; ++i) {
      std::string word(10, 'a');
      for (char& c : word)
        c = static_cast<char>(letter(random));
      f->words.push_back(word);
    }
    // Static, so the peer object and its timing map last past the lambda.
    static TorchPeerRun peer;
    char pattern[] = "/tmp/english_oov_bench_XXXXXX";
    if (!mkdtemp(pattern))
      return f;
    const std::string dir = pattern;
    // The tensors are written back to back as raw floats, in resource order and with no header or
    // shapes. The script has to read them in that same order.
    std::ofstream weights(dir + "/weights.bin", std::ios::binary);
    for (const auto& tensor : f->resources.tensors)
      weights.write(reinterpret_cast<const char*>(tensor.data.data()),
                    static_cast<std::streamsize>(tensor.data.size() * sizeof(float)));
    weights.close();
    std::ofstream words(dir + "/words.txt");
    for (const std::string& word : f->words)
      words << word << "\n";
    words.close();
    // Both paths go to the peer in one space-separated argument string.
    if (peer.Run(base::test::SourcePath("bench/english_oov_torch_peer.py"),
                 dir + "/weights.bin " + dir + "/words.txt")) {
      const auto it = peer.seconds().find("predict");
      if (it != peer.seconds().end())
        f->torch_seconds = it->second;
    }
    // The peer's files go before the folder. Errors from remove_all go into ignored, so a folder
    // that cannot be deleted throws nothing.
    peer.RemoveFiles();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return f;
  }();
  return *fixture;
}

void BM_OovPredictTenLetterWord(benchmark::State& state) {
  const OovFixture& f = Oov();
  EnglishOovModel model;
  if (model.Initialize(&f.resources) != 0) {
    state.SkipWithError("initialisation failed");
    return;
  }
  std::vector<uint16_t> ids;
  bool produced = false;
  size_t next = 0;
  // next++ walks the 100 words in turn, so successive calls predict different words.
  const double ours = MedianCallSeconds([&] {
    model.Predict(f.words[next++ % f.words.size()], &ids, &produced);
  });
  // Every iteration reports the same median, so manual time shows the median per call and not the
  // time of the loop.
  for (auto _ : state)
    state.SetIterationTime(ours);
  state.counters["us_per_word"] = ours * 1e6;
  if (f.torch_seconds > 0) {
    state.counters["torch_us_per_word"] = f.torch_seconds * 1e6;
    // Our time over torch's, so a ratio below 1 means faster.
    state.counters["ratio"] = ours / f.torch_seconds;
  }
}
BENCHMARK(BM_OovPredictTenLetterWord)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_SanitizeAndTokenizeProse(benchmark::State& state) {
  const std::string& text = EnglishProse();
  if (text.empty()) {
    state.SkipWithError("no fortunes");
    return;
  }
  EnglishResourcePack pack;
  // Maps U+00E9 to "e" and U+2019 to an apostrophe, so accented letters and curly quotes in the
  // prose are rewritten.
  EnglishResourcePackTestPeer::SetUnicodeMapping(&pack, {{0xE9, "e"}, {0x2019, "'"}});
  EnglishInputSanitizer sanitizer(&pack);
  EnglishTokenizer tokenizer;
  std::string sanitized;
  std::vector<EnglishToken> tokens;
  for (auto _ : state) {
    if (sanitizer.Sanitize(text, &sanitized) != 0 || tokenizer.Tokenize(sanitized, &tokens) != 0)
      state.SkipWithError("failed");
    benchmark::DoNotOptimize(tokens.data());
  }
  // Counts the raw input's bytes per iteration and not the sanitized text's, so the rate is in
  // input bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SanitizeAndTokenizeProse)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamrel::bench
