// The Chinese rule families on their own: the golden rows each family settles
// alone, and the cases only a family shows (texts it must leave untouched).
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/frontend/chinese_date_time_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_document_code_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_duration_ratio_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_height_game_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_money_phone_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_number_form_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_ordinal_number_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_phone_code_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_year_date_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"
#include "testing/tts/golden_rows.h"

namespace tamrel::kelvora::tts {
namespace {

using Family = std::function<std::string(const std::string&)>;

// The family names of the golden file.
const std::map<std::string, Family>& Families() {
  static const auto* const families = new std::map<std::string, Family>{
      {"dates", ApplyDateRules},
      {"times", ApplyTimeRules},
      {"temperatures", ApplyTemperatureRules},
      {"dotted numbers", ApplyDottedNumberRule},
      {"fractions and percentages", ApplyFractionPercentRules},
      {"ranges", ApplyRangeRule},
      {"phone numbers", ApplyPhoneNumberRules},
      {"codes", ApplyCodeRules},
      {"counted units", ApplyCountedUnitRule},
      {"ordinals", ApplyOrdinalRule},
      {"plain numbers", ApplyPlainNumberRule},
      {"document codes", ApplyDocumentCodeRules},
      {"durations", ApplyDurationRule},
      {"ratios", ApplyRatioRules},
      {"years", ApplyYearRules},
      {"month-days", ApplyMonthDayRules},
      {"heights", ApplyHeightRule},
      {"game terms", ApplyGameTermRules},
      {"money", ApplyMoneyRule},
      {"phone codes", ApplyPhoneCodeRules},
  };
  return *families;
}

std::vector<test::GoldenRow> GoldenRows() {
  return test::ReadGoldenRows(KELVORA_CHINESE_GOLDEN_FILE);
}

TEST(ChineseTextRulesTest, GoldenFileIsWellFormed) {
  const std::vector<test::GoldenRow> rows = GoldenRows();
  ASSERT_GE(rows.size(), 289u);
  std::set<std::pair<std::string, std::string>> seen;
  for (const test::GoldenRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "line " << row.line << ": " << row.input);
    // An empty entry: the example states a family's result only.
    EXPECT_TRUE(row.entry == "text" || row.entry == "english" || row.entry == "document" ||
                row.entry.empty());
    EXPECT_TRUE(!row.entry.empty() || Families().count(row.family));
    EXPECT_TRUE(row.note.empty() || row.note == "derived");
    EXPECT_TRUE(seen.insert({row.input, row.entry}).second) << "duplicate row";
  }
}

// Each family settles its golden rows alone, and a second run over its own
// output changes nothing: no reading holds digits a rule could take again.
// Guards that copy back the last byte of a character leave it whole.
TEST(ChineseTextRulesTest, FamiliesSettleTheirGoldenRows) {
  // A date left alone only because a digit follows it is read by a second
  // run, once the family has read that digit.
  const std::set<std::string> kReadAgain = {"1999～2000年2001-2002年", "3月5日3月6日"};
  int checked = 0;
  for (const test::GoldenRow& row : GoldenRows()) {
    const auto family = Families().find(row.family);
    if (family == Families().end())
      continue;
    SCOPED_TRACE(testing::Message() << "line " << row.line << " (" << row.family << ")");
    EXPECT_EQ(family->second(row.input), row.expected) << row.input;
    if (!kReadAgain.count(row.input)) {
      EXPECT_EQ(family->second(row.expected), row.expected);
    }
    std::vector<Utf8CodePoint> codepoints;
    EXPECT_EQ(DecodeUtf8(family->second(row.input), &codepoints), 0);
    ++checked;
  }
  EXPECT_GE(checked, 247);
}

TEST(ChineseTextRulesTest, FamiliesLeaveWhatTheyDoNotRead) {
  struct Case {
    const char* family;
    std::string input;
    std::string output;
  };
  const Case kCases[] = {
      {"dates", "2024年13月", "2024年13月"},
      {"dates", "2024年3月5", "2024年3月5"},
      {"dates", "12345年", "12345年"},
      {"dates", "2024-13-05", "2024-13-05"},
      {"dates", "2024年3月5日14:30", "2024年3月5日14:30"},
      {"dates", "2020年,2021年", "二零二零年,二零二一年"},
      {"dates", "2024-3/5 2024.03-05", "二零二四年三月五日 二零二四年三月五日"},
      {"times", "24:00", "24:00"},
      {"times", "8:5", "8:5"},
      {"times", "1:23:45:67", "1:23:45:67"},
      {"times", "12:345", "12:345"},
      {"times", "8:05~9:00:30", "八点零五分到九点三十秒"},
      {"temperatures", "5°", "5°"},
      {"temperatures", "1~2°C3度", "一到二摄氏度三度"},
      {"fractions and percentages", "1/2/3", "二分之一/3"},
      {"fractions and percentages", "5-10%", "5负百分之十"},
      {"fractions and percentages", "3 %", "3 %"},
      {"ranges", "2-3-4", "二到三-4"},
      {"ranges", "138-1234-5678", "一百三十八到一千两百三十四-5678"},
      {"ranges", "3 - 5", "3 - 5"},
      {"dotted numbers", "1.2", "1.2"},
      // Both numbers found: the first match gives its trailing space back and
      // the second search starts at ^.
      {"phone numbers", "13812345678 13912345678", "幺三八幺二三四五六七八 幺三九幺二三四五六七八"},
      {"phone numbers", "813812345678", "813812345678"},
      {"phone numbers", "138123456789", "138123456789"},
      {"phone numbers", "12345678901", "12345678901"},
      {"phone numbers", "1381234567", "1381234567"},
      {"phone numbers", "+86  13812345678", "+86  幺三八幺二三四五六七八"},
      {"phone numbers", "0755-1234-56789", "0755-1234-56789"},
      {"phone numbers", "中12345678中", "中幺二三四五六七八中"},
      {"codes", "第5号", "第5号"},
      {"codes", "代码12a", "代码幺二a"},
      {"codes", "12345678", "12345678"},
      {"counted units", "1.5个", "1.5个"},
      {"counted units", "2.5斤", "2.5斤"},
      {"counted units", "3多个", "3多个"},
      {"counted units", "5余斤", "5余斤"},
      {"counted units", "3个月", "三个月"},
      {"counted units", "2块钱", "两块钱"},
      {"counted units", "2块", "两块"},
      {"counted units", "3 个", "3 个"},
      {"counted units", "2月2日", "二月两日"},
      {"counted units", "中2个", "中两个"},
      {"ordinals", "第3", "第3"},
      {"plain numbers", "12a34", "十二a三十四"},
      // \d and \s take neither full-width digits nor the ideographic space.
      {"document codes", "密码是１２３", "密码是１２３"},
      {"document codes", "密码\u3000123", "密码\u3000123"},
      {"document codes", "密码\t 5", "密码是五"},
      {"document codes", "a座12", "a座12"},
      {"document codes", "G12次G3次", "G幺二次G三次"},
      {"durations", "倒计时１:00:00", "倒计时１:00:00"},
      {"ratios", "比分\u30003:2", "比分\u30003:2"},
      {"ratios", "MP 1 / 2", "MP 一比二"},
      {"dotted numbers", "1..2.3.4", "1..二点三点四"},
      {"years", "1998-2005年，2019届，1990年代", "一九九八到二零零五年，二零一九届，一九九零年代"},
      {"years", "9900后", "9900后"},
      {"month-days", "3月5日 12/25", "三月五日 十二月二十五日"},
      // The second search starts at "03": the guard still sees the "2/"
      // the first match consumed, and the date is left alone.
      {"month-days", "01/02/03/04", "一月二日/03/04"},
      // The first rule sees "5年" before the month; the slash date comes after.
      {"month-days", "12/25年3月5日", "十二月二十五日年3月5日"},
      {"heights", "1米75和2米", "一米七五和2米"},
      {"game terms", "Lv.1 lV.2 CD 3s", "等级一 等级二 CD 三秒"},
      {"game terms", "CD 5s5", "CD 5s5"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(Families().at(c.family)(c.input), c.output) << c.family << ": " << c.input;
}

TEST(ChineseTextRulesTest, ReadsPhoneNumbersInPieces) {
  EXPECT_EQ(ReadPhoneNumber("+86 138--1234 "), "八六，幺三八，幺二三四");
  EXPECT_EQ(ReadPhoneNumber("-"), "");
  EXPECT_EQ(ReadPhoneNumber("4001234567"), "四零零幺二三四五六七");
}

// Whatever bytes the guards take and give back, the text stays valid UTF-8,
// and after the code and plain-number rules no ASCII digit is left.
TEST(ChineseTextRulesTest, CodeAndPlainRulesLeaveNoDigit) {
  static const char* const kParts[] = {"中", "多", "个", "月", "号", "第", "编号", "a", "Z",
                                       ".", "-", "+", " ", "，", "/", ":", "%", "元", "两"};
  std::mt19937 random(11);
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    for (int k = static_cast<int>(random() % 30); k > 0; --k) {
      if (random() % 2) {
        text += kParts[random() % std::size(kParts)];
      } else {
        for (int d = 1 + static_cast<int>(random() % 19); d > 0; --d)
          text.push_back(static_cast<char>('0' + random() % 10));
      }
    }
    SCOPED_TRACE(text);
    const std::string plain = ApplyPlainNumberRule(ApplyCodeRules(text));
    ASSERT_EQ(plain.find_first_of("0123456789"), std::string::npos) << plain;
    std::vector<Utf8CodePoint> codepoints;
    ASSERT_EQ(DecodeUtf8(plain, &codepoints), 0);
    const std::string chain = ApplyPlainNumberRule(
        ApplyCountedUnitRule(ApplyCodeRules(ApplyPhoneNumberRules(text))));
    ASSERT_EQ(chain.find_first_of("0123456789"), std::string::npos) << chain;
    ASSERT_EQ(DecodeUtf8(chain, &codepoints), 0);
  }
}

TEST(ChineseTextRulesTest, ReadsCodeAndDurationFields) {
  EXPECT_EQ(ReadOrderCode("AB-12-C3"), "AB杠幺二杠C三");
  EXPECT_EQ(ReadOrderCode("X0-"), "X零杠");
  const struct {
    const char* digits;
    const char* reading;
  } kFields[] = {{"", ""}, {"00", ""}, {"000", ""}, {"05", "五小时"}, {"200", "两百小时"},
                 {"2", "二小时"}, {"12", "十二小时"}};
  for (const auto& field : kFields)
    EXPECT_EQ(ReadDurationField(field.digits, "小时"), field.reading) << field.digits;
}

TEST(ChineseTextRulesTest, ReadsClockTimeFields) {
  struct Case {
    const char* digits;
    const char* reading;
  };
  const Case kFields[] = {{"00", ""}, {"", ""}, {"05", "零五"}, {"30", "三十"},
                          {"10", "十"}, {"0", ""},  {"7", "七"},   {"005", "零五"}};
  for (const Case& c : kFields)
    EXPECT_EQ(ReadMinuteOrSecond(c.digits), c.reading) << c.digits;

  EXPECT_EQ(ReadClockTime("08", "05", ""), "八点零五分");
  EXPECT_EQ(ReadClockTime("12", "00", "00"), "十二点");
  EXPECT_EQ(ReadClockTime("0", "00", "09"), "零点零九秒");
  EXPECT_EQ(ReadClockTime("23", "59", "59"), "二十三点五十九分五十九秒");
}

}  // namespace
}  // namespace tamrel::kelvora::tts
