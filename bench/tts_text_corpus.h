// Seeded mixed Chinese and English text in the shape of news copy, for the
// text frontend's benchmarks: Han clauses with full-width punctuation, English
// words and names, numbers, dates, prices, percentages and host names.
#ifndef BENCH_TTS_TEXT_CORPUS_H_
#define BENCH_TTS_TEXT_CORPUS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tamrel::bench {

// About `bytes` bytes (whole sentences, so a little more).
inline std::string MixedNewsText(size_t bytes, uint32_t seed = 1) {
  // Every character here is three bytes in UTF-8, so the loop below cuts the literal into one
  // 3-byte string per character.
  static const char kHan[] =
      "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也"
      "能下过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现"
      "实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表"
      "间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系"
      "军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资"
      "边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据";
  // Abbreviations, mixed case and words with a dot or hyphen sit among the plain words.
  static const char* const kWords[] = {
      "the",    "market", "report", "said",   "growth", "China",  "AI",     "company",
      "data",   "model",  "Apple",  "Beijing", "GDP",   "CEO",    "online", "users",
      "Dr.",    "Smith",  "news",   "price",  "iPhone", "app",    "OK",     "Wi-Fi"};
  // Repeated entries weight the draw: the full-width comma is chosen two times in five, and the
  // ASCII period closes one sentence in five.
  static const char* const kClauseEnds[] = {"，", "，", "、", "；", "："};
  static const char* const kSentenceEnds[] = {"。", "。", "！", "？", "."};
  std::vector<std::string> han;
  // The bound sizeof(kHan) - 1 leaves out the terminating NUL, and i + 3 <= bound stops before any
  // partial piece.
  for (size_t i = 0; i + 3 <= sizeof(kHan) - 1; i += 3)
    han.emplace_back(kHan + i, 3);

  // The fixed seed gives the same text for the same bytes and seed on every run and machine.
  std::mt19937 random(seed);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  std::string text;
  // The extra 256 bytes leave room for the last sentence, which runs past the target.
  text.reserve(bytes + 256);
  // Size is checked only between sentences, so the text ends on a sentence end or a newline.
  while (text.size() < bytes) {
    // Each sentence has 1 to 4 clauses, and each clause 2 to 5 parts.
    const size_t clauses = 1 + pick(4);
    for (size_t c = 0; c < clauses; ++c) {
      const size_t parts = 2 + pick(4);
      for (size_t p = 0; p < parts; ++p) {
        // Out of ten draws, one gives a space-padded English word, one a number from 0 to 99999,
        // one a date, percentage, price or host name, and seven a run of Han characters.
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
            // Years span 1990 to 2029 and days 1 to 28. A draw of 42 then 7 gives "42.7%", and a
            // price's fraction is always two digits, from 10 to 99.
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
            // Each Han run is 2 to 7 characters.
            for (size_t n = 2 + pick(6); n > 0; --n)
              text += han[pick(han.size())];
        }
      }
      text += c + 1 < clauses ? kClauseEnds[pick(std::size(kClauseEnds))]
                              : kSentenceEnds[pick(std::size(kSentenceEnds))];
    }
    // About one sentence in six is followed by a newline.
    if (pick(6) == 0)
      text += "\n";
  }
  return text;
}

// `text` cut into slices of about `size` bytes at character boundaries.
inline std::vector<std::string> SliceText(const std::string& text, size_t size) {
  std::vector<std::string> slices;
  size_t start = 0;
  while (start < text.size()) {
    // A cut falling on a continuation byte moves forward to the next lead byte. With size 2048 and
    // a 3-byte character starting at byte 2047, the slice grows to 2050 bytes, so a slice can
    // exceed size by up to three bytes. Joined in order, the slices give back the text, and an
    // empty text yields no slices.
    size_t end = std::min(start + size, text.size());
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      ++end;
    slices.push_back(text.substr(start, end - start));
    start = end;
  }
  return slices;
}

// For slices from SliceText this equals the length of the sliced text.
inline size_t TotalBytes(const std::vector<std::string>& slices) {
  size_t bytes = 0;
  for (const std::string& slice : slices)
    bytes += slice.size();
  return bytes;
}

// About `bytes` bytes of news-style Han text dense in the forms the Chinese
// normaliser reads: dates, clock times and their ranges, temperatures,
// versions and addresses, fractions, percentages, ranges, phone numbers,
// codes, counts with measure words, ordinals, money and plain numbers.
inline std::string NumberDenseNewsText(size_t bytes, uint32_t seed = 1) {
  static const char* const kHan[] = {"今天", "公司", "报告", "显示", "市场", "价格", "上涨",
                                     "预计", "用户", "时间", "北京", "会议", "开始", "结束"};
  std::mt19937 random(seed);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  // The first digit is 1 to 9, so no number has a leading zero, and number(1) is a single digit
  // from 1 to 9.
  auto number = [&](size_t digits) {
    std::string out = std::to_string(1 + pick(9));
    while (out.size() < digits)
      out.push_back(static_cast<char>('0' + pick(10)));
    return out;
  };
  std::string text;
  text.reserve(bytes + 256);
  while (text.size() < bytes) {
    text += kHan[pick(std::size(kHan))];
    // Sixteen draws give fifteen number forms, and the last one adds only a comma. Each form
    // follows one Han word from the list.
    switch (pick(16)) {
      case 0: text += number(4) + "年" + std::to_string(1 + pick(12)) + "月" +
                      std::to_string(1 + pick(28)) + "日"; break;
      case 1: text += number(4) + "-0" + std::to_string(1 + pick(9)) + "-1" +
                      std::to_string(pick(10)); break;
      case 2: text += std::to_string(pick(24)) + ":" + std::to_string(10 + pick(50)); break;
      case 3: text += std::to_string(8 + pick(4)) + ":00-1" + std::to_string(pick(9)) + ":30"; break;
      case 4: text += "-" + std::to_string(pick(20)) + "~" + std::to_string(pick(30)) + "℃"; break;
      case 5: text += number(1) + "." + number(1) + "." + number(2); break;
      case 6: text += number(1) + "/" + number(2); break;
      case 7: text += number(2) + "." + number(1) + "%"; break;
      case 8: text += number(2) + "-" + number(3); break;
      case 9: text += "13" + number(9); break;
      case 10: text += "验证码" + number(6); break;
      case 11: text += number(1 + pick(3)) + "个"; break;
      case 12: text += "第" + number(1 + pick(2)) + "章"; break;
      case 13: text += "¥" + number(1 + pick(4)) + "." + number(2); break;
      case 14: text += number(1 + pick(6)); break;
      default: text += "，"; break;
    }
    // One word-and-form unit in five is followed by a full stop.
    if (pick(5) == 0)
      text += "。";
  }
  return text;
}

// About `bytes` bytes of news sentences (MixedNewsText) alternating with chat
// lines in the forms the document rules read: passwords, rooms, seats, codes,
// order and train numbers, countdowns, scores and HP pairs, year ranges,
// decades, generations, centuries, month-day dates, heights and game terms.
inline std::string NewsAndChatText(size_t bytes, uint32_t seed = 1) {
  static const char* const kChat[] = {"好的", "收到", "我看看", "哈哈", "快点", "明天见", "在吗"};
  const std::string news = MixedNewsText(bytes, seed);
  // The seed differs from the one given to MixedNewsText, so the chat draws do not replay that
  // text's choices.
  std::mt19937 random(seed + 1);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  auto digits = [&](size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i)
      out.push_back(static_cast<char>('0' + pick(10)));
    return out;
  };
  // This returns a number from 1 to limit, so two(2000) gives 1 to 2000.
  auto two = [&](size_t limit) { return std::to_string(pick(limit) + 1); };
  std::string text;
  text.reserve(bytes + 256);
  size_t position = 0;
  while (text.size() < bytes) {
    // One news sentence is copied up to and including its three-byte full stop. With no full stop
    // left, the rest is copied and position wraps to 0, so the news repeats when the chat lines
    // push the output past its length.
    const size_t end = news.find("。", position);
    const size_t next = end == std::string::npos ? news.size() : end + 3;
    text.append(news, position, next - position);
    position = next < news.size() ? next : 0;
    text += kChat[pick(std::size(kChat))];
    switch (pick(20)) {
      case 0: text += "密码是" + digits(6); break;
      case 1: text += "No." + two(2000) + "房间"; break;
      case 2: text += "B座-" + digits(3) + "，C" + two(20) + "-" + two(9) + "号"; break;
      case 3: text += "航班：A-" + digits(3) + "，订单号：AB-" + digits(2) + "-C" + digits(1); break;
      case 4: text += "G" + digits(4) + "次"; break;
      case 5: text += "倒计时：" + two(9) + ":" + std::to_string(10 + pick(50)) + ":0" + two(9); break;
      case 6: text += "比分" + two(5) + ":" + two(5) + "，以" + two(3) + ":" + two(3) + "战胜"; break;
      case 7: text += "HP " + two(500) + "/" + two(1000) + "，MP" + two(99) + " / 100"; break;
      case 8: text += std::to_string(1980 + pick(40)) + "-" + std::to_string(2000 + pick(25)) + "年"; break;
      case 9: text += std::to_string(1950 + 10 * pick(7)) + "年代，" + std::to_string(10 * pick(10)) + "后"; break;
      case 10: text += two(21) + "世纪，" + std::to_string(2000 + pick(25)) + "届"; break;
      case 11: text += two(12) + "月" + two(28) + "日"; break;
      case 12: text += "0" + two(9) + "/1" + two(9) + "见"; break;
      case 13: text += "身高1米" + std::to_string(50 + pick(40)); break;
      case 14: text += "经验值+" + two(5000) + "，CD " + two(60) + "s"; break;
      case 15: text += "Lv." + two(99) + "了"; break;
      default: text += "，" + two(99) + "个人"; break;
    }
    // Each chat line ends with a full stop or a newline, one time in two each.
    text += pick(2) == 0 ? "。" : "\n";
  }
  return text;
}

// Runs of whole words with at most `letters` ASCII letters each, as the
// segmenter's groups give the English G2P.
inline std::vector<std::string> EnglishRuns(const std::string& text, size_t letters) {
  // The result starts with one empty run and is never empty: an empty text gives one empty string.
  // Each word keeps its trailing space, tab or newline.
  std::vector<std::string> runs(1);
  size_t count = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of(" \t\n", start);
    end = end == std::string::npos ? text.size() : end + 1;
    size_t word_letters = 0;
    for (size_t i = start; i < end; ++i)
      word_letters += (text[i] | 0x20) >= 'a' && (text[i] | 0x20) <= 'z';
    // A new run starts when a word would push the count past the limit, unless the current run is
    // still empty, so a word longer than the limit gets a run to itself. With a limit of 10 and
    // three five-letter words, the first two share a run and the third starts the next one.
    if (count + word_letters > letters && !runs.back().empty()) {
      runs.emplace_back();
      count = 0;
    }
    runs.back().append(text, start, end - start);
    count += word_letters;
    start = end;
  }
  return runs;
}

// About 1 MB of English prose: Debian's fortunes, repeated; empty when the
// package is missing.
inline const std::string& EnglishProse() {
  // Built on first call and not freed. A fortune file that is missing adds nothing to the text.
  static const std::string* text = [] {
    auto* t = new std::string;
    const std::string folder = "/usr/share/games/fortunes/";
    std::string all;
    for (const char* name : {"fortunes", "literature", "people", "science", "humorists",
                             "wisdom", "politics", "education"}) {
      std::ifstream in(folder + name);
      std::stringstream buffer;
      buffer << in.rdbuf();
      all += buffer.str();
    }
    // The empty check keeps this loop from spinning forever when no fortune file could be read.
    while (!all.empty() && t->size() < (1 << 20))
      *t += all;
    // The text is cut to exactly 1 MiB, which can split a multibyte character at the end; the loop
    // below removes any such partial character.
    t->resize(std::min(t->size(), size_t{1} << 20));
    // Whole UTF-8 sequences only.
    while (!t->empty() && (static_cast<uint8_t>(t->back()) & 0x80))
      t->pop_back();
    return t;
  }();
  return *text;
}

}  // namespace tamrel::bench

#endif  // BENCH_TTS_TEXT_CORPUS_H_
