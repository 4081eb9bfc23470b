// The Chinese rule families on their own: the golden rows each family settles
// alone, and the cases only a family shows (texts it must leave untouched).
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/frontend/chinese_date_time_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_number_form_rules.h"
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
  };
  return *families;
}

std::vector<test::GoldenRow> GoldenRows() {
  return test::ReadGoldenRows(KELVORA_CHINESE_GOLDEN_FILE);
}

TEST(ChineseTextRulesTest, GoldenFileIsWellFormed) {
  const std::vector<test::GoldenRow> rows = GoldenRows();
  ASSERT_GE(rows.size(), 65u);
  std::set<std::pair<std::string, std::string>> seen;
  for (const test::GoldenRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "line " << row.line << ": " << row.input);
    EXPECT_TRUE(row.entry == "text" || row.entry == "document");
    EXPECT_TRUE(row.note.empty() || row.note == "derived");
    EXPECT_TRUE(seen.insert({row.input, row.entry}).second) << "duplicate row";
  }
}

// Each family settles its golden rows alone, and a second run over its own
// output changes nothing: no reading holds digits a rule could take again.
TEST(ChineseTextRulesTest, FamiliesSettleTheirGoldenRows) {
  int checked = 0;
  for (const test::GoldenRow& row : GoldenRows()) {
    const auto family = Families().find(row.family);
    if (family == Families().end())
      continue;
    SCOPED_TRACE(testing::Message() << "line " << row.line << " (" << row.family << ")");
    EXPECT_EQ(family->second(row.input), row.expected) << row.input;
    EXPECT_EQ(family->second(row.expected), row.expected);
    ++checked;
  }
  EXPECT_GE(checked, 48);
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
      {"dotted numbers", "1..2.3.4", "1..二点三点四"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(Families().at(c.family)(c.input), c.output) << c.family << ": " << c.input;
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
