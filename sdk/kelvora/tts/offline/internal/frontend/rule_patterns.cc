#include "sdk/kelvora/tts/offline/internal/frontend/rule_patterns.h"

#include <array>
#include <mutex>

namespace tamrel::kelvora::tts {

namespace {

constexpr RulePatternInfo kPatterns[] = {
    // Every number the text rules leave: an optional minus, digits with an
    // optional fraction, or a point and digits.
    {RulePattern::kPlainNumber, "plain number", R"(-?(?:\d+(?:\.\d+)?|\.\d+))", false},
    // An e-mail address kept whole inside Han text.
    {RulePattern::kEmailAddress, "e-mail address",
     R"([A-Za-z][A-Za-z0-9._%+\-]*@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})", false},
    {RulePattern::kDateWithYear, "date with year",
     R"((^|[^0-9])(\d{4}|\d{2})年(?:(1[0-2]|0?[1-9])月)?(?:(3[01]|[12][0-9]|0?[1-9])(日|号))?(?![0-9]))",
     false},
    {RulePattern::kNumericDate, "numeric date",
     R"((^|[^0-9])(\d{4})[- /.](1[012]|0?[1-9])[- /.](3[01]|[12][0-9]|0?[1-9])(?![0-9]))", false},
    {RulePattern::kClockTimeRange, "clock time range",
     R"((^|[^0-9:])([01]?[0-9]|2[0-3]):([0-5][0-9])(?::([0-5][0-9]))?(?:~|～|-|–|—)([01]?[0-9]|2[0-3]):([0-5][0-9])(?::([0-5][0-9]))?(?![0-9:]))",
     false},
    {RulePattern::kClockTime, "clock time",
     R"((^|[^0-9:])([01]?[0-9]|2[0-3]):([0-5][0-9])(?::([0-5][0-9]))?(?![0-9:]))", false},
    {RulePattern::kTemperatureRange, "temperature range",
     R"((-?\d+(?:\.\d+)?)(?:~|～|-|–|—)(-?\d+(?:\.\d+)?)(°C|℃|度|摄氏度))", false},
    {RulePattern::kTemperature, "temperature", R"((-?)(\d+(?:\.\d+)?)(°\s*C|℃|度|摄氏度))", false},
    {RulePattern::kDottedNumber, "dotted number", R"(\d+(?:\.\d+){2,})", false},
    {RulePattern::kFraction, "fraction", R"((-?)(\d+)/(\d+))", false},
    {RulePattern::kPercentage, "percentage", R"((-?)(\d+(?:\.\d+)?)(?:%|％))", false},
    {RulePattern::kNumberRange, "number range",
     R"((-?(?:\d+(?:\.\d+)?|\.\d+))(?:~|～|-|–|—)(-?(?:\d+(?:\.\d+)?|\.\d+)))", false},
};

constexpr size_t kPatternCount = std::size(kPatterns);

constexpr bool RowsInOrder() {
  for (size_t i = 0; i < kPatternCount; ++i) {
    if (static_cast<size_t>(kPatterns[i].id) != i)
      return false;
  }
  return true;
}
static_assert(RowsInOrder(), "kPatterns rows must follow RulePattern");

struct CompiledPatterns {
  std::array<std::once_flag, kPatternCount> once;
  std::array<const RuleRegex*, kPatternCount> regex = {};
};

}  // namespace

std::span<const RulePatternInfo> RulePatternTable() {
  return kPatterns;
}

const RuleRegex& GetRuleRegex(RulePattern id) {
  static CompiledPatterns* const compiled = new CompiledPatterns();
  const size_t index = static_cast<size_t>(id);
  std::call_once(compiled->once[index], [index] {
    const RulePatternInfo& info = kPatterns[index];
    compiled->regex[index] = new RuleRegex(info.name, info.source, info.icase);
  });
  return *compiled->regex[index];
}

}  // namespace tamrel::kelvora::tts
