// Seeded mixed Chinese and English text in the shape of news copy, for the
// text frontend's benchmarks: Han clauses with full-width punctuation, English
// words and names, numbers, dates, prices, percentages and host names.
#ifndef BENCH_TTS_TEXT_CORPUS_H_
#define BENCH_TTS_TEXT_CORPUS_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tamrel::bench {

// About `bytes` bytes (whole sentences, so a little more).
inline std::string MixedNewsText(size_t bytes, uint32_t seed = 1) {
  static const char kHan[] =
      "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也"
      "能下过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现"
      "实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表"
      "间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系"
      "军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资"
      "边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据";
  static const char* const kWords[] = {
      "the",    "market", "report", "said",   "growth", "China",  "AI",     "company",
      "data",   "model",  "Apple",  "Beijing", "GDP",   "CEO",    "online", "users",
      "Dr.",    "Smith",  "news",   "price",  "iPhone", "app",    "OK",     "Wi-Fi"};
  static const char* const kClauseEnds[] = {"，", "，", "、", "；", "："};
  static const char* const kSentenceEnds[] = {"。", "。", "！", "？", "."};
  std::vector<std::string> han;
  for (size_t i = 0; i + 3 <= sizeof(kHan) - 1; i += 3)
    han.emplace_back(kHan + i, 3);

  std::mt19937 random(seed);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  std::string text;
  text.reserve(bytes + 256);
  while (text.size() < bytes) {
    const size_t clauses = 1 + pick(4);
    for (size_t c = 0; c < clauses; ++c) {
      const size_t parts = 2 + pick(4);
      for (size_t p = 0; p < parts; ++p) {
        switch (pick(10)) {
          case 0:
            text += " ";
            text += kWords[pick(std::size(kWords))];
            text += " ";
            break;
          case 1:
            text += std::to_string(pick(100000));
            break;
          case 2: {
            const size_t kind = pick(4);
            if (kind == 0)
              text += std::to_string(1990 + pick(40)) + "年" + std::to_string(1 + pick(12)) +
                      "月" + std::to_string(1 + pick(28)) + "日";
            else if (kind == 1)
              text += std::to_string(pick(100)) + "." + std::to_string(pick(10)) + "%";
            else if (kind == 2)
              text += "¥" + std::to_string(pick(10000)) + "." + std::to_string(10 + pick(90));
            else
              text += "www.example" + std::to_string(pick(10)) + ".com";
            break;
          }
          default:
            for (size_t n = 2 + pick(6); n > 0; --n)
              text += han[pick(han.size())];
        }
      }
      text += c + 1 < clauses ? kClauseEnds[pick(std::size(kClauseEnds))]
                              : kSentenceEnds[pick(std::size(kSentenceEnds))];
    }
    if (pick(6) == 0)
      text += "\n";
  }
  return text;
}

}  // namespace tamrel::bench

#endif  // BENCH_TTS_TEXT_CORPUS_H_
