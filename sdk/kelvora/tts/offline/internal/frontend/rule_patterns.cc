/*
 * Holds the one table of rule patterns, one row per RulePattern with a display name, an
 * ECMAScript-syntax source and a caseless flag, and turns rows into compiled RuleRegex objects
 * only when first asked for. A compile-time check ties each row's position to its enum value, so
 * GetRuleRegex can index the table directly by id. Compiled patterns live in a leaked,
 * process-wide store guarded by one once_flag per row. ApplyRuleFamily is the usual caller: it
 * resolves each rule's pattern through GetRuleRegex and chains the replacements.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/rule_patterns.h"

#include <array>
#include <mutex>

#include "sdk/kelvora/tts/offline/internal/frontend/rule_engine.h"

namespace tamrel::kelvora::tts {

namespace {

// Rows must stay in exactly the RulePattern order; adding a pattern means adding its enumerator
// and its row at the same position. Sources are matched byte by byte with ASCII \d, so full-width
// digits never match and [^0-9] consumes a single byte of a multi-byte Han character. Many rows
// begin with a consumed boundary group such as (^|[^0-9]). For example, kClockTime on "at 9:05"
// matches " 9:05": group 1 is " ", group 2 "9", group 3 "05", and group 4 is unset, so a
// replacement that drops group 1 also drops that space.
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
    {RulePattern::kMobileNumber, "mobile number",
     R"((^|[^0-9])((?:\+?86 ?)?1(?:[38][0-9]|5[0-35-9]|7[678]|9[89])[0-9]{8})([^0-9]|$))", false},
    {RulePattern::kLandlineNumber, "landline number",
     R"((^|[^0-9])(0[0-9]{2,3}-[0-9]{3,4}-[0-9]{4})([^0-9]|$))", false},
    {RulePattern::kAreaCodeNumber, "area code number",
     R"((^|[^0-9])(0(?:10|2[1-3]|[3-9][0-9]{2})-?[1-9][0-9]{6,7}|[1-9][0-9]{7})([^0-9]|$))", false},
    {RulePattern::kServiceNumber, "400 number",
     R"((^|[^0-9])(400-?[0-9]{3}-?[0-9]{4})([^0-9]|$))", false},
    {RulePattern::kKeywordCode, "keyword code",
     R"((编号|工号|验证码|房间号|代码)(\d+))", false},
    {RulePattern::kNumberSignCode, "numbered 号 code",
     R"(第(\d{2,})号)", false},
    {RulePattern::kLongDigitRun, "long digit run",
     R"(\d{9,})", false},
    {RulePattern::kCountedUnit, "counted unit",
     R"((^|[^0-9.])(\d+)([多余几+]?)(块钱|小时|公里|千克|克|毫克|毫升|毫米|厘米|平方米|立方米|个月|个|只|条|人|名|位|家|户|层|件|本|页|岁|年|月|日|天|周|季|秒|分|刻|元|块|角|毛|钱|两|斤|吨|升|盘|碗|杯|瓶|袋|盒|箱|辆|座|场|回|套|段|支|张|颗|粒|堆|道|面|片|门|科|束|米))", false},
    {RulePattern::kOrdinal, "ordinal",
     R"(第(\d+)(章|卷|节|回|幕|部|季|集|层|页|名|位|次|号|年|月|日|天|周|场|轮|册|个|人))", false},
    {RulePattern::kPassword, "password",
     R"((密码)(?:是|为|：|:)?\s*(\d+))", false},
    {RulePattern::kRoomNumber, "room number",
     R"((?:No|NO|no)\.?\s*(\d+)(?:号房间|房间))", false},
    {RulePattern::kBuildingSeat, "building seat",
     R"(([A-Z])座(?:-|–|—)?(\d+))", false},
    {RulePattern::kLetterNumberCode, "letter and number code",
     R"(([A-Z])(\d+)(?:-|–|—)(\d+)(号))", false},
    {RulePattern::kLetteredCode, "lettered code",
     R"((任务编号|编号|舰船|航班|列车)(\s*(?:：|:)?\s*)([A-Z])(?:-|–|—)(\d+))", false},
    {RulePattern::kOrderNumber, "order number",
     R"((订单号\s*(?:：|:)?\s*)([A-Z][A-Z0-9]*(?:-[A-Z0-9]+)+))", false},
    {RulePattern::kTrainNumber, "train number",
     R"(([GDCZTKN])(\d{1,4})次)", false},
    {RulePattern::kDuration, "duration",
     R"((剩余时间|倒计时|时长|用时|耗时)(\s*(?:是|为|：|:)?\s*)(\d{1,3}):([0-5]\d):([0-5]\d)(?!\d))", false},
    {RulePattern::kKeywordRatio, "keyword ratio",
     R"((人数比例|比例|比分)(\s*(?:是|为|：|:)?\s*)(\d+(?:\.\d+)?)(?:：|:)(\d+(?:\.\d+)?))", false},
    {RulePattern::kPointsRatio, "points ratio",
     R"((HP|MP)\s*(\d+)\s*/\s*(\d+))", false},
    {RulePattern::kScoreRatio, "score ratio",
     R"((以\s*)(\d+)(?:：|:)(\d+)(\s*(?:战胜|击败|获胜)))", false},
    {RulePattern::kYearRange, "year range",
     R"((^|[^0-9])(\d{4})(?:~|～|-|–|—)(\d{4})年(?![0-9]))", false},
    {RulePattern::kGraduatingClass, "graduating class",
     R"((^|[^0-9])(\d{4})(届)(?![0-9]))", false},
    {RulePattern::kFourDigitDecade, "four-digit decade",
     R"((^|[^0-9])(\d{4})(年代)(?![0-9]))", false},
    {RulePattern::kTwoDigitDecade, "two-digit decade",
     R"((^|[^0-9])(\d{2})(年代)(?![0-9]))", false},
    {RulePattern::kGeneration, "generation",
     R"((^|[^0-9])(\d{2})(后)(?![0-9]))", false},
    {RulePattern::kCentury, "century",
     R"((^|[^0-9])(\d{1,2})(世纪)(?![0-9]))", false},
    {RulePattern::kMonthDay, "month and day",
     R"((^|[^0-9])(1[0-2]|0?[1-9])月(3[01]|[12][0-9]|0?[1-9])(日|号)(?![0-9]))", false},
    {RulePattern::kSlashMonthDay, "month/day",
     R"((^|[^0-9])(0[1-9]|1[0-2])/(0[1-9]|[12][0-9]|3[01])([^0-9]|$))", false},
    {RulePattern::kHeight, "height",
     R"((^|[^0-9])(\d)米(\d{1,2})(?![0-9]))", false},
    {RulePattern::kExperienceGain, "experience gain",
     R"((经验值)\s*\+\s*(\d+))", false},
    {RulePattern::kCoolDown, "cool-down",
     R"((CD)\s*(\d+)\s*s\b)", false},
    {RulePattern::kLevel, "level",
     R"(\bLv\.?\s*(\d+))", true},
    {RulePattern::kMoney, "money",
     R"((¥|￥|\$|£|€)\s*(\d+(?:\.\d+)?)(?![0-9.]))", false},
    {RulePattern::kEmergencyNumber, "emergency number",
     R"((报警电话|急救电话|火警电话|拨打)(\s*(?:是|为|：|:)?\s*)(110|119|120|122)(?!\d))", false},
    {RulePattern::kPhoneTail, "phone tail",
     R"((尾号)(\s*(?:是|为|：|:)?\s*)(\d{3,6})(?!\d))", false},
    {RulePattern::kMaskedMobile, "masked mobile number",
     R"((^|[^0-9])(1[3-9]\d)\*{3,4}(\d{4})(?![0-9]))", false},
    {RulePattern::kProtectedDateWithYear, "protected date with year",
     R"(([0-9]{4}|[0-9]{2})年((1[0-2]|0?[1-9])月)?((3[01]|[12][0-9]|0?[1-9])[日号])?)", false},
    {RulePattern::kProtectedNumericDate, "protected numeric date",
     R"([0-9]{4}([- /.])(1[012]|0?[1-9])\1(3[01]|[12][0-9]|0?[1-9]))", false},
    {RulePattern::kProtectedTimeRange, "protected time range",
     R"(([01]?[0-9]|2[0-3]):[0-5][0-9](:[0-5][0-9])?[~-]([01]?[0-9]|2[0-3]):[0-5][0-9](:[0-5][0-9])?)",
     false},
    {RulePattern::kProtectedTime, "protected time",
     R"(([01]?[0-9]|2[0-3]):[0-5][0-9](:[0-5][0-9])?)", false},
    {RulePattern::kProtectedTemperature, "protected temperature",
     R"(-?[0-9]+(\.[0-9]+)?(°C|℃|度|摄氏度))", false},
    {RulePattern::kProtectedFraction, "protected fraction", R"(-?[0-9]+/[0-9]+)", false},
    {RulePattern::kProtectedPercentage, "protected percentage", R"(-?[0-9]+(\.[0-9]+)?%)", false},
    {RulePattern::kProtectedMobileNumber, "protected mobile number",
     R"((\+?86 ?)?1([38][0-9]|5[0-35-9]|7[678]|9[89])[0-9]{8})", false},
    {RulePattern::kProtectedLandlineNumber, "protected landline number",
     R"((0(10|2[1-3]|[3-9][0-9]{2})-?[1-9][0-9]{6,7}|[1-9][0-9]{7}))", false},
    {RulePattern::kProtectedServiceNumber, "protected service number",
     R"(400-?[0-9]{3}-?[0-9]{4})", false},
    {RulePattern::kProtectedRange, "protected range",
     R"((-?([0-9]+(\.[0-9]+)?|\.[0-9]+))[-~](-?([0-9]+(\.[0-9]+)?|\.[0-9]+)))", false},
    {RulePattern::kProtectedNegativeInteger, "protected negative integer", R"(-[0-9]+)", false},
    {RulePattern::kProtectedDecimal, "protected decimal", R"(-?([0-9]+\.[0-9]+|\.[0-9]+))",
     false},
    {RulePattern::kProtectedLongDigitRun, "protected long digit run", R"([0-9]{3,})", false},
    {RulePattern::kProtectedNumber, "protected number", R"(-?([0-9]+(\.[0-9]+)?|\.[0-9]+))",
     false},
    {RulePattern::kEnglishUrl, "English web address",
     R"((?:https?://|www\.)[A-Za-z0-9._~:/?#@!$&'()*+,;=%-]+)", true},
    {RulePattern::kEnglishDigitGroupCommas, "English digit group commas",
     R"(([0-9][0-9,]+[0-9]))", false},
    {RulePattern::kEnglishNumberAbbreviation, "English number abbreviation",
     R"((^|[^A-Za-z0-9_])No\.\s*([0-9]+)(?=$|[^A-Za-z0-9_]))", true},
    {RulePattern::kEnglishFraction, "English fraction",
     R"((^|[^0-9])([0-9]+)/([0-9]+)(?=$|[^0-9]))", false},
    {RulePattern::kEnglishNumberRange, "English number range",
     R"((^|[^A-Za-z0-9_])([0-9]+)[ \t]*(?:-|–)[ \t]*([0-9]+)(?=$|[^A-Za-z0-9_]))", false},
    {RulePattern::kEnglishOrdinal, "English ordinal", R"(\b([0-9]+)(st|nd|rd|th)\b)", true},
    {RulePattern::kEnglishPercentSign, "English percent sign", R"(([0-9])[ \t]*%)", false},
    {RulePattern::kEnglishDecimal, "English decimal",
     R"((^|[^0-9])(-?)([0-9]+)\.([0-9]+)(?=$|[^0-9]))", false},
    {RulePattern::kEnglishNegativeNumber, "English negative number",
     R"((^|[^A-Za-z0-9_])-([0-9]+)(?=$|[^0-9]))", false},
    {RulePattern::kEnglishInteger, "English integer",
     R"((^|[^A-Za-z0-9_])([0-9]+)(?=$|[^A-Za-z0-9_]))", false},
    {RulePattern::kEnglishShoutedBoss, "English shouted BOSS",
     R"((^|[^A-Za-z0-9_])BOSS(?=$|[^A-Za-z0-9_]))", false},
    {RulePattern::kEnglishShoutedError, "English shouted ERROR",
     R"((^|[^A-Za-z0-9_])ERROR(?=$|[^A-Za-z0-9_]))", false},
    {RulePattern::kEnglishEmailAddress, "English e-mail address",
     R"(([A-Za-z0-9._%+\-]+)@([A-Za-z0-9.\-]+\.[A-Za-z]{2,}))", false},
    {RulePattern::kEnglishDigitRun, "English digit run", R"([0-9]+)", false},
};

// Sizes the once_flag and pointer arrays, so both always have one slot per row.
constexpr size_t kPatternCount = std::size(kPatterns);

// Evaluated only by the static_assert below, so it runs at build time. If the kEmailAddress row
// were moved above kPlainNumber, row 0 would carry id 1 and this would return false.
constexpr bool RowsInOrder() {
  for (size_t i = 0; i < kPatternCount; ++i) {
    // A row whose id differs from its index would make GetRuleRegex compile the wrong source for
    // that id.
    if (static_cast<size_t>(kPatterns[i].id) != i)
      return false;
  }
  return true;
}
// A reordered or misplaced row stops the build instead of silently mixing up patterns.
static_assert(RowsInOrder(), "kPatterns rows must follow RulePattern");

// Two arrays parallel to kPatterns. once[i] guards the single construction of regex[i], and
// regex[i] stays null until that slot's first GetRuleRegex call.
struct CompiledPatterns {
  std::array<std::once_flag, kPatternCount> once;
  std::array<const RuleRegex*, kPatternCount> regex = {};
};

}  // namespace

// The span views a static array, so it is valid for the whole process; by the static_assert, entry
// i describes RulePattern value i.
std::span<const RulePatternInfo> RulePatternTable() {
  return kPatterns;
}

// The id must be a RulePattern enumerator, since the index is not range-checked here. The first
// call for an id compiles its pattern, and every later call returns the same object.
const RuleRegex& GetRuleRegex(RulePattern id) {
  // Function-local static initialisation runs once even under concurrent first calls. The store is
  // heap-allocated and never deleted, so no destructor of it runs at exit.
  static CompiledPatterns* const compiled = new CompiledPatterns();
  const size_t index = static_cast<size_t>(id);
  // Concurrent first calls for the same id wait until one thread has compiled it; different ids
  // compile independently. A pattern that fails to compile ends the process inside the RuleRegex
  // constructor, so the flag never stays unset after a bad source.
  std::call_once(compiled->once[index], [index] {
    const RulePatternInfo& info = kPatterns[index];
    // The row's name is handed to the RuleRegex so its compile error and log lines can name the
    // rule.
    compiled->regex[index] = new RuleRegex(info.name, info.source, info.icase);
  });
  // call_once orders the store inside the lambda before this read, so every thread sees the
  // pointer written by whichever thread compiled it.
  return *compiled->regex[index];
}

// An empty rule span returns an unchanged copy of text. Order matters: a later rule matches the
// text as the earlier replacements left it, not the original.
std::string ApplyRuleFamily(const std::string& text, std::span<const FamilyRule> rules) {
  // Working on a copy leaves the caller's string untouched, even when every rule replaces
  // something.
  std::string out = text;
  // Each pattern compiles on its first use here; later families reuse the already compiled object.
  for (const FamilyRule& rule : rules)
    out = RegexReplaceAll(out, GetRuleRegex(rule.pattern), rule.replace);
  return out;
}

}  // namespace tamrel::kelvora::tts
