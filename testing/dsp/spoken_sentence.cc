/*
 * Provides spoken test sentences as 16-bit PCM, rendered by two external programs and cached per
 * process. SpokenSentence routes every call through one function-local SpokenSentenceCache, which
 * creates a private temporary folder on first use. Each new (text, rate, channels, voice) is
 * rendered into that folder through RenderSpokenSentence and kept in memory. The folder is removed
 * when the static cache is destroyed at exit.
 */
#include "testing/dsp/spoken_sentence.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <tuple>

#include "testing/net/child_program.h"

namespace tamrel::test {
namespace {

// The process's folder of rendered sentences, removed at exit.
class SpokenSentenceCache {
 public:
  // mkdtemp replaces the XXXXXX in place and creates the folder. On failure folder_ stays empty
  // and every uncached Get returns an empty vector.
  SpokenSentenceCache() {
    std::string pattern = (std::filesystem::temp_directory_path() / "spoken_XXXXXX").string();
    if (mkdtemp(pattern.data()))
      folder_ = pattern;
  }
  ~SpokenSentenceCache() {
    std::error_code ignored;
    if (!folder_.empty())
      std::filesystem::remove_all(folder_, ignored);
  }

  std::vector<int16_t> Get(const std::string& text, int rate, int channels,
                           const std::string& voice) {
    // The lock is held through rendering, so concurrent callers wait in turn and a stored sentence
    // is rendered only once.
    std::lock_guard<std::mutex> lock(mutex_);
    auto key = std::make_tuple(text, rate, channels, voice);
    auto it = sentences_.find(key);
    if (it != sentences_.end())
      return it->second;
    if (folder_.empty())
      return {};
    std::vector<int16_t> pcm = RenderSpokenSentence(text, rate, channels, folder_, voice);
    // Empty results are not stored, so a failed render is tried again on the next call.
    if (!pcm.empty())
      sentences_[key] = pcm;
    return pcm;
  }

 private:
  std::mutex mutex_;
  std::string folder_;
  std::map<std::tuple<std::string, int, int, std::string>, std::vector<int16_t>> sentences_;
};

}  // namespace

std::vector<int16_t> SpokenSentence(const std::string& text, int rate, int channels,
                                    const std::string& voice) {
  static SpokenSentenceCache cache;
  return cache.Get(text, rate, channels, voice);
}

std::vector<int16_t> RenderSpokenSentence(const std::string& text, int rate, int channels,
                                          const std::string& folder, const std::string& voice) {
  // The process id plus a per-process counter makes each render's file names distinct, also across
  // processes sharing a folder.
  static std::atomic<int> serial{0};
  const std::filesystem::path base =
      std::filesystem::path(folder) / ("sentence_" + std::to_string(getpid()) + "_" +
                                       std::to_string(serial.fetch_add(1)));
  // The .wav, .raw and .log files stay in folder, and both program runs write to the same log.
  const std::string wav = base.string() + ".wav";
  const std::string raw = base.string() + ".raw";
  const std::string log = base.string() + ".log";
  // No dither on the conversion to 16 bits: the same text gives the same
  // samples.
  if (!RunProgram({"/usr/bin/espeak-ng", "-v", voice, "-w", wav, text}, log) ||
      !RunProgram({"/usr/bin/sox", "-D", wav, "-r", std::to_string(rate), "-c",
                   std::to_string(channels), "-b", "16", "-e", "signed-integer", "-t", "raw", raw},
                  log))
    return {};
  std::ifstream file(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A trailing odd byte is dropped, and samples are read as raw bytes in host byte order.
  std::vector<int16_t> pcm(bytes.size() / sizeof(int16_t));
  std::copy(bytes.begin(), bytes.begin() + pcm.size() * sizeof(int16_t),
            reinterpret_cast<char*>(pcm.data()));
  return pcm;
}

}  // namespace tamrel::test
